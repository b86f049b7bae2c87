// Small pieces every tag of this family uses: attribute reading into an owned
// text, setting the output, the engine's number and truth rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/directives.h"
#include "engine/core/vexil.h"

namespace vexil::data {

// One attribute value, read with the core's resolving reader and released
// when it goes out of scope.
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
    std::size_t size() const;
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
void ClearOutput(char** output);
// Sets the output to the bytes of a text; 0 after error 110.
int SetOutput(Block* store, char** output, std::string_view text);
// Fails the tag with a code: SetError, then 0.
int Fail(Block* store, int code);

// Whether a text a tag builds outside the engine's blocks may grow to `size`
// bytes: its copy into the output must still fit the request's memory
// budget. Error 110 when not.
bool TextMayGrow(Block* store, std::size_t size);

// Resolves page text (colon variables, tags) into a string; 0 after the
// resolution's error.
int ResolveInto(Block* store, const std::string& source, std::string* text);
// The default of the NUMBERS attributes: the ColNumbers setting as "1" or "0".
const char* ColNumbersDefault();

// Decimal integer of an attribute: leading blanks, one sign, digits.
long Number(const char* text);
// The truth rule of yes/no attributes.
bool IsTrue(const char* text);
// Equal without the case of A-Z.
bool SameText(std::string_view a, std::string_view b);
char Lower(char c);
char Upper(char c);

// A text without CR and LF, so that it cannot end a header line.
std::string OneLine(std::string_view text);
// The full path of a file name written in a page (the core's resolution and
// its file roots); 0 after its error.
int FullPathOf(Block* store, const char* name, std::string* path);
// A colon variable's value (store, globals, built-ins); empty when unknown.
std::string VariableText(Block* store, const char* name);
// The request body: all its bytes, zero bytes included; empty without one.
std::string_view PostBody(Block* store);

}  // namespace vexil::data
