// The new-document, web address, weight, tip, launcher and script tree
// routines, partly through pennwick-probe.
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/html.h"
#include "editor/core/core/script_reference.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <QDir>
#include <QProcess>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// Runs the probe program and gives back its standard output. The arguments go as a list, so no
// shell splits or expands them. The exit code and the error output are dropped, so a run that
// fails shows up here as output that differs from the expected bytes.
QByteArray probe(const QStringList& args) {
    QProcess p;
    p.start(q(PENNWICK_PROBE_BIN), args);
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

}  // namespace

TEST(Templates, ListedBlankFirstThenByNameWithoutCase) {
    Sandbox box;
    box.write(q("t/b.pwt"), "b");
    box.write(q("t/A.pwt"), "a");
    box.write(q("t/notes.txt"), "");
    EXPECT_EQ(TemplateChoices(box.file(q("t"))), QStringList({q("Blank Document"), q("A"), q("b")}));
    // A folder that does not exist still offers the blank choice, so the list has at least that
    // one entry here. In the folder above, notes.txt is left out for its extension.
    EXPECT_EQ(TemplateChoices(box.file(q("missing"))), QStringList({q("Blank Document")}));
    EXPECT_EQ(TemplateFileOf(box.file(q("t")), q("A")), box.file(q("t/A.pwt")));
    // The blank choice has no file behind it, and the empty path is how a caller can tell.
    EXPECT_TRUE(TemplateFileOf(box.file(q("t")), q("Blank Document")).isEmpty());
    // Without a folder of its own choosing a user has one in the data folder.
    EXPECT_EQ(TemplateFolder(), box.file(q("data/pennwick/Templates/")));
    EXPECT_TRUE(QFileInfo(box.file(q("data/pennwick/Templates"))).isDir());
    // The default folder has to be checked before this line, since a stored TemplateDir takes its
    // place. The value is stored without a slash at its end and comes back with one.
    RegPutString(kRootKey, q("TemplateDir"), box.file(q("t")));
    EXPECT_EQ(TemplateFolder(), box.file(q("t/")));
}

TEST(WebAddresses, ChecksTimeOutsAndKinds) {
    const struct {
        const char* url;
        bool valid;
    } addresses[] = {{"http://", false}, {"HTTP://HOST", true}, {"ftp://x", true},
                     {"www.x", false},   {"http:/x", false},    {"see http://x", true}};
    for (const auto& a : addresses) EXPECT_EQ(ValidWebAddress(q(a.url)), a.valid) << a.url;
    const struct {
        const char* text;
        int seconds;
    } timeouts[] = {{"2", 30}, {"5", 5}, {"300", 300}, {"301", 30}, {"abc", 30}, {"", 30}, {"45", 45}};
    // 5 and 300 are taken as they stand, while 2 and 301 give the default of 30. A number out of
    // range is replaced by the default and not moved to the nearest limit.
    for (const auto& t : timeouts) EXPECT_EQ(WebTimeout(q(t.text)), t.seconds) << t.text;
    // The extension list belongs to the whole process, so it is emptied before the load. The key
    // has no settings, and the kinds below rest on what the load falls back on.
    SetHTMLExtensionList({});
    LoadHTMLExtensions(q("Software\\NoSuchKey"));
    EXPECT_EQ(ClassifyWebAddress(q("http://h/logo.gif")), WebAddressKind::refused);
    EXPECT_EQ(ClassifyWebAddress(q("http://h/a.htm")), WebAddressKind::document);
    EXPECT_EQ(ClassifyWebAddress(q("http://h/dir/")), WebAddressKind::document);
    // An extension that is neither a document's nor refused leaves the choice to the user, while
    // an address that ends in a slash counts as a document.
    EXPECT_EQ(ClassifyWebAddress(q("http://h/cgi.pl")), WebAddressKind::ask);
}

TEST(DocumentWeight, FiguresRowsAndMissingFiles) {
    Sandbox box;
    // 3072 bytes are 3072 / 1024 = 3.00 KB, the first figure in the row below.
    const QString plain = box.write(q("plain.htm"), QByteArray(3072, 'x'));
    EXPECT_EQ(probe({q("weight"), plain}),
              QByteArray("3.00 KB|0.00 KB|3.00 KB|0.9 seconds|1.9 seconds|0.5 seconds\n"));
    // A missing document still prints a full row, with Err for its own size and zeros for the
    // rest.
    EXPECT_EQ(probe({q("weight"), box.file(q("gone.htm"))}),
              QByteArray("Err|0.00 KB|0.00 KB|0.0 seconds|0.0 seconds|0.0 seconds\n"));

    box.write(q("img/b.gif"), QByteArray(2048, 'g'));
    box.write(q("big.gif"), QByteArray(4096, 'g'));
    const QString page =
        box.write(q("page.htm"),
                  "<IMG SRC=\"http://x.test/a.gif\"><IMG SRC=\"img/b.gif\"><IMG SRC=\"img/b.gif\">"
                  "<IMG SRC=\"big.gif\"><IMG SRC=\"none.gif\">");
    const DocumentWeight w = WeighDocument(page);
    // The references are listed once each, as the document's image list gives them.
    ASSERT_EQ(w.rows.size(), 3);
    // The rows come in sorted order and not in the page's: big.gif stands first though the page
    // names it after img/b.gif. The http address gets no row, and none.gif keeps one with found
    // unset.
    EXPECT_EQ(w.rows[0].path, box.file(q("big.gif")));
    EXPECT_EQ(w.rows[1].path, box.file(q("img/b.gif")));
    EXPECT_FALSE(w.rows[2].found);
    // 4096 + 2048 = 6144 bytes, which is 6.00 KB. b.gif counts once though the page shows it
    // twice.
    EXPECT_EQ(w.dependencyBytes, 6144);
    EXPECT_EQ(WeightFigures(w)[1], q("6.00 KB"));
}

TEST(Tips, NumbersWrapAndBadValues) {
    Sandbox box;
    const QString tips = box.write(q("Tips.dat"), "one\r\ntwo\r\nthree\r\n");
    const struct {
        const char* stored;
        const char* shown;
        int next;
    } cases[] = {{"2", "three", 0}, {"0", "one", 1}, {"7", "three", 0}, {"abc", "one", 1}};
    for (const auto& c : cases) {
        // Stored numbers count from zero: "2" shows the third tip and wraps the next number to 0.
        // "7" lies past the end and shows the last tip, and "abc" reads as 0.
        const TipStep t = NextTip(tips, q(c.stored));
        EXPECT_EQ(t.text, q(c.shown)) << c.stored;
        EXPECT_TRUE(t.store);
        EXPECT_EQ(t.next, c.next) << c.stored;
    }
    const TipStep missing = NextTip(box.file(q("none.dat")), q("1"));
    EXPECT_EQ(missing.text, q("Unable to locate tip data file."));
    // The message takes the tip's place, and store is false so that the number kept in the
    // settings stays as it was.
    EXPECT_FALSE(missing.store);

    QByteArray sixty;
    for (int i = 1; i <= 60; ++i) sixty += "tip " + QByteArray::number(i) + "\r\n";
    const QStringList lines = TipPrintLines(box.write(q("Sixty.dat"), sixty));
    EXPECT_EQ(lines.first(), q(" "));
    // One blank line leads, then five lines for a tip, and the print stops at 50 tips: 1 + 50 * 5
    // = 251 lines from a file of 60.
    EXPECT_EQ(lines.size(), 1 + 50 * 5);
    EXPECT_TRUE(lines.contains(q("Tip 50")));
    EXPECT_FALSE(lines.contains(q("Tip 51")));
    EXPECT_EQ(TipPrintLines(tips).size(), 1 + 3 * 5);
}

TEST(Launcher, ArgumentsNeverPassAShell) {
    const struct {
        const char* line;
        const char* document;
        QByteArray argv;
    } cases[] = {
        {"%current% /p", "/t/a b;c.htm", "prog\n/t/a b;c.htm\n/p\n"},
        {"\"%CURRENT%\"", "/t/x $(id).htm", "prog\n/t/x $(id).htm\n"},
        {"-o \"two words\" %Current%x", "/d", "prog\n-o\ntwo words\n/dx\n"},
        // Text a replacement put in is not searched again.
        {"%CURRENT%", "%CURRENT%", "prog\n%CURRENT%\n"},
        {"", "/d", "prog\n"},
        // Tabs split, "" is an empty word, a quote left open runs to the end.
        {"a\t\"\" \"b  %CURRENT%", "/d", "prog\na\n\nb  /d\n"},
        {"\"\xc3\xa9 \xc3\xbc\" \xe2\x82\xac%CURRENT%", "/\xc3\xa5.htm",
         "prog\n\xc3\xa9 \xc3\xbc\n\xe2\x82\xac/\xc3\xa5.htm\n"},
    };
    // The probe prints the resulting words one to a line. The line is split before the document's
    // name goes in, so "/t/a b;c.htm" stays one word in spite of its space and semicolon.
    for (const auto& c : cases)
        EXPECT_EQ(probe({q("appcommand"), q("prog"), q(c.line), q(c.document)}), c.argv) << c.line;
    EXPECT_TRUE(MentionsCurrent(q("x %cUrReNt%")));
    EXPECT_FALSE(MentionsCurrent(q("%CURREN%")));

    Sandbox box;
    const QString key = kAppBarKey;
    RegPutString(key, q("Button0_AppName"), q("Zero"));
    RegPutString(key, q("Button1_AppName"), q("One"));
    RegPutString(key, q("Button1_AppFilename"), q("/bin/one"));
    RegPutString(key, q("Button3_AppName"), q("Three"));
    QList<AppButtonInfo> read = ReadAppButtons(key);
    ASSERT_EQ(read.size(), 2);  // no name for button 2 ends the list
    EXPECT_EQ(read[1].file, q("/bin/one"));
    read.removeFirst();
    ASSERT_TRUE(WriteAppButtons(key, read));
    EXPECT_EQ(RegGetString(key, q("Button0_AppName"), "none"), q("One"));
    // Writing the shorter list also clears what lay beyond the gap. Button3 was not among the
    // buttons read, yet it is gone afterwards.
    EXPECT_EQ(RegGetString(key, q("Button3_AppName"), "none"), q("none"));
}

TEST(ScriptTree, SplitsAndTheWholeTree) {
    const struct {
        const char* text;
        QByteArray out;
    } cases[] = {{"window.alert(\"\")", "window.alert(\"\n\")\n"},
                 {"history.back()", "history.back(\n)\n"},
                 {"document.forms[]", "document.forms[\n]\n"},
                 {"document.cookie", "document.cookie\n\n"}};
    // The cut falls just inside the brackets, or inside the quotes within them: window.alert("")
    // gives window.alert(" and "). Without brackets the second part is empty.
    for (const auto& c : cases) EXPECT_EQ(probe({q("jssplit"), q(c.text)}), c.out) << c.text;

    const QList<ScriptNode> tree = JavaScriptTree();
    // Six top-level nodes and every entry of the reference's table.
    EXPECT_EQ(CountScriptNodes(tree), 295);
    ASSERT_EQ(tree.size(), 6);
    EXPECT_EQ(tree[5].caption, q("Reserved Words"));
    EXPECT_EQ(tree[5].children.size(), 43);
    EXPECT_TRUE(tree[0].text.isEmpty());
    // The checks below reach nodes by position, so a new or moved entry in the reference's table
    // shifts them. The references point into tree, which has to outlive them.
    const ScriptNode& document = tree[0].children[2];
    EXPECT_EQ(document.caption, q("document"));
    EXPECT_EQ(document.children[0].caption, q("form"));
    EXPECT_EQ(document.children[0].picture, kPicWindow);
    const ScriptNode& select = document.children[0].children[6];
    EXPECT_EQ(select.caption, q("select"));
    EXPECT_EQ(select.children[2].text, q("options[]"));
    EXPECT_EQ(tree[0].children[1].children[9].text, q("window.location.replace(\"\")"));
    EXPECT_EQ(tree[3].children[8].text, q("Math.abs()"));
    EXPECT_EQ(tree[3].children[8].picture, kPicFunction);
}
