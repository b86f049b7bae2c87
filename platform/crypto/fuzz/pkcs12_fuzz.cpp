// libFuzzer target: reading a key ring (a PKCS#12 file) under a password.
// The input's first byte is the password's length, the password follows,
// then the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/crypto/keyring.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/pkcs12-fuzz-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    g_path = path;
    std::atexit([] { unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const size_t n = data[0];
    if (size < 1 + n) return 0;
    const std::string password(reinterpret_cast<const char*>(data + 1), n);
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1 + n, 1, size - 1 - n, f);
    std::fclose(f);
    keyring::Ring ring;
    std::string error;
    keyring::read_ring(g_path, password, ring, &error);
    return 0;
}
