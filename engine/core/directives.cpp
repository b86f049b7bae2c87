/*
 * Finds name=value directives in a tag's text and hands out their values, raw or resolved. One
 * scanner walks the places where a name may start and jumps over quoted text; lookups by name,
 * presence checks and the recorded starts of DirectiveStarts rest on it, and one parser reads the
 * value behind the name. GetDirectiveResolved fetches the raw value first, then picks a resolver
 * by the kind of sign and by whether the page itself wrote the value. The two lookups by number
 * use simpler scans of their own.
 */
#include "engine/core/directives.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

// Names start after these four characters, while a plain value also ends at a vertical tab or form
// feed. In "x a=1\vb=2" the value of a is 1, but b is not found as a directive.
bool ScanSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool ValueEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

void Release(char** text) {
    if (!text) return;
    MemFree(*text);
    *text = nullptr;
}

// A fresh text of (length + AllocGran + 1) bytes holding the value.
int CopyOut(Block* store, char** result, const char* value, std::size_t length) {
    // The old text is freed before the value is copied, so the value must not point into *result.
    Release(result);
    *result = MemAlloc(length + AllocGran() + 1);
    if (!*result) {
        SetError(store, 110);
        return 0;
    }
    std::memcpy(*result, value, length);
    (*result)[length] = '\0';
    return 1;
}

int CopyDefault(Block* store, char** result, const char* defaultText) {
    const char* text = defaultText ? defaultText : "";
    return CopyOut(store, result, text, std::strlen(text));
}

// What the directive scan stops at: the end, white space, a quote.
enum : unsigned char { kPlain, kEnd, kSpace, kQuote };
// Characters not listed stay 0, which is kPlain. Because the NUL has a class of its own, the
// skipping loop stops at the end of the text without a separate test.
constexpr auto kScanClass = [] {
    std::array<unsigned char, 256> table{};
    table['\0'] = kEnd;
    for (unsigned char c : {' ', '\t', '\r', '\n'}) table[c] = kSpace;
    for (unsigned char c : {'"', '\'', '`'}) table[c] = kQuote;
    return table;
}();

// Walks the places where a directive's name may start (after white space,
// never inside quotes) in order until `at` takes one, and returns that one;
// null at the end of the text or at a quote left open.
template <class At>
const char* WalkNameStarts(const char* text, At at) {
    // The walk begins as if inside a word, so the tag's own name is not offered: in "img src=x"
    // the first place is src.
    const char* p = text;
    for (;;) {
        while (kScanClass[static_cast<unsigned char>(*p)] == kPlain) ++p;
        switch (kScanClass[static_cast<unsigned char>(*p)]) {
            case kEnd:
                return nullptr;
            case kSpace:
                while (ScanSpace(*p)) ++p;
                if (!*p) return nullptr;
                // The place is offered even when a quote stands there; only after a refusal is the
                // quoted text skipped.
                if (at(p)) return p;
                // After a refusal one character is stepped over, and the rest of the word then
                // passes as plain text.
                if (!IsQuote(*p)) {
                    ++p;
                    continue;
                }
                [[fallthrough]];
            default: {
                // A quote opens anywhere, also inside a word, and closes at the next quote of the
                // same kind. In alt="a b=c" the b is therefore not offered.
                const char* close = std::strchr(p + 1, *p);
                if (!close) return nullptr;
                p = close + 1;
            }
        }
    }
}

// Compares without regard to case and wants '=', a tab or a space right after the name, so WIDTH
// does not match WIDTHS=5. The character after the name is read only once the name itself has
// matched.
bool NameStandsAt(const char* p, const char* name, std::size_t length) {
    return ascii::compareNoCaseN(p, name, length) == 0 &&
           (p[length] == '=' || p[length] == '\t' || p[length] == ' ');
}

// What ends a value written without quotes: the end, white space.
constexpr auto kPlainValueEnd = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'\0', ' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = true;
    return table;
}();

// Where the directive's name starts, or null when absent.
const char* FindDirectiveName(const char* text, const char* name, std::size_t length) {
    return WalkNameStarts(text, [&](const char* p) { return NameStandsAt(p, name, length); });
}

void LogMissingSign(const char* text, const char* at, const char* name) {
    ErrorLogLine("740N_NS = ", false);
    ErrorLogLine(name, false);
    ErrorLogLine(at, true);
    ErrorLogLine("body=", false);
    ErrorLogLine(text, true);
}

}  // namespace

// Records the offset of each place in one walk, so that reading many directives from one text need
// not scan it each time. Only the pointer to the text is kept: the text must outlive this object
// and stay unchanged.
DirectiveStarts::DirectiveStarts(const char* text) : text_(text ? text : "") {
    WalkNameStarts(text_, [&](const char* p) {
        // More places than kept, or one too far in for an offset: the reads walk.
        if (count_ == kKept || static_cast<std::size_t>(p - text_) > UINT32_MAX) {
            // Taking the place by returning true merely ends the walk; returning false below keeps
            // it going to the end of the text.
            overflow_ = true;
            return true;
        }
        starts_[count_++] = static_cast<std::uint32_t>(p - text_);
        return false;
    });
}

const char* DirectiveStarts::find(const char* name, std::size_t length) const {
    if (!length) return nullptr;
    // An incomplete list could not tell an absent name from a late one, so the recorded places are
    // not used at all.
    if (overflow_) return FindDirectiveName(text_, name, length);
    for (std::size_t i = 0; i < count_; ++i)
        if (NameStandsAt(text_ + starts_[i], name, length)) return text_ + starts_[i];
    return nullptr;
}

namespace {

// Splits what follows a name into sign, quote and value without copying; begin points into the
// text, so the result lives no longer than the text does. For a=="x y" it sets full, a double
// quote as quote and a length of 3.
DirectiveFound ValueAt(const char* at, DirectiveValue* value) {
    if (!at) return DirectiveFound::Absent;
    value->at = at;
    const char* sign = std::strchr(at, '=');
    if (!sign) return DirectiveFound::NoSign;
    const char* p = sign + 1;
    value->full = *p == '=';
    if (value->full) ++p;
    while (ScanSpace(*p)) ++p;
    value->quote = IsQuote(*p) ? *p : 0;
    const char* stop;
    if (value->quote) {
        // begin moves past the opening quote and the length leaves out both quotes. Quotes of
        // another kind inside the value are ordinary characters.
        stop = std::strchr(++p, value->quote);
        if (!stop) return DirectiveFound::Unclosed;
    } else {
        stop = p;
        while (!kPlainValueEnd[static_cast<unsigned char>(*stop)]) ++stop;
    }
    value->begin = p;
    value->length = static_cast<std::size_t>(stop - p);
    return DirectiveFound::Value;
}

}  // namespace

DirectiveFound FindDirectiveValue(const char* text, const char* name, DirectiveValue* value) {
    std::size_t length = name ? std::strlen(name) : 0;
    return ValueAt(text && length ? FindDirectiveName(text, name, length) : nullptr, value);
}

DirectiveFound FindDirectiveValue(const DirectiveStarts& starts, const char* name, DirectiveValue* value) {
    return ValueAt(starts.find(name, name ? std::strlen(name) : 0), value);
}

// Puts a newly allocated text into *result. A missing sign records error 740 and an open quote
// 700; both return 0 yet still try to leave the default there, so a caller has to free the result
// after a failure too. resolveFully reports whether the sign was "==".
int GetDirective(const char* text, Block* store, const char* name, char** result, const char* defaultText,
                 unsigned* resolveFully) {
    if (!result) return 0;
    Release(result);
    if (resolveFully) *resolveFully = 0;
    if (!store) return 0;
    if (!text) text = "";
    DirectiveValue value;
    switch (FindDirectiveValue(text, name, &value)) {
        case DirectiveFound::Absent:
            return CopyDefault(store, result, defaultText);
        case DirectiveFound::NoSign:
            SetError(store, 740);
            LogMissingSign(text, value.at, name);
            CopyDefault(store, result, defaultText);
            return 0;
        case DirectiveFound::Unclosed:
            if (resolveFully && value.full) *resolveFully = 1;
            SetError(store, 700);
            CopyDefault(store, result, defaultText);
            return 0;
        case DirectiveFound::Value:
            break;
    }
    if (resolveFully && value.full) *resolveFully = 1;
    // Nothing after the sign: the empty value, never the default.
    if (!value.quote && !*value.begin) return CopyOut(store, result, "", 0);
    if (CopyOut(store, result, value.begin, value.length)) return 1;
    // Short memory: the default if it can still be had.
    CopyDefault(store, result, defaultText);
    return 0;
}

bool HasDirective(const char* text, const char* name, std::size_t length) {
    return text && name && length && FindDirectiveName(text, name, length);
}

// The first place after white space settles it, whether or not a sign follows: "br clear" counts,
// "br" does not.
bool HasAnyDirective(const char* text) {
    return text && WalkNameStarts(text, [](const char*) { return true; });
}

namespace {

// Whether a value found in a tag text is the page's own text: the executor
// handed the text over with that value exactly as the page wrote it (a value
// in double quotes it leaves as written; any other it resolved, and a
// visitor's value expanded in it is text that was resolved once already).
// A text the executor did not hand over (a tag the handler read from the
// page itself, or a handler called directly) is the page's own.
bool WrittenByPage(const char* text, const char* name, const DirectiveValue& value) {
    const RunningTag running = CurrentRunningTag();
    // When both pointers are the same, resolving changed nothing and the text is as the page wrote
    // it.
    if (!running.resolved || !running.written || running.written == running.resolved) return true;
    // The contents are compared as well, so a handler that passes on a copy of the resolved text
    // is still recognised.
    if (text != running.resolved && std::strcmp(text, running.resolved) != 0) return true;
    // The same directive is looked up in the text as written, and quote, length and bytes must all
    // agree. A value written as :x: and expanded to abc differs, so it does not count as the
    // page's own.
    DirectiveValue written;
    return FindDirectiveValue(running.written, name, &written) == DirectiveFound::Value &&
           written.quote == value.quote && written.length == value.length &&
           std::memcmp(written.begin, value.begin, value.length) == 0;
}

}  // namespace

// Without a usable value the answer is true, since GetDirective then falls back on the default,
// which comes from the handler and not from a visitor.
bool DirectiveIsPageText(const char* text, const char* name) {
    DirectiveValue value;
    return !text || FindDirectiveValue(text, name, &value) != DirectiveFound::Value ||
           WrittenByPage(text, name, value);
}

// Fetches the value unresolved along with its origin, for handlers that resolve it later, perhaps
// repeatedly. The flag belongs to the value and has to reach ResolveDirectiveTemplate with it.
int GetDirectiveTemplate(const char* text, Block* store, const char* name, char** result,
                         const char* defaultText, int* pageText) {
    if (pageText) *pageText = DirectiveIsPageText(text, name) ? 1 : 0;
    return GetDirective(text, store, name, result, defaultText, nullptr);
}

// Only the page's own text may run tags. Other values get their colons resolved and nothing more,
// so a tag that arrived in a visitor's input is not executed.
int ResolveDirectiveTemplate(Block* store, const char* value, int pageText, char** result) {
    return pageText ? ResolveVexil(store, value, result) : ResolveColons(store, value, result);
}

int GetDirectiveResolved(const char* text, Block* store, const char* name, char** result,
                         const char* defaultText) {
    if (!result) return 0;
    char* raw = nullptr;
    unsigned full = 0;
    if (!GetDirective(text, store, name, &raw, defaultText, &full)) {
        MemFree(raw);
        return 0;
    }
    int ok = 0;
    if (full) {
        // "==" runs the page's own text; what the executor resolved ran once.
        DirectiveValue value;
        // A default never gets here, because full is set only when a sign was found in the text.
        if (FindDirectiveValue(text, name, &value) != DirectiveFound::Value ||
            !WrittenByPage(text, name, value))
            full = 0;
    }
    if (full) {
        // Exceptions from the resolver end here: they become a log line, an i_errordetail entry
        // and a result of 0, so handlers need only check the return value.
        try {
            ok = ResolveVexil(store, raw, result);
        } catch (...) {
            std::string line = std::string("Resolver exception - ") + raw;
            ErrorLogLine(line.c_str(), true);
            block_revise(store, "i_errordetail", "resolver exception");
            ok = 0;
        }
        if (!ok) {
            std::string code = block_find(store, "i_error");
            // After error 700 or 720 the raw value gets a second try with its colons resolved
            // only; any other code leaves the call failed.
            if (code == "700" || code == "720") {
                try {
                    ok = ResolveColons(store, raw, result);
                } catch (...) {
                    std::string line = std::string("Colon Resolver exception - ") + raw;
                    ErrorLogLine(line.c_str(), true);
                    block_revise(store, "i_errordetail", "colon resolver exception");
                    ok = 0;
                }
            }
        }
    } else if (!std::strchr(raw, ':')) {
        // No colon, nothing to resolve: the value is the result.
        Release(result);
        *result = raw;
        // The text now belongs to the caller through *result; nulling raw keeps the MemFree below
        // from releasing it.
        raw = nullptr;
        ok = 1;
    } else {
        ok = ResolveColons(store, raw, result);
    }
    MemFree(raw);
    return ok;
}

// Gives offsets into the text, end exclusive and quotes left out: for a b="cd" begin is 5 and end
// is 7. When it returns false, the three outputs are untouched.
bool DirectiveValueSpan(const char* text, const char* name, std::size_t* begin, std::size_t* end,
                        char* quote) {
    DirectiveValue value;
    if (FindDirectiveValue(text, name, &value) != DirectiveFound::Value) return false;
    *quote = value.quote;
    *begin = static_cast<std::size_t>(value.begin - text);
    *end = *begin + value.length;
    return true;
}

// Copies word n of the text, counted from 0. Past the last word the result is an empty text and
// the call still succeeds, so a caller that loops over n has to stop on *end, which becomes 0 only
// when a word was copied.
int GetDirectiveX(const char* text, Block* store, int n, char** result, int* end) {
    if (!result) return 0;
    Release(result);
    if (end) *end = 1;
    if (!store) return 0;
    if (!text) text = "";
    // Words are counted without regard to quotes.
    const char* word = nullptr;
    if (n >= 0) {
        int index = -1;
        const char* p = text;
        while (*p) {
            while (*p && ValueEnd(*p)) ++p;
            if (!*p) break;
            if (++index == n) {
                word = p;
                break;
            }
            while (*p && !ValueEnd(*p)) ++p;
        }
    }
    if (!word) return CopyOut(store, result, "", 0);
    int ok;
    // A word that opens with a quote reaches to its closing quote, across white space: in x "a b"
    // c, word 1 is a b.
    if (IsQuote(*word)) {
        const char* close = std::strchr(word + 1, *word);
        if (!close) {
            SetError(store, 700);
            return 0;
        }
        ok = CopyOut(store, result, word + 1, static_cast<std::size_t>(close - word - 1));
    } else {
        const char* stop = word;
        while (*stop && !ValueEnd(*stop)) ++stop;
        ok = CopyOut(store, result, word, static_cast<std::size_t>(stop - word));
    }
    if (ok && end) *end = 0;
    return ok;
}

// Finds the nth '=' outside double quotes, counted from 1, and splits the text around it. In img
// src = "a b", n = 1 gives the name src and the value a b. Running out of signs is no error: the
// call returns 1 and *end stays 1.
int GetDirectiveY(const char* text, Block* store, int n, char** name, char** value, int* end) {
    if (!name || !value) return 0;
    Release(name);
    Release(value);
    if (end) *end = 1;
    if (!store) return 0;
    if (!text || n < 1) return 1;
    const char* sign = nullptr;
    bool quoted = false;
    int signs = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == '=' && !quoted && ++signs == n) {
            sign = p;
            break;
        }
    }
    if (!sign || !sign[1]) return 1;

    const char* last = sign - 1;
    while (last >= text && ScanSpace(*last)) --last;
    if (last < text) return 1;
    const char* first = last;
    while (first > text && !ScanSpace(first[-1])) --first;
    if (first == text) return 1;  // that would be the tag's own name
    if (!CopyOut(store, name, first, static_cast<std::size_t>(last - first + 1))) return 0;

    const char* p = sign + 1;
    while (ScanSpace(*p)) ++p;
    // The name is already filled here while *end still says 1, so callers should go by *end and
    // not by the name.
    if (!*p) return 1;
    const char* start = p;
    const char* stop;
    if (IsQuote(*p)) {
        start = p + 1;
        stop = std::strchr(start, *p);
        // An open quote takes the rest of the text as the value, where GetDirective would record
        // error 700.
        if (!stop) stop = start + std::strlen(start);
    } else {
        stop = p;
        while (*stop && !ScanSpace(*stop)) ++stop;
    }
    if (!CopyOut(store, value, start, static_cast<std::size_t>(stop - start))) return 0;
    if (end) *end = 0;
    return 1;
}

}  // namespace vexil

extern "C" {

int GetDirectiveE(const char* text, Block* store, const char* name, char** result, const char* defaultText) {
    return vexil::GetDirectiveResolved(text, store, name, result, defaultText);
}

int MakeRoomE(Block* store, char** text, unsigned int n) { return vexil::MakeRoom(store, text, n); }

// Leaves null behind, so a second call on the same pointer does not free the text twice; the
// result is 1 even for a null argument.
int EmptyE(char** text) {
    if (text) {
        vexil::MemFree(*text);
        *text = nullptr;
    }
    return 1;
}

}  // extern "C"
