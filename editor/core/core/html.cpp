/*
 * Recognises HTML files and tags, edits attributes inside a tag's text, works out link paths, and
 * reads or changes what documents hold, such as titles and image sources. Searches run on a copy
 * upper-cased letter for letter, so a position found there also holds in the original text.
 * Document bytes are decoded before they are searched, and a changed title is written back in the
 * encoding that was read. The extension list and the tag case setting are shared by all callers,
 * and the list is empty until it is loaded or set.
 */
#include "editor/core/core/html.h"

#include "editor/core/core/colors.h"
#include "editor/core/core/document_text.h"
#include "editor/core/core/files.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/text.h"

#include "platform/ini/ini.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace pennwick {

namespace {

// The list is built on first use, so it exists even for code that runs while other globals are
// still being set up.
QStringList& extensions() {
    static QStringList list;
    return list;
}
bool lowerCaseTags = false;

const char* const kDefaultExtensions[] = {"HTML", "HTM", "SHTM", "SHTML", "CSS",
                                          "ASP",  "ASA", "TSM",  "JAVA",  "JS"};
constexpr int kMaxStoredExtensions = 40;

QString extensionsKey(const QString& root) { return root + QStringLiteral("\\HTMLExtensions"); }

char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Tag and attribute names are ASCII; keeping other letters as they are keeps
// every offset into the upper-cased copy valid for the original.
QString upper(const QString& s) {
    // QString::toUpper would not do here: it turns a sharp s into "SS", and every later position
    // would shift by one.
    QString out = s;
    for (QChar& c : out) c = QChar(upperAscii(c.unicode()));
    return out;
}
QString lower(const QString& s) {
    QString out = s;
    for (QChar& c : out) c = QChar(lowerAscii(c.unicode()));
    return out;
}

QString extensionOf(const QString& fileName) {
    // The folder part goes first, so a dot in a folder name is not taken for the start of an
    // extension. Without a dot, or with nothing after the last one, the result is empty.
    const QString name = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Where NAME starts in the tag: right after "<" + NAME, else after a blank.
// Where NAME stands as an attribute: after the tag's "<" or a blank, never
// inside a quoted value ("5; URL=next.htm" in a META's CONTENT names no URL).
qsizetype attributeStart(const QString& upperTag, const QString& name) {
    // The text after the name is not checked, so callers pass the name with its "=": "BORDER"
    // alone would also match "BORDERCOLOR=". The tag must already be upper-cased. A match right
    // after "<" anywhere wins over one after a blank, because the whole tag is searched for "<"
    // first.
    const QString n = upper(name.trimmed());
    for (const QChar before : {u'<', u' '}) {
        bool quoted = false;
        for (qsizetype i = 0; i < upperTag.size(); ++i) {
            if (upperTag[i] == u'"') quoted = !quoted;
            if (!quoted && upperTag[i] == before && QStringView(upperTag).mid(i + 1).startsWith(n))
                return i + 1;
        }
    }
    return -1;
}

// Gives the text's length when none of the characters is found, so callers can use the result as
// an end position without a test.
qsizetype firstOf(const QString& s, qsizetype from, const char* chars) {
    for (qsizetype i = from; i < s.size(); ++i)
        for (const char* c = chars; *c; ++c)
            if (s[i] == QLatin1Char(*c)) return i;
    return s.size();
}

// The characters that may stand between an attribute's name and the first character of its value.
bool skippable(QChar c) { return c == u' ' || c == u'"' || c == u'='; }

QString collapseBlanksOutsideQuotes(const QString& s) {
    QString out;
    bool quoted = false;
    for (QChar c : s) {
        if (c == u'"') quoted = !quoted;
        if (c == u' ' && !quoted && out.endsWith(u' ')) continue;
        out += c;
    }
    return out;
}

// The flag tells a file that could not be read from one that is empty, since both give empty text.
QString readCrLf(const QString& fileName, bool& ok) {
    QByteArray bytes;
    ok = ReadFileText(fileName, bytes);
    return ok ? ToCrLf(DecodeDocument(bytes).text) : QString();
}

// The list must already be sorted, because the place is found by binary search; the comparison is
// case-sensitive, so "A.gif" and "a.gif" are two entries.
void insertSorted(QStringList& list, const QString& value, bool unique) {
    auto at = std::lower_bound(list.begin(), list.end(), value);
    if (unique && at != list.end() && *at == value) return;
    list.insert(at, value);
}

}  // namespace

const QStringList& HTMLExtensionList() { return extensions(); }

void SetHTMLExtensionList(const QStringList& list) { extensions() = list; }

void LoadHTMLExtensions(const QString& rootKey) {
    const QString key = extensionsKey(rootKey);
    // An empty first value means that no list is stored, so the defaults are used. In both cases
    // the entries are added to whatever the list already holds.
    if (RegGetString(key, QStringLiteral("Extension1"), QString()).isEmpty()) {
        for (const char* e : kDefaultExtensions) extensions() << QString::fromLatin1(e);
        return;
    }
    for (int n = 1; n <= kMaxStoredExtensions; ++n) {
        const QString v = RegGetString(key, QStringLiteral("Extension%1").arg(n), QString());
        if (v.isEmpty()) break;
        extensions() << v;
    }
}

bool SaveHTMLExtensions(const QString& rootKey) {
    const QString key = extensionsKey(rootKey);
    if (!RegEraseKey(key)) return false;
    bool ok = true;
    // The write stands before "&& ok" so that the remaining entries are still written after one
    // has failed.
    for (int i = 0; i < extensions().size(); ++i)
        ok = RegPutString(key, QStringLiteral("Extension%1").arg(i + 1), extensions()[i]) && ok;
    return ok;
}

bool IsHTMLExtension(const QString& fileName) {
    const QString name = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    if (!name.contains(u'.')) return false;
    const QString ext = upper(extensionOf(name));
    for (const QString& e : extensions())
        if (upper(e) == ext) return true;
    return false;
}

// The separator follows the last mask too: HTML and HTM with "|" give "*.HTML|*.HTM|".
QString HTMLExtensionMask(const QString& separator) {
    QString out;
    for (const QString& e : extensions()) out += QStringLiteral("*.") + e + separator;
    return out;
}

int FileKindOf(const QString& fileName) {
    const QString ext = upper(extensionOf(fileName));
    if (ext.isEmpty()) return kOtherFile;
    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* n) { return ext == QLatin1String(n); });
    };
    // The fixed kinds are tested before the extension list, so a style sheet stays one although
    // CSS is also among the default HTML extensions.
    if (is({"CSS"})) return kStyleSheet;
    if (is({"GIF", "BMP", "JPG", "JPEG", "PNG"})) return kImage;
    if (is({"WAV", "MID", "AU", "AIFF"})) return kSound;
    if (is({"AVI", "MOV"})) return kVideo;
    if (is({"URL"})) return kInternetShortcut;
    for (const QString& e : extensions())
        if (upper(e) == ext) return kHTMLDocument;
    return kOtherFile;
}

int TagKindOf(const QString& tagText) {
    // Ten characters are enough for the longest pattern below. Cutting after the first ">" keeps a
    // following tag out: "<B><TABLE>" is judged as "<B>" alone.
    QString head = upper(tagText.left(10));
    const qsizetype close = head.indexOf(u'>');
    if (close >= 0) head.truncate(close + 1);
    // The first match wins, so "<FRAMESET" must stand before "<FRAME". The short names are listed
    // with a blank or ">" after them, which keeps "<A" from matching "<APPLET" or "<ADDRESS", and
    // "<P" from matching "<PARAM" or "<PRE".
    static const std::pair<const char*, int> kPatterns[] = {
        {"<!--", 5},      {"<BODY", 3},    {"<APPLET", 1},  {"<A ", 0},    {"<A>", 0},        {"<FONT", 7},
        {"<BASEFONT", 8}, {"<IMG", 15},    {"<TABLE", 22},  {"<TD", 24},   {"<TH", 23},       {"<TR", 25},
        {"<PARAM", 19},   {"<BGSOUND", 2}, {"<EMBED", 6},   {"<FORM", 9},  {"<FRAMESET", 11}, {"<IFRAME", 12},
        {"<FRAME", 10},   {"<HR", 14},     {"<SCRIPT", 21}, {"<META", 17}, {"<MARQUEE", 16},  {"<P ", 20},
        {"<P>", 20},      {"<BR ", 4},     {"<BR>", 4}};
    for (const auto& [pattern, kind] : kPatterns)
        if (head.contains(QLatin1String(pattern))) return kind;
    if (head.contains(QLatin1String("<TS"))) {
        static const std::pair<const char*, int> kServer[] = {{"<TSQUERY", 27}, {"<TSMAIL", 28},
                                                              {"<TSFILE", 29},  {"<TSTABLE", 30},
                                                              {"<TSCOL", 31},   {"<TSOUTPUT", 32}};
        for (const auto& [pattern, kind] : kServer)
            if (head.contains(QLatin1String(pattern))) return kind;
        return kOtherTag;
    }
    // Only a digit from 1 to 6 makes a heading, so "<HTML" and "<HEAD" fall through to the other
    // tags; "<HR" was already caught by the table.
    const qsizetype h = head.indexOf(QLatin1String("<H"));
    if (h >= 0 && h + 2 < head.size() && head[h + 2] >= u'1' && head[h + 2] <= u'6') return 13;
    return kOtherTag;
}

void SetLowerCaseTags(bool lower) { lowerCaseTags = lower; }
bool GetLowerCaseTags() { return lowerCaseTags; }
QString ApplyTagCase(const QString& text) { return lowerCaseTags ? text.toLower() : text.toUpper(); }

QString GetTagAttribute(const QString& tagText, const QString& name) {
    QString copy = tagText;
    copy.replace(QLatin1String("\r\n"), QLatin1String(" "));
    copy.replace(u'\t', u' ');
    // No blank on either side of an equals sign.
    for (qsizetype i = copy.size() - 1; i >= 0; --i)
        if (copy[i] == u' ' &&
            ((i + 1 < copy.size() && copy[i + 1] == u'=') || (i > 0 && copy[i - 1] == u'=')))
            copy.remove(i, 1);
    // In '<IMG SRC = "a.gif">' the blanks round the equals sign are gone by now. "SRC=" starts at
    // 5, its value is looked for from 9, the quote there is skipped, and the text from 10 up to
    // the quote at 15 is "a.gif".
    const QString up = upper(copy);
    const qsizetype start = attributeStart(up, name);
    if (start < 0) return QString();
    qsizetype i = start + name.size();
    // An empty value has to be caught here, because the loop below would skip both quotes and the
    // blank after them and return text of the next attribute.
    if (up.mid(i, 2) == QLatin1String("\"\"")) return QString();
    bool quoted = false;
    for (; i < copy.size() && skippable(copy[i]); ++i)
        if (copy[i] == u'"') quoted = true;
    // At most the tag's last character is left, normally its ">", so there is no value.
    if (i >= copy.size() - 1) return QString();
    // A quoted value may hold blanks and ">"; an unquoted one ends at the first of them.
    const qsizetype end = quoted ? firstOf(copy, i, "\"") : firstOf(copy, i, " \">");
    return copy.mid(i, end - i);
}

void SetTagAttribute(QString& tagText, const QString& name, const QString& value) {
    tagText.replace(QLatin1String("\r\n"), QLatin1String(" "));
    // The value is put in exactly as given, so a caller that wants quotes passes them as part of
    // it. Empty text or a bare pair of quotes removes the attribute.
    const bool removing = value.isEmpty() || value == QLatin1String("\"\"");
    const qsizetype start = attributeStart(upper(tagText), name);
    if (start < 0) {
        if (removing) return;
        const qsizetype close = tagText.indexOf(u'>');
        if (close < 0)
            tagText += QLatin1Char(' ') + name + value + QLatin1Char('>');
        else
            tagText.insert(close, QLatin1Char(' ') + name + value);
        return;
    }
    qsizetype i = start + name.size();
    bool quoted = false;
    while (i < tagText.size() && skippable(tagText[i])) {
        if (tagText[i] == u'"') {
            quoted = true;
            // For an empty value the scan stops on the second quote. The value then ends where it
            // begins, and the pair is replaced as a whole.
            if (i + 1 < tagText.size() && tagText[i + 1] == u'"') {
                ++i;
                break;
            }
            // A blank after the opening quote is removed rather than skipped, so that the
            // character before the value is still the quote tested for below.
            if (i + 1 < tagText.size() && tagText[i + 1] == u' ') {
                tagText.remove(i + 1, 1);
                ++i;
                break;
            }
        }
        ++i;
    }
    const qsizetype valueEnd = quoted ? firstOf(tagText, i, "\"") : firstOf(tagText, i, " \">");
    // When the old value has both its quotes they are replaced along with it, as the new value
    // brings its own: in '<TD WIDTH="5">' the range runs from 10 to 13, not just over the 5.
    const bool enclosed = quoted && i > 0 && tagText[i - 1] == u'"' && valueEnd < tagText.size();
    const qsizetype oldStart = enclosed ? i - 1 : i;
    const qsizetype oldEnd = enclosed ? valueEnd + 1 : valueEnd;
    if (!removing) {
        tagText.replace(oldStart, oldEnd - oldStart, value);
    } else {
        tagText.remove(start, oldEnd - start);
        // Taking out the last attribute leaves '<TD >', and this drops the blank before the ">". A
        // double blank left in the middle is closed up by the collapse below.
        if (tagText.size() >= 2 && tagText[tagText.size() - 2] == u' ') tagText.remove(tagText.size() - 2, 1);
    }
    tagText = collapseBlanksOutsideQuotes(tagText);
}

QString RelativePathTo(const QString& documentFolder, const QString& targetPath, bool lowerCase) {
    QString doc = documentFolder;
    // Only the target's folder is compared and returned, so the file name is left for the caller
    // to add.
    QString target = targetPath.left(targetPath.lastIndexOf(u'/') + 1);
    if (lowerCase) {
        doc = doc.toLower();
        target = target.toLower();
    }
    if (doc.isEmpty()) return target;
    if (target.isEmpty()) return doc;
    if (!doc.endsWith(u'/')) doc += u'/';
    if (doc == target) return QString();
    // Below the document's folder: the rest. Matched at the start only, so
    // "/a/" is not taken for the "/a/" inside "/x/a/".
    if (target.startsWith(doc)) return target.mid(doc.size());
    // Looks for the deepest folder both paths share. The step after position 0 is set to -1 by
    // hand, because lastIndexOf takes a start of -1 as the last character and the loop would begin
    // again.
    for (qsizetype p = doc.lastIndexOf(u'/'); p >= 0; p = p == 0 ? -1 : doc.lastIndexOf(u'/', p - 1)) {
        if (target.size() > p && target.left(p + 1) == doc.left(p + 1)) {
            // Each folder of the document below the shared one costs one "../": from "/w/site/a/"
            // to "/w/img/x.gif" the shared part is "/w/", two folders remain, and the result is
            // "../../img/".
            const qsizetype ups = doc.mid(p + 1).count(u'/');
            return QStringLiteral("../").repeated(ups) + target.mid(p + 1);
        }
    }
    return target;
}

QString ResolveLinkPath(const QString& base, const QString& link) {
    // A colon marks a link that carries its own scheme, but in a bookmark it is just part of the
    // name.
    if (link.contains(u':') && !link.startsWith(u'#')) return link;
    if (link.startsWith(u'/')) return link;  // an absolute path as it stands
    const QString folder = base.left(base.lastIndexOf(u'/') + 1);
    if (link.startsWith(u'#')) return folder + link;
    // Each ".." takes back one folder, never above the first.
    QStringList parts = folder.split(u'/');
    parts.removeLast();  // after the final "/"
    const QStringList steps = link.split(u'/');
    // In an absolute path the first part is the empty text before the leading "/". It must survive
    // every "..", or the joined path would become relative.
    const qsizetype root = folder.startsWith(u'/') ? 1 : 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& s = steps[i];
        const bool last = i == steps.size() - 1;
        if (s == QLatin1String("..")) {
            if (parts.size() > root) parts.removeLast();
            // A link that ends in ".." or "." names a folder, and the empty part makes the result
            // end with "/": ".." from "/w/site/a.htm" gives "/w/".
            if (last) parts << QString();
        } else if (s == QLatin1String(".")) {
            if (last) parts << QString();
        } else {
            parts << s;
        }
    }
    return parts.join(u'/');
}

QString DocumentTitleOf(const QString& fileName) {
    if (!QFileInfo(fileName).exists()) return QStringLiteral("File not found");
    const QString ext = upper(extensionOf(fileName));
    if (ext == QLatin1String("EXE") || ext == QLatin1String("ZIP")) return QStringLiteral("Binary file");
    QByteArray head;
    // Only the first 1024 bytes are searched, so a title that closes later counts as untitled.
    if (!ReadFileHead(1024, fileName, head)) return QStringLiteral("Error");
    const QString text = DecodeDocument(head).text;
    const QString up = upper(text);
    const qsizetype open = up.indexOf(QLatin1String("<TITLE"));
    const qsizetype close = up.indexOf(QLatin1String("</TITLE>"));
    if (open < 0 || close < 0 || close < open) return QStringLiteral("[Untitled]");
    // Seven characters cover "<TITLE" and its ">". In "<TITLE>Home</TITLE>" the closing tag is at
    // 11, which leaves the four characters from 7. The limit of 255 applies before the blanks are
    // trimmed.
    QString title = text.mid(open + 7, qMax<qsizetype>(0, close - open - 7)).left(255);
    title = ToCrLf(title);
    title.replace(QLatin1String("\r\n"), QLatin1String(" "));
    title.replace(u'\t', u' ');
    auto trimmable = [](QChar c) { return c.unicode() <= 32; };
    while (!title.isEmpty() && trimmable(title.front())) title.remove(0, 1);
    while (!title.isEmpty() && trimmable(title.back())) title.chop(1);
    return title;
}

bool SetDocumentTitle(const QString& fileName, const QString& title, Report& report) {
    QByteArray bytes;
    // These cases return false without filling in the report, unlike the failures further down.
    if (!QFileInfo(fileName).isFile() || !ReadFileText(fileName, bytes) || bytes.isEmpty()) return false;
    const DecodedText decoded = DecodeDocument(bytes);
    QString text = decoded.text;
    const QString element =
        ApplyTagCase(QStringLiteral("<TITLE>")) + title + ApplyTagCase(QStringLiteral("</TITLE>"));
    const QString up = upper(text);
    const qsizetype open = up.indexOf(QLatin1String("<TITLE"));
    const qsizetype close = up.indexOf(QLatin1String("</TITLE>"));
    if (open >= 0 && close >= 0 && open < close) {
        // The 8 is the length of "</TITLE>", so the old element is replaced from its "<" through
        // its last ">".
        text.replace(open, close + 8 - open, element);
    } else if (const qsizetype head = up.indexOf(QLatin1String("<HEAD>")); head >= 0) {
        text.insert(head + 6, QStringLiteral("\r\n") + element + QStringLiteral("\r\n"));
    } else {
        report = {Report::warning,
                  QStringLiteral(
                      "This document is missing the <TITLE> and <HEAD> tags.  The title could not be set.")};
        return false;
    }
    const SaveOutcome outcome = SaveTextFileQuietly(fileName, EncodeDocument(text, decoded.encoding));
    if (outcome.kind != SaveOutcome::saved) {
        report = {outcome.kind == SaveOutcome::readOnly ? Report::warning : Report::error,
                  SaveOutcomeText(outcome, fileName)};
        return false;
    }
    return true;
}

std::optional<QStringList> CollectQuotedValues(const QString& pattern, const QString& text,
                                               const QString& fileName, bool unique, Report& report) {
    QString source = text;
    if (!fileName.isEmpty()) {
        bool ok = false;
        source = readCrLf(fileName, ok);
        if (!ok) {
            report = {Report::error, QStringLiteral("Unable to open ") + fileName + QLatin1Char('.')};
            return std::nullopt;
        }
    }
    QStringList out;
    if (pattern.isEmpty()) return out;
    // Search positions count from 1, with 0 for no match, while QString indexes count from 0. With
    // SRC=" as the pattern and SRC="a.gif" as the text, the match is at 1, the value begins at
    // index 5 and the closing quote is at index 10.
    for (qsizetype from = 1; from <= source.size();) {
        const qsizetype at = StrSearchPos(source, pattern, -from);
        if (at == 0) break;
        const qsizetype begin = at - 1 + pattern.size();
        const qsizetype quote = source.indexOf(u'"', begin);
        if (quote < 0) break;
        const QString value = source.mid(begin, quote - begin).left(2048);
        if (unique)
            insertSorted(out, value, true);
        else
            out << value;
        // Counted from 1 this is the closing quote itself, so the search goes on behind the value
        // just taken.
        from = quote + 1;
    }
    // Unique values were inserted in order, so the result is sorted either way.
    if (!unique) std::sort(out.begin(), out.end());
    return out;
}

std::optional<QStringList> ImageSourcesOf(const QString& fileName, Report& report) {
    bool ok = false;
    const QString text = readCrLf(fileName, ok);
    if (!ok) {
        report = {Report::error, QStringLiteral("Unable to open file ") + fileName + QLatin1Char('.')};
        return std::nullopt;
    }
    // The pattern is looked for in the whole text, so sources of scripts and frames are listed as
    // well. No file name is passed, so the call cannot fail and the list may be used below without
    // a test.
    std::optional<QStringList> list =
        CollectQuotedValues(QStringLiteral("SRC=\""), text, QString(), true, report);
    const qsizetype body = upper(text).indexOf(QLatin1String("<BODY"));
    if (body >= 0) {
        const qsizetype close = text.indexOf(u'>', body);
        // Without a ">" the tag is taken to run to the end of the text.
        const QString tag = text.mid(body, close < 0 ? -1 : close + 1 - body);
        const QString background = GetTagAttribute(tag, QStringLiteral("BACKGROUND="));
        if (!background.isEmpty()) insertSorted(*list, background, true);
    }
    return list;
}

QString ShortcutURLOf(const QString& fileName) {
    return QString::fromUtf8(
        talvern::ini::valueOf(QFile::encodeName(fileName).toStdString(), "InternetShortcut", "URL"));
}

QString HTMLColorText(unsigned int rgb) { return QLatin1Char('#') + ColorToHexText(rgb); }

bool IsTempDocumentName(const QString& fileName) {
    // Only the name after the last "/" counts, in any ASCII case: "/tmp/~PW1.htm" is a match, but
    // a file inside a folder called "~pw" is not.
    return lower(fileName.mid(fileName.lastIndexOf(u'/') + 1)).startsWith(QLatin1String("~pw"));
}

}  // namespace pennwick
