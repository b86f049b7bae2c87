// INI files as other programs write them.
#include "platform/ini/ini.h"

#include "platform/testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The CRLF line ends check that trimming takes the "\r" off names and values too.
TEST(Ini, ReadsAsWindowsReaders) {
    const talvern::Profile p = talvern::ini::parse(
        "stray=1\r\n[InternetShortcut]\r\n URL = http://x/a?b=c \r\n; "
        "url=comment\r\nurl=second\r\nnoequals\r\n"
        "[other]\r\nKey=v\r\n[INTERNETSHORTCUT]\r\nIconIndex=0\r\n");
    ASSERT_NE(p.get("internetshortcut", "Url"), nullptr);
    EXPECT_EQ(*p.get("internetshortcut", "Url"),
              "http://x/a?b=c");  // the first of two, "=" in the value kept
    EXPECT_EQ(p.get("InternetShortcut", "stray"), nullptr);
    EXPECT_EQ(p.get("InternetShortcut", "noequals"), nullptr);
    ASSERT_NE(p.get("InternetShortcut", "IconIndex"), nullptr);  // a section met twice is one
    // IconIndex came after [other] but joins the first section, and names keep the spelling met
    // first.
    EXPECT_EQ(p.text(), "[InternetShortcut]\nURL=http://x/a?b=c\nIconIndex=0\n\n[other]\nKey=v\n\n");
}

TEST(Ini, EditKeepsOrder) {
    talvern::Profile p = talvern::ini::parse("[a]\nx=1\ny=2\n[b]\nz=3\n");
    // "A" and "X" find the stored a and x, so 1 becomes 9 in place and the lower-case names stay.
    p.set("A", "X", "9");
    p.set("a", "w", "4");
    p.eraseSection("B");
    // No [c] exists yet: set creates it behind the sections that are left.
    p.set("c", "k", "v");
    EXPECT_EQ(p.text(), "[a]\nx=9\ny=2\nw=4\n\n[c]\nk=v\n\n");
}

TEST(Ini, ValueOfFile) {
    talvern::test::TempDir dir;
    const std::string path = dir.path() + "/a.url";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before valueOf opens it.
    std::ofstream(path) << "[InternetShortcut]\nURL=http://example.com/\n";
    EXPECT_EQ(talvern::ini::valueOf(path, "InternetShortcut", "URL"), "http://example.com/");
    EXPECT_EQ(talvern::ini::valueOf(path, "InternetShortcut", "Icon"), "");
    EXPECT_EQ(talvern::ini::valueOf(dir.path() + "/missing.url", "InternetShortcut", "URL"), "");
}

}  // namespace
