/*
 * Converts accented letters to HTML entities and back, and hands out the fixed tables behind that
 * and behind the character bar. Both public converters pass a small replacing function to one
 * shared loop, which walks the accented table, adds up the replacements and reports progress. They
 * differ only in the target: a string in memory or an open editor. The special characters are only
 * listed here; the loop does not touch them, so markup such as angle brackets survives a
 * conversion.
 */
#include "editor/core/core/entities.h"

#include "editor/core/core/editing.h"
#include "editor/core/core/editor_base.h"
#include "editor/core/core/text.h"

namespace pennwick {

namespace {

// Row order matters: the 32 lower case rows come first, matching kLowerCaseExtended in the header,
// so a row added to either half must keep that split. The upper half has two rows fewer because
// 0xDF and 0xFF have no upper case partner in this range.
constexpr CharEntity kExtended[] = {
    {0xE1, "&aacute;", "a acute accent"},
    {0xE2, "&acirc;", "a cirumflex"},
    {0xE6, "&aelig;", "ae ligature"},
    {0xE0, "&agrave;", "a grave accent"},
    {0xE5, "&aring;", "a ring"},
    {0xE3, "&atilde;", "a tilde"},
    {0xE4, "&auml;", "a umlaut"},
    {0xE7, "&ccedil;", "c cedillia"},
    {0xE9, "&eacute;", "e acute accent"},
    {0xEA, "&ecirc;", "e circumflex"},
    {0xE8, "&egrave;", "e grave accent"},
    {0xF0, "&eth;", "eth"},
    {0xEB, "&euml;", "e umlaut"},
    {0xED, "&iacute;", "i acute accent"},
    {0xEE, "&icirc;", "i cirumflex"},
    {0xEC, "&igrave;", "i grave accent"},
    {0xEF, "&iuml;", "i umlaut"},
    {0xF1, "&ntilde;", "n tilde"},
    {0xF3, "&oacute;", "o acute accent"},
    {0xF4, "&ocirc;", "o circumflex"},
    {0xF2, "&ograve;", "o grave accent"},
    {0xF8, "&oslash;", "o slash"},
    {0xF5, "&otilde;", "o tilde"},
    {0xF6, "&ouml;", "o umlaut"},
    {0xDF, "&szlig;", "Sz ligature"},
    {0xFE, "&thorn;", "Thorn"},
    {0xFA, "&uacute;", "u acute accent"},
    {0xFB, "&ucirc;", "u circumflex"},
    {0xF9, "&ugrave;", "u grave accent"},
    {0xFC, "&uuml;", "u umlaut"},
    {0xFD, "&yacute;", "y acute accent"},
    {0xFF, "&yuml;", "y umlaut"},
    {0xC1, "&Aacute;", "A acute accent"},
    {0xC2, "&Acirc;", "A circumflex"},
    {0xC6, "&AElig;", "AE ligature"},
    {0xC0, "&Agrave;", "A grave accent"},
    {0xC5, "&Aring;", "A ring"},
    {0xC3, "&Atilde;", "A tilde"},
    {0xC4, "&Auml;", "A umlaut"},
    {0xC7, "&Ccedil;", "C cedillia"},
    {0xD0, "&ETH;", "ETH"},
    {0xC9, "&Eacute;", "E acute accent"},
    {0xCA, "&Ecirc;", "E circumflex"},
    {0xC8, "&Egrave;", "E grave accent"},
    {0xCB, "&Euml;", "E umlaut"},
    {0xCD, "&Iacute;", "I acute accent"},
    {0xCE, "&Icirc;", "I circumflex"},
    {0xCC, "&Igrave;", "I grave accent"},
    {0xCF, "&Iuml;", "I umlaut"},
    {0xD1, "&Ntilde;", "N tilde"},
    {0xD3, "&Oacute;", "O acute accent"},
    {0xD4, "&Ocirc;", "O circumflex"},
    {0xD2, "&Ograve;", "O grave accent"},
    {0xD8, "&Oslash;", "O slash"},
    {0xD5, "&Otilde;", "O tilde"},
    {0xD6, "&Ouml;", "O umlaut"},
    {0xDE, "&THORN;", "THORN"},
    {0xDA, "&Uacute;", "U acute accent"},
    {0xDB, "&Ucirc;", "U circumflex"},
    {0xD9, "&Ugrave;", "U grave accent"},
    {0xDC, "&Uuml;", "U umlaut"},
    {0xDD, "&Yacute;", "Y acute accent"},
};
static_assert(std::size(kExtended) == 62);

// Documents are decoded when read, so the characters are Unicode ones.
constexpr SpecialCharEntity kSpecial[] = {
    {"<", "&lt;", "Less than"},
    {">", "&gt;", "Greater than"},
    {"&&", "&amp;", "Ampersand"},
    {"\"", "&quot;", "Quote"},
    {"-", "&shy;", "Soft hyphen"},
    {"_", "&nbsp;", "Non-breaking space"},
    {"\u00A9", "&copy;", "Copyright"},
    {"\u00AE", "&#174;", "Registered trademark"},
    {"\u2122", "&#153;", "Trademark"},
    {"_", "&emsp;", "Em space"},
    {"_", "&ensp;", "En space"},
    {"\u2014", "&emdash;", "Em dash"},
    {"-", "&endash;", "En dash"},
    {"\u00B9", "&#185;", "Superscript 1"},
    {"\u00B2", "&#178;", "Superscript 2"},
    {"\u00B3", "&#179;", "Superscript 3"},
    {"\u00B6", "&#182;", "Paragraph"},
    {"\u00B7", "&#183;", "Middle dot"},
    {"\u00AB", "&#171;", "Left angle quote"},
    {"\u00BB", "&#187;", "Right angle quote"},
    {"\u00BC", "&#188;", "One fourth"},
    {"\u00BD", "&#189;", "One half"},
    {"\u00BE", "&#190;", "Three fourths"},
    {"\u00A3", "&#163;", "Pound"},
};
static_assert(std::size(kSpecial) == 24);

// Runs one full replacement pass over the target for each row. Passes cannot disturb each other:
// an entity is made of ASCII characters, so no later letter matches inside it, and a restored
// letter is not ASCII, so no later entity matches it.
template <typename Replace>
int convertEach(bool toEntities, const std::function<void(int)>& progress, Replace replace) {
    int total = 0, done = 0;
    for (const CharEntity& e : kExtended) {
        const QString ch(QChar(e.character));
        const QString entity = QString::fromLatin1(e.entity);
        // The direction only swaps the two arguments: 0xE9 becomes "&eacute;" one way, and
        // "&eacute;" becomes 0xE9 the other.
        total += toEntities ? replace(ch, entity) : replace(entity, ch);
        // The callback may be empty, and calling an empty std::function throws. Progress counts
        // table rows, not replacements, so it runs from 1 to 62 even when nothing is found.
        if (progress) progress(++done);
    }
    return total;
}

}  // namespace

// The spans view static arrays, so they stay valid for the whole run and callers need not copy
// them.
std::span<const CharEntity> ExtendedCharacters() { return kExtended; }
std::span<const SpecialCharEntity> SpecialCharacters() { return kSpecial; }

int ConvertExtendedCharsText(QString& text, bool toEntities, const std::function<void(int)>& progress) {
    return convertEach(toEntities, progress, [&text](const QString& find, const QString& replacement) {
        // Case must match, because "&Eacute;" and "&eacute;" differ only in case and stand for
        // different letters.
        return ReplaceAllText(text, find, replacement, true);
    });
}

int ConvertExtendedChars(EditorBase& editor, bool toEntities, const std::function<void(int)>& progress) {
    return convertEach(toEntities, progress, [&editor](const QString& find, const QString& replacement) {
        return ReplaceAll(editor, find, replacement, true);
    });
}

}  // namespace pennwick
