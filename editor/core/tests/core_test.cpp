// The editor's widget-free routines: text search and replacement, colour
// texts, masks, the settings store and the start-up rules.
#include "editor/core/core/colors.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/core/text.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace pennwick;
using pennwick_test::Regtool;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// Positions count from 1 and 0 means not found, so a start of 0 finds nothing. "?" in the pattern
// stands for one character: "o?W" matches "o W" at 5 in "Hello World".
TEST(Text, StrSearchPos) {
    struct Case {
        const char* text;
        const char* pattern;
        // The sign picks the comparison and the size gives the first position tried: -1 searches
        // from 1 ignoring ASCII case, 1 searches from there with exact case. So -12 is past the
        // end of an 11-character text just as 12 is.
        qsizetype start;
        qsizetype want;
    } cases[] = {
        {"Hello World", "o?W", 1, 5},
        {"Hello World", "WORLD", -1, 7},
        {"Hello World", "WORLD", 1, 0},
        {"Hello World", "world", -1, 7},  // either case in the pattern finds both
        {"Hello World", "o", 0, 0},
        {"Hello World", "", 1, 0},
        {"", "a", 1, 0},
        {"Hello World", "d", 11, 11},  // the last position still counts
        {"Hello World", "d", 12, 0},   // past the end
        {"Hello World", "d", -12, 0},
        {"Hello World", "World!", 7, 0},  // longer than what remains
        {"Hello World", "o", 6, 8},       // at or after the start
        {"a[b", "{", -1, 0},              // only letters have case
        {"a{b", "[", -1, 0},
        {"a@b", "`", -1, 0},
        {"\xc3\xa4x", "\xc3\x84", -1, 0},  // nor do letters outside ASCII
        {"aaab", "aab", 1, 2},             // a mismatch restarts at the next position
        {"ab?", "?", 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrSearchPos(q(c.text), q(c.pattern), c.start), c.want)
            << c.text << " / " << c.pattern << " / " << c.start;
}

// Both functions count from 1 and return 0 for no match. In "a/b/c" the slashes are at 2 and 4;
// CharPosFrom looks forward from its start and CharLastPos looks backward.
TEST(Text, CharPositions) {
    EXPECT_EQ(CharPosFrom(q("a/b/c"), u'/', 1), 2);
    // The start position itself is included: 3 is the "b", so the next slash found is the one at
    // 4.
    EXPECT_EQ(CharPosFrom(q("a/b/c"), u'/', 3), 4);
    // Starts outside 1 to 5 give 0 here, neither being moved to the nearest end. A start of 5 is
    // valid but has no slash left to find.
    EXPECT_EQ(CharPosFrom(q("a/b/c"), u'/', 0), 0);
    EXPECT_EQ(CharPosFrom(q("a/b/c"), u'/', 6), 0);
    EXPECT_EQ(CharPosFrom(q("a/b/c"), u'/', 5), 0);
    // For the backward search 0 means from the end, and a start beyond the end, such as 99, means
    // the same. From 3 the slash at 4 is already behind, which leaves 2.
    EXPECT_EQ(CharLastPos(q("a/b/c"), u'/', 0), 4);
    EXPECT_EQ(CharLastPos(q("a/b/c"), u'/', 3), 2);
    EXPECT_EQ(CharLastPos(q("a/b/c"), u'/', 99), 4);
    EXPECT_EQ(CharLastPos(q(""), u'/', 0), 0);
    EXPECT_EQ(CharLastPos(q("abc"), u'/', 0), 0);
}

// The find text takes "?" as one character as the search does, so "<?>" matches both "<B>" and
// "<b>". An empty find text replaces nothing and counts 0 instead of matching at each position.
TEST(Text, ReplaceAllText) {
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        bool matchCase;
        const char* want;
        int count;
    } cases[] = {
        {"aaa", "a", "aa", true, "aaaaaa", 3},  // a replacement is not searched again
        {"aAa", "a", "b", true, "bAb", 2},     {"aAa", "A", "b", false, "bbb", 3},
        {"abcabc", "b", "", true, "acac", 2},  {"abc", "", "x", true, "abc", 0},
        {"abc", "abcd", "x", true, "abc", 0},  {"<B><b>", "<?>", "[]", false, "[][]", 2},
    };
    for (const Case& c : cases) {
        // ReplaceAllText edits its argument in place and returns the number of replacements, so
        // each case needs a copy of its own and two checks.
        QString text = q(c.text);
        EXPECT_EQ(ReplaceAllText(text, q(c.find), q(c.replacement), c.matchCase), c.count) << c.text;
        EXPECT_EQ(text, q(c.want)) << c.text;
    }
    EXPECT_EQ(ReplaceChar(q("a\\b\\c"), u'\\', u'/'), q("a/b/c"));
}

// Removal goes on until no occurrence is left, unlike ReplaceAllText, which passes over what it
// has put in. "aabb" without its middle "ab" is "ab" again, and that goes too. An empty part
// leaves the text as it is.
TEST(Text, RemoveTextNoCase) {
    struct Case {
        const char* text;
        const char* part;
        const char* want;
    } cases[] = {
        {"xAByab", "ab", "xy"}, {"aabb", "ab", ""},  // the deletion forms a new occurrence
        {"aaabbb", "AB", ""},   {"xabab", "ab", "x"}, {"abc", "", "abc"}, {"abc", "x", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoveTextNoCase(q(c.text), q(c.part)), q(c.want)) << c.text;
}

// The text is read as three pairs of hex digits, the first pair being the highest byte. Short
// texts count from the right, so "FF" equals "0000FF", or 255. "GG00FF" gives 0, 0 and 255 for its
// pairs.
TEST(Colors, HexTexts) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"$FF", 255},
        {"FF", 255},
        {"0000FF", 255},
        {"FF0000", 0xFF0000},
        {"ff8000", 0xFF8000},
        {"F$F", 255},           // the first "$" anywhere
        {"1234567", 0x123456},  // past the sixth ignored
        {"GG00FF", 255},        // a pair that does not parse counts 0
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(HexTextToColor(q(c.text)), c.want) << c.text;
    EXPECT_EQ(ColorToHexText(0xFF0000), q("FF0000"));
    // Bits above the low 24 are dropped, so 0xFF00FF00 leaves 00FF00.
    EXPECT_EQ(ColorToHexText(0xFF00FF00u), q("00FF00"));
    // Each byte keeps its leading zero; without it 0A0B0C would shrink and its pairs would shift
    // when read back.
    EXPECT_EQ(ColorToHexText(0x0A0B0C), q("0A0B0C"));
}

// A mask has to cover the whole name, ignoring letter case: "*.htm" does not accept "a.html".
// "*.*" also accepts "README", which has no dot. "[" and "{" differ by the same bit as the two
// cases of an ASCII letter, yet must not match each other.
TEST(Masks, MaskMatches) {
    struct Case {
        const char* mask;
        const char* name;
        bool want;
    } cases[] = {
        {"*.*", "README", true},    {"*.*", ".profile", true},      {"*.htm", "A.HTM", true},
        {"*.htm", "a.html", false}, {"*.HTML", "index.html", true}, {"?.gif", "a.gif", true},
        {"?.gif", "ab.gif", false}, {"a*b*c", "aXbYc", true},       {"a*b*c", "aXbYd", false},
        {"*", "x", true},           {"[.gif", "{.gif", false},      {"*a", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskMatches(q(c.mask), q(c.name)), c.want) << c.mask << " " << c.name;
}

// Values are stored as text whatever their C++ type, true as "-1" and false as "0". The reads
// below depend on exactly these forms.
TEST(Settings, StoredFormsAndReads) {
    Sandbox box;
    const QString key = kRootKey + q("\\Test");
    ASSERT_TRUE(RegPutString(key, q("On"), true));
    ASSERT_TRUE(RegPutString(key, q("Off"), false));
    ASSERT_TRUE(RegPutString(key, q("Count"), 42));
    ASSERT_TRUE(RegPutString(key, q("Text"), "a b"));
    // Reading through the tool checks the stored form itself; a read through RegGetBool or
    // RegGetInt could hide a matching mistake in the writer.
    QByteArray exported = Regtool({q("export"), q("HKCU\\Software\\Pennwick\\Test")});
    EXPECT_NE(exported.indexOf("\"On\"=\"-1\""), -1) << exported.constData();  // REG_SZ, not dword:
    EXPECT_NE(exported.indexOf("\"Off\"=\"0\""), -1);
    EXPECT_NE(exported.indexOf("\"Count\"=\"42\""), -1);

    struct Case {
        const char* stored;  // null: missing
        bool def;
        bool want;
    } bools[] = {
        {"-1", false, true},   {"0", true, false},    {"1", true, false},
        {"true", true, false}, {nullptr, true, true}, {nullptr, false, false},
    };
    // Of the stored texts here "-1" alone reads as true; "1" and "true" read as false even with a
    // default of true. The default applies when the value is missing.
    for (const Case& c : bools) {
        // Erasing the key first keeps the value of the case before from answering for a case that
        // stores nothing.
        RegEraseKey(key + q("\\B"));
        if (c.stored) RegPutString(key + q("\\B"), q("V"), c.stored);
        EXPECT_EQ(RegGetBool(key + q("\\B"), q("V"), c.def), c.want) << (c.stored ? c.stored : "(missing)");
    }
    EXPECT_EQ(RegGetInt(key, q("Count"), 7), 42);
    // Unlike the bool read, a stored text that is no number falls back to the default: "a b" gives
    // 7.
    EXPECT_EQ(RegGetInt(key, q("Text"), 7), 7);
    EXPECT_EQ(RegGetInt(key, q("Missing"), -1), -1);
    // The default goes through the same conversion to text as a stored value, so the number 5
    // comes back as "5".
    EXPECT_EQ(RegGetString(key, q("Missing"), 5), q("5"));
    EXPECT_EQ(RegGetString(q("Software\\Nowhere"), q("X"), "dflt"), q("dflt"));

    // A value of another type (written by hand) reads as missing.
    ASSERT_FALSE(Regtool({q("set"), q("-t"), q("dword"), q("HKCU\\Software\\Pennwick\\Test"), q("D"), q("3")})
                     .isNull());
    EXPECT_EQ(RegGetString(key, q("D"), "x"), q("x"));
}

TEST(Settings, KeysAreOneWhateverTheirCase) {
    Sandbox box;
    ASSERT_TRUE(RegPutString(kRootKey + q("\\SpeedBar"), q("Page"), 3));
    EXPECT_EQ(RegGetString(kRootKey + q("\\Speedbar"), q("page"), 0), q("3"));
    ASSERT_TRUE(RegPutString(kRootKey + q("\\Speedbar\\Sub"), q("X"), "y"));
    // Erasing a key takes its subkeys along, again in any case: the value under Sub must be gone
    // afterwards.
    ASSERT_TRUE(RegEraseKey(kRootKey + q("\\SPEEDBAR")));
    EXPECT_EQ(RegGetString(kRootKey + q("\\SpeedBar\\Sub"), q("X"), "gone"), q("gone"));
    EXPECT_TRUE(RegEraseKey(kRootKey + q("\\SpeedBar")));  // already gone is no failure
}

TEST(Settings, CustomColors) {
    Sandbox box;
    QStringList fresh = LoadCustomColors(kRootKey);
    ASSERT_EQ(fresh.size(), 16);
    // Index 0 gives "ColorA" and index 15 gives "ColorP", each white while nothing is stored.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fresh[i], q("Color") + QChar(u'A' + i) + q("=FFFFFF"));

    QStringList entries = fresh;
    entries[0] = CustomColorEntry(0, 0x0000FF);
    entries[15] = CustomColorEntry(15, 0x123456);
    ASSERT_TRUE(SaveCustomColors(kRootKey, entries));
    EXPECT_EQ(LoadCustomColors(kRootKey), entries);
    // The stored value names count from 1 while the texts carry letters, so index 0 is the value
    // "Color1" holding the whole entry "ColorA=0000FF".
    EXPECT_EQ(Regtool({q("get"), q("HKCU\\Software\\Pennwick\\CustomColors"), q("Color1")}),
              QByteArray("ColorA=0000FF\n"));
    EXPECT_EQ(CustomColorValue(entries[0]), 255);

    // Saving erases first: entries not written again read white.
    ASSERT_TRUE(SaveCustomColors(kRootKey, {CustomColorEntry(0, 0)}));
    QStringList after = LoadCustomColors(kRootKey);
    EXPECT_EQ(after[0], q("ColorA=000000"));
    EXPECT_EQ(after[15], q("ColorP=FFFFFF"));
    // An empty stored value is white too.
    RegPutString(kRootKey + q("\\CustomColors"), q("Color2"), "");
    // "Color2" is index 1, hence the letter B.
    EXPECT_EQ(LoadCustomColors(kRootKey)[1], q("ColorB=FFFFFF"));
}

// The arguments joined are one file when it exists (an unquoted path with
// blanks); otherwise each argument is a file of its own.
TEST(Startup, CommandLine) {
    Sandbox box;
    // The file has to exist before parsing, because its existence decides whether the arguments
    // are joined.
    const QString spaced = box.write(q("My Page.html"), "");
    // This is the first half of the path above, cut at its blank; joined with "Page.html" it gives
    // `spaced` again.
    const QString my = box.file(q("My"));
    struct Case {
        QStringList args;
        QStringList files;
        // The switch counts in any letter case and at any place among the arguments, but only as a
        // whole argument: "a/verify" remains a file.
        bool verify;
    } cases[] = {
        {{}, {}, false},
        {{my, q("Page.html")}, {spaced}, false},                  // unquoted blanks of a file that exists
        {{q("My"), q("Page.html")}, {q("My Page.html")}, false},  // the same, in the current folder
        {{my, q("Page.html"), q("/verify")}, {spaced}, true},
        {{q("a.html"), q("b.html")}, {q("a.html"), q("b.html")}, false},  // no "a.html b.html": two
        {{q("a.html"), q(" "), q("\tb.html")}, {q("a.html"), q("b.html")}, false},
        {{q("/tmp/t/My  Page.html")}, {q("/tmp/t/My  Page.html")}, false},  // quoted: kept whole
        {{q("page.html"), q("/VERIFY")}, {q("page.html")}, true},
        {{q("/Verify"), q("page.html")}, {q("page.html")}, true},
        {{q("/verify")}, {}, true},
        {{q("/home/u/verify/a.html")}, {q("/home/u/verify/a.html")}, false},
        {{q("a/verify")}, {q("a/verify")}, false},
        {{q(" \tpage.html\n")}, {q("page.html")}, false},
    };
    for (const Case& c : cases) {
        // The folder passed in serves to test whether a relative name exists, yet the name is
        // returned as given: "My Page.html" stays relative here, whereas HandOverText makes it
        // absolute.
        CommandLine line = ParseCommandLine(c.args, box.path());
        EXPECT_EQ(line.files, c.files) << c.args.join(u'|').toStdString();
        EXPECT_EQ(line.verify, c.verify) << c.args.join(u'|').toStdString();
    }
    EXPECT_EQ(JoinArguments({q("a.html"), q("b.html")}), q("a.html b.html"));
    // Handed over: each file made absolute, one a line; "/verify" is no file.
    EXPECT_EQ(HandOverText({q("My"), q("Page.html")}, box.path()), spaced);
    EXPECT_EQ(HandOverText({q("a.html"), q("/abs/b.html"), q("/verify")}, q("/tmp/t")),
              q("/tmp/t/a.html\n/abs/b.html"));
    EXPECT_EQ(HandOverText({q("/abs/x.html")}, q("/tmp/t")), q("/abs/x.html"));
    EXPECT_EQ(HandOverText({q("/a\nb.html")}, q("/tmp/t")), q("/a\nb.html"));  // one: whole
    // With several files a line break separates them, so a name containing one is left out rather
    // than read back as two files.
    EXPECT_EQ(HandOverText({q("/a\nb.html"), q("/c.html")}, q("/tmp/t")), q("/c.html"));
    EXPECT_EQ(HandOverText({}, q("/tmp/t")), q(""));
    EXPECT_EQ(HandOverFiles(q("/a b\n/c")), QStringList({q("/a b"), q("/c")}));
    EXPECT_EQ(HandOverFiles(q("/a b")), QStringList{q("/a b")});
    const QString broken = box.write(q("a\nb.html"), "");
    // A text that names an existing file is taken whole before any splitting at line breaks.
    EXPECT_EQ(HandOverFiles(broken), QStringList{broken});
}

// The path must name an existing file, and the extension counts in any case: "site.PWP" is a
// project. The text is not parsed as a command line, so a trailing " /verify" makes it a name that
// does not exist.
TEST(Startup, ClassifyHandOver) {
    Sandbox box;
    box.write(q("site.PWP"), "");
    box.write(q("My Page.html"), "");
    // A folder with the project extension shows that existing is not enough.
    QDir().mkpath(box.file(q("folder.pwp")));
    EXPECT_EQ(ClassifyHandOver(box.file(q("site.PWP"))), HandOverAction::openProject);
    EXPECT_EQ(ClassifyHandOver(box.file(q("My Page.html"))), HandOverAction::openDocument);
    EXPECT_EQ(ClassifyHandOver(box.file(q("missing.html"))), HandOverAction::none);
    EXPECT_EQ(ClassifyHandOver(box.file(q("folder.pwp"))), HandOverAction::none);
    EXPECT_EQ(ClassifyHandOver(box.file(q("My Page.html")) + q(" /verify")), HandOverAction::none);
    EXPECT_EQ(ClassifyHandOver(q("")), HandOverAction::none);
}

TEST(Startup, FirstRunDefaults) {
    struct Case {
        int width;
        const char* layout;  // null: not written
    } cases[] = {{640, "1"}, {799, "1"}, {800, nullptr}, {1920, nullptr}};
    const QString toolbars = kRootKey + q("\\Toolbars");
    for (const Case& c : cases) {
        // Each width needs a store of its own, since the first run leaves FirstRun behind and a
        // later call would then do nothing.
        Sandbox box;
        EXPECT_TRUE(ApplyFirstRunDefaults(c.width));
        EXPECT_EQ(RegGetString(kRootKey, q("FirstRun"), "missing"), q("0"));
        // The layout is written for widths below 800: 799 stores "1", 800 stores nothing.
        EXPECT_EQ(RegGetString(toolbars, q("ToolbarLayout"), "none"), q(c.layout ? c.layout : "none"))
            << c.width;
        // The second run writes nothing.
        RegEraseKey(toolbars);
        // 640 is a width that would write the layout on a first run, so its absence proves that
        // the call did nothing.
        EXPECT_FALSE(ApplyFirstRunDefaults(640));
        EXPECT_EQ(RegGetString(toolbars, q("ToolbarLayout"), "none"), q("none"));
    }
}

// A missing or unreadable value counts as wanted, like "-1"; other numbers, even "1", turn the
// splash off. RegGetBool differs in that it reads a text such as "true" as false.
TEST(Startup, SplashWanted) {
    struct Case {
        const char* stored;  // null: missing
        bool want;
    } cases[] = {{nullptr, true}, {"-1", true}, {"abc", true}, {"0", false}, {"1", false}, {"-2", false}};
    for (const Case& c : cases) {
        Sandbox box;
        if (c.stored) RegPutString(kRootKey, q("ShowSplash"), c.stored);
        EXPECT_EQ(SplashWanted(), c.want) << (c.stored ? c.stored : "(missing)");
    }
}

TEST(Startup, Caption) {
    EXPECT_EQ(MainCaption(QString()), q("Corbeck Pennwick 2.5b - [Untitled]"));
    EXPECT_EQ(MainCaption(q("/tmp/a.html")), q("Corbeck Pennwick 2.5b - [/tmp/a.html]"));
}

}  // namespace
