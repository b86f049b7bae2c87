/*
 * Finds, replaces and masks text, counting positions from 1 so that 0 can mean no match.
 * ReplaceAllText and RemoveTextNoCase both loop over StrSearchPos, choose case handling through
 * the sign of the start, and so take "?" in the searched-for text as any character. MaskMatches
 * runs a separate matcher that also knows "*". Nothing is kept between calls.
 */
#include "editor/core/core/text.h"

namespace pennwick {

namespace {

char16_t foldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

bool charMatches(QChar pattern, QChar text, bool ignoreCase) {
    if (pattern == QLatin1Char('?') || pattern == text) return true;
    return ignoreCase && foldAscii(pattern.unicode()) == foldAscii(text.unicode());
}

// A "*" first covers nothing and takes one more character at each later mismatch. Mask "*ab" on
// "aab": "a" matches, "b" fails on the second "a", so the star takes the first "a" and "ab" fits
// the rest.
bool wildcard(const char16_t* m, const char16_t* mEnd, const char16_t* n, const char16_t* nEnd) {
    // Iterative with one back-track point: linear in practice, no recursion on "****".
    const char16_t* starM = nullptr;
    const char16_t* starN = nullptr;
    while (n != nEnd) {
        if (m != mEnd && *m == u'*') {
            starM = ++m;
            starN = n;
        } else if (m != mEnd && (*m == u'?' || foldAscii(*m) == foldAscii(*n))) {
            ++m, ++n;
        } else if (starM) {
            m = starM;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m != mEnd && *m == u'*') ++m;
    return m == mEnd;
}

}  // namespace

qsizetype StrSearchPos(const QString& text, const QString& pattern, qsizetype start) {
    if (text.isEmpty() || pattern.isEmpty() || start == 0) return 0;
    const bool ignoreCase = start < 0;
    // A start below -size() lies past the end either way; no negation overflow.
    if (start < -text.size() || start > text.size()) return 0;
    const qsizetype from = (ignoreCase ? -start : start) - 1;
    // Negative when the pattern is longer than the text, so the loop does not run; otherwise it
    // keeps i + j inside the text.
    const qsizetype last = text.size() - pattern.size();
    for (qsizetype i = from; i <= last; ++i) {
        qsizetype j = 0;
        while (j < pattern.size() && charMatches(pattern[j], text[i + j], ignoreCase)) ++j;
        if (j == pattern.size()) return i + 1;
    }
    return 0;
}

qsizetype CharPosFrom(const QString& text, QChar ch, qsizetype start) {
    if (start <= 0 || start > text.size()) return 0;
    qsizetype at = text.indexOf(ch, start - 1);
    return at < 0 ? 0 : at + 1;
}

qsizetype CharLastPos(const QString& text, QChar ch, qsizetype limit) {
    if (text.isEmpty()) return 0;
    qsizetype end = limit <= 0 || limit >= text.size() ? text.size() : limit;
    qsizetype at = text.lastIndexOf(ch, end - 1);
    return at < 0 ? 0 : at + 1;
}

int ReplaceAllText(QString& text, const QString& find, const QString& replacement, bool matchCase) {
    if (find.isEmpty()) return 0;
    // Built anew in one pass: replacing in place moves the rest of the text
    // once a match.
    QString out;
    int count = 0;
    qsizetype done = 0;  // characters of `text` already copied or replaced
    for (;;) {
        // done + 1 is the position of the first character not yet handled. Once a match ends the
        // text, that lies past the end and StrSearchPos returns 0, which ends the loop.
        const qsizetype at = StrSearchPos(text, find, matchCase ? done + 1 : -(done + 1));
        if (at == 0) break;
        if (count == 0) out.reserve(text.size() + qMax<qsizetype>(0, replacement.size() - find.size()) * 16);
        out.append(QStringView(text).mid(done, at - 1 - done));
        out.append(replacement);
        done = at - 1 + find.size();
        ++count;
    }
    if (count == 0) return 0;
    out.append(QStringView(text).mid(done));
    text = std::move(out);
    return count;
}

QString ReplaceChar(const QString& text, QChar from, QChar to) {
    QString out = text;
    out.replace(from, to);
    return out;
}

QString RemoveTextNoCase(const QString& text, const QString& part) {
    QString out = text;
    if (part.isEmpty()) return out;
    // Nothing matches before the first hit, so an occurrence that a deletion
    // joins starts at most part.size() - 1 characters before it.
    qsizetype from = 1;
    for (qsizetype at; (at = StrSearchPos(out, part, -from)) != 0;) {
        out.remove(at - 1, part.size());
        // Removing "ab" from "aabb" hits at 2 and leaves "ab"; from becomes 2 - 2 + 1 = 1, so the
        // joined pair is found too.
        from = qMax<qsizetype>(1, at - part.size() + 1);
        if (from > out.size()) break;
    }
    return out;
}

bool MaskMatches(const QString& mask, const QString& name) {
    // Without this case "*.*" would demand a dot and miss a name such as "README".
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*")) return true;
    const char16_t* m = reinterpret_cast<const char16_t*>(mask.utf16());
    const char16_t* n = reinterpret_cast<const char16_t*>(name.utf16());
    return wildcard(m, m + mask.size(), n, n + name.size());
}

}  // namespace pennwick
