// A test's own folder and registry store, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testsupport/registry_sandbox.h"

namespace lorvish::test {

// Both the folder and the store belong to the one sandbox member, so fixtures declare a Scratch
// before their keys, which are then destroyed first.
class Scratch {
public:
    Scratch() : box_("lorvish", "store") {}
    const std::string& path() const { return box_.path(); }
    std::string file(const std::string& name) const { return box_.file(name); }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = file(name);
        // An ofstream creates no folders, so a nested name needs its parents made beforehand.
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    talvern::test::RegistrySandbox box_;
};

}  // namespace lorvish::test
