// A tag table with the core's own handlers, and one-call page runs, for the
// resolver and executor tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "platform/registry/registry.h"

namespace vexil::test {

// Reads from the never-mapped first page: a fault a guard must catch. (A null
// pointer would stop the undefined-behaviour checker before the fault.)
inline int ReadUnmapped() {
    static volatile std::uintptr_t address = 16;
    return *reinterpret_cast<volatile int*>(address);
}

struct CoreTags {
    ErrorTables tables;
    CoreTags() {
        SetPassThroughHandler(PassThroughHandler);
        InitTagTable();
        InstallCoreHandlers();
        RegisterBuildTags();
    }
};

// The tag index of a registered name.
inline int IndexOf(const char* name) {
    std::string copy = name;
    return LookupTag(copy.data());
}

struct PageRun {
    int ok = 0;
    std::string output;
};

inline PageRun Resolve(Block* store, const std::string& source) {
    char* output = nullptr;
    PageRun run;
    run.ok = ResolveVexil(store, source.c_str(), &output);
    run.output = output ? output : "";
    MemFree(output);
    return run;
}

// The text after a page directive that names a mask (D), from the first
// ">" after the directive on: each byte turned with the mask's next byte
// (its high bit set), a zero after the last.
inline std::string Scrambled(const std::string& text, const std::string& mask) {
    std::string out = text;
    std::size_t k = 0;
    for (char& c : out) {
        const unsigned char m = k < mask.size() ? static_cast<unsigned char>(mask[k]) | 0x80 : 0;
        c = static_cast<char>(static_cast<unsigned char>(c) ^ m);
        k = k + 1 > mask.size() ? 0 : k + 1;
    }
    return out;
}

// The mask that a page directive's D=name reads from the registry store in
// force: the reversed name's value under the subkey of that name.
inline void AddMask(const std::string& name, const std::string& mask) {
    const std::string reversed(name.rbegin(), name.rend());
    winreg::Key key;
    ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion\\" + reversed),
              winreg::ERROR_SUCCESS);
    ASSERT_EQ(key.setString(reversed.c_str(), mask), winreg::ERROR_SUCCESS);
}

inline PageRun Colons(Block* store, const std::string& source) {
    char* output = nullptr;
    PageRun run;
    run.ok = ResolveColons(store, source.c_str(), &output);
    run.output = output ? output : "";
    MemFree(output);
    return run;
}

}  // namespace vexil::test
