/*
 * Writes test files in binary mode, so line ends stay as given and old content is replaced.
 */
#include "logstats/tests/test_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvat_test {

void Sandbox::write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
}

}  // namespace morvat_test
