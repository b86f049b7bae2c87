/*
 * Works out the colour runs of one line of HTML, and reads and writes the settings behind them.
 * LineColors gives each character a cell, fills the cells with a base colour, overpaints tags,
 * server code and comments in that order, then joins equal neighbours into runs. Nothing is kept
 * between calls: whether a line lies inside a script, comment or tag opened above is found anew by
 * a bounded upward scan. FindTagAtCaret starts from the same tag search but then reads forward to
 * the tag's end.
 */
#include "editor/core/core/coloring.h"

#include "editor/core/core/settings.h"

#include <algorithm>
#include <optional>

namespace pennwick {

namespace {

constexpr Qt::CaseSensitivity kNoCase = Qt::CaseInsensitive;

bool startsNoCase(const QString& s, const char* prefix) {
    return s.startsWith(QLatin1String(prefix), kNoCase);
}

qsizetype find(const QString& s, const char* what, qsizetype from = 0) {
    return s.indexOf(QLatin1String(what), from, kNoCase);
}

// Indexed by ColorClass, so the order must follow the enum. The font colour is not stored, hence
// the null, and loops over the table start at 1. With "Color" added, the tags value is named
// "ColorTagsColor".
const char* const kColorNames[] = {nullptr,         "ColorTags",   "ColorAnchors", "ColorImages",
                                   "ColorComments", "ColorTables", "ColorScripts", "ColorFontStyles"};

// Stored colours have red in the lowest byte.
unsigned int swapRedBlue(unsigned int v) { return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF); }

int storedNumber(const QString& key, const QString& name, int def) {
    const QString text = RegGetString(key, name, def).trimmed();
    bool ok = false;
    const int v =
        text.startsWith(QLatin1String("0x"), kNoCase) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok, 10);
    return ok ? v : def;
}

// A comment line inside a script block, as full script colouring sees it.
bool scriptCommentLine(const QString& trimmed) {
    if (trimmed.startsWith(u'\'') || trimmed.startsWith(QLatin1String("//")) ||
        trimmed.startsWith(QLatin1String("-->")))
        return true;
    if (trimmed.startsWith(QLatin1String("<!--"))) {
        const qsizetype close = trimmed.indexOf(QLatin1String("-->"));
        return close < 0 || close + 3 != trimmed.size() - 1;
    }
    return startsNoCase(trimmed, "REM ");
}

void paint(std::vector<ColorClass>& cells, qsizetype from, qsizetype to, ColorClass c) {
    for (qsizetype i = std::max<qsizetype>(0, from); i < std::min<qsizetype>(to, cells.size()); ++i)
        cells[i] = c;
}

// From each OPEN (or from the start when the line has only a CLOSE) through
// the next CLOSE or the end.
void paintBlocks(std::vector<ColorClass>& cells, const QString& text, const char* open, const char* close,
                 ColorClass c) {
    const qsizetype openLen = qstrlen(open), closeLen = qstrlen(close);
    qsizetype at = find(text, open);
    if (at < 0) {
        if (find(text, close) < 0) return;
        at = 0;
    }
    while (at >= 0 && at < text.size()) {
        // The search for CLOSE steps over OPEN when AT stands on one; otherwise the "-->" within
        // "<!-->" would end the comment at its own opening mark. A line with only a CLOSE is
        // searched from 0.
        const qsizetype end =
            find(text, close,
                 at + (text.mid(at, openLen).compare(QLatin1String(open), kNoCase) == 0 ? openLen : 0));
        const qsizetype stop = end < 0 ? text.size() : end + closeLen;
        paint(cells, at, stop, c);
        if (end < 0) break;
        at = find(text, open, stop);
    }
}

}  // namespace

const char* ColorClassName(ColorClass c) {
    static const char* const names[] = {"font",     "tags",   "anchors", "images",
                                        "comments", "tables", "scripts", "fontstyles"};
    return names[static_cast<int>(c)];
}

// Cuts out the name between the "<" and the first space or ">", in upper case and without a
// leading "/", so "</td>" and "<TD width=5>" both give TD and the tables colour. The ten
// characters of TagHeadBefore work as well, since no ">" is needed.
ColorClass TagColorOf(const QString& tagText) {
    if (tagText.isEmpty()) return ColorClass::font;
    if (tagText == QLatin1String("<!>")) return ColorClass::comments;
    const qsizetype lt = tagText.indexOf(u'<');
    if (lt < 0) return ColorClass::font;
    QString name = tagText.mid(lt + 1).trimmed().toUpper();
    if (qsizetype b = name.indexOf(u' '); b >= 0) name.truncate(b);
    if (qsizetype g = name.indexOf(u'>'); g >= 0) name.truncate(g);
    name.truncate(255);
    if (name.startsWith(u'/')) name.remove(0, 1);
    if (name.isEmpty()) return ColorClass::font;
    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* n) { return name == QLatin1String(n); });
    };
    if (is({"IMG"})) return ColorClass::images;
    if (is({"A"})) return ColorClass::anchors;
    if (is({"FONT", "STYLE", "SPAN", "INSERT"})) return ColorClass::fontStyles;
    if (is({"TABLE", "TD", "TR", "TH", "CAPTION"})) return ColorClass::tables;
    if (name.startsWith(QLatin1String("!--")) || name.startsWith(QLatin1String("--")))
        return ColorClass::comments;
    if (is({"OBJECT", "PARAM", "SCRIPT", "APPLET"}) || name.startsWith(u'%') ||
        name.startsWith(QLatin1String("TS")))
        return ColorClass::scripts;
    return ColorClass::tags;
}

// Walks upwards from the paragraph of LINE until one settles the question; with none in reach the
// answer is no. LOOKBACK counts paragraphs here, while tagStartBefore counts lines.
bool InScriptBlock(const EditorBase& editor, int line, int lookBack) {
    if (line < 1 || line > editor.lineCount()) return false;
    const int para = editor.toParagraph({line, 1}).line;
    const QString own = editor.paragraphText(para).trimmed();
    if (own.isEmpty()) return false;
    if (own == QLatin1String("%>")) return true;
    if (para > 15 && own.startsWith(u'<') && editor.paragraphText(para - 1).trimmed().startsWith(u'<'))
        return false;
    for (int p = para; p >= std::max(1, para - lookBack); --p) {
        const QString t = editor.paragraphText(p).trimmed();
        if (t.isEmpty()) continue;
        // Without angle brackets a line decides only if it reads like script: a lone brace, a SUB
        // or FUNCTION head or end, or a REM. Other text says nothing, so the scan goes on above
        // it.
        if (!t.contains(u'<') && !t.contains(u'>')) {
            if (t == QLatin1String("{") || t == QLatin1String("}") || startsNoCase(t, "SUB ") ||
                startsNoCase(t, "REM ") || startsNoCase(t, "FUNCTION ") ||
                t.compare(QLatin1String("END FUNCTION"), kNoCase) == 0 ||
                t.compare(QLatin1String("END SUB"), kNoCase) == 0)
                return true;
            continue;
        }
        qsizetype open = find(t, "<SCRIPT"), close = find(t, "</SCRIPT");
        qsizetype closeLen = 8;
        if (open < 0 && close < 0) {
            open = find(t, "<%");
            close = find(t, "%>");
            closeLen = 2;
        }
        // First positions are compared: in "</script><script>" the open at 9 lies after the close
        // at 0, so the block is open; in "<script>x</script>" it is closed again.
        if (open >= 0) return close < 0 || open > close;
        // A close met above LINE means the block ended before it. LINE itself still counts as
        // script when "</SCRIPT>" ends it: in "x = 1</script>" 5 + 8 equals 14 - 1.
        if (close >= 0) return p == para && close + closeLen == t.size() - 1;
    }
    return false;
}

// The nearest paragraph with a comment mark decides. "end -->" is inside, as 4 + 3 is its size;
// "end --> text" is not, and LineColors then colours it by its marks.
bool InCommentBlock(const EditorBase& editor, int line, int lookBack) {
    if (line < 1 || line > editor.lineCount()) return false;
    const int para = editor.toParagraph({line, 1}).line;
    for (int p = para; p >= std::max(1, para - lookBack); --p) {
        const QString t = editor.paragraphText(p);
        const qsizetype open = t.indexOf(QLatin1String("<!--")), close = t.indexOf(QLatin1String("-->"));
        if (open >= 0) return close < 0 || open > close;
        if (close >= 0) return p == para && close + 3 == t.size();
    }
    return false;
}

namespace {

struct TagStart {
    int line = 0;
    qsizetype at = -1;
};

TagStart tagStartBefore(const EditorBase& editor, int line, int column, int lookBack) {
    if (line < 1 || column < 1 || line > editor.lineCount()) return {};
    for (int l = line; l >= std::max(1, line - lookBack); --l) {
        // Column 1 leaves nothing of the line itself, so the search begins on the line above;
        // LineColors uses that to ask which tag is still open from there.
        const QString t = l == line ? editor.lineText(l).left(column - 1) : editor.lineText(l);
        const qsizetype lt = t.lastIndexOf(u'<'), gt = t.lastIndexOf(u'>');
        if (lt >= 0 && lt > gt) return {l, lt};
        if (gt >= 0) return {};
    }
    return {};
}

}  // namespace

QString TagHeadBefore(const EditorBase& editor, int line, int column, int tagLookBack) {
    const TagStart s = tagStartBefore(editor, line, column, tagLookBack);
    return s.line ? editor.lineText(s.line).mid(s.at, 10) : QString();
}

// With HEADONLY the tag need not close. Otherwise a comment is read to its "-->" and another tag
// to its first unquoted ">", and nothing is selected unless that end was found.
QString FindTagAtCaret(EditorBase& editor, int line, int column, bool select, bool headOnly,
                       int tagLookBack) {
    const TagStart s = tagStartBefore(editor, line, column, tagLookBack);
    if (!s.line) return QString();
    const QString first = editor.lineText(s.line);
    if (headOnly) return first.mid(s.at, 10);
    const TextPos from{s.line, static_cast<int>(s.at) + 1};
    // Comments need their own path, as the scan below would end "<!-- a > b -->" at its inner ">".
    if (first.mid(s.at).startsWith(QLatin1String("<!--"))) {
        QString out;
        for (int l = s.line; l <= editor.lineCount(); ++l) {
            const QString t = l == s.line ? first.mid(s.at) : editor.lineText(l);
            const qsizetype close = t.indexOf(QLatin1String("-->"));
            if (close >= 0) {
                out += t.left(close);
                // T begins at the "<" on the first line, so S.AT is added back there. For
                // "abcd<!-- x -->" that is 7 + 3 + 4 + 1 = 15, one past the last of 14 characters.
                // The selection takes in the "-->", the returned text stops before it.
                const int endColumn = static_cast<int>(close + 3 + (l == s.line ? s.at : 0)) + 1;
                if (select) editor.select(from, {l, endColumn});
                return out;
            }
            out += t + editor.breakAfter(l);
        }
        return out;
    }
    // Carried from line to line, as a quoted value may span a break; the ">" in alt="a>b" does not
    // end the tag.
    bool quoted = false;
    for (int l = s.line; l <= editor.lineCount(); ++l) {
        const QString t = editor.lineText(l);
        for (qsizetype i = l == s.line ? s.at : 0; i < t.size(); ++i) {
            if (t[i] == u'"') quoted = !quoted;
            if (t[i] == u'>' && !quoted) {
                const TextPos end{l, static_cast<int>(i) + 2};
                if (select) editor.select(from, end);
                return editor.textOf({from, end});
            }
        }
    }
    return QString();
}

QString TextBetween(const EditorBase& editor, TextPos start, TextPos end) {
    if (end.line < start.line) return QString();
    if (start.line == end.line) return editor.textOf({start, end});
    return editor.textOf({start, {end.line, end.column + 1}});
}

std::vector<ColorRun> LineColors(const EditorBase& editor, int line, const CodingOptions& o) {
    const QString text = editor.lineText(line);
    if (!o.colorCoding || text.isEmpty()) return {};
    std::vector<ColorClass> cells(text.size(), ColorClass::font);
    bool marksOnly = true;  // steps after the base colour apply
    ColorClass base = ColorClass::font;
    // Script is asked before comment, so a line that passes both tests takes the script path.
    // Either way the whole line gets one colour and its marks are not looked at.
    if (o.fullScriptColoring && InScriptBlock(editor, line, o.scriptLookBack)) {
        base = scriptCommentLine(text.trimmed()) ? ColorClass::comments : ColorClass::scripts;
        marksOnly = false;
    } else if (o.fullCommentColoring && InCommentBlock(editor, line, o.commentLookBack)) {
        base = ColorClass::comments;
        marksOnly = false;
    } else if (!text.startsWith(u'<')) {
        // A line that does not start with a tag may continue one opened above, so its base is that
        // tag's colour.
        const QString head = TagHeadBefore(editor, line, 1, o.tagLookBack);
        if (!head.isEmpty()) base = TagColorOf(head);
    }
    paint(cells, 0, text.size(), base);
    if (marksOnly) {
        // A copy in which marks are blanked with as many spaces, so positions in MARKS hold for
        // TEXT and CELLS too. Blanking keeps the brackets of "<%" and "-->" from being taken for a
        // tag's own.
        QString marks = text;
        const bool hadServerOpen = find(text, "<%") >= 0;
        bool server = false, comment = false;
        auto blank = [&marks](const char* what, bool& seen) {
            const qsizetype n = qstrlen(what);
            for (qsizetype at = 0; (at = marks.indexOf(QLatin1String(what), at)) >= 0; at += n) {
                marks.replace(at, n, QString(n, u' '));
                seen = true;
            }
        };
        blank("<%", server);
        // On a line that starts with a tag and has no "<%", "%>" may simply end that tag, as in
        // "<TD WIDTH=50%>", and its ">" must stay for the loop to find.
        if (hadServerOpen || !text.trimmed().startsWith(u'<')) blank("%>", server);
        blank("<!--", comment);
        blank("-->", comment);

        qsizetype lt = marks.indexOf(u'<');
        if (lt < 0) {
            if (const qsizetype gt = marks.indexOf(u'>'); gt >= 0)
                paint(cells, gt + 1, text.size(), ColorClass::font);
        }
        // Every ">" before gtFrom is blanked already, so each search goes on
        // from there and a line is read a bounded number of times.
        qsizetype gtFrom = 0, tailEnd = 0;
        std::optional<ColorClass> tail;
        while (lt >= 0) {
            const qsizetype gt = marks.indexOf(u'>', gtFrom);
            if (gt >= 0 && gt < lt) {  // the tail of a tag opened above
                if (!tail) tail = TagColorOf(TagHeadBefore(editor, line, 1, o.tagLookBack));
                paint(cells, tailEnd, gt + 1, *tail);
                tailEnd = gt + 1;
                marks[gt] = u' ';
                gtFrom = gt + 1;
                paint(cells, gt + 1, lt, ColorClass::font);
                continue;
            }
            const qsizetype end = gt < 0 ? text.size() - 1 : gt;
            paint(cells, lt, end + 1, TagColorOf(text.mid(lt, end - lt + 1)));
            marks[lt] = u' ';
            if (gt >= 0) {
                marks[gt] = u' ';
                gtFrom = gt + 1;
            }
            const qsizetype next = marks.indexOf(u'<', end + 1);
            paint(cells, end + 1, next < 0 ? text.size() : next, ColorClass::font);
            lt = gt < 0 ? -1 : next;
        }
        // Painted after the tags, as a tag inside a server block or comment has its own colour by
        // now; comments come last and win where both overlap.
        if (server) paintBlocks(cells, text, "<%", "%>", ColorClass::scripts);
        if (comment) paintBlocks(cells, text, "<!--", "-->", ColorClass::comments);
    }
    std::vector<ColorRun> runs;
    // For "<b>x" this gives columns 1 to 4 in tags and 4 to 5 in font, ends exclusive.
    for (qsizetype i = 0; i < static_cast<qsizetype>(cells.size()); ++i) {
        if (runs.empty() || runs.back().color != cells[i])
            runs.push_back({static_cast<int>(i) + 1, static_cast<int>(i) + 2, cells[i]});
        else
            runs.back().to = static_cast<int>(i) + 2;
    }
    return runs;
}

bool ReadFontSettings(const QString& key, ColorSettings& s, Report& report) {
    if (key.isEmpty()) {
        report = {Report::error, QStringLiteral("ReadFontSettings - Invalid FFontRegistryKey.")};
        return false;
    }
    s.font.name = RegGetString(key, QStringLiteral("EditorFontName"), QStringLiteral("Courier New"));
    s.font.size = storedNumber(key, QStringLiteral("EditorFontSize"), 10);
    const QString style = RegGetString(key, QStringLiteral("EditorFontStyle"), QString()).toUpper();
    // Styles are added to the font's own, never taken away.
    s.font.bold = s.font.bold || style.contains(QLatin1String("BOLD"));
    s.font.italic = s.font.italic || style.contains(QLatin1String("ITALIC"));
    s.font.underline = s.font.underline || style.contains(QLatin1String("UNDERLINE"));
    s.font.strikeOut = s.font.strikeOut || style.contains(QLatin1String("STRIKEOUT"));
    const ColorSettings defaults;
    // The default is swapped into stored order first, since the result is swapped back: 0x000080
    // goes in as 0x800000 and comes out as 0x000080.
    for (int c = 1; c < 8; ++c)
        s.colors[c] = swapRedBlue(static_cast<unsigned int>(
            storedNumber(key, QString::fromLatin1(kColorNames[c]) + QStringLiteral("Color"),
                         static_cast<int>(swapRedBlue(defaults.colors[c])))));
    return true;
}

// Stops at the first value that fails, keeping those already written; this function fills REPORT
// for an empty key only.
bool WriteFontSettings(const QString& key, const ColorSettings& s, Report& report) {
    if (key.isEmpty()) {
        report = {Report::error, QStringLiteral("WriteFontSettings - Invalid FontRegKey.")};
        return false;
    }
    QString style;
    if (s.font.bold) style += QLatin1String("BOLD");
    if (s.font.italic) style += QLatin1String("ITALIC");
    if (s.font.underline) style += QLatin1String("UNDERLINE");
    if (s.font.strikeOut) style += QLatin1String("STRIKEOUT");
    bool ok = RegPutString(key, QStringLiteral("EditorFontName"), s.font.name) &&
              RegPutString(key, QStringLiteral("EditorFontSize"), s.font.size) &&
              RegPutString(key, QStringLiteral("EditorFontStyle"), style);
    for (int c = 1; c < 8 && ok; ++c)
        ok = RegPutString(key, QString::fromLatin1(kColorNames[c]) + QStringLiteral("Color"),
                          QString::number(swapRedBlue(s.colors[c])));
    return ok;
}

// The defaults for absent values differ from those of a plain CodingOptions: full script colouring
// is off, and the script look back is 100 instead of 200.
CodingOptions CodingOptionsFromSettings() {
    const QString key = kRootKey + QStringLiteral("\\ColorCoding");
    CodingOptions o;
    o.colorCoding = RegGetBool(key, QStringLiteral("ColorCoding"), true);
    o.fullCommentColoring = RegGetBool(key, QStringLiteral("FullCommentColoring"), true);
    o.fullScriptColoring = RegGetBool(key, QStringLiteral("FullScriptColoring"), false);
    o.commentLookBack = RegGetInt(key, QStringLiteral("MaxScanInComment"), 50);
    o.scriptLookBack = RegGetInt(key, QStringLiteral("MaxScanInScript"), 100);
    o.tagLookBack = RegGetInt(key, QStringLiteral("MaxScanNearestTag"), 10);
    return o;
}

}  // namespace pennwick
