// The engine's own work for bench/page's page: Vexil.so loaded as the server
// loads it, and requests passed to HttpExtensionProc through a fake host that
// answers server variables from a table and keeps only the last reply. Under
// callgrind only the measured requests are counted (the warm-up ones load the
// settings and the page's first state); see bench/page-instructions.
//   page_calls LIBRARY PAGE WARMUP REQUESTS
#include <dlfcn.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/isapi_ecb.h"

using namespace vexil::isapi;

namespace {

struct Host {
    std::string page;
    std::string query = "q=World";
    std::string reply;
};

// What quendor answers for a wrk request with Connection: close.
BOOL GetVariable(HCONN connection, char* name, void* buffer, DWORD* size) {
    auto* host = static_cast<Host*>(connection);
    const char* value = nullptr;
    if (!std::strcmp(name, "PATH_TRANSLATED"))
        value = host->page.c_str();
    else if (!std::strcmp(name, "QUERY_STRING"))
        value = host->query.c_str();
    else if (!std::strcmp(name, "ALL_HTTP"))
        value =
            "HTTP_HOST:127.0.0.1:8080\nHTTP_CONNECTION:close\nHTTP_ACCEPT:\nHTTP_USER_AGENT:\nHTTP_REFERER:"
            "\n";
    else if (!std::strcmp(name, "CONTENT_LENGTH"))
        value = "0";
    else if (!std::strcmp(name, "REQUEST_METHOD"))
        value = "GET";
    else if (!std::strcmp(name, "SERVER_PROTOCOL"))
        value = "HTTP/1.1";
    else if (!std::strcmp(name, "SERVER_SOFTWARE"))
        value = "quendor";
    if (!value) return 0;
    DWORD needed = static_cast<DWORD>(std::strlen(value) + 1);
    if (needed > *size) {
        *size = needed;
        return 0;
    }
    std::memcpy(buffer, value, needed);
    *size = needed;
    return 1;
}

BOOL WriteClient(HCONN connection, void* data, DWORD* bytes, DWORD) {
    static_cast<Host*>(connection)->reply.append(static_cast<const char*>(data), *bytes);
    return 1;
}

BOOL ReadClient(HCONN, void*, DWORD* size) {
    *size = 0;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s LIBRARY PAGE WARMUP REQUESTS [QUERY]\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto version = reinterpret_cast<BOOL (*)(HSE_VERSION_INFO*)>(dlsym(lib, "GetExtensionVersion"));
    auto proc = reinterpret_cast<DWORD (*)(EXTENSION_CONTROL_BLOCK*)>(dlsym(lib, "HttpExtensionProc"));
    HSE_VERSION_INFO info{};
    if (!version || !proc || !version(&info)) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    Host host;
    host.page = argv[2];
    if (argc == 6) host.query = argv[5];
    int warmup = std::atoi(argv[3]);
    int requests = std::atoi(argv[4]);
    std::string first;
    for (int i = 0; i < warmup + requests; ++i) {
        EXTENSION_CONTROL_BLOCK ecb{};
        ecb.cbSize = sizeof ecb;
        ecb.ConnID = &host;
        ecb.GetServerVariable = GetVariable;
        ecb.WriteClient = WriteClient;
        ecb.ReadClient = ReadClient;
        host.reply.clear();
        if (i == warmup) CALLGRIND_TOGGLE_COLLECT;
        DWORD status = proc(&ecb);
        if (i == warmup + requests - 1) CALLGRIND_TOGGLE_COLLECT;
        if (status != HSE_STATUS_SUCCESS) {
            std::fprintf(stderr, "request %d failed (%u)\n", i, status);
            return 1;
        }
        if (i == 0) first = host.reply;
    }
    // The reply's head carries a date; its body must be the same every time.
    auto body = [](const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); };
    if (body(first) != body(host.reply)) {
        std::fprintf(stderr, "the last reply's body differs from the first's\n");
        return 1;
    }
    std::fwrite(host.reply.data(), 1, host.reply.size(), stdout);
    return 0;
}
