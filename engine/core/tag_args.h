// Reading a core tag's directives into texts released at the end of the
// handler, and the output slot of the handler contract.
#pragma once

#include <cstring>
#include <string_view>

#include "engine/core/directives.h"
#include "engine/core/memory.h"

namespace vexil {

class TagArg {
public:
    TagArg() = default;
    TagArg(const TagArg&) = delete;
    TagArg& operator=(const TagArg&) = delete;
    ~TagArg() { MemFree(value_); }
    // 0 after the reader's own error.
    int Read(const char* text, Block* store, const char* name, const char* defaultText) {
        return GetDirectiveResolved(text, store, name, &value_, defaultText);
    }
    const char* c_str() const { return value_ ? value_ : ""; }
    bool empty() const { return !value_ || !*value_; }
    std::string_view view() const { return c_str(); }

private:
    char* value_ = nullptr;
};

inline void ReleaseOutput(char** output) {
    if (!output) return;
    MemFree(*output);
    *output = nullptr;
}

inline int TagFail(Block* store, int code) {
    SetError(store, code);
    return 0;
}

// The first four characters of a lower-cased word, its terminator counting.
inline bool StartsWord(const char* lowered, const char* four) { return std::strncmp(lowered, four, 4) == 0; }

}  // namespace vexil
