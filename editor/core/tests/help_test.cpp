// The help library's topic file: the F2 keyword of a tag, the first line
// that names it, and the page found in the topic folder in any case.
#include "editor/core/core/help_topics.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// The keyword is "<" with the tag's name in capitals, without the slash of a closing tag. A blank,
// a line break or ">" ends the name, so the td tag with a line break gives <TD. Empty text gives
// an empty keyword.
TEST(HelpTopics, KeywordsOfTags) {
    const std::pair<const char*, const char*> cases[] = {
        {"<table border=1>", "<TABLE"}, {"</TABLE>", "<TABLE"}, {"</TD>", "<TD"},
        {"<td\r\nclass=x>", "<TD"},     {"<Br>", "<BR"},        {"", ""},
        {"<!-- x -->", "<!--"}};
    for (const auto& [tag, keyword] : cases) EXPECT_EQ(HelpKeywordOfTag(q(tag)), q(keyword)) << tag;
}

TEST(HelpTopics, TheFirstLineOfTheKeywordWins) {
    const QStringList topics =
        HelpTopicsOfText("nocomma\r\ntable,tables.htm\r\n<TABLE,table.htm\n<td,TD.HTM\r\n<TD,second.htm\r\n");
    // Lines may end with CR LF or LF alone, and the last line end does not add an empty sixth
    // entry.
    ASSERT_EQ(topics.size(), 5);
    // The text before the comma is compared whole and in any case, so TABLE and <TABLE are
    // different keywords. <TD stops at the line "<td,TD.HTM" and never reaches second.htm. A line
    // without a comma has no page to give.
    const std::pair<const char*, const char*> cases[] = {
        {"TABLE", "tables.htm"}, {"<TABLE", "table.htm"}, {"<TD", "TD.HTM"}, {"nocomma", ""}, {"<TH", ""}};
    for (const auto& [keyword, page] : cases) EXPECT_EQ(FindHelpPage(topics, q(keyword)), q(page)) << keyword;
}

TEST(HelpTopics, PagesAreFoundInAnyCaseAndOnlyInTheFolder) {
    Sandbox box;
    const QString folder = box.file(q("C#/HTMLHelp"));  // a "#" in the folder is no anchor
    box.write(q("C#/HTMLHelp/Tables.htm"), "t");
    box.write(q("C#/HTMLHelp/sub/Td.HTM"), "d");
    box.write(q("C#/outside.htm"), "o");
    QDir(folder).mkpath(q("dir.htm"));
    // The anchor is set apart from the path, so the "#" in the folder's name is encoded and only
    // the anchor's own "#" separates.
    auto at = [&](const char* name, const char* anchor = nullptr) {
        QUrl url = QUrl::fromLocalFile(folder + q(name));
        if (anchor) url.setFragment(q(anchor));
        return url.toString();
    };
    // The part after "#" is split off before the path is checked, so dots in an anchor do no harm,
    // while dots in the path that lead out of the folder give an empty URL. A backslash counts as
    // a slash, and a folder named like a page is not a page.
    const std::pair<const char*, QString> cases[] = {
        {"TABLES.HTM", at("/Tables.htm")},
        {"tables.htm", at("/Tables.htm")},
        {"SUB/TD.HTM#attrs", at("/sub/Td.HTM", "attrs")},
        {"sub/td.htm#a/../../../x", at("/sub/Td.HTM", "a/../../../x")},
        {"./sub\\td.htm", at("/sub/Td.HTM")},
        {"../outside.htm", QString()},
        {"sub/../../outside.htm", QString()},
        {"/etc/passwd", QString()},
        {"missing.htm", QString()},
        {"dir.htm", QString()},
        {"", QString()},
    };
    for (const auto& [page, file] : cases)
        EXPECT_EQ(ResolveHelpPage(folder, q(page)).toString(), file) << page;
    // Both a missing file and a folder in the file's place count as a failed load.
    EXPECT_FALSE(LoadHelpTopics(folder + q("/none.dat")));
    EXPECT_FALSE(LoadHelpTopics(folder));
}

}  // namespace
