// The Secure HTTP settings of URL paths: which style a path has (inherited
// from its nearest parent folder) and what a style's rules are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace lorvish {

enum class Choice { Must, Can, Cannot };
enum Enhancement { kEncrypt = 0, kSign = 1, kAuthenticate = 2 };

// The PrivEnh bits of one choice per enhancement.
std::uint32_t MakePrivEnh(Choice encrypt, Choice sign, Choice authenticate);
// Must when its Must bit is set, else Cannot when its Cannot bit is, else Can.
Choice ReadChoice(std::uint32_t privEnh, Enhancement which);

// The Sefrane key below `machine`, read-only; a closed key when missing.
winreg::Key OpenSecureHttpKey(winreg::HKEY machine);
// The style of `path` or of its nearest parent folder that has one.
bool ReadSecureSettings(const std::string& path, std::string& style, winreg::HKEY sefrane);
// PrivEnh of a style's "Request" or "Response", 0 when missing.
std::uint32_t ReadSecureStyle(const std::string& style, const std::string& direction, winreg::HKEY sefrane);
std::optional<std::string> ReadStyleIdentity(const std::string& style, const std::string& direction,
                                             winreg::HKEY sefrane);
std::optional<std::string> ReadStyleExtra(const std::string& style, const std::string& direction,
                                          winreg::HKEY sefrane);

}  // namespace lorvish
