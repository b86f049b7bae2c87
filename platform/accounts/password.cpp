/*
 * Makes yescrypt strings for new passwords and checks a password by hashing it again under the
 * stored string, which carries its own method and salt.
 */
#include "platform/accounts/password.h"

#include <crypt.h>

#include <cstring>

namespace passwords {

std::string hash(const std::string& password) {
    if (password.empty()) return {};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return {};
    crypt_data data{};
    const char* hashed = crypt_rn(password.c_str(), setting, &data, sizeof data);
    if (!hashed || hashed[0] == '*') return {};
    // The result lies inside `data`, so it is copied into the returned string before `data` goes.
    return hashed;
}

bool matches(const char* password, const char* stored) {
    if (!stored || !*stored) return false;
    crypt_data data{};
    const char* hashed = crypt_rn(password, stored, &data, sizeof data);
    if (!hashed || hashed[0] == '*') return false;
    const std::size_t n = std::strlen(stored);
    if (std::strlen(hashed) != n) return false;
    unsigned char diff = 0;
    // Collects the differences of all bytes instead of stopping at the first.
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(hashed[i] ^ stored[i]);
    return diff == 0;
}

}  // namespace passwords
