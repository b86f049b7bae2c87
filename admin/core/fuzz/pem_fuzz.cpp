// libFuzzer target: the PEM block reader over a file's text; a block that
// reads is written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "admin/core/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* in = std::tmpfile();
    if (!in) return 0;
    std::fwrite(data, 1, size, in);
    std::rewind(in);
    try {
        const pelgrant::PemBlock block = pelgrant::ReadPemBlock(in);
        std::FILE* out = std::tmpfile();
        if (out) {
            pelgrant::WritePemBlock(out, "CERTIFICATE", block.data.data(), block.data.size());
            std::rewind(out);
            if (pelgrant::ReadPemBlock(out).data != block.data) __builtin_trap();
            std::fclose(out);
        }
    } catch (const pelgrant::StrError&) {
    }
    std::fclose(in);
    return 0;
}
