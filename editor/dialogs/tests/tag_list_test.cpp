// The tag list's data files and its split rule.
#include "editor/dialogs/core/tag_list.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

using namespace pennwick;

namespace {

using pennwick_test::q;

TEST(TagList, EntriesSplitAtTheirFirstPair) {
    struct {
        const char* entry;
        const char* start;
        const char* end;
    } cases[] = {{"<B>..</B>", "<B>", "</B>"},
                 {"<BR>", "<BR>", ""},
                 {"a..b..c", "a", "b..c"},
                 {"..", "", ""},
                 {"", "", ""},
                 {"x...", "x", "."}};
    for (auto c : cases) {
        const auto [start, end] = SplitTagEntry(q(c.entry));
        EXPECT_EQ(start, q(c.start)) << c.entry;
        EXPECT_EQ(end, q(c.end)) << c.entry;
    }
}

TEST(TagList, FilesReadInOrderUntilOneIsMissing) {
    pennwick_test::Sandbox box;
    // Names differing in case from the expected ones are found all the same.
    box.write(q("data/tags.dat"), "<U>..</U>\r\n<B>..</B>\r\n\r\n<BR>\r\n");
    box.write(q("data/Tessaline.dat"), "<TSCOL>\n");
    box.write(q("data/ASP.DAT"), "<% ..%>\n");
    const QList<QStringList> lists = LoadTagLists(box.file(q("data")));
    ASSERT_EQ(lists.size(), 4);
    // Sorted; the empty line is an empty entry.
    EXPECT_EQ(lists[0], QStringList({q(""), q("<B>..</B>"), q("<BR>"), q("<U>..</U>")}));
    // Without the attributes file, it and the later pages stay empty.
    EXPECT_TRUE(lists[1].isEmpty());
    EXPECT_TRUE(lists[2].isEmpty());
    EXPECT_TRUE(lists[3].isEmpty());
    box.write(q("data/Attributes.dat"), "ALT=\"\"");
    EXPECT_EQ(LoadTagLists(box.file(q("data")))[3], QStringList({q("<% ..%>")}));
    EXPECT_EQ(FindDataFile(box.file(q("data")), q("Tags.dat")), box.file(q("data/tags.dat")));
    EXPECT_TRUE(FindDataFile(box.file(q("data")), q("Tags.da")).isEmpty());
}

TEST(TagList, ShippedFilesSplitIntoWholeTags) {
    // Every shipped entry has a start, and what it opens in quotes its end closes.
    for (const QString& name : TagListFiles()) {
        QStringList entries;
        ASSERT_TRUE(ReadTagListFile(q(TAG_LIST_DATA) + q("/") + name, entries)) << name.toStdString();
        EXPECT_FALSE(entries.isEmpty());
        for (const QString& e : entries) {
            const auto [start, end] = SplitTagEntry(e);
            EXPECT_FALSE(start.isEmpty()) << e.toStdString();
            EXPECT_EQ(start.count(QLatin1Char('"')) % 2, end.count(QLatin1Char('"')) % 2) << e.toStdString();
        }
    }
}

TEST(TagList, DataFilesFoundWhateverTheirNamesCase) {
    pennwick_test::Sandbox box;
    box.write(q("data/SITEDIR.DAT"), "doc:x:y\n");
    box.write(q("data/tags.DAT"), "<B>..</B>\n");
    box.write(q("data/scripts/MENU.JS"), "m");
    box.write(q("data/Sitedir.dat.bak"), "not this");
    const QString data = box.file(q("data"));
    EXPECT_EQ(FindDataFile(data, q("sitedir.dat")), box.file(q("data/SITEDIR.DAT")));
    EXPECT_EQ(FindDataFile(data, q("Tags.dat")), box.file(q("data/tags.DAT")));
    EXPECT_EQ(LoadTagLists(data)[0], QStringList({q("<B>..</B>")}));
    // A folder is no file, and a file no folder.
    EXPECT_TRUE(FindDataFile(data, q("Scripts")).isEmpty());
    EXPECT_TRUE(FindDataFolder(data, q("sitedir.dat")).isEmpty());
    const QString scripts = FindDataFolder(data, q("Scripts"));
    EXPECT_EQ(scripts, box.file(q("data/scripts")));
    EXPECT_EQ(FindDataFile(scripts, q("menu.js")), box.file(q("data/scripts/MENU.JS")));
}

}  // namespace
