/*
 * Turns a page's statement into SQL text and the list of values for its question marks.
 * ReadPageSql reads the attribute raw and passes it to ExpandPageSql, which without escaping
 * leaves the whole expansion to the resolver. With escaping it walks the text once from left to
 * right, so each "?" it writes and the value it appends stay in the same order. Engine tags are
 * copied through that walk unchanged and run last, on the text that already holds the question
 * marks.
 */
#include "engine/tags-data/page_sql.h"

#include "engine/core/directives.h"
#include "engine/core/execute.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/tags-data/common.h"

namespace vexil::data {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The colon variable at raw[at] (a ':'): its name's end, and its value when
// it names a text variable.
bool ColonVariable(Block* store, const std::string& raw, std::size_t at, std::size_t* stop,
                   std::string* value) {
    const std::size_t end = ColonNameEnd(raw.c_str(), at);
    *stop = end;
    // No name follows the colon, so it is an ordinary character. The caller then copies it and
    // moves on by one.
    if (end == at + 1) return false;
    std::string name = raw.substr(at + 1, end - at - 1);
    ValueKind kind = block_kind(store, name.c_str());
    if (kind != ValueKind::Text && kind != ValueKind::Data) return false;
    char* found = nullptr;
    bool ok = GetVariable(store, &found, name.c_str()) != 0;
    if (ok) *value = found ? found : "";
    // The value was copied into the string above, so the buffer is released whether or not the
    // lookup worked.
    MemFree(found);
    return ok;
}

// Where the literal opened at raw[open] ends (its closing quote, or the end);
// a doubled quote stands for one.
std::size_t LiteralEnd(const std::string& raw, std::size_t open) {
    // For 'it''s' opened at 0, the quote at 3 is followed by another at 4, so both are skipped and
    // the result is 6. An unclosed literal gives raw.size(), which callers must test before
    // stepping past the quote.
    const char quote = raw[open];
    std::size_t j = open + 1;
    while (j < raw.size()) {
        if (raw[j] == quote) {
            if (j + 1 < raw.size() && raw[j + 1] == quote) {
                j += 2;
                continue;
            }
            return j;
        }
        ++j;
    }
    return raw.size();
}

// Where the tag opened at raw[open] ends: its ">", nested tags counted and
// quotes honoured as the tag reader honours them (or the end).
std::size_t TagEnd(const std::string& raw, std::size_t open) {
    // The "<" at the opening position raises the depth to 1, so <A <B>> ends at its second ">". A
    // ">" between quotes does not count.
    int depth = 0;
    char quote = 0;
    for (std::size_t j = open; j < raw.size(); ++j) {
        char c = raw[j];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '<') {
            ++depth;
        } else if (c == '>' && --depth == 0) {
            return j;
        }
    }
    return raw.size();
}

}  // namespace

bool IsNumberText(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0, points = 0;
    for (; i < t.size(); ++i) {
        if (IsDigit(t[i]))
            ++digits;
        else if (t[i] == '.' && !points)
            ++points;
        else
            break;
    }
    // Rejects a lone sign or point, while "5." and "-.5" pass.
    if (!digits) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < t.size() && IsDigit(t[i])) ++i, ++exp;
        if (!exp) return false;
    }
    // Anything left over, such as the second point of "1.2.3" or a trailing space, makes the text
    // no number.
    return i == t.size();
}

bool IsPlainName(std::string_view t) {
    bool start = true;
    for (char c : t) {
        if (start) {
            if (!IsAlpha(c)) return false;
            start = false;
        } else if (c == '.') {
            start = true;
        } else if (!IsAlpha(c) && !IsDigit(c)) {
            return false;
        }
    }
    // Still expecting a first character here means the text was empty or ended in a point. "a..b"
    // already failed in the loop.
    return !start;
}

int ExpandPageSql(Block* store, const std::string& raw, bool esc, bool resolveTags, PageSql* out) {
    out->text.clear();
    out->params.clear();
    if (!esc) {
        char* result = nullptr;
        int ok = resolveTags ? ResolveVexil(store, raw.c_str(), &result)
                             : ResolveColons(store, raw.c_str(), &result);
        if (ok) out->text = result ? result : "";
        MemFree(result);
        return ok;
    }
    // Must come before the walk, which copies tags without looking at their variables.
    if (resolveTags && !CheckSqlTagVariables(store, raw.c_str())) return 0;
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        char c = raw[i];
        // Only a letter, "_" or "/" after "<" opens a tag, so "a < 5" and "a<:x" remain
        // comparisons and the variable in the second is still bound.
        if (resolveTags && c == '<' && i + 1 < raw.size() && (IsAlpha(raw[i + 1]) || raw[i + 1] == '/')) {
            // An engine tag takes its variables itself (checked above).
            std::size_t close = TagEnd(raw, i);
            std::size_t next = close < raw.size() ? close + 1 : close;
            text.append(raw, i, next - i);
            i = next;
        } else if (c == '\'' || c == '"' || c == '`') {
            // A literal, or a quoted name: with a variable in it, the whole
            // becomes one value, so a variable never names a column.
            std::size_t close = LiteralEnd(raw, i);
            std::string value;
            bool bound = false;
            // With n holding 5, 'O''Brien :n' collects the value O'Brien 5 and the whole literal,
            // quotes included, becomes one "?". If no variable is found, the collected value is
            // dropped and the original characters are copied, doubled quotes and all.
            for (std::size_t j = i + 1; j < close;) {
                std::size_t stop = j + 1;
                std::string piece;
                if (raw[j] == ':' && ColonVariable(store, raw, j, &stop, &piece)) {
                    value += piece;
                    bound = true;
                    j = stop;
                } else if (raw[j] == c) {  // a doubled quote
                    value += c;
                    j += 2;
                } else {
                    value += raw[j++];
                }
            }
            std::size_t next = close < raw.size() ? close + 1 : close;
            if (bound) {
                text += '?';
                // Bound without the number flag, so a quoted '12' built from a variable remains
                // text.
                out->params.emplace_back(value);
            } else {
                text.append(raw, i, next - i);
            }
            i = next;
        } else if (c == ':') {
            std::size_t stop = i + 1;
            std::string value;
            if (ColonVariable(store, raw, i, &stop, &value)) {
                // Never SQL text: "-0" after a minus would open a comment,
                // a name would be a column.
                text += '?';
                bool number = IsNumberText(value);
                out->params.emplace_back(std::move(value), number);
                i = stop;
            } else {
                // Only the colon is consumed, and the characters after it go through the loop as
                // ordinary text.
                text += c;
                ++i;
            }
        } else {
            text += c;
            ++i;
        }
    }
    if (resolveTags) {
        char* result = nullptr;
        int ok = ResolveSqlTags(store, text.c_str(), &result);
        if (ok) text = result ? result : "";
        MemFree(result);
        // On failure out->text is still empty but out->params may be filled, so callers must test
        // the result first.
        if (!ok) return 0;
    }
    out->text = text;
    return 1;
}

int ReadPageSql(const char* text, Block* store, const char* name, bool esc, PageSql* out) {
    Attr raw;
    unsigned full = 0;
    if (!raw.ReadRaw(text, store, name, "", &full)) return 0;
    // A nonzero full from ReadRaw is what makes the engine tags in the text run.
    return ExpandPageSql(store, raw.str(), esc, full != 0, out);
}

}  // namespace vexil::data
