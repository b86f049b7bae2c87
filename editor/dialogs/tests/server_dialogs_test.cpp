// The server-markup tag dialogs through pennwick-tag, and the variables file.
#include "editor/dialogs/core/server_dialogs.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/tests/tag_run.h"

#include <gtest/gtest.h>

using namespace pennwick;
using pennwick_test::Tag;
using pennwick_test::TagRun;

namespace {

using pennwick_test::q;

// Compares the server tags that the dialogs build, and the reading of the variables file. Tag runs
// a dialog by name: name=value arguments set its fields, -t loads an existing tag first, -p picks
// the part to print and -l asks for lower case. The variables half writes a data file into a
// Sandbox, loads it with LoadSiteVariables and checks each entry, then wraps a name with
// EchoInclude.
TEST(ServerDialogs, TextsBuilt) {
    pennwick_test::Sandbox box;
    struct Case {
        // Loading a tag and then changing one field keeps the rest: an empty cboName removes NAME
        // while the unknown X=1 stays. FILE disappears from the loaded Copy tag, although no field
        // was changed, because that action does not write it.
        QStringList args;
        // A tag built from nothing ends in a line break, but one loaded with -t does not. An
        // untouched TfTSOutput writes STARTROW=0, and TfTSFile falls back to the Upload action.
        const char* out;
    } cases[] = {
        {{q("TfTSQuery"), q("cboDataSource=d"), q("cboName=q")}, "<TSQUERY DATASOURCE=\"d\" NAME=\"q\">\r\n"},
        {{q("TfTSQuery"), q("-p"), q("end")}, "\r\n\r\n\r\n</TSQUERY>"},
        {{q("TfTSQuery"), q("-t"), q("<TSQUERY DATASOURCE=\"d\" NAME=\"q\" X=1>"), q("cboName="), q("-p"),
          q("result")},
         "<TSQUERY DATASOURCE=\"d\" X=1>"},
        {{q("TfTSFile"), q("-t"), q("<TSFILE ACTION=\"Copy\" SOURCE=\"a\" DESTINATION=\"b\" FILE=\"c\">")},
         "<TSFILE ACTION=\"Copy\" SOURCE=\"a\" DESTINATION=\"b\">"},
        {{q("TfTSFile"), q("-l"), q("cboAction=Read"), q("txtFile=f.txt"), q("cboVariable=v"),
          q("txtSource=s")},
         "<tsfile action=\"Read\" file=\"f.txt\" variable=\"v\">\r\n"},
        {{q("TfTSFile"), q("cboNameConflict=Skip")}, "<TSFILE ACTION=\"Upload\" NAMECONFLICT=\"Skip\">\r\n"},
        {{q("TfTSTable"), q("-t"), q("<TSTABLE QUERY=\"q\" COLHEADERS HTMLTABLE>"), q("chkColHeaders=0")},
         "<TSTABLE QUERY=\"q\" HTMLTABLE>"},
        {{q("TfTSTable"), q("cboQuery=q"), q("txtMaxRows=5"), q("chkColHeaders=1"), q("-p"), q("result")},
         "<TSTABLE QUERY=\"q\" MAXROWS=5 COLHEADERS>\r\n\r\n</TSTABLE>"},
        {{q("TfTSOutput"), q("-p"), q("result")}, "<TSOUTPUT STARTROW=0>\r\n\r\n\r\n\r\n</TSOUTPUT>"},
        {{q("TfTSMail"), q("cboTo=a@b.example"), q("txtSubject=Hi"), q("-p"), q("result")},
         "<TSMAIL TO=\"a@b.example\" SUBJECT=\"Hi\">\r\n\r\n</TSMAIL>"},
        // The server reads its own values: only the quote becomes an entity.
        {{q("TfTSCol"), q("txtText=<b>\"x\"</b>"), q("txtWidth=9")},
         "<TSCOL TEXT=\"<b>&quot;x&quot;</b>\" WIDTH=9>\r\n"},
    };
    for (const Case& c : cases) {
        const TagRun r = Tag(c.args);
        EXPECT_EQ(r.code, 0) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.out)) << c.args.join(' ').toStdString();
    }
    // A loaded value keeps its angle brackets and gets its quote back.
    const TagRun loaded =
        Tag({q("TfTSCol"), q("-t"), q("<TSCOL TEXT=\"a&quot;<b>\">"), q("-p"), q("fields")});
    // The newline straight after the value shows that nothing follows it, so the whole value is
    // checked and not just its start.
    EXPECT_TRUE(loaded.out.contains("txtText=a\"<b>\n"));
}

TEST(ServerDialogs, SiteVariablesRead) {
    pennwick_test::Sandbox box;
    const QString file = box.write(
        q("sitedir.dat"), "doc : x : the x\r\n\r\n  toc:y:\n nfo : only\nquery:q:a: b\nplain\nzzz:w:o\n");
    QList<SiteVariable> v;
    ASSERT_TRUE(LoadSiteVariables(file, v));
    // Seven lines give six entries: the blank one is skipped, while "plain", which has no colon,
    // still yields an entry with empty texts. The assertion also guards the indexing below.
    ASSERT_EQ(v.size(), 6);
    struct {
        // The type is trimmed and put in upper case, so "  toc" becomes TOC.
        const char* type;
        // A name counts only when a second colon ends it, so " nfo : only" has an empty name.
        const char* name;
        // Just the first two colons split a line, which is how query:q:a: b keeps "a: b" as its
        // description.
        const char* description;
        // DOC, TOC, NFO and QUERY have picture numbers of their own. An unknown type such as ZZZ,
        // or an empty one, gets 1.
        int picture;
    } want[] = {{"DOC", "x", "the x", 3},  {"TOC", "y", "", 4}, {"NFO", "", "", 0},
                {"QUERY", "q", "a: b", 2}, {"", "", "", 1},     {"ZZZ", "w", "o", 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].type, q(want[i].type)) << i;
        EXPECT_EQ(v[i].name, q(want[i].name)) << i;
        EXPECT_EQ(v[i].description, q(want[i].description)) << i;
        EXPECT_EQ(v[i].picture, want[i].picture) << i;
    }
    // The name is trimmed before it is wrapped, which matters because the variables window shows
    // names with spaces after them.
    EXPECT_EQ(EchoInclude(q(" x  ")), q("<!--#echo var=\"x\"-->"));
    EXPECT_FALSE(LoadSiteVariables(box.file(q("missing.dat")), v));
}

}  // namespace
