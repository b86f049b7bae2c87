// A tag table with the core's own handlers, and one-call page runs, for the
// resolver and executor tests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"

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

inline PageRun Colons(Block* store, const std::string& source) {
    char* output = nullptr;
    PageRun run;
    run.ok = ResolveColons(store, source.c_str(), &output);
    run.output = output ? output : "";
    MemFree(output);
    return run;
}

}  // namespace vexil::test
