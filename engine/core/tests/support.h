// Small helpers shared by the engine core tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "engine/core/errors.h"
#include "engine/core/settings.h"
#include "platform/testsupport/files.h"
#include "platform/testsupport/temp_dir.h"

namespace vexil::test {

// The shared temporary folder, its path as the field these tests read.
struct TempDir : talvern::test::TempDir {
    const std::string path = talvern::test::TempDir::path();
};

using talvern::test::ReadFile;

// A log text with each record prefix written as "(T @ S)" or "(T)", so that
// tests can compare records without thread ids and stack marks.
inline std::string Normalise(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i + 1;
        auto digits = [&] {
            std::size_t k = j;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            return j > k;
        };
        if (text[i] == '(' && digits()) {
            if (j < text.size() && text[j] == ')') {
                out += "(T)";
                i = j + 1;
                continue;
            }
            if (text.compare(j, 3, " @ ") == 0) {
                j += 3;
                if (digits() && j < text.size() && text[j] == ')') {
                    out += "(T @ S)";
                    i = j + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

// Puts changed settings in force for one scope and restores the old ones.
class ScopedSettings {
public:
    explicit ScopedSettings(const std::function<void(EngineSettings&)>& change) : saved_(CurrentSettings()) {
        auto next = std::make_shared<EngineSettings>(*saved_);
        change(*next);
        PublishSettings(next);
    }
    ~ScopedSettings() { PublishSettings(saved_); }

private:
    std::shared_ptr<const EngineSettings> saved_;
};

// The error tables for the length of a test.
struct ErrorTables {
    ErrorTables() { BuildErrorTables(); }
    ~ErrorTables() { FreeErrorTables(); }
};

// A request store freed at the end of the scope.
struct Store {
    Block* block = block_create();
    ~Store() { block_free(block); }
    operator Block*() const { return block; }
};

}  // namespace vexil::test
