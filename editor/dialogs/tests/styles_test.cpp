// The saved styles: the file's records byte for byte, the CSS forms, and the
// writes that replace the file only when they are whole, through
// pennwick-styles over files this test builds itself.
#include "editor/dialogs/core/styles.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace pennwick;

namespace {

using pennwick_test::q;

// A record as the file holds it, written here without the style code.
QByteArray Record(std::initializer_list<std::pair<int, QByteArray>> parts) {
    // Slots that parts leaves out stay zero, so they have a length of 0 and no text.
    QByteArray r(kStyleRecordSize, '\0');
    for (const auto& [slot, text] : parts) {
        // A slot is one length byte and then the text: {4, "12"} puts 2 at 4 * kStyleSlotSize and
        // the two characters right after it.
        r[slot * kStyleSlotSize] = static_cast<char>(text.size());
        // As many bytes go out as come in, so the record keeps its size as long as the text fits
        // in its slot.
        r.replace(slot * kStyleSlotSize + 1, text.size(), text);
    }
    return r;
}

struct StylesRun {
    int code = -1;
    QByteArray out, err;
};

// With a shell prefix, bash gets the tool's path as $0 and its arguments as $@, both quoted, so
// that a space or quote in them reaches the tool unchanged.
StylesRun Styles(const QStringList& args, const QString& shell = {}) {
    QProcess p;
    if (shell.isEmpty())
        p.start(q(PENNWICK_STYLES_BIN), args);
    else
        p.start(q("/bin/bash"),
                QStringList{q("-c"), shell + q(" \"$0\" \"$@\""), q(PENNWICK_STYLES_BIN)} + args);
    p.waitForFinished(60000);
    // A crash gives -1, which can't pass for the 0 or 1 that the tests look for.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Resaving must keep slot 29 too, though no name shows it. The byte 0x80 is the euro sign in
// Windows-1252: it is printed as three UTF-8 bytes but goes back to the file as one.
TEST(Styles, ThreeRecordsComeBackByteForByte) {
    pennwick_test::Sandbox box;
    const QByteArray bytes = Record({{0, "a"}, {1, "Arial"}, {4, "12"}, {5, "pt"}}) +
                             Record({{0, "b"}, {8, "Red"}, {29, "kept"}}) + Record({{0, "\x80uro"}});
    const QString file = box.write(q("styles.dat"), bytes);
    EXPECT_EQ(Styles({file, q("names")}).out, QByteArray("a\nb\n\xE2\x82\xACuro\n"));
    ASSERT_EQ(Styles({file, q("resave")}).code, 0);
    EXPECT_EQ(pennwick_test::ReadAll(file), bytes);
    EXPECT_EQ(pennwick_test::ReadAll(file + q(".bak")), bytes);
}

// Kind 0 gives a style block, 1 a span, 2 a STYLE attribute and 3 the bare braces. A number and
// its unit sit in neighbouring slots, 12 and pt making 12pt. The attribute form quotes a font name
// with spaces and escapes double quotes, the brace form does neither. The name T finds t.
TEST(Styles, CssForms) {
    pennwick_test::Sandbox box;
    const QString file =
        box.write(q("styles.dat"),
                  Record({{0, "s"}, {4, "12"}, {5, "pt"}, {8, "Red"}}) + Record({{0, "none"}}) +
                      Record({{0, "t"}, {1, "Times New Roman"}, {9, "say \"x\""}, {13, "4"}, {14, "px"}}));
    struct {
        const char* kind;
        const char* name;
        const char* out;
    } cases[] = {
        {"3", "s", "{font-size: 12pt; color: Red }"},
        {"0", "s",
         "<STYLE TYPE=\"text/css\">\r\n<!--\r\n\t{ font-size: 12pt; color: Red }\r\n-->\r\n</STYLE>\r\n"},
        {"1", "none", "<SPAN STYLE=\"\">\r\n</SPAN>\r\n"},
        {"2", "t",
         "STYLE=\"font-family: 'Times New Roman'; text-decoration: say &quot;x&quot;; margin-left: 4px\""},
        {"3", "T", "{font-family: Times New Roman; text-decoration: say \"x\"; margin-left: 4px }"},
    };
    for (auto c : cases)
        EXPECT_EQ(Styles({file, q("css"), q(c.kind), q(c.name)}).out, QByteArray(c.out)) << c.kind;
}

TEST(Styles, SavingReplacesAndDeletingTheLastLeavesAnEmptyFile) {
    pennwick_test::Sandbox box;
    const QString file = box.write(q("styles.dat"), Record({{0, "abc"}, {1, "x"}}) + Record({{0, "z"}}));
    // Names match whatever their case, so ABC takes the place of abc, but the new record goes to
    // the end and z now comes first.
    ASSERT_EQ(Styles({file, q("put"), q("ABC"), q("1=y")}).code, 0);
    EXPECT_EQ(Styles({file, q("names")}).out, QByteArray("z\nABC\n"));
    EXPECT_EQ(Styles({file, q("css"), q("3"), q("abc")}).out, QByteArray("{font-family: y }"));
    ASSERT_EQ(Styles({file, q("delete"), q("abc")}).code, 0);
    ASSERT_EQ(Styles({file, q("delete"), q("Z")}).code, 0);
    EXPECT_EQ(QFile(file).size(), 0);
    // The backup dates from before the last deletion, when only z was left, so it holds one
    // record.
    EXPECT_EQ(QFile(file + q(".bak")).size(), kStyleRecordSize);
    EXPECT_NE(Styles({file, q("delete"), q("nosuch")}).code, 0);
}

// The ignored XFSZ signal stays ignored across exec, so a write past the limit fails with an error
// instead of killing the tool, which can then report it and exit with 1.
TEST(Styles, AFailedWriteLeavesTheOldFile) {
    pennwick_test::Sandbox box;
    const QByteArray old = Record({{0, "old"}});
    const QString file = box.write(q("styles.dat"), old);
    // Ten blocks of 1024 bytes take the backup but not the two records of the new file.
    const StylesRun r = Styles({file, q("put"), q("new")}, q("trap '' XFSZ; ulimit -f 10; exec"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, (kStyleSaveError + q("\n")).toUtf8());
    EXPECT_EQ(pennwick_test::ReadAll(file), old);
    // Just the backup may lie beside the old file: a half-written new one must not stay behind.
    EXPECT_EQ(QDir(box.path()).entryList({q("styles.dat.*")}, QDir::Files),
              QStringList({q("styles.dat.bak")}));
}

TEST(Styles, ARecordCutShortKeepsTheOnesBefore) {
    pennwick_test::Sandbox box;
    const QString file = box.write(q("styles.dat"), Record({{0, "first"}}) + QByteArray(1, 'x'));
    const StylesRun r = Styles({file, q("names")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, QByteArray("first\n"));
    EXPECT_FALSE(r.err.isEmpty());
}

TEST(Styles, OnlyWindows1252IsSaved) {
    pennwick_test::Sandbox box;
    const QString file = box.file(q("styles.dat"));
    ASSERT_EQ(Styles({file, q("put"), q("e"), q("1=\u20ac")}).code, 0);
    const QByteArray bytes = pennwick_test::ReadAll(file);
    ASSERT_EQ(bytes.size(), kStyleRecordSize);
    EXPECT_EQ(bytes.mid(kStyleSlotSize, 2), QByteArray("\x01\x80", 2));
    // Omega has no code in Windows-1252, so the put is refused and the euro record stays as it
    // was.
    const StylesRun omega = Styles({file, q("put"), q("o"), q("1=\u03a9")});
    EXPECT_EQ(omega.code, 1);
    EXPECT_EQ(omega.err, (kStyleCharsetWarning + q("\n")).toUtf8());
    EXPECT_EQ(pennwick_test::ReadAll(file), bytes);
    // A long value is cut to 255 characters.
    StyleRecord r;
    // SetSlot still answers true for a text it cuts. 255 is the most that one length byte can
    // tell.
    ASSERT_TRUE(r.SetSlot(kFontFamily, QString(300, QLatin1Char('f'))));
    EXPECT_EQ(r.Slot(kFontFamily).size(), 255);
}

}  // namespace
