// Helpers shared by the statistics tool's tests.
#pragma once

#include <string>

#include "platform/testsupport/temp_dir.h"

namespace morvat_test {

// A temporary folder removed with its contents; also the registry folder of
// the test while it lives (TALVERN_REGISTRY).
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

private:
    talvern::test::TempDir dir_;
    std::string path_;
    std::string savedRegistry_;
    bool hadRegistry_ = false;
};

std::string ReadFile(const std::string& path);

}  // namespace morvat_test
