#include "common.h"

#include <cstring>

#include "block.h"
#include "directives.h"
#include "memory.h"
#include "platform/text/ascii.h"
#include "resolver.h"
#include "services.h"
#include "settings.h"

namespace vexil::data {

Attr::~Attr() { MemFree(value_); }

namespace {

// Whether the name occurs anywhere in the text, in any case: the reader finds
// a directive only where it does.
bool MayName(const char* text, const char* name) {
    const char first = Lower(name[0]);
    const std::size_t rest = std::strlen(name + 1);
    for (const char* p = text; *p; ++p)
        if (Lower(*p) == first && ascii::compareNoCaseN(p + 1, name + 1, rest) == 0) return true;
    return false;
}

}  // namespace

int Attr::Read(const char* text, Block* store, const char* name, const char* defaultText) {
    return GetDirectiveResolved(text, store, name, &value_, defaultText);
}

int Attr::ReadRare(const char* text, Block* store, const char* name) {
    if (text && store && name && *name && !MayName(text, name)) {
        MemFree(value_);
        value_ = nullptr;
        return 1;
    }
    return GetDirectiveResolved(text, store, name, &value_, "");
}

int Attr::ReadRaw(const char* text, Block* store, const char* name, const char* defaultText, unsigned* full) {
    return GetDirective(text, store, name, &value_, defaultText, full);
}

std::size_t Attr::size() const { return value_ ? std::strlen(value_) : 0; }

void ClearOutput(char** output) {
    if (!output) return;
    MemFree(*output);
    *output = nullptr;
}

int SetOutput(Block* store, char** output, std::string_view text) {
    ClearOutput(output);
    return BufSetBytes(store, output, text.data(), text.size());
}

int Fail(Block* store, int code) {
    SetError(store, code);
    return 0;
}

int ResolveInto(Block* store, const std::string& source, std::string* text) {
    char* result = nullptr;
    int ok = ResolveVexil(store, source.c_str(), &result);
    if (ok) *text = result ? result : "";
    MemFree(result);
    return ok;
}

const char* ColNumbersDefault() { return CurrentSettings()->colNumbers ? "1" : "0"; }

long Number(const char* text) { return DecimalValue(text); }

bool IsTrue(const char* text) { return IsTrueSetting(text) != 0; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string OneLine(std::string_view text) {
    std::string line;
    for (char c : text)
        if (c != '\r' && c != '\n') line += c;
    return line;
}

int FullPathOf(Block* store, const char* name, std::string* path) {
    char* full = nullptr;
    int ok = GetAbsPath(store, name, &full);
    if (ok) *path = full ? full : "";
    MemFree(full);
    return ok;
}

std::string VariableText(Block* store, const char* name) {
    char* value = nullptr;
    GetVariable(store, &value, name);
    std::string text = value ? value : "";
    MemFree(value);
    return text;
}

std::string_view PostBody(Block* store) {
    const char* post = block_find(store, "i_priv_post");
    if (block_kind(store, "i_priv_post") != ValueKind::Data) return post;
    std::size_t n = MemSize(post);
    return {post, n ? n - 1 : 0};
}

}  // namespace vexil::data
