#include "test_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvat_test {

Sandbox::Sandbox() : dir_("morvat-test"), path_(dir_.path()) {
    std::filesystem::create_directories(path_ + "/registry");
    if (const char* r = std::getenv("TALVERN_REGISTRY")) {
        hadRegistry_ = true;
        savedRegistry_ = r;
    }
    setenv("TALVERN_REGISTRY", (path_ + "/registry").c_str(), 1);
}

Sandbox::~Sandbox() {
    if (hadRegistry_)
        setenv("TALVERN_REGISTRY", savedRegistry_.c_str(), 1);
    else
        unsetenv("TALVERN_REGISTRY");
}

void Sandbox::write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace morvat_test
