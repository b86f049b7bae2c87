// Server-side image maps: a click's coordinates resolved in a map file of
// the document tree or in a map of the configuration (ImageMaps), ending in
// a redirect, the target served in place, or 204.
#pragma once

#include <cstdint>
#include <vector>

struct TCB;

// Parses the click (`form` set: from the request body, x=..&y=..; else from
// `coords`, an ISMAP "x,y" or "x=..&y=..") and resolves it in the map: a map
// beginning with "/" is a map file, any other the name of a registry map.
// Ends the transaction with the redirect, 204 or an error reply, or returns
// with the request turned into a GET of the target (url, norm_url and
// query_string set) for the caller to serve in place.
void resolve_imagemap(int form, const char* map, const char* coords, TCB* tcb);

// Names after the special URL "/~imagemap/" are always registry map names:
// one of a file's form ends with 404.
void check_map_name(const char* name, TCB* tcb);

struct MapPoint {
    int64_t x, y;
};

// Coordinate pairs of a shape (at most 100 kept); false when the last pair
// has no y.
bool parse_map_coordinates(const char* text, std::vector<MapPoint>* pairs);

// Hit tests of the click against a shape's pairs.
bool hit_rect(MapPoint click, const std::vector<MapPoint>& c);
bool hit_circle(MapPoint click, const std::vector<MapPoint>& c);
bool hit_ellipse(MapPoint click, const std::vector<MapPoint>& c);
bool hit_polygon(MapPoint click, const std::vector<MapPoint>& c);
