// The editor's document handling without a window: encodings and line
// breaks, loading and saving, colour coding of a line, the tag under the
// caret, tag case and stripping. The file cases run pennwick-probe, which
// loads and saves as the editor does.
#include "editor/core/core/coloring.h"
#include "editor/core/core/document_file.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/core/preview_links.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

using namespace pennwick;
using pennwick_test::ReadAll;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// What one run of the probe left behind. The exit code stays -1 for a run that crashed, which no
// expected code in these tests equals.
struct ProbeRun {
    int exitCode = -1;
    QByteArray out, err;
};

// Runs the probe, either directly or through a wrapper such as prlimit or setpriv. The wrapper
// gets its own arguments first, then the probe's path and the probe's arguments, so the limit or
// user it sets holds for the probe.
ProbeRun probe(const QStringList& args, const QString& wrapper = QString(),
               const QStringList& wrapperArgs = {}) {
    QProcess p;
    if (wrapper.isEmpty())
        p.start(QStringLiteral(PENNWICK_PROBE_BIN), args);
    else
        p.start(wrapper, wrapperArgs + QStringList{QStringLiteral(PENNWICK_PROBE_BIN)} + args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Bytes with the NULs a string literal holds.
template <size_t N>
QByteArray raw(const char (&s)[N]) {
    // N counts the NUL that ends the literal, which is left off. Given the bare literal,
    // QByteArray would stop at the first NUL inside it, and the UTF-16 cases would be cut short.
    return QByteArray(s, N - 1);
}

TEST(Encoding, EveryByteReturns) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const DecodedText d = DecodeDocument(all);
    // All 256 values in a row are not valid UTF-8 and begin with no byte order mark, so
    // Windows-1252 is what remains.
    EXPECT_EQ(d.encoding, Encoding::windows1252);
    EXPECT_EQ(d.text[0x80], QChar(0x20AC));
    // Windows-1252 gives 0x81 no character. It becomes the control character of the same number,
    // which lets the byte return on saving.
    EXPECT_EQ(d.text[0x81], QChar(0x81));
    EXPECT_EQ(EncodeDocument(d.text, d.encoding), all);

    struct Case {
        QByteArray bytes;
        Encoding encoding;
    } cases[] = {{"Caf\xc3\xa9", Encoding::utf8},
                 {"\xEF\xBB\xBF<p>\xe2\x82\xac</p>", Encoding::utf8WithBom},
                 // A second mark is text and must survive the round trip.
                 {"\xEF\xBB\xBF\xEF\xBB\xBF<p>", Encoding::utf8WithBom},
                 {"Caf\xe9 \x97 \x81", Encoding::windows1252},
                 {"\xc3", Encoding::windows1252},
                 {"", Encoding::utf8},
                 {raw("\xFF\xFE<\0p\0>\0\x3D\xD8\x00\xDE"), Encoding::utf16le},
                 {raw("\xFE\xFF\0<\0p\0>"), Encoding::utf16be},
                 {raw("\xFF\xFE\xFF\xFE<\0"), Encoding::utf16le},
                 // Not UTF-16 after all: an odd byte, a lone surrogate.
                 {raw("\xFF\xFE<\0p"), Encoding::windows1252},
                 {raw("\xFF\xFE\x00\xD8<\0"), Encoding::windows1252}};
    for (const Case& c : cases) {
        // A mark at the start decides first, then valid UTF-8, then Windows-1252. A lone "\xc3" is
        // an unfinished UTF-8 character and falls through to the last, while empty input counts as
        // UTF-8.
        const DecodedText t = DecodeDocument(c.bytes);
        EXPECT_EQ(t.encoding, c.encoding) << c.bytes.toHex().constData();
        EXPECT_EQ(EncodeDocument(t.text, t.encoding), c.bytes) << c.bytes.toHex().constData();
    }
    EXPECT_EQ(DecodeDocument(raw("\xFE\xFF\0<\0p\0>")).text, q("<p>"));
    // Just the first mark is taken off; the second stays in the text as U+FEFF.
    EXPECT_EQ(DecodeDocument(raw("\xFF\xFE\xFF\xFE<\0")).text, QString(QChar(0xFEFF)) + u'<');
    // What Windows-1252 cannot hold becomes a numeric reference.
    EXPECT_EQ(EncodeDocument(q("\xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80 \xc3\xa9"), Encoding::windows1252),
              QByteArray("\x80 &#20013; &#128512; \xe9"));
}

TEST(Encoding, LineBreaks) {
    // CR LF is one break but LF CR is two, so the "d\n\r" at the end becomes d and two breaks.
    EXPECT_EQ(ToCrLf(q("a\nb\rc\r\nd\n\r")), q("a\r\nb\r\nc\r\nd\r\n\r\n"));
    EXPECT_EQ(ToUnixLineBreaks(q("a\r\nb\r\n")), q("a\nb\n"));
    EXPECT_EQ(DominantLineBreaks(q("one line")), LineBreaks::crlf);
    // Two CR against one LF and one CR LF. The CR LF is counted as a pair and adds nothing to the
    // other two.
    EXPECT_EQ(DominantLineBreaks(q("a\rb\rc\nd\r\n")), LineBreaks::cr);
    EXPECT_EQ(FromCrLf(q("a\r\nb\r\n"), LineBreaks::cr), q("a\rb\r"));
    // The breaks are not counted, and a lone CR ends a line as well: "abcd" is the longest with 4.
    EXPECT_EQ(LongestLine(q("ab\r\nabcd\rx")), 4);
}

TEST(DocumentFile, OpenAndSave) {
    Sandbox box;
    struct Case {
        QByteArray in;
        // Adds --lf, which forces LF breaks whatever the file had.
        bool lf;
        QByteArray out;
    } cases[] = {
        {"<p>\na\n", false, "<p>\na\n"},  // a page with LF breaks keeps them
        {"<p>\na\r\n", false, "<p>\r\na\r\n"},
        // Each file keeps the line end most of its lines have.
        {"a\rb\rc\r", false, "a\rb\rc\r"},
        {"a\rb\rc\r\nd\r", false, "a\rb\rc\rd\r"},
        {"a\nb\rc\nd\n", false, "a\nb\nc\nd\n"},
        {"a\r\nb\nc\r\nd\r", false, "a\r\nb\r\nc\r\nd\r\n"},
        {"a\rb\nc", false, "a\r\nb\r\nc"},  // a tie: CR LF
        {"a\rb\r", true, "a\nb\n"},
        {"a\xe2\x80\xa9"
         "b\xef\xb7\x90\r\n",
         false,
         "a\xe2\x80\xa9"
         "b\xef\xb7\x90\r\n"},
        {"<p>\r\na\rb\n", true, "<p>\na\nb\n"},
        {"Caf\xe9 \x97 \x81\r\n", false, "Caf\xe9 \x97 \x81\r\n"},
        {"\xEF\xBB\xBF\xc3\xa9", false, "\xEF\xBB\xBF\xc3\xa9"},
        {"\xc3\xa9", false, "\xc3\xa9"},
        {raw("\xFF\xFE<\0p\0>\0\n\0"), false, raw("\xFF\xFE<\0p\0>\0\n\0")},
        {raw("\xFE\xFF\0a\0\r\0\n\0b"), false, raw("\xFE\xFF\0a\0\r\0\n\0b")},
    };
    // Mixed breaks are brought to the kind that leads: "a\rb\rc\r\nd\r" has three CR and one CR
    // LF, so it is saved with CR throughout. U+2029 and U+FDD0 are in one case because Qt's text
    // documents use them as paragraph and frame marks; here they have to come back as plain text.
    for (const Case& c : cases) {
        const QString in = box.write(q("in.htm"), c.in), out = box.file(q("out.htm"));
        QStringList args{q("open"), in, out};
        if (c.lf) args << q("--lf");
        const ProbeRun r = probe(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(ReadAll(out), c.out) << c.in.toHex().constData();
    }
    // Its NUL bytes are text: no warning of a binary file.
    const LoadedDocument wide = ReadDocumentFile(box.write(q("wide.htm"), raw("\xFF\xFE<\0p\0>\0")));
    EXPECT_TRUE(wide.ok);
    EXPECT_TRUE(wide.nulOffsets.isEmpty());
    EXPECT_EQ(wide.text, q("<p>"));
}

TEST(DocumentFile, Refusals) {
    Sandbox box;
    // A line of any length is no refusal: it comes back as it was.
    const QByteArray longText = "<p>\r\n" + QByteArray(100000, 'x') + "\r\n";
    const QString longLine = box.write(q("long.htm"), longText);
    ProbeRun r = probe({q("open"), longLine, box.file(q("out.htm"))});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(ReadAll(box.file(q("out.htm"))), longText);

    const QString in = box.write(q("in.htm"), "new\n");
    const QString locked = box.write(q("locked.htm"), "old");
    // Root may write a file without write permission, so when the tests run as root the refusal
    // has to come from looking at the permission bits and not from a failed open.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    r = probe({q("open"), in, locked});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(r.err).trimmed(), q("Unable to save - file ") + locked + q(" is read-only."));
    EXPECT_EQ(ReadAll(locked), QByteArray("old"));

    const QString missingFolder = box.file(q("no/such.htm"));
    // The missing folder is reported and not made.
    r = probe({q("open"), in, missingFolder});
    EXPECT_EQ(QString::fromUtf8(r.err).trimmed(),
              q("No such folder: ") + missingFolder + q(" was not created."));
    r = probe({q("open"), box.file(q("gone.htm")), box.file(q("x.htm"))});
    EXPECT_EQ(QString::fromUtf8(r.err).trimmed(), q("Unable to open ") + box.file(q("gone.htm")) + q("."));

    // A save cut short by the file-size limit leaves the old bytes.
    const QString big = box.write(q("big.htm"), QByteArray("<p>text</p>\n").repeated(10000));
    const QString target = box.write(q("target.htm"), "old bytes");
    // The page has 10000 * 12 = 120000 bytes and the limit is 50000. Going over it also raises
    // SIGXFSZ, which ends a process by default, so the message and the exit code of 1 need a probe
    // that survives the signal.
    r = probe({q("open"), big, target}, q("prlimit"), {q("--fsize=50000")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("File too large: ")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("was not saved; the file on disk is unchanged.")) << r.err.constData();
    EXPECT_EQ(ReadAll(target), QByteArray("old bytes"));
}

TEST(Coloring, LinesAsPainted) {
    Sandbox box;
    struct Case {
        const char* text;
        const char* settings;  // name=value under ColorCoding, or null
        // The line to paint, counted from 1. The whole text goes into the file because a line's
        // colours depend on those above it.
        int line;
        // One run to a line as start-end and colour class. Columns count from 1 and the end is one
        // past the last character: the 8 characters of </TABLE> are 1-9.
        const char* runs;
    } cases[] = {
        {"<a href=x.htm>Home</a>", nullptr, 1, "1-15 anchors\n15-19 font\n19-23 anchors\n"},
        {"</TABLE>", nullptr, 1, "1-9 tables\n"},
        {"<% x = 1 %>", nullptr, 1, "1-12 scripts\n"},
        {"<img src=a.gif\nalt=x\nwidth=2>Text", nullptr, 2, "1-6 images\n"},
        {"<img src=a.gif\nalt=x\nwidth=2>Text", nullptr, 3, "1-9 images\n9-13 font\n"},
        {"<!-- start\ninside\n-->", nullptr, 2, "1-7 comments\n"},
        // Beyond the tag look-back, where the open comment no longer counts as an open tag.
        {"<!-- start\n\n\n\n\n\n\n\n\n\n\n\ninside\n-->", "FullCommentColoring=0", 13, "1-7 font\n"},
        {"<!-- start\n\n\n\n\n\n\n\n\n\n\n\ninside\n-->", nullptr, 13, "1-7 comments\n"},
        {"a <!-- b --> c", nullptr, 1, "1-3 font\n3-13 comments\n13-15 font\n"},
        {"<script>\nx = 1;\n</script>", "FullScriptColoring=-1", 2, "1-7 scripts\n"},
        {"<script>\n\n\n\nx = 1;\n</script>", "FullScriptColoring=-1\nMaxScanInScript=2", 5, "1-7 font\n"},
        {"<p><%= a %></p>", nullptr, 1, "1-4 tags\n4-12 scripts\n12-16 tags\n"},
        {"plain", "ColorCoding=0", 1, ""},
        {"<a href=x\ny>z>w<i>", nullptr, 2,
         "1-5 anchors\n5-6 font\n6-9 tags\n"},  // every ">" before the first "<"
    };
    for (const Case& c : cases) {
        // The settings of one case must not reach the next, so all of them are erased first.
        RegEraseKey(kRootKey);
        if (c.settings)
            for (const QString& kv : q(c.settings).split(u'\n'))
                RegPutString(kRootKey + q("\\ColorCoding"), kv.section(u'=', 0, 0), kv.section(u'=', 1));
        const QString file = box.write(q("c.htm"), c.text);
        const ProbeRun r = probe({q("colour"), file, QString::number(c.line)});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, QByteArray(c.runs)) << c.text << " line " << c.line;
    }
    const ProbeRun kind = probe({q("tagkind"), q("<h3 align=center>")});
    EXPECT_EQ(kind.out, QByteArray("13\n"));
}

TEST(Coloring, TagColors) {
    struct Case {
        const char* tag;
        ColorClass color;
    } cases[] = {{"<img src=a.gif>", ColorClass::images},
                 {"<tsquery name=q>", ColorClass::scripts},
                 {"<p>", ColorClass::tags},
                 {"< /span >", ColorClass::fontStyles},
                 {"<!>", ColorClass::comments},
                 {"<>", ColorClass::font},
                 {"text", ColorClass::font},
                 {"<caption>", ColorClass::tables},
                 {"<%= x %>", ColorClass::scripts},
                 {"<Object id=x>", ColorClass::scripts}};
    // The first word decides, without regard to case, and blanks or a slash before it are passed
    // over, as in "< /span >". Text without a tag name, such as "<>", gets the plain font colour.
    for (const Case& c : cases) EXPECT_EQ(TagColorOf(q(c.tag)), c.color) << c.tag;
}

TEST(Coloring, FontSettings) {
    Sandbox box;
    const QString key = kRootKey + q("\\ColorCoding");
    RegPutString(key, q("ColorTagsColor"), q("0xFF"));
    RegPutString(key, q("ColorImagesColor"), q("purple"));
    // One word sets both styles.
    RegPutString(key, q("EditorFontStyle"), q("BOLDITALIC"));
    ColorSettings s;
    Report report;
    ASSERT_TRUE(ReadFontSettings(key, s, report));
    EXPECT_EQ(s.of(ColorClass::tags), 0xFF0000u);    // red: the lowest byte of the stored number
    EXPECT_EQ(s.of(ColorClass::images), 0x800080u);  // not a number: the default
    EXPECT_EQ(s.of(ColorClass::anchors), 0x008000u);
    EXPECT_TRUE(s.font.bold && s.font.italic && !s.font.underline);
    EXPECT_EQ(s.font.name, q("Courier New"));
    ASSERT_TRUE(WriteFontSettings(key, s, report));
    // Writing turns the colour back into the stored order and into decimal: 0xFF0000 becomes
    // 0x0000FF, which is 255, though it was read as "0xFF".
    EXPECT_EQ(RegGetString(key, q("ColorTagsColor"), q("")), q("255"));
    // This colour was not in the settings before, so defaults are written out too. Green is the
    // middle byte and keeps its place: 0x008000 is 32768.
    EXPECT_EQ(RegGetString(key, q("ColorAnchorsColor"), q("")), q("32768"));
    // An empty key is refused with a message in the report, not read as the root key.
    EXPECT_FALSE(ReadFontSettings(QString(), s, report));
    EXPECT_EQ(report.text, q("ReadFontSettings - Invalid FFontRegistryKey."));
}

TEST(TagAtCaret, Finds) {
    struct Case {
        const char* text;
        TextPos at;
        const char* want;
    } cases[] = {
        {"<b>bold</b>", {1, 4}, ""},  // just after ">"
        {"<b>bold</b>", {1, 2}, "<b>"},
        {"<a title=\"x>y\" href=z>", {1, 3}, "<a title=\"x>y\" href=z>"},  // a quoted ">" extends the tag
        {"<a title=\"x>y\" href=z>", {1, 14}, ""},  // the backward search ignores quotes
        {"<img\nsrc=a.gif>", {2, 3}, "<img\r\nsrc=a.gif>"},
        {"<!-- a\nb\nc", {1, 3}, "<!-- a\r\nb\r\nc\r\n"},  // an unclosed comment gives the rest
        {"x <!-- a --> y", {1, 5}, "<!-- a "},
        {"<a href=x", {1, 3}, ""},
        {"<b>", {0, 1}, ""},
        {"<b>", {5, 1}, ""},
    };
    for (const Case& c : cases) {
        // The editor is given CR LF breaks, so a tag that goes over lines comes back with CR LF
        // where the case has LF.
        MemoryEditor e(ToCrLf(q(c.text)));
        EXPECT_EQ(FindTagAtCaret(e, c.at.line, c.at.column, false, false, 10), q(c.want))
            << c.text << " " << c.at.line << ":" << c.at.column;
    }
    MemoryEditor e(q("x <a href=y>z"));
    EXPECT_EQ(FindTagAtCaret(e, 1, 5, true, false, 10), q("<a href=y>"));
    // The call with its first flag set selects the tag as well as returning it.
    EXPECT_EQ(e.selectedText(), q("<a href=y>"));
    EXPECT_EQ(FindTagAtCaret(e, 1, 5, false, true, 10), q("<a href=y>"));
    MemoryEditor c(q("<!-- note --> after"));
    FindTagAtCaret(c, 1, 3, true, false, 10);
    // The selection takes in the closing "-->", though the text returned for a comment stops
    // before it, as the "<!-- a " case above shows.
    EXPECT_EQ(c.selectedText(), q("<!-- note -->"));
}

TEST(TagText, CaseAndStripping) {
    struct Case {
        const char* in;
        bool upper;
        const char* want;
    } cases[] = {
        {"<A HREF=\"Index.HTML\" TARGET=Main>", false, "<a href=\"Index.HTML\" target=main>"},
        {"Text <!-- <B> --> <% X %> <b>", true, "Text <!-- <B> --> <% X %> <B>"},
        {"<SCRIPT>If A<B Then</SCRIPT>", false, "<script>If A<B Then</script>"},
        {"<p title=\"open>", true, "<P TITLE=\"open>"},
        {"<b", true, "<b"},
    };
    // Names and unquoted values change case, so Main becomes main, while quoted values keep
    // theirs. Comments, <% %> blocks and the text inside a script are left alone, which saves the
    // "A<B" there from being taken for a tag. A "<b" without its end is not a tag.
    for (const Case& c : cases) EXPECT_EQ(ConvertTagCaseText(q(c.in), c.upper), q(c.want)) << c.in;
    // A ">" ahead of the first "<" leaves the whole text unchanged, tags included.
    EXPECT_EQ(StripTagsText(q("a > b <i>c</i>")), q("a > b <i>c</i>"));
    EXPECT_EQ(StripTagsText(q("<p>a<br>\r\nb</p>")), q("a\r\nb"));
    EXPECT_EQ(StripTagsText(q("a<b")), q("a<b"));
}

}  // namespace

namespace {

TEST(Editing, FileTextAndPositions) {
    Sandbox box;
    MemoryEditor e(q("\t\tab\r\ncd"));
    EXPECT_EQ(LeadingTabCount(e, 1), 2);
    EXPECT_EQ(LeadingTabCount(e, 3), 0);
    EXPECT_FALSE(PosInSelection(e, {1, 1}));
    e.select({1, 3}, {2, 2});
    // The end of the selection counts as inside, and the next column does not.
    EXPECT_TRUE(PosInSelection(e, {2, 2}));
    EXPECT_FALSE(PosInSelection(e, {2, 3}));
    // The text of the file replaces the selection, so "ab", the break and "c" go and "d" stays. It
    // is decoded and its breaks are made CR LF as for a document that is opened: the byte 0xE9
    // arrives as é.
    ASSERT_TRUE(InsertFileText(e, box.write(q("part.htm"), "Caf\xe9\n<b>")));
    EXPECT_EQ(e.allText(), q("\t\tCaf\xc3\xa9\r\n<b>d"));
    EXPECT_FALSE(e.undo());  // the insertion cannot be undone
    EXPECT_FALSE(InsertFileText(e, box.file(q("missing.htm"))));
}

}  // namespace

namespace {

TEST(FileInfoProbe, PrintsTheRow) {
    Sandbox box;
    struct Case {
        const char* name;
        QByteArray content;
        const char* row;  // null: the missing file's row
    } cases[] = {{"a.html", "<title>Start | Home</title>", "HTML|1KB|Start | Home|0\n"},
                 {"b.gif", QByteArray(1536, 'g'), "GIF|2KB|Image|1\n"},
                 {"c.js", "", "JS|1KB|[Untitled]|11\n"},
                 {"gone.html", "", "|0|[file not found]|6\n"}};
    for (const Case& c : cases) {
        // gone.html gets a path but is not written, which makes it the missing file.
        const QString path = QString::fromUtf8(c.name) == q("gone.html") ? box.file(q(c.name))
                                                                         : box.write(q(c.name), c.content);
        const ProbeRun r = probe({q("fileinfo"), path});
        EXPECT_EQ(r.exitCode, 0);
        // Sizes are rounded up to whole KB: 1536 bytes show as 2KB, and an empty file still shows
        // 1KB. The title is printed as it is, so a "|" in it looks like the separator.
        EXPECT_EQ(r.out, QByteArray(c.row)) << c.name;
    }
}

}  // namespace

namespace {

// A writable file in a folder its user may not write: saved in place, and
// on a failure its old bytes go back.
TEST(DocumentFile, SavesInPlaceWhereTheFolderIsClosed) {
    Sandbox box;
    const QByteArray sandbox = QFile::encodeName(box.path());
    ASSERT_EQ(chmod(sandbox.constData(), 0755), 0);  // the other user passes through
    const QString in = box.write(q("in.htm"), "<p>new</p>\n");
    const QString big = box.write(q("big.htm"), QByteArray("<p>text</p>\n").repeated(10000));
    // The sandbox makes the folder and the file under the test's own account; the lines below then
    // give away the file but not the folder.
    const QString target = box.write(q("closed/page.htm"), "old bytes");
    // The other user has to read the pages it is to save.
    for (const QString& f : {in, big}) chmod(QFile::encodeName(f).constData(), 0644);
    // Giving a file to another user takes root, so without it the test stops here.
    ASSERT_EQ(chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    // The folder still belongs to the test's account, so with 0755 the other user may enter it but
    // make no file in it.
    ASSERT_EQ(chmod(QFile::encodeName(box.file(q("closed"))).constData(), 0755), 0);
    // The groups are cleared too, or one kept from the test's account might still allow writing.
    const QStringList asOther{q("--reuid=65534"), q("--regid=65534"), q("--clear-groups")};

    // No second file can be made beside the target, so the save has to write into the target
    // itself.
    ProbeRun r = probe({q("open"), in, target}, q("setpriv"), asOther);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(ReadAll(target), QByteArray("<p>new</p>\n"));

    // prlimit starts setpriv, which starts the probe, and the limit is passed on along the way.
    r = probe({q("open"), big, target}, q("prlimit"),
              QStringList{q("--fsize=50000"), q("setpriv")} + asOther);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(r.err).trimmed(),
              q("File too large: ") + target + q(" was not saved; the file on disk is unchanged."));
    // The old bytes are now those of the first save. The failed save had begun to write over them,
    // so they were put back.
    EXPECT_EQ(ReadAll(target), QByteArray("<p>new</p>\n"));

    // A new file cannot be made there: the cause is named.
    r = probe({q("open"), in, box.file(q("closed/new.htm"))}, q("setpriv"), asOther);
    EXPECT_EQ(QString::fromUtf8(r.err).trimmed(),
              q("Permission denied: ") + box.file(q("closed/new.htm")) + q(" was not created."));
}

}  // namespace

namespace {

TEST(BrowserList, ReadUpToTheFirstGap) {
    Sandbox box;
    const QString key = kRootKey + q("\\ExternalBrowsers");
    RegPutString(key, q("Name1"), "One");
    RegPutString(key, q("Location1"), "/usr/bin/one");
    RegPutString(key, q("UseDDE1"), "0");
    RegPutString(key, q("Name2"), "Two");
    RegPutString(key, q("Name4"), "Four");
    // The list stops at the missing Name3, so Four is not printed. Two has no location and no
    // UseDDE value and shows an empty field and -1.
    const ProbeRun r = probe({q("browsers")});
    EXPECT_EQ(r.out, QByteArray("One|/usr/bin/one|0\nTwo||-1\n"));
}

TEST(SelectionText, ConversionsAndStrippingThroughTheProbe) {
    Sandbox box;
    struct Conversion {
        const char* kind;
        bool lowerTags;
        const char* out;
    } conversions[] = {
        {"ol", false, "<OL>\r\n\t<LI>one\r\n\t<LI>two\r\n</OL>"},
        {"ul", true, "<ul>\r\n\t<li>one\r\n\t<li>two\r\n</ul>"},
        {"rows", false, "<TABLE>\r\n\t<TR><TD>one</TD></TR>\r\n\t<TR><TD>two</TD></TR>\r\n</TABLE>"},
        {"cells", true, "<table>\r\n\t<td>one</td>\r\n\t<td>two</td>\r\n</table>"},
        {"br", true, "one<BR>\r\ntwo<BR>\r\n"},  // the break stays upper case
    };
    for (const Conversion& c : conversions) {
        RegPutString(kRootKey, q("LowerCaseTags"), c.lowerTags);
        QProcess p;
        p.start(QStringLiteral(PENNWICK_PROBE_BIN), {q("convert-lines"), q(c.kind)});
        p.write("one\ntwo\n");
        // Ends the probe's input. It reads lines until then and would otherwise wait for more.
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        // The break after "two" ends the last line and does not start an empty third item.
        EXPECT_EQ(p.readAllStandardOutput(), QByteArray(c.out)) << c.kind;
    }
    struct Strip {
        const char* in;
        const char* out;
    } strips[] = {{" <B>bold</B> ", "bold"},
                  {"<P><B>x</B></P>", "<B>x</B>"},
                  {"a>b<c", "a>b<c"},
                  {"<B>text>", "text>"},
                  {"<B>open", "<B>open"}};
    for (const Strip& c : strips) {
        // One outer pair goes, along with the blanks around it, so the <B> within <P> stays.
        // "<B>open" does not end in ">" and is left as it is; "<B>text>" loses its opening tag
        // alone.
        const ProbeRun r = probe({q("strip-outer"), q(c.in)});
        EXPECT_EQ(r.out, QByteArray(c.out) + '\n') << c.in;
    }
}

}  // namespace

namespace {

// Only web addresses leave the viewer; other schemes go nowhere.
TEST(Preview, WhatALinkClickDoes) {
    struct Case {
        const char* link;
        const char* action;
    } cases[] = {{"http://x/", "open"},
                 {"HTTPS://example.test/a?b#c", "open"},
                 {"other.htm", "follow"},
                 {"sub/page.html#part", "follow"},
                 {"#top", "follow"},
                 {"file:///etc/passwd", "refuse"},
                 {"mailto:a@b.test", "refuse"},
                 {"javascript:alert(1)", "refuse"},
                 {"ftp://h/f", "refuse"},
                 {"http:no-slashes", "refuse"},
                 {"smb://h/share", "refuse"}};
    for (const Case& c : cases) {
        // The scheme needs its two slashes and may be in any case, so "http:no-slashes" is refused
        // though it starts like a web address. A link without a scheme, or a bare fragment, is
        // followed inside the viewer.
        const ProbeRun r = probe({q("hotspot"), q(c.link)});
        EXPECT_EQ(r.out, QByteArray(c.action) + '\n') << c.link;
    }
    // The file name after the backslash is dropped, and the folder's address ends in a forward
    // slash.
    EXPECT_EQ(MappingLabel(q("http://h/site\\~pw1.htm")), q("Mapped to http://h/site/"));
    EXPECT_EQ(WithoutQueryAndFragment(q("/s/a.htm?x=1#y")), q("/s/a.htm"));
    // The cut is at whichever mark comes first, so a "?" after the "#" goes with the fragment.
    EXPECT_EQ(WithoutQueryAndFragment(q("/s/a.htm#y?x")), q("/s/a.htm"));
}

}  // namespace
