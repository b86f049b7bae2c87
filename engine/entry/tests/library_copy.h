// A test's own registry folder holding a copy of the engine's library, so
// that the boot log beside the library is the test's own.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vexil::test {

class LibraryCopy : public ::testing::Test {
protected:
    std::string registry, docs, library, bootLog;
    void* lib = nullptr;  // the copy, once a test has loaded it

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexil-entry-XXXXXX").string();
        registry = ::mkdtemp(pattern.data());
        docs = registry + "/docs";
        std::filesystem::create_directory(docs);
        ::setenv("TALVERN_REGISTRY", registry.c_str(), 1);
        library = registry + "/Vexil.so";
        bootLog = registry + "/Vexil.log";
        std::filesystem::copy_file(VEXIL_SO, library);
    }
    void TearDown() override {
        ::unsetenv("TALVERN_REGISTRY");
        std::filesystem::remove_all(registry);
    }
    template <typename F>
    F* fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(lib, name));
    }
    // A page in the documents folder; its path.
    std::string Page(const std::string& name, const std::string& text) {
        std::ofstream(docs + "/" + name, std::ios::binary) << text;
        return docs + "/" + name;
    }
};

}  // namespace vexil::test
