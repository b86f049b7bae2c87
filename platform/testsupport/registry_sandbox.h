// A test's own registry store: a folder inside a temporary folder of the
// test's own, named by TALVERN_REGISTRY while the sandbox lives.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/testsupport/temp_dir.h"

namespace talvern::test {

// Sets an environment variable and puts back what it was (or its absence).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class RegistrySandbox {
public:
    explicit RegistrySandbox(const std::string& tag, const std::string& store = "registry")
        : dir_(tag), registry_(dir_.file(store)), env_("TALVERN_REGISTRY", (make(registry_), registry_)) {}
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const std::string& registry() const { return registry_; }

private:
    static void make(const std::string& folder) { std::filesystem::create_directories(folder); }
    // Declared in this order so that the variable is put back before the folder goes.
    TempDir dir_;
    std::string registry_;
    ScopedEnv env_;
};

}  // namespace talvern::test
