// Files as the tests read them back.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace talvern::test {

// All the file holds, byte for byte; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace talvern::test
