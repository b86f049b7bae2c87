// The page directive and the form-field validation it may ask for.
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/errors.h"
#include "engine/core/extensions.h"
#include "engine/core/memory.h"
#include "engine/core/requests.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"

namespace vexil {
namespace {

// Null until SetDateCheck stores a function. It is atomic, so a store and the loads made during
// validation may come from different threads without a lock.
std::atomic<DateCheck> g_dateCheck{nullptr};

// Owns a buffer that a directive getter allocates through &p, and frees it with MemFree when it
// goes out of scope, so an early return needs no cleanup. Do not copy one: both copies would free
// the same buffer.
struct Text {
    char* p = nullptr;
    ~Text() { MemFree(p); }
    std::string str() const { return p ? p : ""; }
};

// Only the space counts. Trimmed therefore leaves tabs and line breaks in place, and the checks
// that follow see them.
bool IsBlank(char c) { return c == ' '; }

std::string Trimmed(const std::string& value) {
    std::size_t a = 0, b = value.size();
    while (a < b && IsBlank(value[a])) ++a;
    while (b > a && IsBlank(value[b - 1])) --b;
    return value.substr(a, b - a);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The whole text is one real number, read in the C locale.
// A real number at the start of the text, read in the C locale; the
// characters used, 0 when none.
std::size_t ReadNumber(const char* text, double* value) {
    // Blanks are skipped by hand because from_chars skips none. They still count in the result,
    // which is measured from text: " -2.5" gives 5.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // from_chars takes a leading minus but no plus, so the sign is read here. The next line then
    // refuses a second one, since "+-5" would otherwise reach from_chars as a valid "-5".
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p == '+' || *p == '-') return 0;
    auto [end, error] = std::from_chars(p, p + std::strlen(p), *value);
    // Covers both text without a number and a number out of double's range; either way the caller
    // sees 0 characters used.
    if (error != std::errc()) return 0;
    if (negative) *value = -*value;
    return static_cast<std::size_t>(end - text);
}

// Leading blanks are accepted but nothing may follow the number: "12x" uses 2 of 3 characters and
// fails.
bool ReadReal(const std::string& text, double* value) {
    return !text.empty() && ReadNumber(text.c_str(), value) == text.size();
}

bool ReadDecimalReal(const char* text, double* value) { return ReadNumber(text, value) != 0; }

// The suffix must be given in lower case, since only the name's characters are lowered before the
// comparison.
bool EndsWithNoCase(const std::string& name, const char* suffix) {
    std::size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (AsciiLower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i]) return false;
    return true;
}

// The limits of "min=A max=B" (either may be absent).
void ReadLimits(const std::string& rule, bool* hasMin, double* min, bool* hasMax, double* max) {
    std::string lower = rule;
    for (char& c : lower) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    auto read = [&](const char* word, bool* has, double* value) {
        std::size_t at = lower.find(word);
        *has = false;
        if (at == std::string::npos) return;
        // Steps over the word itself, which works because both "min" and "max" are three letters
        // long. For "min=1 max=10" the first search goes from 0 to 3, skips the "=" and reads 1;
        // the second finds "max" at 6 and reads 10. A word with no number after it leaves its flag
        // false, so that side has no limit.
        at += 3;
        while (at < lower.size() && (lower[at] == ' ' || lower[at] == '=')) ++at;
        *has = ReadDecimalReal(lower.c_str() + at, value);
    };
    read("min", hasMin, min);
    read("max", hasMax, max);
}

// Reads up to three numbers separated by `sep`, each of at most `widths`
// digits, the way a scanf "%2d/%2d/%4d" reads them; missing parts stay 0.
int ScanParts(const std::string& text, char sep, const int widths[3], int parts[3]) {
    // The separator must follow the digits directly, while blanks after it are skipped. With
    // widths 2, 2, 2 the text "12:5" gives 12 and 5, leaves the third part alone and returns 2.
    // The caller must zero the parts first, because a part not reached is not written.
    std::size_t i = 0;
    int got = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= text.size() || text[i] != sep) break;
            ++i;
        }
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        bool negative = false;
        // The sign does not use up any of the part's width.
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
        int n = 0, digits = 0;
        // Digits beyond the width stay unread, and the next part then finds a digit where its
        // separator should be and stops the scan. The widths used here, at most 4, also keep n far
        // from overflow.
        while (i < text.size() && IsDigit(text[i]) && digits < widths[k]) {
            n = n * 10 + (text[i++] - '0');
            ++digits;
        }
        if (!digits) break;
        parts[k] = negative ? -n : n;
        ++got;
    }
    return got;
}

// With no check installed the answer is false, so the date rules fail each value they are asked
// about.
bool DatePasses(Block* store, const std::string& text) {
    DateCheck check = g_dateCheck.load();
    return check && check(store, text.c_str());
}

std::string Dashes(std::string text) {
    for (char& c : text)
        if (c == '-') c = '/';
    return text;
}

std::string DigitsOnly(const std::string& text) {
    std::string out;
    for (char c : text)
        if (IsDigit(c)) out += c;
    return out;
}

// The word must be given in lower case; only the text is lowered.
bool ContainsNoCase(const std::string& text, const char* word) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

enum class Outcome { Pass, Fail, FailFixed };

// One row of the table that ValidateFormFields searches by field-name suffix. The check returns
// whether the value passed, and separately whether it has something to write back, so a value can
// be rewritten and still fail.
struct Rule {
    const char* suffix;
    // Checks the value; `write` is set to what goes back, `writeBack` when it does.
    bool (*check)(Block* store, const std::string& value, const std::string& rule, std::string* write,
                  bool* writeBack);
    // Shown on failure in place of the form's own text. The rules that set it use the field's
    // value for their limits, so that value cannot serve as the message; null means the value is
    // the message.
    const char* fixedFailure;
    bool emptyIsNothing;  // an empty value neither fails nor writes
};

bool Required(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    *w = v;
    *wb = true;
    // One printable ASCII character other than a space is enough. The write-back is set before
    // this loop, so it happens on failure too.
    for (char c : v)
        if (c > ' ' && c < 0x7f) return true;
    return false;
}

// Digits with an optional minus in front: "-12" passes, "1-2" and "+5" do not. The number is never
// converted, so its size is not limited.
bool Integer(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    std::string t = Trimmed(v);
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!IsDigit(t[i]) && !(i == 0 && t[i] == '-')) return false;
    *w = t;
    *wb = true;
    return true;
}

bool Real(const std::string& t, double* value) {
    // A value of blanks trims to nothing, which passes as it always has.
    if (t.empty()) {
        *value = 0;
        return true;
    }
    return ReadReal(t, value);
}

bool Float(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    std::string t = Trimmed(v);
    double d;
    if (!Real(t, &d)) return false;
    *w = t;
    *wb = true;
    return true;
}

// Both limits are inclusive. With "min=1 max=10" the value " 10 " passes and is written back as
// "10", while "10.5" fails and the field keeps its text.
bool Range(Block*, const std::string& v, const std::string& rule, std::string* w, bool* wb) {
    std::string t = Trimmed(v);
    double d;
    if (!Real(t, &d)) return false;
    bool hasMin, hasMax;
    double min = 0, max = 0;
    ReadLimits(rule, &hasMin, &min, &hasMax, &max);
    if ((hasMin && d < min) || (hasMax && d > max)) return false;
    *w = t;
    *wb = true;
    return true;
}

// The slashed form is written back whether or not the date passes, so "2024-01-05" becomes
// "2024/01/05" in the store either way.
bool Date(Block* store, const std::string& v, const std::string&, std::string* w, bool* wb) {
    *w = Dashes(v);
    *wb = true;
    return DatePasses(store, *w);
}

bool TimeTime(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    static const int kWidths[3] = {2, 2, 2};
    int parts[3] = {0, 0, 0};
    // The count of parts read is ignored and missing ones stay 0, so "9:30" is judged as 9, 30, 0.
    // The value goes back exactly as it came.
    ScanParts(v, ':', kWidths, parts);
    *w = v;
    *wb = true;
    return parts[0] >= 0 && parts[0] <= 23 && parts[1] >= 0 && parts[1] <= 59 && parts[2] >= 0 &&
           parts[2] <= 59;
}

// Reads day, month, year, has the date check judge them as month/day/year, and writes back
// year-month-day. "31-12-99" is scanned as 31, 12, 99, checked as "12/31/99" and stored as
// "1999-12-31".
bool EuroDate(Block* store, const std::string& v, const std::string&, std::string* w, bool* wb) {
    static const int kWidths[3] = {2, 2, 4};
    std::string t = Dashes(Trimmed(v));
    int parts[3] = {0, 0, 0};
    ScanParts(t, '/', kWidths, parts);
    char american[48];
    std::snprintf(american, sizeof american, "%d/%d/%d", parts[1], parts[0], parts[2]);
    if (!DatePasses(store, american)) return false;
    int year = parts[2];
    // Applied after the check, which therefore sees the year as typed. Only 35 to 99 are moved
    // into the 1900s.
    if (year >= 35 && year <= 99) year += 1900;
    char iso[48];
    std::snprintf(iso, sizeof iso, "%d-%d-%d", year, parts[1], parts[0]);
    *w = iso;
    *wb = true;
    return true;
}

// Takes five digits, or six characters that alternate letter and digit starting with a letter.
// Spaces go first, wherever they stand, so "K1A 0B1" is tested and stored as "K1A0B1".
bool Postal(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    std::string t;
    for (char c : v)
        if (c != ' ') t += c;
    bool zip = t.size() == 5 && DigitsOnly(t) == t;
    bool canadian = t.size() == 6;
    for (std::size_t i = 0; canadian && i < 6; ++i) canadian = i % 2 == 0 ? IsLetter(t[i]) : IsDigit(t[i]);
    if (!zip && !canadian) return false;
    *w = t;
    *wb = true;
    return true;
}

bool NaPhone(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    std::string digits;
    // A 1 is dropped for as long as no other digit has been kept, which removes a long-distance
    // prefix: "1-416-555-0123" becomes "4165550123". Digits of an extension count too and push the
    // total past 10.
    for (char c : Trimmed(v))
        if (IsDigit(c) && !(digits.empty() && c == '1')) digits += c;
    if (digits.size() != 10) return false;
    *w = digits;
    *wb = true;
    return true;
}

bool CcNum(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    std::string d = DigitsOnly(Trimmed(v));
    // Looks at the first digit and the length only, with no checksum. The test for empty must come
    // first, as d[0] is read right after it.
    bool ok = !d.empty() &&
              ((d[0] == '3' && d.size() == 15) || (d[0] == '4' && (d.size() == 13 || d.size() == 16)) ||
               (d[0] == '5' && d.size() == 16));
    if (!ok) return false;
    *w = d;
    *wb = true;
    return true;
}

bool LenRange(Block*, const std::string& v, const std::string& rule, std::string* w, bool* wb) {
    std::string t = Trimmed(v);
    bool hasMin, hasMax;
    double min = 0, max = 0;
    ReadLimits(rule, &hasMin, &min, &hasMax, &max);
    // The length is in bytes after trimming, so a character of several bytes counts as several.
    // The limits lose their fraction in the comparison: "min=2.9" acts as 2.
    long n = static_cast<long>(t.size());
    if ((hasMin && n < static_cast<long>(min)) || (hasMax && n > static_cast<long>(max))) return false;
    *w = t;
    *wb = true;
    return true;
}

bool Unpad(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    *w = Trimmed(v);
    *wb = true;
    return true;
}

// Doubles each single quote, so "it's" becomes "it''s". Running it on its own result doubles them
// again.
bool EscSq(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    *w = "";
    for (char c : v) {
        *w += c;
        if (c == '\'') *w += '\'';
    }
    *wb = true;
    return true;
}

bool NoSql(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    *w = v;
    *wb = true;
    // Most words carry a trailing space so that longer words pass: "selection" is accepted,
    // "select *" is not. "exec" has none and so also matches inside "executive".
    for (const char* word : {"create ", "delete ", "select ", "update ", "drop ", "insert ", "exec"})
        if (ContainsNoCase(v, word)) return false;
    return true;
}

// Shared by Positive and Negative. Zero passes for both signs, since only a value strictly on the
// other side is refused.
bool Signed(const std::string& v, std::string* w, bool* wb, int sign) {
    std::string t = Trimmed(v);
    double d;
    if (!Real(t, &d) || (sign > 0 ? d < 0 : d > 0)) return false;
    *w = t;
    *wb = true;
    return true;
}

bool Positive(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    return Signed(v, w, wb, 1);
}
bool Negative(Block*, const std::string& v, const std::string&, std::string* w, bool* wb) {
    return Signed(v, w, wb, -1);
}

// The first matching suffix wins, but order does not matter now: the leading underscore keeps
// "_range" from matching "_lenrange" and "_date" from matching "_eurodate". A new suffix should
// hold no second underscore, because ValidateFormFields cuts the name at its last one.
const Rule kRules[] = {
    {"_required", Required, nullptr, false},
    {"_integer", Integer, nullptr, false},
    {"_float", Float, nullptr, false},
    {"_range", Range, "Value Out of Range", false},
    {"_date", Date, nullptr, false},
    {"_timetime", TimeTime, nullptr, false},
    {"_eurodate", EuroDate, nullptr, false},
    {"_postal", Postal, nullptr, false},
    {"_naphone", NaPhone, nullptr, false},
    {"_ccnum", CcNum, nullptr, false},
    {"_lenrange", LenRange, "Value Length Out of Range", false},
    {"_unpad", Unpad, nullptr, true},
    {"_escsq", EscSq, nullptr, true},
    {"_nosql", NoSql, nullptr, true},
    {"_positive", Positive, nullptr, false},
    {"_negative", Negative, nullptr, false},
};

// The mask named by D: the reversed name, read from the subkey of that name.
int MaskFromSettings(Block* store, const std::string& d, std::string* mask) {
    // The same reversed text is passed as both of the names: D="abc" looks up "cba" under "cba".
    std::string reversed(d.rbegin(), d.rend());
    char* value = nullptr;
    winreg::HKEY key = nullptr;
    if (!GetRegSetting(store, reversed.c_str(), reversed.c_str(), &value, "", &key, 1)) {
        MemFree(value);
        return 0;
    }
    *mask = value ? value : "";
    MemFree(value);
    // Sets the high bit of each mask byte, 0x41 becoming 0xC1. An ASCII page byte can then never
    // equal its mask byte, so Unscramble cannot turn one into a terminating zero.
    for (char& c : *mask) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    return 1;
}

int MaskFromLibrary(Block* store, const std::string& dd, const std::string& page, std::string* mask) {
    // A page names a library of the operator's folder, never a path.
    void* module = LoadExtension(store, dd);
    if (!module) {
        SetError(store, 1300);
        return 0;
    }
    using GetMaskFn = const char* (*)(const char*);
    auto getMask = reinterpret_cast<GetMaskFn>(GetDllProc(module, "GetMask"));
    if (!getMask) {
        FreeDll(module);
        SetError(store, 1320);
        return 0;
    }
    // The returned text may live inside the library, so it has to be copied into the mask before
    // FreeDll.
    const char* got = getMask(page.c_str());
    *mask = got ? got : "";
    FreeDll(module);
    return 1;
}

// XORs in place everything after the first ">" found at or past `from`, up to the terminating
// zero. Since XOR is its own inverse, the same call on its own output restores the text. Without a
// ">" the page is left alone.
void Unscramble(char* page, std::size_t from, const std::string& mask) {
    char* close = std::strchr(page + from, '>');
    if (!close) return;
    std::size_t n = mask.size();
    std::size_t k = 0;
    for (char* p = close + 1; *p; ++p) {
        // The cycle is one longer than the mask, and its extra slot XORs with 0. A mask of two
        // bytes changes bytes 0 and 1, leaves byte 2 and starts again at byte 3; an empty mask
        // changes nothing.
        unsigned char m = k < n ? static_cast<unsigned char>(mask[k]) : 0;
        *p = static_cast<char>(static_cast<unsigned char>(*p) ^ m);
        k = k + 1 > n ? 0 : k + 1;
    }
}

}  // namespace

void SetDateCheck(DateCheck check) { g_dateCheck.store(check); }

int ValidateFormFields(Block* store) {
    // Clears an earlier message first, because LoadPageDirective takes a non-empty one after this
    // call as a failed validation.
    block_delete(store, "i_priv_newcontent");
    Block* cursor = store;
    char* name = nullptr;
    char* value = nullptr;
    while (block_next(&cursor, &name, &value)) {
        if (!name || !*name) continue;
        std::string field = name;
        const Rule* rule = nullptr;
        for (const Rule& r : kRules)
            if (EndsWithNoCase(field, r.suffix)) {
                rule = &r;
                break;
            }
        if (!rule) continue;
        std::string ruleText = value ? value : "";
        // Cuts the suffix off at the last underscore, so "user_name_required" is a rule for
        // "user_name".
        std::string base = field.substr(0, field.rfind('_'));
        // Looked up anew for each rule, so when several rules name one field a later one sees what
        // an earlier one wrote back.
        std::string baseValue = block_find(store, base.c_str());
        if (baseValue.empty() && rule->emptyIsNothing) continue;
        std::string write;
        bool writeBack = false;
        // An empty value fails without a write-back, except for the rules
        // that read it themselves.
        bool readsEmpty = rule->check == Required || rule->check == TimeTime || rule->check == Date;
        bool passed = false;
        if (!baseValue.empty() || readsEmpty)
            passed = rule->check(store, baseValue, ruleText, &write, &writeBack);
        // Comes before the look at `passed`, because Required, Date, TimeTime and NoSql ask for a
        // write-back even when they fail.
        if (writeBack && !block_revise(store, base.c_str(), write.c_str())) {
            SetError(store, 110);
            return 0;
        }
        // The loop goes on after a failure, so the remaining fields are still checked and
        // rewritten.
        if (!passed) {
            const char* failure = rule->fixedFailure ? rule->fixedFailure : ruleText.c_str();
            if (!block_revise(store, "i_priv_newcontent", failure)) {
                SetError(store, 110);
                return 0;
            }
        }
    }
    return 1;
}

int LoadPageDirective(const char* text, Block* store, char** output, const char* page,
                      std::size_t* pagePosition, std::size_t*) {
    // Frees what the caller's pointer held and nulls it, so on return it is non-null only when
    // validation left a message. It must therefore come in as null or as a buffer MemFree can
    // take.
    if (output) {
        MemFree(*output);
        *output = nullptr;
    }
    // A bare directive, as most pages have: each attribute's default asks
    // for nothing.
    if (!HasAnyDirective(text)) return 1;
    Text recurse, validate, cache, forcePost, d, dd, pageText;
    // The first getter to fail ends the chain and the function, before any flag is written to the
    // store. The buffers already filled are freed by their Text owners.
    if (!GetDirectiveResolved(text, store, "RECURSE", &recurse.p, "false") ||
        !GetDirectiveResolved(text, store, "VALIDATE", &validate.p, "false") ||
        !GetDirectiveResolved(text, store, "CACHE", &cache.p, "false") ||
        !GetDirectiveResolved(text, store, "FORCEPOST", &forcePost.p, "true") ||
        !GetDirective(text, store, "D", &d.p, "", nullptr) ||
        !GetDirective(text, store, "DD", &dd.p, "", nullptr) ||
        !GetDirectiveResolved(text, store, "PAGE", &pageText.p, ""))
        return 0;
    // FORCEPOST defaults to true, so this flag is set only when the page turns it off; the two
    // below are set only when asked for.
    if (!IsTrueSetting(forcePost.p)) block_revise(store, "i_priv_leaveget", "true");
    if (IsTrueSetting(recurse.p)) block_revise(store, "i_priv_dorecurse", "true");
    if (IsTrueSetting(cache.p)) block_revise(store, "i_priv_cache", "true");
    if (IsTrueSetting(validate.p)) {
        ValidateFormFields(store);
        const char* answer = block_find(store, "i_priv_newcontent");
        // Validation stops the page only through a non-empty message, which is copied for the
        // caller to own.
        if (answer && *answer) {
            *output = MemDup(answer);
            SetError(store, 10);
            return 0;
        }
    }
    std::string mask;
    bool masked = false;
    // D takes precedence: when it is given, DD is not looked at. PAGE matters only with DD, as the
    // argument handed to the library.
    if (!d.str().empty()) {
        if (!MaskFromSettings(store, d.str(), &mask)) return 0;
        masked = true;
    } else if (!dd.str().empty()) {
        if (!MaskFromLibrary(store, dd.str(), pageText.str(), &mask)) return 0;
        masked = true;
    }
    // The page buffer belongs to the request; the directive rewrites what follows it.
    if (masked && page && pagePosition) Unscramble(const_cast<char*>(page), *pagePosition, mask);
    return 1;
}

}  // namespace vexil
