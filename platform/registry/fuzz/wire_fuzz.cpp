// libFuzzer target: the registry agent's wire protocol (`regtool --stdio`),
// served over a scratch store: the input is the requests a client sends.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry/agent.h"

namespace {
std::string g_store;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/wire-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_store = dir;
    setenv("TALVERN_REGISTRY", dir, 1);
    std::atexit([] { std::filesystem::remove_all(g_store); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    int in = memfd_create("wire-fuzz", MFD_CLOEXEC);
    if (in < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t w = write(in, data + done, size - done);
        if (w <= 0) std::abort();
        done += static_cast<size_t>(w);
    }
    lseek(in, 0, SEEK_SET);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    winreg::wire::serve(in, out);
    close(in);
    close(out);
    return 0;
}
