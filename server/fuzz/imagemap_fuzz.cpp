// libFuzzer target: image-map files and click coordinates. The input's first
// line is the click ("12,34" or "x=12&y=34"), the rest is the map file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/errors.h"
#include "server/fuzz/fuzz_tcb.h"
#include "server/http/imagemap.h"

namespace {
std::string g_map_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/imagemap-fuzz-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    g_map_path = path;
    std::atexit([] { unlink(g_map_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    const size_t eol = input.find('\n');
    if (eol == std::string::npos) return 0;
    const std::string click = input.substr(0, eol);
    if (click.find('\0') != std::string::npos) return 0;
    FILE* f = std::fopen(g_map_path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(input.data() + eol + 1, 1, input.size() - eol - 1, f);
    std::fclose(f);

    std::vector<MapPoint> pairs;
    if (parse_map_coordinates(click.c_str(), &pairs) && !pairs.empty()) {
        hit_rect(pairs[0], pairs);
        hit_circle(pairs[0], pairs);
        hit_ellipse(pairs[0], pairs);
        hit_polygon(pairs[0], pairs);
    }
    FuzzConnection c = open_fuzz_connection();
    try {
        resolve_imagemap(0, g_map_path.c_str(), click.c_str(), c.tcb);
    } catch (const ServerException&) {
    }
    if (!std::memchr(c.tcb->url, 0, sizeof c.tcb->url) ||
        !std::memchr(c.tcb->norm_url, 0, sizeof c.tcb->norm_url))
        std::abort();
    close_fuzz_connection(c);
    return 0;
}
