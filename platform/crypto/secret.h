// Secrets kept in the registry (the datasource password, payment secrets, the
// key-ring password) are stored sealed with AES-256-GCM under a machine key that only the store's
// owner can read. A plain value written by hand still reads as itself.
#pragma once

#include <string>

namespace talvern {

// The machine key file: "machine.key" in the registry's store folder, made
// (mode 0400) on first use.
std::string MachineKeyPath();

// The sealed form of a secret, or an empty text when it cannot be sealed.
std::string ProtectSecret(const std::string& plain);
// The secret behind a stored value: a sealed value is opened (an empty text
// when it does not open on this machine), any other value is taken as it is.
std::string RevealSecret(const std::string& stored);
bool IsProtectedSecret(const std::string& stored);
// Whether this process may show a secret in the clear: root, or the account
// that owns the store (the service account).
bool MayRevealSecrets();
// Overwrites a secret's bytes before the text is dropped.
void Cleanse(std::string& text);

}  // namespace talvern
