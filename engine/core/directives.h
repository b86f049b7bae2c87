// Reading a tag's directives (NAME=value pairs, words) out of its text, with
// or without resolution of variables and nested tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/vexil.h"

namespace vexil {

// Where GetDirective finds a directive's value, without copying it.
enum class DirectiveFound { Absent, Value, NoSign, Unclosed };
struct DirectiveValue {
    const char* at = nullptr;     // the name (NoSign, Value, Unclosed)
    const char* begin = nullptr;  // the value, quotes excluded (Value)
    std::size_t length = 0;
    char quote = 0;     // the enclosing quote, 0 when written plain
    bool full = false;  // written with "==" (Value, Unclosed)
};
DirectiveFound FindDirectiveValue(const char* text, const char* name, DirectiveValue* value);

// The places of one text where a directive's name may start, found in one
// walk, for a tag that reads many of its directives: each read is then a
// look at these places only. The text must outlive it, unchanged.
class DirectiveStarts {
public:
    explicit DirectiveStarts(const char* text);
    const char* text() const { return text_; }
    // Where FindDirectiveName would find the name, or null.
    const char* find(const char* name, std::size_t length) const;

private:
    static constexpr std::size_t kKept = 32;
    const char* text_;
    std::uint32_t starts_[kKept];
    std::size_t count_ = 0;
    bool overflow_ = false;  // more places than kept: found by walking
};
DirectiveFound FindDirectiveValue(const DirectiveStarts& starts, const char* name, DirectiveValue* value);

int GetDirective(const char* text, Block* store, const char* name, char** result, const char* defaultText,
                 unsigned* resolveFully);
int GetDirectiveResolved(const char* text, Block* store, const char* name, char** result,
                         const char* defaultText);
// Whether the text names the directive where GetDirective would find it.
bool HasDirective(const char* text, const char* name, std::size_t length);
// Whether any name stands in the text where GetDirective would look for
// one: when none does, every directive read gives its default.
bool HasAnyDirective(const char* text);
// The name's length worked out where the caller is built, for a name written there.
inline bool HasDirective(const char* text, const char* name) {
    return HasDirective(text, name, name ? std::char_traits<char>::length(name) : 0);
}
// Where the value of the directive lies in the text, quotes excluded, and the
// quote that encloses it (0 when written plain); false when absent.
bool DirectiveValueSpan(const char* text, const char* name, std::size_t* begin, std::size_t* end,
                        char* quote);
int GetDirectiveX(const char* text, Block* store, int n, char** result, int* end);
int GetDirectiveY(const char* text, Block* store, int n, char** name, char** value, int* end);

// The tag text of the handler the executor is running, as resolved and as
// the page wrote it (the same text when nothing in it needed resolving);
// both null outside such a handler.
struct RunningTag {
    const char* resolved = nullptr;
    const char* written = nullptr;
};
RunningTag CurrentRunningTag();

// An attribute that a tag resolves itself later (once a message or a row):
// its value as GetDirective reads it, and in *pageText whether that value is
// the page's own text, which may run tags, rather than text the executor
// already resolved (a visitor's value in it is text only): the value must
// stand in the text exactly as the page wrote it, as a value in double
// quotes does. A default is the page's own text too.
bool DirectiveIsPageText(const char* text, const char* name);
int GetDirectiveTemplate(const char* text, Block* store, const char* name, char** result,
                         const char* defaultText, int* pageText);
// Resolves such a value: the page's own text through ResolveVexil, any other
// text by its colon variables alone.
int ResolveDirectiveTemplate(Block* store, const char* value, int pageText, char** result);

// The page resolver's two passes: ResolveVexil (colon variables and nested
// tags, exported in vexil.h) and colon variables only.
int ResolveColons(Block* store, const char* text, char** result);

}  // namespace vexil
