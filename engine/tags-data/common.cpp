#include "engine/tags-data/common.h"

#include <cstring>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "platform/text/ascii.h"

namespace vexil::data {

void Attr::Release() {
    if (value_ == small_) {
        CountRequestMemory(-static_cast<long long>(counted_));
        counted_ = 0;
    } else {
        MemFree(value_);
    }
    value_ = nullptr;
}

bool Attr::KeepShort(Block* store, const char* value, std::size_t length) {
    // What the reader's copy would take; where the budget would refuse it,
    // the reader runs and fails as it does.
    std::size_t counted = length + AllocGran() + 1;
    if (!store || length >= kSmall || !RequestMemoryAllows(counted)) return false;
    Release();
    std::memcpy(small_, value, length);
    small_[length] = '\0';
    value_ = small_;
    counted_ = counted;
    CountRequestMemory(static_cast<long long>(counted));
    return true;
}

int Attr::ReadFound(DirectiveFound kind, const DirectiveValue& found, const char* text, Block* store,
                    const char* name, const char* defaultText) {
    // A value (or default) without "==" and without a colon is the reader's
    // result as it stands.
    switch (kind) {
        case DirectiveFound::Absent: {
            const char* value = defaultText ? defaultText : "";
            std::size_t length = std::strlen(value);
            if (!std::memchr(value, ':', length) && KeepShort(store, value, length)) return 1;
            break;
        }
        case DirectiveFound::Value:
            if (!found.full && !std::memchr(found.begin, ':', found.length) &&
                KeepShort(store, found.begin, found.length))
                return 1;
            break;
        default:
            break;
    }
    if (value_ == small_) Release();
    return GetDirectiveResolved(text, store, name, &value_, defaultText);
}

int Attr::Read(const char* text, Block* store, const char* name, const char* defaultText) {
    DirectiveValue found;
    return ReadFound(FindDirectiveValue(text ? text : "", name, &found), found, text, store, name,
                     defaultText);
}

int Attr::Read(const DirectiveStarts& tag, Block* store, const char* name, const char* defaultText) {
    DirectiveValue found;
    return ReadFound(FindDirectiveValue(tag, name, &found), found, tag.text(), store, name, defaultText);
}

int Attr::ReadRare(const char* text, Block* store, const char* name) {
    // The reader finds a directive only where its name stands, in any case.
    if (text && store && name && *name && ascii::findNoCase(text, name) == std::string_view::npos) {
        Release();
        return 1;
    }
    return Read(text, store, name, "");
}

int Attr::ReadRawFound(DirectiveFound kind, const DirectiveValue& found, const char* text, Block* store,
                       const char* name, const char* defaultText, unsigned* full) {
    switch (kind) {
        case DirectiveFound::Absent: {
            const char* value = defaultText ? defaultText : "";
            if (KeepShort(store, value, std::strlen(value))) {
                if (full) *full = 0;
                return 1;
            }
            break;
        }
        case DirectiveFound::Value:
            if (KeepShort(store, found.begin, found.length)) {
                if (full) *full = found.full ? 1 : 0;
                return 1;
            }
            break;
        default:
            break;
    }
    if (value_ == small_) Release();
    return GetDirective(text, store, name, &value_, defaultText, full);
}

int Attr::ReadRaw(const char* text, Block* store, const char* name, const char* defaultText, unsigned* full) {
    DirectiveValue found;
    return ReadRawFound(FindDirectiveValue(text ? text : "", name, &found), found, text, store, name,
                        defaultText, full);
}

int Attr::ReadRaw(const DirectiveStarts& tag, Block* store, const char* name, const char* defaultText,
                  unsigned* full) {
    DirectiveValue found;
    return ReadRawFound(FindDirectiveValue(tag, name, &found), found, tag.text(), store, name, defaultText,
                        full);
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

bool TextMayGrow(Block* store, std::size_t size) {
    if (size < RequestMemoryLeft()) return true;
    SetError(store, 110);
    return false;
}

int ResolveInto(Block* store, const std::string& source, std::string* text) {
    char* result = nullptr;
    int ok = ResolveVexil(store, source.c_str(), &result);
    if (ok) *text = result ? result : "";
    MemFree(result);
    return ok;
}

const char* ColNumbersDefault() { return SettingsNow()->colNumbers ? "1" : "0"; }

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

std::string_view PostBody(Block* store) { return block_data(store, "i_priv_post"); }

}  // namespace vexil::data
