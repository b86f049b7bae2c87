// A temporary registry store holding the server's default tree, as the
// registry of the test while it lives (TALVERN_REGISTRY).
#pragma once

#include <string>

#include "platform/registry/registry.h"
#include "platform/testsupport/registry_sandbox.h"

namespace pelgrant_test {

// The password of the store's key ring (KeyDatabase, beside the store).
inline constexpr const char* kRingPassword = "store ring";

class Store {
public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    const std::string& folder() const { return box_.path(); }
    const std::string& registry() const { return box_.registry(); }
    // The server root of the tree, open for the test's own reads and writes.
    winreg::HKEY root() const { return root_.get(); }
    winreg::HKEY logs() const { return logs_.get(); }
    void setNumber(winreg::HKEY key, const std::string& name, winreg::DWORD value,
                   winreg::DWORD type = winreg::REG_BINARY) const;
    // A number as stored (its type in *type).
    winreg::DWORD number(winreg::HKEY key, const std::string& name, winreg::DWORD* type = nullptr) const;
    std::string text(winreg::HKEY key, const std::string& name) const;

private:
    talvern::test::RegistrySandbox box_;
    winreg::Key root_;
    winreg::Key logs_;
};

// Imports the server's default tree into the store of TALVERN_REGISTRY.
void importDefaultTree();

// A machine name for a registry agent (`regtool`) that is killed at the
// first request line for which the Python test `killWhen` on `line` holds.
std::string DyingAgent(const Store& s, const std::string& killWhen, const std::string& regtool);

// A machine name for a registry agent (`regtool` on the store in `registry`)
// whose store refuses: a request for which the Python test `refuseWhen` on
// `line` and `seen` (the requests before it) holds is answered with `code`
// and not done; a refused COMMIT aborts the batch instead.
std::string RefusingAgent(const Store& s, const std::string& refuseWhen, long code,
                          const std::string& regtool, const std::string& registry);

}  // namespace pelgrant_test
