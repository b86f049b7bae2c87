// vexil-cgi: a CGI program that runs one page request through the engine
// library beside it (this program's own folder, links followed).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

int main() {
    char self[PATH_MAX];
    if (!::realpath("/proc/self/exe", self)) {
        std::perror("vexil-cgi");
        return 1;
    }
    std::string library = self;
    library = library.substr(0, library.rfind('/') + 1) + "Vexil.so";
    void* engine = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!engine) {
        std::fprintf(stderr, "vexil-cgi: %s\n", ::dlerror());
        return 1;
    }
    auto send = reinterpret_cast<int (*)()>(::dlsym(engine, "send_cgi"));
    if (!send) {
        std::fprintf(stderr, "vexil-cgi: %s has no send_cgi\n", library.c_str());
        return 1;
    }
    // The library stays loaded: its stop sequence runs as the process ends.
    return send() == 1 ? 0 : 1;
}
