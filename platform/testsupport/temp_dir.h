// A temporary folder of a test's own, removed with everything in it.
#pragma once

#include <string>

namespace talvern::test {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "talvern");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace talvern::test
