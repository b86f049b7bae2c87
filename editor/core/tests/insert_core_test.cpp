// Tag insertion texts, the entity tables and their conversion, replacing
// across files, and the file pane's renames and folders, without a window.
#include "editor/core/core/document_text.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/entities.h"
#include "editor/core/core/file_moves.h"
#include "editor/core/core/html.h"
#include "editor/core/core/insertion.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/core/replace_files.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

using namespace pennwick;
using pennwick_test::ReadAll;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// Sets the lower-case tag setting for one scope. The member is initialised before the constructor
// body runs, so it holds the value found and the destructor can put that back. Guards nest: in
// QuickTable the second one restores false, then the first restores what the test started with.
struct LowerCaseTags {
    explicit LowerCaseTags(bool on) : was(GetLowerCaseTags()) { SetLowerCaseTags(on); }
    ~LowerCaseTags() { SetLowerCaseTags(was); }
    bool was;
};

// The exit code stays -1 unless the process finishes, so a run that never ended cannot pass for
// one that returned 0 or 1.
struct Probe {
    int code = -1;
    QByteArray out, err;
};
// Runs the probe program and waits up to 60 seconds for it to end. QProcess buffers both output
// channels meanwhile, so they can be read after the exit. A failed start or a timeout gives the
// default result, with code -1 and empty output.
Probe probe(const QStringList& args) {
    QProcess p;
    p.start(q(PENNWICK_PROBE_BIN), args);
    Probe r;
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

TEST(Insertion, QuickTable) {
    LowerCaseTags upper(false);
    // The first argument is the number of rows and the second the number of cells in a row. Lines
    // are joined with CR LF, and none follows the closing tag, so the caret's line goes on right
    // after the table.
    EXPECT_EQ(QuickTableText(1, 2), q("<TABLE>\r\n<TR>\r\n\t<TD></TD>\r\n\t<TD></TD>\r\n</TR>\r\n</TABLE>"));
    const QString three = QuickTableText(3, 2);
    EXPECT_EQ(three.count(q("<TR>")), 3);
    // Three rows of two cells give 3 x 2 = 6 cells.
    EXPECT_EQ(three.count(q("<TD></TD>")), 6);
    EXPECT_TRUE(three.endsWith(q("</TR>\r\n</TABLE>")));
    LowerCaseTags lower(true);
    EXPECT_TRUE(QuickTableText(1, 1).startsWith(q("<table>")));
}

TEST(Insertion, ColoursTakeAHashBeforeTheSelection) {
    // Columns count from 1, and the end position lies just past the last selected character. In
    // "COLOR=#X" the hash is column 7, so {1, 8} to {1, 9} selects the X alone, and the insertion
    // must reach one column further left to take the hash as well.
    struct Case {
        const char* text;
        TextPos from, to;
        bool forceHex;
        const char* out;
    } cases[] = {
        {"COLOR=#X", {1, 8}, {1, 9}, false, "COLOR=\"Navy\""},
        {"COLOR=#X", {1, 8}, {1, 9}, true, "COLOR=#000080"},
        {"COLOR=X", {1, 7}, {1, 8}, false, "COLOR=\"Navy\""},  // no "#": only the selection goes
        {"X", {1, 1}, {1, 2}, false, "\"Navy\""},              // column 1
        {"COLOR=", {1, 7}, {1, 7}, true, "COLOR=#000080"},     // at the caret
    };
    for (const Case& c : cases) {
        MemoryEditor e(q(c.text));
        // Equal positions stand for a bare caret, with no selection to replace.
        if (c.from == c.to)
            e.setCaret(c.from);
        else
            e.select(c.from, c.to);
        // The number is read as red, green, blue: 0x000080 becomes #000080. Without forced hex the
        // colour goes in by name, and the name brings its own quotes while the hex form has none.
        InsertColorText(e, NamedColorText(q("Navy"), 0x000080, c.forceHex));
        EXPECT_EQ(e.allText(), q(c.out)) << c.text << " " << c.forceHex;
    }
}

TEST(Insertion, LinksIncludesAndMissingFiles) {
    LowerCaseTags upper(false);
    // The link is relative to the folder given first: /site/css/Main.css seen from /site/ is
    // css/Main.css. The letter case of the path is kept.
    EXPECT_EQ(StyleSheetLinkText(q("/site/"), q("/site/css/Main.css"), false),
              q("<LINK REL=\"STYLESHEET\" TYPE=\"text/css\" HREF=\"css/Main.css\">"));
    // The first argument chooses the server-side include comment over the TSINCLUDE tag. From
    // /site/pages/ the path climbs one level, giving ../inc/head.inc. Both include forms end with
    // CR LF, unlike the style sheet link above.
    EXPECT_EQ(IncludeText(true, q("/site/pages/"), q("/site/inc/head.inc"), false),
              q("<!--#include file=\"../inc/head.inc\"-->\r\n"));
    EXPECT_EQ(IncludeText(false, q("/site/"), q("/site/a.tsml"), false),
              q("<TSINCLUDE TEMPLATE=\"a.tsml\">\r\n"));
    EXPECT_EQ(MissingItemFileText(q("/x/y.htm")),
              q("The file referenced by this item (\"/x/y.htm\") doesn't exist."));
}

TEST(Entities, TablesAndConversionBothWays) {
    // The sizes are asserted because the checks below index up to the last extended entry, 61. The
    // character bar shows the same 62 as a page of 32 and a page of 30.
    ASSERT_EQ(ExtendedCharacters().size(), 62u);
    ASSERT_EQ(SpecialCharacters().size(), 24u);
    EXPECT_STREQ(ExtendedCharacters()[24].entity, "&szlig;");
    EXPECT_EQ(ExtendedCharacters()[24].character, u'\u00DF');
    EXPECT_STREQ(ExtendedCharacters()[61].entity, "&Yacute;");
    EXPECT_STREQ(ExtendedCharacters()[1].hint, "a cirumflex");
    // In Qt captions a single ampersand marks the shortcut letter, so a literal one is written
    // twice.
    EXPECT_STREQ(SpecialCharacters()[2].caption, "&&");
    EXPECT_STREQ(SpecialCharacters()[11].entity, "&emdash;");
    EXPECT_STREQ(SpecialCharacters()[12].entity, "&endash;");
    // Each letter once, none of them the times or division sign.
    QSet<char16_t> seen;
    for (const CharEntity& e : ExtendedCharacters()) {
        // The times sign (0xD7) and the division sign (0xF7) sit in the middle of the accented
        // letters of Latin-1, so a table built from the plain code range would pick them up.
        EXPECT_TRUE(e.character != 0xD7 && e.character != 0xF7 && !seen.contains(e.character)) << e.entity;
        seen.insert(e.character);
    }

    QString text = q("Café Ü");
    int steps = 0;
    // The result counts the replacements made, here one for é and one for Ü. The progress callback
    // last reports 62, the length of the table, so progress follows the table's entries and not
    // the replacements.
    EXPECT_EQ(ConvertExtendedCharsText(text, true, [&](int done) { steps = done; }), 2);
    EXPECT_EQ(text, q("Caf&eacute; &Uuml;"));
    EXPECT_EQ(steps, 62);
    EXPECT_EQ(ConvertExtendedCharsText(text, false), 2);
    EXPECT_EQ(text, q("Café Ü"));

    // Entity names are matched by exact case, so &EACUTE; stays. &amp; and &nbsp; stay too, as
    // they stand for no extended letter. That leaves the one &eacute; in the attribute, hence a
    // count of 1.
    QString kept = q("&EACUTE; &amp; &nbsp; <IMG ALT=\"&eacute;\">");
    EXPECT_EQ(ConvertExtendedCharsText(kept, false), 1);  // inside a tag too
    EXPECT_EQ(kept, q("&EACUTE; &amp; &nbsp; <IMG ALT=\"é\">"));

    MemoryEditor e(q("plain"));
    // The flag is cleared first so that its later value can only come from the conversion. A run
    // that replaces nothing must not mark the document as changed.
    e.setModified(false);
    EXPECT_EQ(ConvertExtendedChars(e, true), 0);
    EXPECT_FALSE(e.isModified());
}

TEST(Entities, ProbeConvertsInPlaceKeepingTheEncoding) {
    Sandbox box;
    // Windows-1252 bytes with LF breaks: both stay as they were.
    const QString file = box.write(q("page.htm"), QByteArray("Caf\xE9\n\xDC\n"));
    Probe p = probe({q("entities"), q("to"), file});
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.out, QByteArray("2 replacements made.\n"));
    EXPECT_EQ(ReadAll(file), QByteArray("Caf&eacute;\n&Uuml;\n"));
    p = probe({q("entities"), q("from"), file});
    EXPECT_EQ(p.out, QByteArray("2 replacements made.\n"));
    // Once converted to entities the file holds plain ASCII only. The result is therefore decoded
    // before it is compared, which leaves open in which encoding the letters were written back.
    EXPECT_EQ(DecodeDocument(ReadAll(file)).text, q("Café\nÜ\n"));
    p = probe({q("entities"), q("from"), box.file(q("missing.htm"))});
    EXPECT_EQ(p.code, 1);
}

TEST(ReplaceFiles, TrimAndFindAreLiteral) {
    // At most one CR LF goes from the end: "a\r\n\r\n" keeps its first pair. A lone LF is not
    // taken for a line break and stays.
    EXPECT_EQ(TrimFinalLineBreak(q("a\r\nb\r\n")), q("a\r\nb"));
    EXPECT_EQ(TrimFinalLineBreak(q("\r\n")), q(""));
    EXPECT_EQ(TrimFinalLineBreak(q("\n")), q("\n"));
    EXPECT_EQ(TrimFinalLineBreak(q("a\r\n\r\n")), q("a\r\n"));

    Sandbox box;
    // This text would match if the question mark stood for any character. Its absence from the
    // result shows that this search takes "a?c" literally.
    const QString wild = box.write(q("wild.html"), "abc adc");
    const QString literal = box.write(q("literal.html"), "x a?c y");
    const QString lf = box.write(q("lf.html"), "one\ntwo");
    // The last path names no file. It drops out of the result without an error.
    const QStringList all{wild, literal, lf, box.file(q("gone.html"))};
    // The last argument asks for matching case: with false the search ignores case, with true
    // "A?C" no longer finds "a?c".
    EXPECT_EQ(KeepFilesContaining(all, q("a?c"), false), QStringList{literal});
    EXPECT_EQ(KeepFilesContaining(all, q("A?C"), true), QStringList{});
    // The search text uses CR LF, as the files are read.
    EXPECT_EQ(KeepFilesContaining(all, q("ONE\r\nTWO"), false), QStringList{lf});
    // The flag is set before the call, so even the files that do contain an "a" are not returned.
    std::atomic<bool> stop = true;
    EXPECT_TRUE(KeepFilesContaining(all, q("a"), false, &stop).isEmpty());
}

TEST(ReplaceFiles, RowsBackupsAndLineBreaks) {
    Sandbox box;
    const QString page = box.write(q("page.html"), "abc adc\nline\n");
    const QString same = box.write(q("same.html"), "nothing here");
    const QString locked = box.write(q("locked.html"), "abc");
    const QString temp = box.write(q("~pwtemp.htm"), "abc");
    const QString latin = box.write(q("latin.html"), "\xE9 abc");
    // Mode 0444 takes away the write permission, which the run must respect by skipping the file.
    // encodeName turns the path into the bytes the system call expects.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
    const QString missing = box.file(q("missing.html"));
    // Here the question mark does stand for one character, so "a?c" matches both abc and adc. The
    // options are match case, then backup. Six files give four rows in the order passed: the file
    // without a match and the ~pwtemp file get none, so latin.html lands at index 3.
    const ReplaceRun run = ReplaceInFiles({page, same, locked, temp, missing, latin}, q("a?c"), q("x"),
                                          ReplaceOptions{false, true});
    ASSERT_EQ(run.rows.size(), 4);
    EXPECT_EQ(run.rows[0].file, page);
    EXPECT_EQ(run.rows[0].count, 2);
    EXPECT_EQ(run.rows[1].message, q("skipped read-only file"));
    EXPECT_EQ(run.rows[2].message, q("File not found"));
    EXPECT_EQ(run.rows[3].count, 1);
    // Files that were skipped or not found have a row but are not listed as changed.
    EXPECT_EQ(run.changed, (QStringList{page, latin}));
    EXPECT_EQ(ReadAll(page), QByteArray("x x\nline\n"));  // its LF line ends kept
    EXPECT_EQ(ReadAll(page + q(".bak")), QByteArray("abc adc\nline\n"));
    // A backup is made only where something is replaced.
    EXPECT_FALSE(QFile::exists(same + q(".bak")));
    EXPECT_EQ(ReadAll(locked), QByteArray("abc"));
    EXPECT_EQ(ReadAll(temp), QByteArray("abc"));
    EXPECT_EQ(ReadAll(latin), QByteArray("\xE9 x"));  // still Windows-1252

    // Match case, and no backup asked for.
    const QString upper = box.write(q("upper.html"), "ABC abc");
    const ReplaceRun cased = ReplaceInFiles({upper}, q("abc"), q("z"), ReplaceOptions{true, false});
    ASSERT_EQ(cased.rows.size(), 1);
    EXPECT_EQ(cased.rows[0].count, 1);
    EXPECT_EQ(ReadAll(upper), QByteArray("ABC z"));
    EXPECT_FALSE(QFile::exists(upper + q(".bak")));
}

// A file keeps the line ends it was read with; the search text spans lines
// as CR LF whatever the file holds. Mixed ends come back CR LF, as a save
// writes them.
TEST(ReplaceFiles, LineEndsAsRead) {
    // The search text is compared with the file's text in CR LF form, so "old\r\nb" matches in "a
    // old\nb\n", and the result is written back with LF as "a new\n". U+2029 is kept as an
    // ordinary character and does not count as a line end.
    struct Case {
        const char* bytes;
        const char* find;
        const char* after;
    } cases[] = {
        {"<p>old</p>\n<p>old</p>\n", "old", "<p>new</p>\n<p>new</p>\n"},
        {"<p>old</p>\r\n<p>old</p>\r\n", "old", "<p>new</p>\r\n<p>new</p>\r\n"},
        {"a old\nb\n", "old\r\nb", "a new\n"},
        {"a\r\nold\nb\r", "old", "a\r\nnew\r\nb\r\n"},
        {"old\u2029x\n", "old", "new\u2029x\n"},
    };
    Sandbox box;
    for (const Case& c : cases) {
        const QString page = box.write(q("page.html"), c.bytes);
        const ReplaceRun run = ReplaceInFiles({page}, q(c.find), q("new"), ReplaceOptions{});
        EXPECT_EQ(run.changed, QStringList{page}) << c.bytes;
        EXPECT_EQ(ReadAll(page), QByteArray(c.after)) << c.bytes;
    }
    // The same through the probe, as the folder scope runs it.
    const QString page = box.write(q("site/lf.html"), "<p>old</p>\n<p>old</p>\n");
    const Probe p = probe({q("replace-in-files"), box.file(q("site")), q("old"), q("new")});
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(ReadAll(page), QByteArray("<p>new</p>\n<p>new</p>\n"));
}

TEST(ReplaceFiles, ABackupOrAReadThatFailsLeavesTheFile) {
    Sandbox box;
    const QString page = box.write(q("page.html"), "abc");
    // A folder where the backup would go: the backup cannot be written.
    ASSERT_TRUE(QDir().mkdir(page + q(".bak")));
    // The backup comes before the write, so when it fails the row has a count of 0 and a message,
    // and the page keeps its bytes.
    std::optional<ReplaceRow> row = ReplaceInFile(page, q("abc"), q("x"), ReplaceOptions{false, true});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->count, 0);
    EXPECT_EQ(row->message, q("unable to make backup"));
    EXPECT_EQ(ReadAll(page), QByteArray("abc"));

    // A pipe exists but is no regular file, so the message differs from that for a missing one.
    // Nobody writes to it, and a plain blocking open for reading would wait here for ever.
    const QString fifo = box.file(q("pipe.html"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    row = ReplaceInFile(fifo, q("abc"), q("x"), ReplaceOptions{});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->message, q("unable to read file"));

    std::atomic<bool> stop = true;
    // A stop set beforehand ends the run before the first file, and the result says so instead of
    // looking like a run without matches.
    const ReplaceRun run = ReplaceInFiles({page}, q("abc"), q("x"), ReplaceOptions{}, &stop);
    EXPECT_TRUE(run.stopped && run.rows.isEmpty());
}

TEST(ReplaceFiles, ProbeRunsTheFolderScope) {
    Sandbox box;
    box.write(q("site/a.html"), "abc adc");
    box.write(q("site/b.txt"), "abc");
    box.write(q("site/sub/c.htm"), "ABC");
    const QString folder = box.file(q("site"));
    // Without --deep only the folder itself is searched, and b.txt is left out although it
    // contains abc. An output line holds the path, the count and the message, which is empty on
    // success.
    Probe p = probe({q("replace-in-files"), q("--backup"), folder, q("a?c"), q("x")});
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.out, (folder + q("/a.html|2|\n")).toUtf8());
    EXPECT_TRUE(QFile::exists(folder + q("/a.html.bak")));
    EXPECT_EQ(ReadAll(folder + q("/b.txt")), QByteArray("abc"));
    // a.html now reads "x x", so the only page left to match is the one in the subfolder.
    p = probe({q("replace-in-files"), q("--case"), q("--deep"), folder, q("abc"), q("y")});
    EXPECT_EQ(p.out, QByteArray());  // "ABC" differs in case
    // a.html.bak still holds "abc adc", yet only c.htm is reported: backups lie outside the folder
    // scope.
    p = probe({q("replace-in-files"), q("--deep"), folder, q("abc"), q("y")});
    EXPECT_EQ(p.out, (folder + q("/sub/c.htm|1|\n")).toUtf8());
}

// Where the file system cannot refuse a rename's target, a link does it.
TEST(FileMoves, WithoutTheFileSystemsRefusalNothingIsReplaced) {
    Sandbox box;
    const QString a = box.write(q("a.html"), "A"), b = box.write(q("b.html"), "B");
    QDir().mkpath(box.file(q("dir")));
    QDir().mkpath(box.file(q("other")));
    // The result is 0 or an errno value. A hard link cannot be made over an existing name, so both
    // files survive the refusal.
    EXPECT_EQ(MoveByLinkNoReplace(a, b), EEXIST);
    EXPECT_EQ(ReadAll(a), QByteArray("A"));
    EXPECT_EQ(ReadAll(b), QByteArray("B"));
    // The target folder is empty, and a plain rename() would replace an empty folder without
    // complaint. The refusal has to hold for it too.
    EXPECT_EQ(MoveByLinkNoReplace(box.file(q("dir")), box.file(q("other"))), EEXIST);
    EXPECT_TRUE(QFileInfo(box.file(q("dir"))).isDir());
    EXPECT_EQ(MoveByLinkNoReplace(a, box.file(q("c.html"))), 0);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(ReadAll(box.file(q("c.html"))), QByteArray("A"));
    EXPECT_EQ(MoveByLinkNoReplace(box.file(q("dir")), box.file(q("moved"))), 0);
    EXPECT_TRUE(QFileInfo(box.file(q("moved"))).isDir());
    EXPECT_EQ(RenameFileText(EEXIST), q("A file with this name already exists."));
}

TEST(FileMoves, RenameNeverReplacesAndFoldersReport) {
    Sandbox box;
    const QString a = box.write(q("a.html"), "A"), b = box.write(q("b.html"), "B");
    EXPECT_EQ(RenameInFolder(box.path(), q("a.html"), q("b.html")),
              q("A file with this name already exists."));
    EXPECT_EQ(ReadAll(a), QByteArray("A"));
    EXPECT_EQ(ReadAll(b), QByteArray("B"));
    // The new name must be a bare file name. Anything with a slash, and the two dot names, is
    // refused, so a rename cannot leave the folder.
    for (const char* bad : {"../x.html", "sub/x.html", "..", "."})
        EXPECT_EQ(RenameInFolder(box.path(), q("a.html"), q(bad)), q("Invalid filename.")) << bad;
    // An empty string means success; otherwise the result is the text to show.
    EXPECT_EQ(RenameInFolder(box.path(), q("a.html"), q("c.html")), QString());
    EXPECT_EQ(ReadAll(box.file(q("c.html"))), QByteArray("A"));
    EXPECT_TRUE(
        RenameInFolder(box.path(), q("gone.html"), q("d.html")).startsWith(q("Unable to rename file (#")));

    // The source is a full path but the new name is only a name. c.html exists from the rename
    // above and b.html is still there to collide with it.
    Probe p = probe({q("rename"), box.file(q("c.html")), q("b.html")});
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.err, QByteArray("A file with this name already exists.\n"));
    EXPECT_EQ(probe({q("rename"), box.file(q("c.html")), q("e.html")}).code, 0);

    // Across file systems: a copy, the source deleted only after it.
    QTemporaryDir other(q("/dev/shm/pennwick-move-XXXXXX"));
    if (other.isValid()) {
        const QString from = box.write(q("far.html"), QByteArray(200000, 'f'));
        EXPECT_EQ(MoveFileNoReplace(from, other.filePath(q("far.html"))), 0);
        EXPECT_FALSE(QFile::exists(from));
        EXPECT_EQ(ReadAll(other.filePath(q("far.html"))), QByteArray(200000, 'f'));
        // The first move deleted the source, so it is written again, now with the target in place.
        // The copying path must refuse as well, leaving "new" here and the 200000 bytes there.
        const QString again = box.write(q("far.html"), "new");
        EXPECT_EQ(MoveFileNoReplace(again, other.filePath(q("far.html"))), EEXIST);
        EXPECT_EQ(ReadAll(again), QByteArray("new"));
        EXPECT_EQ(ReadAll(other.filePath(q("far.html"))).size(), 200000);
    }

    EXPECT_EQ(MakeFolderOutcome(MakeFolder(box.path())).text, q("This directory already exists."));
    EXPECT_EQ(MakeFolderOutcome(MakeFolder(box.path())).kind, FolderOutcome::exists);
    // Parent folders are not created: "no/such" is missing, so the path counts as invalid.
    EXPECT_EQ(MakeFolderOutcome(MakeFolder(box.file(q("no/such/new")))).text, q("Invalid path."));
    EXPECT_EQ(MakeFolderOutcome(MakeFolder(box.file(q("new")))).kind, FolderOutcome::made);
    EXPECT_TRUE(QFileInfo(box.file(q("new"))).isDir());
}

}  // namespace
