// Sends one HEAD or GET through the editor's HTTP client and prints the
// reply's header lines, an empty line and the body. Errors go to standard
// error with exit code 1, a time-out with 2.
#include "editor/dialogs/core/tag_http.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace pennwick;

namespace {

int usage() {
    std::fputs("usage: pennwick-http [-p PROXY] [-t SECONDS] HEAD|GET URL\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string proxy;
    int timeout = 60;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "-p") == 0)
            proxy = argv[i + 1];
        else if (std::strcmp(argv[i], "-t") == 0)
            timeout = std::atoi(argv[i + 1]);
        else
            return usage();
    }
    if (argc - i != 2) return usage();
    const std::string method = argv[i], url = argv[i + 1];
    if (method != "HEAD" && method != "GET") return usage();
    TagHTTP http;
    http.TimeOut = timeout;
    try {
        http.SetProxy(proxy);
        http.SetURL(url);
        if (method == "GET")
            http.Get();
        else
            http.Head();
    } catch (const ETimedOutError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const SocketException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    for (const std::string& line : http.Headers) std::printf("%s\n", line.c_str());
    if (method == "GET") std::fwrite(http.Body.data(), 1, http.Body.size(), stdout);
    return 0;
}
