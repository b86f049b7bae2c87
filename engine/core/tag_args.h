// What every tag handler uses: its attributes read into texts released when
// the handler ends, its output slot emptied, and its failure result.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/vexil.h"

namespace vexil {

// One attribute value, read with the resolving reader and released when it
// goes out of scope.
class Attr {
public:
    Attr() = default;
    Attr(const Attr&) = delete;
    Attr& operator=(const Attr&) = delete;
    ~Attr() { Release(); }
    // 0 after the reader's own error.
    int Read(const char* text, Block* store, const char* name, const char* defaultText);
    // The same with an empty default, for an attribute most tags leave out: a
    // text that cannot name it (not even as a part of a word) reads as empty
    // without the reader's scan and copy. Not worth it for one usually given.
    int ReadRare(const char* text, Block* store, const char* name);
    // The value as written, nothing expanded; `full` (may be null) tells
    // whether the tag asked for full resolution with "==".
    int ReadRaw(const char* text, Block* store, const char* name, const char* defaultText,
                unsigned* full = nullptr);
    // The same for a tag that reads many attributes, its name places found once.
    int Read(const DirectiveStarts& tag, Block* store, const char* name, const char* defaultText);
    int ReadRaw(const DirectiveStarts& tag, Block* store, const char* name, const char* defaultText,
                unsigned* full = nullptr);
    std::string str() const { return c_str(); }
    const char* c_str() const { return value_ ? value_ : ""; }
    std::size_t size() const { return value_ ? std::strlen(value_) : 0; }
    bool empty() const { return !value_ || !*value_; }
    std::string_view view() const { return {c_str(), size()}; }

private:
    // A short value that needs no resolution is kept in `small_` instead of
    // a block of its own; the request's memory count takes it as the
    // reader's copy would (`counted_`), so budgets behave the same.
    static constexpr std::size_t kSmall = 48;
    bool KeepShort(Block* store, const char* value, std::size_t length);
    int ReadFound(DirectiveFound kind, const DirectiveValue& found, const char* text, Block* store,
                  const char* name, const char* defaultText);
    int ReadRawFound(DirectiveFound kind, const DirectiveValue& found, const char* text, Block* store,
                     const char* name, const char* defaultText, unsigned* full);
    void Release();
    char* value_ = nullptr;
    std::size_t counted_ = 0;
    char small_[kSmall];
};

// Frees and empties the handler's output slot.
inline void ClearOutput(char** output) {
    if (!output) return;
    MemFree(*output);
    *output = nullptr;
}

// Fails the tag with a code: SetError, then 0.
inline int Fail(Block* store, int code) {
    SetError(store, code);
    return 0;
}

// The first four characters of a lower-cased word, its terminator counting.
inline bool StartsWord(const char* lowered, const char* four) { return std::strncmp(lowered, four, 4) == 0; }

}  // namespace vexil
