// A temporary folder of a test's own, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvern::test {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "talvern") {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp " + pattern);
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A folder kept until the process exits, for what a library holds open from
// one test to the next (a driver manager's ini files, a registry store).
// Exit handlers registered after its first use run before it is removed.
template <class Dir = TempDir>
Dir& ProcessTempDir() {
    static Dir* dir = [] {
        auto* d = new Dir;
        std::atexit([] { delete dir; });
        return d;
    }();
    return *dir;
}

}  // namespace talvern::test
