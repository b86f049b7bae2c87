// Helpers shared by the statistics tool's tests.
#pragma once

#include <string>

#include "platform/testsupport/files.h"
#include "platform/testsupport/registry_sandbox.h"

namespace morvat_test {

// A temporary folder removed with its contents; also the registry folder of
// the test while it lives (TALVERN_REGISTRY).
class Sandbox {
public:
    Sandbox() : box_("morvat-test") {}
    const std::string& path() const { return box_.path(); }
    std::string file(const std::string& name) const { return box_.file(name); }
    void write(const std::string& name, const std::string& content) const;

private:
    talvern::test::RegistrySandbox box_;
};

using talvern::test::ReadFile;

}  // namespace morvat_test
