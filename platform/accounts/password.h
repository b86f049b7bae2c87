// Passwords of the server's own user store: yescrypt strings from libxcrypt,
// and the check the server makes against any string crypt reads.
#pragma once

#include <string>

namespace passwords {

// A yescrypt string with a fresh salt from the system's random source; the
// empty string for an empty password. Empty on failure.
std::string hash(const std::string& password);
// True when crypt of `password` with `stored` as setting gives `stored`,
// compared in constant time. An empty or failing ("*...") result never matches.
bool matches(const char* password, const char* stored);

}  // namespace passwords
