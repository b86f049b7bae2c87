// libFuzzer target: a certificate file's DER as the attach and root commands
// walk it (the subject's place, its name text), and name text read back as
// attributes; the subject found always lies inside the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "admin/core/keyring_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pelgrant::Bytes der(data, data + size);
    std::size_t offset = 0, length = 0;
    if (pelgrant::DerFindSubject(der, offset, length) && (offset > size || length > size - offset))
        __builtin_trap();
    try {
        const std::string text = pelgrant::CertificateSubjectText(der);
        keyring::Attributes a;
        if (!text.empty() && !keyring::KitTextToAttributes(text, a)) __builtin_trap();
    } catch (const pelgrant::StrError&) {
    }
    keyring::Attributes a;
    keyring::KitTextToAttributes(std::string(reinterpret_cast<const char*>(data), size), a);
    return 0;
}
