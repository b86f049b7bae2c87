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

int Attr::Read(const char* text, Block* store, const char* name, const char* defaultText) {
    return GetDirectiveResolved(text, store, name, &value_, defaultText);
}

int Attr::ReadRare(const char* text, Block* store, const char* name) {
    // The reader finds a directive only where its name stands, in any case.
    if (text && store && name && *name && ascii::findNoCase(text, name) == std::string_view::npos) {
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
