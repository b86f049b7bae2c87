// The HTML helpers: document extensions, file and tag kinds, attributes of a
// tag's text, relative links, titles and quoted values.
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

using namespace pennwick;
using pennwick_test::Regtool;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// Every test starts from the defaults, as the program does.
class Html : public ::testing::Test {
protected:
    // The extension list and the tag case are global and outlive a test, so what an earlier one
    // set is cleared first. Loading from a registry without stored extensions then brings in the
    // defaults.
    void SetUp() override {
        SetHTMLExtensionList({});
        LoadHTMLExtensions(kRootKey);
        SetLowerCaseTags(false);
    }
    // As a member the box is built before SetUp runs, so the load there already reads the test's
    // own registry.
    Sandbox box;
};

TEST_F(Html, TagKinds) {
    // The whole name decides, in any case: <A> is 0 while AREA and ADDRESS get 26, and FRAME and
    // FRAMESET differ. 26 is the answer for what has no kind of its own, including empty text, h7
    // and a name with blanks before it. The last case gives 26 because only the leading <b> is
    // looked at and the img after it is not.
    struct Case {
        const char* tag;
        int kind;
    } cases[] = {
        {"<a href=x.htm>", 0},
        {"<A>", 0},
        {"<AREA SHAPE=rect>", 26},
        {"<ADDRESS>", 26},
        {"<h7>", 26},
        {"<h3 align=center>", 13},
        {"<thead>", 23},
        {"<tsquery name=q>", 27},
        {"<TSOUTPUT>", 32},
        {"<tsother>", 26},
        {"<   FONT size=2>", 26},
        {"<FRAMESET rows=2>", 11},
        {"<frame src=a>", 10},
        {"<PRE>", 26},
        {"<p>", 20},
        {"<!-- note -->", 5},
        {"<br>", 4},
        {"<BASEFONT size=3>", 8},
        {"", 26},
        {"<b><img src=a.gif>", 26},  // cut after the first ">"
    };
    for (const Case& c : cases) EXPECT_EQ(TagKindOf(q(c.tag)), c.kind) << c.tag;
}

TEST_F(Html, FileKinds) {
    // The extension counts in any case. Files with an unknown extension or none get 5, and the dot
    // in /dir.d/readme belongs to the folder, so that file has none.
    struct Case {
        const char* name;
        int kind;
    } cases[] = {{"style.css", 1},        {"a.JPEG", 2},       {"readme", 5}, {"x.url", 6},
                 {"/site/index.Html", 0}, {"a.mid", 3},        {"b.mov", 4},  {"page.shtml", 0},
                 {"archive.tar", 5},      {"/dir.d/readme", 5}};
    for (const Case& c : cases) EXPECT_EQ(FileKindOf(q(c.name)), c.kind) << c.name;
    EXPECT_TRUE(IsHTMLExtension(q("/a/B.HtM")));
    EXPECT_FALSE(IsHTMLExtension(q("/a.htm/readme")));
}

TEST_F(Html, ExtensionsStoredAndLoaded) {
    // The separator follows each entry, the last one too, and the extensions appear in capitals
    // behind "*.".
    EXPECT_EQ(HTMLExtensionMask(q(";")),
              q("*.HTML;*.HTM;*.SHTM;*.SHTML;*.CSS;*.ASP;*.ASA;*.TSM;*.JAVA;*.JS;"));
    QStringList many;
    // One more than a load accepts: all 41 are saved, as the value Extension41 shows, but only 40
    // come back.
    for (int i = 1; i <= 41; ++i) many << QStringLiteral("E%1").arg(i);
    SetHTMLExtensionList(many);
    ASSERT_TRUE(SaveHTMLExtensions(kRootKey));
    EXPECT_EQ(RegGetString(kRootKey + q("\\HTMLExtensions"), q("Extension41"), q("")), q("E41"));
    // The list in memory is emptied so that what is counted next can only come from the registry.
    SetHTMLExtensionList({});
    LoadHTMLExtensions(kRootKey);
    EXPECT_EQ(HTMLExtensionList().size(), 40);
    // A shorter list leaves no old values behind.
    SetHTMLExtensionList({q("htm")});
    // Saving must also delete the values of the longer list. If Extension2 and those after it
    // stayed, the next load would bring them back beside the single "htm".
    ASSERT_TRUE(SaveHTMLExtensions(kRootKey));
    SetHTMLExtensionList({});
    LoadHTMLExtensions(kRootKey);
    EXPECT_EQ(HTMLExtensionList(), QStringList({q("htm")}));
    SetHTMLExtensionList({});
    // An empty list gives an empty mask, without a lone separator.
    EXPECT_EQ(HTMLExtensionMask(q(";")), q(""));
}

TEST_F(Html, GetTagAttribute) {
    // The name is passed with its "=", and blanks around the sign in the tag do not matter. An
    // absent attribute, an empty value and a lone LOOP all give empty text, so the result does not
    // tell them apart. In the last case the quote and the second "=" before the value are passed
    // over, which leaves 1.
    struct Case {
        const char* tag;
        const char* name;
        const char* want;
    } cases[] = {
        {"<IMG SRC = \"my pic.gif\" WIDTH=10 ALT=\"\">", "SRC=", "my pic.gif"},
        {"<IMG SRC = \"my pic.gif\" WIDTH=10 ALT=\"\">", "WIDTH=", "10"},
        {"<IMG SRC = \"my pic.gif\" WIDTH=10 ALT=\"\">", "HEIGHT=", ""},
        {"<IMG SRC = \"my pic.gif\" WIDTH=10 ALT=\"\">", "ALT=", ""},
        {"<img\r\nsrc=a.gif\tborder=0>", "BORDER=", "0"},
        {"<a href=x.htm>", "href=", "x.htm"},
        {"<BGSOUND SRC=a.wav LOOP>", "LOOP", ""},  // nothing follows a lone attribute
        // A name inside a quoted value is no attribute.
        {"<a title=\"x HREF=y\" href=z>", "HREF=", "z"},
        {"<META HTTP-EQUIV=\"Refresh\" CONTENT=\"5; URL=next.htm\">", "URL=", ""},
        {"<META CONTENT=\"5; URL=next.htm\" URL=\"b.htm\">", "URL=", "b.htm"},
        {"<A HREF=", "HREF=", ""},
        // A quote and then another sign to pass over once hung the search.
        {"<FONT SIZE=\"=1\" FACE=x>", "SIZE=", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetTagAttribute(q(c.tag), q(c.name)), q(c.want)) << c.tag << " " << c.name;
}

TEST_F(Html, SetTagAttribute) {
    // The value is written as it is given, so the caller supplies the quotes: 7 goes in bare.
    // Empty text or a bare pair of quotes removes the attribute together with the blank before it.
    // A new attribute goes before the ">", or at the end of a tag that has none. An attribute
    // already there keeps its place and spelling, as WIDTH does when width= is asked for.
    struct Case {
        const char* tag;
        const char* name;
        const char* value;
        const char* want;
    } cases[] = {
        {"<IMG SRC=\"a.gif\">", "WIDTH=", "\"10\"", "<IMG SRC=\"a.gif\" WIDTH=\"10\">"},
        {"<IMG SRC=\"a.gif\">", "SRC=", "\"b c.gif\"", "<IMG SRC=\"b c.gif\">"},
        {"<IMG SRC=\"a.gif\">", "SRC=", "", "<IMG>"},
        {"<A HREF=\"a\" NAME=\"b\" TARGET=\"c\">", "NAME=", "\"\"", "<A HREF=\"a\" TARGET=\"c\">"},
        {"<IMG SRC=a.gif WIDTH=5 border=0>", "width=", "7", "<IMG SRC=a.gif WIDTH=7 border=0>"},
        {"<IMG SRC=\"\" ALT=x>", "SRC=", "\"b.gif\"", "<IMG SRC=\"b.gif\" ALT=x>"},
        {"<IMG SRC=\" a.gif\">", "SRC=", "\"b.gif\"", "<IMG SRC=\"b.gif\">"},
        {"<IMG  SRC=a>", "ALT=", "", "<IMG  SRC=a>"},  // absent and empty: unchanged, blanks too
        {"<IMG", "ALT=", "\"x\"", "<IMG ALT=\"x\">"},
        {"<TD\r\nALIGN=left>", "VALIGN=", "top", "<TD ALIGN=left VALIGN=top>"},
        {"<META CONTENT=\"5; URL=a.htm\">", "URL=", "\"b.htm\"",
         "<META CONTENT=\"5; URL=a.htm\" URL=\"b.htm\">"},
        {"<META CONTENT=\"5; URL=a.htm\">", "URL=", "", "<META CONTENT=\"5; URL=a.htm\">"},
    };
    for (const Case& c : cases) {
        // The function changes its argument in place, so every case works on a fresh copy.
        QString tag = q(c.tag);
        SetTagAttribute(tag, q(c.name), q(c.value));
        EXPECT_EQ(tag, q(c.want)) << c.tag << " " << c.name << " " << c.value;
    }
}

TEST_F(Html, RelativePaths) {
    // The result is the way to the target's folder, without the file name. From /site/sub/ to
    // /other/a.gif it goes up twice and down once: ../../other/. With an empty folder the target's
    // full folder is returned, and a bare file name gives the base folder itself.
    struct Case {
        const char* folder;
        const char* target;
        // When set, case is ignored in the comparison and the result is in small letters: /Site/
        // and /site/IMG/ give img/.
        bool lower;
        const char* want;
    } cases[] = {
        {"/site/", "/site/img/a.gif", false, "img/"}, {"/site/sub/", "/site/img/a.gif", false, "../img/"},
        {"/site/sub", "/site/sub/a.gif", false, ""},  {"/site/sub/", "/other/a.gif", false, "../../other/"},
        {"/x/a/", "/a/b/c.gif", false, "../../a/b/"}, {"/Site/", "/site/IMG/a.gif", true, "img/"},
        {"", "/site/img/a.gif", false, "/site/img/"}, {"/site/", "a.gif", false, "/site/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RelativePathTo(q(c.folder), q(c.target), c.lower), q(c.want))
            << c.folder << " " << c.target;
}

TEST_F(Html, ResolveLinks) {
    // What follows the last slash of the base is dropped, so page.htm does not count as a level.
    // Steps up beyond the root stop there: four from /site/sub/ still give /a.gif. A link with a
    // scheme or a leading slash is returned as it is, and a bare anchor is added to the folder.
    struct Case {
        const char* base;
        const char* link;
        const char* want;
    } cases[] = {
        {"/site/sub/", "../img/a.gif", "/site/img/a.gif"},
        {"/site/sub/page.htm", "../img/a.gif", "/site/img/a.gif"},
        {"/site/sub/", "ftp://x/y", "ftp://x/y"},
        {"/site/sub/", "/img/a.gif", "/img/a.gif"},
        {"/site/sub/", "../../../../a.gif", "/a.gif"},
        {"/site/sub/", "a/../b.htm", "/site/sub/b.htm"},
        {"/site/sub/", "img/a.gif", "/site/sub/img/a.gif"},
        {"/site/sub/", "#top", "/site/sub/#top"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveLinkPath(q(c.base), q(c.link)), q(c.want)) << c.base << " " << c.link;
}

TEST_F(Html, DocumentTitles) {
    // Line breaks and tabs inside the title become single blanks and the ends are trimmed. The
    // closing tag may differ in case from the opening one.
    EXPECT_EQ(DocumentTitleOf(box.write(q("a.htm"), "<html><title>\r\n Two\r\nlines\t</TITLE>")),
              q("Two lines"));
    EXPECT_EQ(DocumentTitleOf(box.file(q("missing.htm"))), q("File not found"));
    // The extension decides here: the content does hold a title, but it is not used.
    EXPECT_EQ(DocumentTitleOf(box.write(q("x.ZIP"), "<title>t</title>")), q("Binary file"));
    // Only the head of a file is searched. After 1020 blanks the opening tag ends at byte 1027,
    // too late to be found.
    EXPECT_EQ(DocumentTitleOf(box.write(q("late.htm"), QByteArray(1020, ' ') + "<title>t</title>")),
              q("[Untitled]"));
    EXPECT_EQ(DocumentTitleOf(box.write(q("none.htm"), "</title><title>")), q("[Untitled]"));

    Report report;
    const QString page = box.write(q("p.htm"), "<HTML><HEAD></HEAD></HTML>");
    // Without a title in the page, a new one goes on a line of its own just before </HEAD>.
    ASSERT_TRUE(SetDocumentTitle(page, q("New"), report));
    EXPECT_EQ(pennwick_test::ReadAll(page),
              QByteArray("<HTML><HEAD>\r\n<TITLE>New</TITLE>\r\n</HEAD></HTML>"));
    SetLowerCaseTags(true);
    ASSERT_TRUE(SetDocumentTitle(page, q("Again"), report));
    // Had the second call added another title before </HEAD>, the older "New" would still be read
    // first. So the existing one is replaced, although its tags are in capitals and small letters
    // are now set.
    EXPECT_EQ(DocumentTitleOf(page), q("Again"));
    // With neither a title nor a head there is no place to put the text, so the call returns false
    // and the reason goes into the report.
    EXPECT_FALSE(SetDocumentTitle(box.write(q("bare.htm"), "text"), q("t"), report));
    EXPECT_EQ(report.kind, Report::warning);
    EXPECT_EQ(report.text,
              q("This document is missing the <TITLE> and <HEAD> tags.  The title could not be set."));
}

TEST_F(Html, QuotedValues) {
    Report report;
    const QString page = box.write(q("i.htm"),
                                   "<body background=\"bg.gif\"><img src=\"b.gif\"><IMG SRC=\"a.gif\">"
                                   "<img src=\"b.gif\"><img src=\"open");
    auto images = ImageSourcesOf(page, report);
    ASSERT_TRUE(images);
    // Both src and background count as images. The list is sorted and names b.gif once although
    // the page uses it twice; the last value has no closing quote and is left out.
    EXPECT_EQ(*images, QStringList({q("a.gif"), q("b.gif"), q("bg.gif")}));
    // The search text takes in the opening quote and is matched in any case. Here b.gif is listed
    // for both of its uses, and bg.gif is missing because it follows another attribute.
    auto all = CollectQuotedValues(q("src=\""), QString(), page, false, report);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, QStringList({q("a.gif"), q("b.gif"), q("b.gif")}));
    // A file that cannot be opened gives no value, unlike a page without images, and the report
    // names it.
    EXPECT_FALSE(ImageSourcesOf(box.file(q("gone.htm")), report));
    EXPECT_EQ(report.text, q("Unable to open file ") + box.file(q("gone.htm")) + q("."));
}

TEST_F(Html, SmallConversions) {
    const QString url = box.write(q("a.url"), "[InternetShortcut]\r\nURL=http://example.com/a?b=1\r\n");
    // The value runs to the end of the line, with the second "=" kept in it. A URL line under
    // another section, as in b.url, does not count.
    EXPECT_EQ(ShortcutURLOf(url), q("http://example.com/a?b=1"));
    EXPECT_EQ(ShortcutURLOf(box.write(q("b.url"), "[Other]\r\nURL=x\r\n")), q(""));
    // The number is padded to six digits, so the leading zero of 0A stays.
    EXPECT_EQ(HTMLColorText(0x0A80FF), q("#0A80FF"));
    EXPECT_TRUE(IsTempDocumentName(q("/tmp/~PWab.htm")));
    // The mark must begin the file's own name; a folder that carries it does not make the files
    // inside temporary.
    EXPECT_FALSE(IsTempDocumentName(q("/tmp/~pw/a.htm")));
    // Capitals are the default that SetUp restores; the switch below turns the same call round.
    EXPECT_EQ(ApplyTagCase(q("<b>")), q("<B>"));
    SetLowerCaseTags(true);
    EXPECT_EQ(ApplyTagCase(q("<B>")), q("<b>"));
}

}  // namespace
