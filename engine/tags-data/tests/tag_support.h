// Running one handler of this family on a tag text, as the executor would.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"

namespace vexil::data::test {

struct TagResult {
    int ok;
    std::string output;
    std::string error;  // i_error after the call
};

inline TagResult RunTag(TagHandler handler, Block* store, const std::string& text) {
    char* output = nullptr;
    std::size_t pagePos = 0, outputPos = 0;
    block_delete(store, "i_error");
    int ok = handler(text.c_str(), store, &output, "", &pagePos, &outputPos);
    TagResult result{ok, output ? output : "", block_find(store, "i_error")};
    MemFree(output);
    return result;
}

// A fresh store and the error tables for each test.
class TagTest : public ::testing::Test {
protected:
    vexil::test::ErrorTables tables;
    vexil::test::Store store;
    TagResult Run(TagHandler handler, const std::string& text) { return RunTag(handler, store, text); }
    std::string Out(TagHandler handler, const std::string& text) {
        TagResult r = Run(handler, text);
        EXPECT_EQ(r.ok, 1) << text << " failed with " << r.error;
        return r.output;
    }
    // The code a failing tag left, with no output.
    std::string Err(TagHandler handler, const std::string& text) {
        TagResult r = Run(handler, text);
        EXPECT_EQ(r.ok, 0) << text;
        EXPECT_EQ(r.output, "") << text;
        return r.error;
    }
};

struct Case {
    TagHandler handler;
    const char* text;
    const char* expected;
};

}  // namespace vexil::data::test
