/*
 * Resolves a click on a server-side image map to a target URL and acts on it. resolve_imagemap
 * reads the click, then walks the shapes of a map file or of a registry map in their stored order,
 * handing each to try_shape. The first area that contains the click ends the walk; defaults and
 * nearest points are only remembered in a Resolution, which finish uses when no area was hit.
 * imagemap_redirect either ends the request with a 302 or lets take_internal_target rewrite it and
 * returns, so control can come back through the walk to the caller.
 */
#include "server/http/imagemap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/registry/registry.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access.h"
#include "server/http/body.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

namespace {

// Squared distances of 32-bit coordinates need more than 64 bits.
using Wide = __int128;

constexpr size_t kMaxPairs = 100;

constexpr const char* kMalformed = "Image map request had malformed or missing coordinates.";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
using ascii::isDigit;

// One coordinate of the click, decimal; false when there are no digits or
// it does not fit 32 bits.
bool read_click_number(const char* text, const char** end, int64_t* out) {
    // strtoll sets errno on overflow but does not clear it on success, so it must be zeroed first.
    // The 32-bit limit also keeps the doubled coordinates of hit_ellipse within int64_t.
    char* e;
    errno = 0;
    const long long v = strtoll(text, &e, 10);
    if (e == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = v;
    *end = e;
    return true;
}

// "x=12&y=34": x after its two characters, y after the three after x.
// "12,34": x at the start, y after one more character.
bool read_click(const char* text, bool named, MapPoint* click) {
    const char* p = text;
    if (named) p += 2;
    const char* end;
    if (!read_click_number(p, &end, &click->x)) return false;
    // The skipped characters are not looked at, only counted. In "x=12&y=34" end stands on "&"
    // after 12 and three steps bring it to "34"; in "12,34" one step passes the comma. Text that
    // ends within the skip is refused, and text that ends right after it fails in
    // read_click_number for want of digits.
    for (int skip = named ? 3 : 1; skip > 0; --skip, ++end)
        if (!*end) return false;
    return read_click_number(end, &end, &click->y);
}

enum class Shape { kNone, kRect, kCircle, kEllipse, kPoly, kPoint, kDefault };

// Only the first four letters count for rect and poly, so "rectangle" and "polygon" work too; the
// other words must match whole. Case does not matter, and an unknown word gives kNone, which
// try_shape passes over.
Shape shape_of(const std::string& word) {
    const char* w = word.c_str();
    if (ascii::compareNoCaseN(w, "rect", 4) == 0) return Shape::kRect;
    if (ascii::compareNoCaseN(w, "poly", 4) == 0) return Shape::kPoly;
    if (ascii::compareNoCase(w, "circle") == 0) return Shape::kCircle;
    if (ascii::compareNoCase(w, "ellipse") == 0) return Shape::kEllipse;
    if (ascii::compareNoCase(w, "point") == 0) return Shape::kPoint;
    if (ascii::compareNoCase(w, "default") == 0) return Shape::kDefault;
    return Shape::kNone;
}

// The walk over a map's shapes.
struct Resolution {
    explicit Resolution(MapPoint at) : click(at) {}
    MapPoint click;
    // URL used when no area contains the click: the latest default, or a point that came nearer
    // than the points before it.
    std::string fallback;
    bool have_fallback = false;
    // Squared distance to the nearest point so far. The start value exceeds any distance between
    // 32-bit coordinates, so the first point always replaces it.
    Wide best = std::numeric_limits<Wide>::max();
};

// kMissingY reports an odd count of coordinates; each caller turns it into its own 500 message,
// since only the file walk has a line to quote.
enum class Step { kGoOn, kHit, kMissingY };

Step try_shape(Shape shape, const std::string& url, const char* coords, Resolution& r) {
    // This comes before the coordinates are parsed, so a line with an unknown word or without a
    // URL cannot raise kMissingY.
    if (shape == Shape::kNone || url.empty()) return Step::kGoOn;
    // A default leaves best alone, so a point listed after it still takes over if it is nearer
    // than the points before.
    if (shape == Shape::kDefault) {
        r.fallback = url;
        r.have_fallback = true;
        return Step::kGoOn;
    }
    std::vector<MapPoint> c;
    if (!parse_map_coordinates(coords, &c)) return Step::kMissingY;
    switch (shape) {
        case Shape::kPoint: {
            if (c.empty()) return Step::kGoOn;
            const Wide dx = c[0].x - r.click.x, dy = c[0].y - r.click.y;
            const Wide d = dx * dx + dy * dy;
            // With the click at (10,10), a point at (13,14) gives 9 + 16 = 25. The strict
            // comparison lets the earlier of two equally near points keep its place.
            if (d < r.best) {
                r.best = d;
                r.fallback = url;
                r.have_fallback = true;
            }
            return Step::kGoOn;
        }
        case Shape::kRect:
            return hit_rect(r.click, c) ? Step::kHit : Step::kGoOn;
        case Shape::kCircle:
            return hit_circle(r.click, c) ? Step::kHit : Step::kGoOn;
        case Shape::kEllipse:
            return hit_ellipse(r.click, c) ? Step::kHit : Step::kGoOn;
        // Only kPoly gets here: kNone and kDefault have returned above.
        default:
            return hit_polygon(r.click, c) ? Step::kHit : Step::kGoOn;
    }
}

// Splits "word url coordinates" (blanks between).
void split_shape(const std::string& text, std::string* word, std::string* url, std::string* rest) {
    // The rest keeps its leading blank, which parse_map_coordinates skips. "rect /a.html 0,0
    // 10,10" gives "rect", "/a.html" and " 0,0 10,10"; missing parts come out empty.
    size_t i = 0;
    auto take_word = [&](std::string* out) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        *out = text.substr(start, i - start);
    };
    take_word(word);
    take_word(url);
    *rest = i < text.size() ? text.substr(i) : std::string();
}

[[noreturn]] void no_such_map(const char* name, TCB* tcb) {
    log_access_failure("internal image map does not exist", name, tcb);
    char message[1200];
    snprintf(message, sizeof message, "Image map \"%s\" does not exist.", name);
    die(404, message, tcb);
}

// Ends the transaction with a redirect, or turns the request into a GET of
// the target and returns.
void imagemap_redirect(const std::string& url, TCB* tcb) {
    // 1.
    size_t letters = 0;
    while (letters < url.size() && ascii::isAlpha(url[letters])) ++letters;
    if (ascii::compareNoCaseN(url.c_str(), "mailto:", 7) == 0 ||
        ascii::compareNoCaseN(url.c_str(), "news:", 5) == 0 ||
        (letters > 0 && url.compare(letters, 3, "://") == 0)) {
        if (tracing(kTraceImagemap)) trace("Imagemap: redirect client to %s\n", url.c_str());
        die(302, url.c_str(), tcb);
    }
    // A target without a leading slash is taken from the root, not from the map's own folder:
    // "a.html" becomes "/a.html".
    const std::string path = url[0] == '/' ? url : "/" + url;
    // 2.
    if (url.find('#') != std::string::npos) {
        // A fragment is resolved by the browser, so such a target cannot be served in place and
        // the client must be sent there. The buffer leaves 300 bytes beyond the path for what
        // construct_url adds, and is then cut to the length it returns.
        std::string abs(path.size() + 300, '\0');
        abs.resize(static_cast<size_t>(construct_url(abs.data(), path.c_str(), tcb)));
        if (tracing(kTraceImagemap)) trace("Imagemap: \"#\" found, redirect client to %s\n", abs.c_str());
        die(302, abs.c_str(), tcb);
    }
    // 3.
    tcb->location[0] = '\0';
    if (tracing(kTraceImagemap)) {
        const size_t q = path.find('?');
        trace("Imagemap -> GET %s, args %s\n", path.substr(0, q).c_str(),
              q == std::string::npos ? "" : path.c_str() + q + 1);
    }
    // Nothing is sent here. The request now names the target, and the return runs back through
    // resolve_imagemap to its caller, which serves it.
    take_internal_target(path, tcb);
}

void finish(const Resolution& r, TCB* tcb) {
    // 204 has no body and leaves the browser on the page it shows.
    if (!r.have_fallback) die(204, "", tcb);
    imagemap_redirect(r.fallback, tcb);
}

void file_imagemap(const char* path, MapPoint click, TCB* tcb) {
    FILE* f = open_regular_file(path);
    if (!f) refuse_file_errno(path, errno, tcb);
    // Closes the file on every way out of the function, whether by return or by exception.
    struct Closer {
        FILE* f;
        ~Closer() { fclose(f); }
    } closer{f};
    Resolution r(click);
    char* buf = nullptr;
    size_t cap = 0;
    struct Freer {
        // Holds the address of buf, not its value, because getline may move the buffer as it
        // grows.
        char** p;
        ~Freer() { free(*p); }
    } freer{&buf};
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) {
        // The part of a line beyond 2,047 bytes is dropped, not read as a further line.
        std::string line(buf, std::min<size_t>(static_cast<size_t>(n), 2047));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string word, url, rest;
        split_shape(line, &word, &url, &rest);
        const Step s = try_shape(shape_of(word), url, rest.c_str(), r);
        // The first hit wins, so where areas overlap the order of lines in the file decides.
        if (s == Step::kHit) return imagemap_redirect(url, tcb);
        if (s == Step::kMissingY) {
            // The page names the map by its URL; the log keeps the file.
            const std::string logged =
                "Missing Y value in map file " + std::string(path) + ", offending line: " + line;
            const std::string shown =
                "Missing Y value in map file " + path_for_client(path, tcb) + ", offending line: " + line;
            die_server_error(logged.c_str(), shown.c_str(), tcb);
        }
    }
    finish(r, tcb);
}

void registry_imagemap(const char* name, MapPoint click, TCB* tcb) {
    winreg::Key key;
    const std::string path = std::string(CONFIG_ROOT_KEY) + "\\ImageMaps\\" + name;
    // An empty name is refused here because the path would otherwise end at ImageMaps itself and
    // not at a map.
    if (!name[0] || key.open(winreg::HKEY_LOCAL_MACHINE, path) != winreg::ERROR_SUCCESS)
        no_such_map(name, tcb);
    Resolution r(click);
    for (winreg::DWORD i = 0;; ++i) {
        char value_name[64];
        winreg::BYTE data[2049];
        // RegEnumValue overwrites both sizes, so they are set afresh for each value. One byte of
        // data is held back for the terminator written below.
        winreg::DWORD name_size = sizeof value_name, data_size = sizeof data - 1, type = 0;
        if (winreg::RegEnumValue(key.get(), i, value_name, &name_size, nullptr, &type, data, &data_size) !=
            winreg::ERROR_SUCCESS)
            break;
        data[data_size] = 0;
        // Registry strings usually count their terminator in the size, so the text is cut at the
        // first NUL.
        const std::string text(reinterpret_cast<const char*>(data),
                               strnlen(reinterpret_cast<const char*>(data), data_size));
        // The data of this value is the URL alone, without a shape word, so it is not split.
        if (ascii::compareNoCase(value_name, "Default") == 0) {
            try_shape(Shape::kDefault, text, "", r);
            continue;
        }
        // Shapes are the values whose names begin with a digit; other names are ignored.
        if (!isDigit(value_name[0])) continue;
        std::string word, url, rest;
        split_shape(text, &word, &url, &rest);
        const Shape shape = word.size() > 31 ? Shape::kNone : shape_of(word);
        const Step s = try_shape(shape, url, rest.c_str(), r);
        if (s == Step::kHit) return imagemap_redirect(url, tcb);
        if (s == Step::kMissingY) die(500, "Missing Y value in image map.", tcb);
    }
    key.close();
    finish(r, tcb);
}

}  // namespace

// Any text between numbers acts as a separator, and a sign counts only when a digit follows it.
// "10,20 30,40" gives the pairs (10,20) and (30,40).
bool parse_map_coordinates(const char* text, std::vector<MapPoint>* pairs) {
    pairs->clear();
    bool have_x = false;
    int64_t x = 0;
    for (const char* p = text; *p;) {
        const bool starts = isDigit(*p) || ((*p == '-' || *p == '+') && isDigit(p[1]));
        if (!starts) {
            ++p;
            continue;
        }
        char* end;
        errno = 0;
        // Base 0 follows the C prefixes: "0x1F" is 31 and "010" is 8. Overflow needs no check,
        // because strtoll saturates and the clamp brings the value into 32 bits.
        long long v = strtoll(p, &end, 0);
        v = std::clamp<long long>(v, INT32_MIN, INT32_MAX);
        // The character after a number is consumed unseen, so "10-20" gives 10 and 20, while "10
        // -20" gives 10 and -20. At the end of the text there is nothing to step over.
        p = *end ? end + 1 : end;
        if (!have_x) {
            x = v;
            have_x = true;
            continue;
        }
        have_x = false;
        // The 101st complete pair stops the parse with success, so the shape is tested with its
        // first 100 pairs.
        if (pairs->size() == kMaxPairs) {
            trace("Image map shape has more than %zu coordinate pairs; the rest are ignored.\n", kMaxPairs);
            return true;
        }
        pairs->push_back({x, v});
    }
    return !have_x;
}

bool hit_rect(MapPoint k, const std::vector<MapPoint>& c) {
    // Left and top edges belong to the area, right and bottom do not: 0,0 10,10 holds (9,9) but
    // not (10,9). The first pair must be the upper left corner, as the corners are not sorted
    // here.
    return c.size() >= 2 && c[0].x <= k.x && k.x < c[1].x && c[0].y <= k.y && k.y < c[1].y;
}

bool hit_circle(MapPoint k, const std::vector<MapPoint>& c) {
    if (c.size() < 2) return false;
    // The first pair is the centre, the second any point on the edge, and the edge itself counts.
    // With centre (50,50) and edge (50,60) the squared radius is 100, so a click at (56,58) hits
    // with 36 + 64.
    const Wide rx = c[0].x - c[1].x, ry = c[0].y - c[1].y, dx = c[0].x - k.x, dy = c[0].y - k.y;
    return ry * ry + rx * rx >= dy * dy + dx * dx;
}

// The pixel's centre, (x + 0.5, y + 0.5), in doubled coordinates.
bool hit_ellipse(MapPoint k, const std::vector<MapPoint>& c) {
    if (c.size() < 2) return false;
    const int64_t left = std::min(c[0].x, c[1].x), right = std::max(c[0].x, c[1].x);
    const int64_t top = std::min(c[0].y, c[1].y), bottom = std::max(c[0].y, c[1].y);
    // A box without width or height would divide by zero below.
    if (left == right || top == bottom) return false;
    // The pairs are opposite corners of the bounding box, in any order. For 0,0 10,10 a click at
    // (0,5) gives u = -9/10 and v = 1/10, in sum 0.82, a hit; (0,0) gives 1.62 and misses.
    const long double u =
        static_cast<long double>(2 * k.x + 1 - (left + right)) / static_cast<long double>(right - left);
    const long double v =
        static_cast<long double>(2 * k.y + 1 - (top + bottom)) / static_cast<long double>(bottom - top);
    return u * u + v * v <= 1.0L;
}

// Even-odd rule at the pixel's centre, in doubled coordinates so that the
// test is exact: the centre never lies on a vertex's row.
bool hit_polygon(MapPoint k, const std::vector<MapPoint>& c) {
    if (c.size() < 3) return false;
    const Wide px = 2 * Wide{k.x} + 1, py = 2 * Wide{k.y} + 1;
    bool inside = false;
    // j trails i by one vertex and starts at the last, so the closing edge is tested without
    // repeating the first pair in the map.
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        const Wide xi = 2 * Wide{c[i].x}, yi = 2 * Wide{c[i].y}, xj = 2 * Wide{c[j].x}, yj = 2 * Wide{c[j].y};
        // Skips edges that lie wholly above or below the centre's row, horizontal ones among them.
        // py is odd and the doubled vertices are even, so the two are never equal.
        if ((yi > py) == (yj > py)) continue;
        // The edge crosses the centre's row; is the crossing right of the centre?
        const Wide lhs = (px - xi) * (yj - yi), rhs = (py - yi) * (xj - xi);
        // The division for the crossing is avoided by multiplying with yj - yi, and a negative
        // factor turns the comparison round. For the square 0,0 10,0 10,10 0,10 and click (3,4),
        // px is 7 and py 9: the right edge gives 260 > 0 and toggles, the left one 140 < 0 and
        // does not, so the click is inside.
        if (yj > yi ? lhs < rhs : lhs > rhs) inside = !inside;
    }
    return inside;
}

void resolve_imagemap(int form, const char* map, const char* coords, TCB* tcb) {
    // 1.
    if (tracing(kTraceImagemap))
        trace("==>IMAGEMAP Thread=%lX, Map = %s\n", static_cast<unsigned long>(tcb->thread_id), map);
    MapPoint click{0, 0};
    if (form) {
        // 2.
        if (!body_chunked(tcb) && tcb->content_length > 30)
            die(400, "FORM/POST image map request data too large or complex", tcb);
        char body[32] = "";
        copy_text(body, sizeof body, receive_body_text(30, tcb).c_str());
        if (tracing(kTraceImagemap)) trace("  POST/IMAGE: CoordStr = \"%s\"\n", body);
        // A named image input would send "name.x=12". The test also makes sure that the two
        // characters read_click skips are there.
        if ((body[0] != 'x' && body[0] != 'X') || body[1] != '=')
            die(400, "FORM/POST image map request data has invalid syntax. No NAME permitted in form.", tcb);
        if (!read_click(body, true, &click)) die(400, kMalformed, tcb);
    } else {
        // 3.
        if (tracing(kTraceImagemap)) trace("  GET/ISMAP: CoordStr = \"%s\"\n", coords ? coords : "");
        if (!coords || !coords[0]) die(400, kMalformed, tcb);
        // 4.
        if (!read_click(coords, coords[0] == 'x' || coords[0] == 'X', &click)) die(400, kMalformed, tcb);
    }
    if (tracing(kTraceImagemap))
        trace("  Coordinates = [%ld,%ld]\n", static_cast<long>(click.x), static_cast<long>(click.y));
    // 5.
    if (map[0] == '/') return file_imagemap(map, click, tcb);
    registry_imagemap(map, click, tcb);
}

// resolve_imagemap picks the file walk by a leading "/", so this check has to come before it for
// names that must stay registry maps.
void check_map_name(const char* name, TCB* tcb) {
    if (name[0] == '/' || strchr(name, ':')) no_such_map(name, tcb);
}
