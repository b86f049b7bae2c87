/*
 * Checks the dialogs' code that needs no window: socket error numbers and texts, link resolving,
 * the stored link roots and timeout, and the table models behind the wizards. Fixed inputs sit in
 * case tables run by one loop, while the stateful parts go through a sequence of calls in which a
 * later check depends on the earlier ones. The link root test makes its sandbox before its first
 * store call, so it starts from empty settings.
 */
#include "editor/dialogs/core/net_errors.h"
#include "editor/dialogs/core/text_rows_model.h"
#include "editor/dialogs/core/wizard_models.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include <QPersistentModelIndex>

using namespace pennwick;

// Lookup failures (EAI_...) and errno values are separate sets of numbers that can overlap, so the
// lookup flag picks the converter. ECONNREFUSED, for instance, goes through SocketErrorFromErrno
// to 10061, and the text carries that number in brackets.
TEST(SocketErrors, SystemErrorsMapToTheirNumbersAndTexts) {
    const struct {
        int error;
        bool lookup;
        const char* text;
    } cases[] = {
        {ECONNREFUSED, false, "[10061] Connection refused"},
        {ETIMEDOUT, false, "[10060] Connection timed out"},
        {ECONNRESET, false, "[10054] Connection reset by peer"},
        {ENETUNREACH, false, "[10051] Network is unreachable"},
        {EHOSTUNREACH, false, "[10065] No Route to Host"},
        {EAI_NONAME, true, "[11001] Host not found"},
        {EAI_AGAIN, true, "[11002] Non-Authoritative Host not found"},
        {EAI_FAIL, true, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
        {EAI_NODATA, true, "[11004] Valid name, no data record of requested type"},
    };
    for (const auto& c : cases) {
        const int code = c.lookup ? SocketErrorFromLookup(c.error) : SocketErrorFromErrno(c.error);
        EXPECT_EQ(SocketErrorText(code), c.text) << c.error;
    }
    EXPECT_EQ(SocketErrorText(57007), "Invalid URL");
    EXPECT_EQ(SocketErrorText(57013), "Reply too large");
    // A number without a text of its own still gives a message that shows the number.
    EXPECT_EQ(SocketErrorText(12345), "Error #12345");
}

#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/core/link_verify.h"

TEST(LinkResolve, RelativeTargetsAgainstUrlAndFolderRoots) {
    const struct {
        const char *target, *root, *want;
    } cases[] = {
        {"/x.htm", "http://h:8/dir", "http://h:8/x.htm"},
        {"../y.htm", "http://h:8/dir", "http://h:8/y.htm"},
        {"z.htm", "http://h:8/dir", "http://h:8/dir/z.htm"},
        {"../../y.htm", "http://h/a/b", "http://h/y.htm"},
        // Going up stops at the host instead of turning the page into one.
        {"../y.htm", "http://h", "http://h/y.htm"},
        {"#top", "http://h/dir", "http://h/dir/page.htm#top"},
        {"http://o/p", "http://h/dir", "http://o/p"},
        {"news:x", "http://h/dir", "news:x"},
        {"img/a.gif", "/site", "/site/img/a.gif"},
        {"../b.htm", "/site/sub", "/site/b.htm"},
        {"news:x", "/site", "news:x"},
        {"http://o/p", "/site", "http://o/p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLink(c.target, c.root, "/docs/page.htm").toStdString(), c.want)
            << c.target << " " << c.root;
}

TEST(LinkRoots, HistoryKeepsTenAndTheDefaultFollowsTheBox) {
    pennwick_test::Sandbox box;
    for (int n = 1; n <= 11; ++n) StoreChosenRoot(QStringLiteral("http://h/%1").arg(n), n == 11);
    QStringList roots = LoadRootHistory();
    ASSERT_EQ(roots.size(), 10);
    EXPECT_EQ(roots.front(), "http://h/11");
    EXPECT_EQ(roots.back(), "http://h/2");
    EXPECT_EQ(DefaultLinkRoot(), "http://h/11");
    StoreChosenRoot("http://h/5", false);
    roots = LoadRootHistory();
    EXPECT_EQ(roots.size(), 10);
    EXPECT_EQ(roots.front(), "http://h/5");
    EXPECT_EQ(roots.count("http://h/5"), 1);
    EXPECT_EQ(DefaultLinkRoot(), "");

    // A scheme in either case needs a host after it, and a folder must start with a slash.
    const struct {
        const char* text;
        bool ok;
    } typed[] = {{"http://", false},    {"HTTP://", false}, {"https://", false}, {"http://h", true},
                 {"https://h/x", true}, {"/site", true},    {"site", false},     {"", false}};
    for (const auto& t : typed) EXPECT_EQ(IsAcceptableRoot(t.text), t.ok) << t.text;
    EXPECT_EQ(TrimmedRoot("http://h/dir/"), "http://h/dir");
    // The lone slash is the root folder itself; trimming it would leave an empty root.
    EXPECT_EQ(TrimmedRoot("/"), "/");

    // 30 is the value when nothing is stored. A stored 0 must come back as 0 and not be taken for
    // a missing setting.
    EXPECT_EQ(LoadLinkTimeout(), 30);
    StoreLinkTimeout(0);
    EXPECT_EQ(LoadLinkTimeout(), 0);
}

// Rows start as b/1, B/2, b/3 and a. By code point B (66) comes before a (97) and b (98), and the
// two b rows keep their order 1, 3. Three values are given for four rows, so the last row has an
// invalid one.
TEST(TextRowsModel, SortIsStableByCodePointsAndHeldRowsFollow) {
    TextRowsModel m({QStringLiteral("Name"), QStringLiteral("URL")});
    m.SetRows({{QStringLiteral("b"), QStringLiteral("1")},
               {QStringLiteral("B"), QStringLiteral("2")},
               {QStringLiteral("b"), QStringLiteral("3")},
               {QStringLiteral("a")}},
              {10, 20, 30});
    ASSERT_EQ(m.rowCount(), 4);
    ASSERT_EQ(m.columnCount(), 2);
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("URL"));
    EXPECT_EQ(m.Text(3, 1), QString());  // a short row is padded
    EXPECT_FALSE(m.Value(3).isValid());
    // A persistent index is held across the sort to prove that the model updates such indexes: the
    // cell with 3 moves from row 2 to row 3.
    const QPersistentModelIndex held = m.index(2, 1);
    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, c).data().toString();
        return out;
    };
    m.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(column(0), QStringList({"B", "a", "b", "b"}));
    EXPECT_EQ(column(1), QStringList({"2", "", "1", "3"}));
    EXPECT_EQ(held.row(), 3);
    EXPECT_EQ(held.data().toString(), QStringLiteral("3"));
    m.sort(0, Qt::DescendingOrder);
    // Descending is not the ascending list turned round: equal keys still keep their order, so 1
    // stays ahead of 3.
    EXPECT_EQ(column(1), QStringList({"1", "3", "", "2"}));
    // The value 10 was given to the first b row and has travelled with it.
    EXPECT_EQ(m.index(0, 0).data(Qt::UserRole).toInt(), 10);
    m.sort(5);  // no such column: nothing moves
    EXPECT_EQ(column(1), QStringList({"1", "3", "", "2"}));
    m.RemoveRow(0);
    // A row outside the model is ignored, so three rows remain and the append returns index 3.
    m.RemoveRow(9);
    EXPECT_EQ(m.AppendRow({QStringLiteral("c"), QStringLiteral("4"), QStringLiteral("extra")}), 3);
    EXPECT_EQ(column(1), QStringList({"3", "", "2", "4"}));
}

// Column 0 of the divide model is a fixed label and column 1 an editable count. Filling again
// replaces labels and counts together, so the typed 10 is back to 1.
TEST(WizardModels, OnlyCountsAndCellsTakeEditsAndResizesKeepTheRest) {
    FrameDivideModel divide;
    divide.Fill(true, 3);
    ASSERT_EQ(divide.rowCount(), 3);
    EXPECT_EQ(divide.Text(2, 0), QStringLiteral("column 3"));
    EXPECT_EQ(divide.Text(2, 1), QStringLiteral("1"));
    EXPECT_FALSE(divide.flags(divide.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(divide.setData(divide.index(0, 0), QStringLiteral("x")));
    EXPECT_TRUE(divide.flags(divide.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(divide.setData(divide.index(0, 1), QStringLiteral("10")));  // checked when the page is left
    EXPECT_EQ(divide.Text(0, 1), QStringLiteral("10"));
    divide.Fill(false, 2);
    EXPECT_EQ(divide.Text(1, 0), QStringLiteral("row 2"));
    EXPECT_EQ(divide.Text(0, 1), QStringLiteral("1"));

    TableWizard table;
    TableGridModel cells(table);
    cells.SetSize(3, 2);
    ASSERT_EQ(cells.rowCount(), 3);
    ASSERT_EQ(cells.columnCount(), 2);
    EXPECT_TRUE(cells.flags(cells.index(2, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(cells.setData(cells.index(0, 1), QStringLiteral("a")));
    EXPECT_TRUE(cells.setData(cells.index(2, 0), QStringLiteral("b")));
    // An edit in the grid goes straight into the wizard's table, which counts from 1: index (0, 1)
    // is At(1, 2).
    EXPECT_EQ(table.At(1, 2).text, QStringLiteral("a"));
    cells.SetSize(2, 200);  // the wizard's limit holds
    EXPECT_EQ(cells.columnCount(), 99);
    EXPECT_EQ(cells.index(0, 1).data().toString(), QStringLiteral("a"));
    cells.SetSize(3, 2);
    EXPECT_EQ(cells.index(2, 0).data().toString(), QString());  // a row that left comes back blank
    cells.Clear();
    // Clearing leaves one blank cell, not an empty grid.
    EXPECT_EQ(cells.rowCount(), 1);
    EXPECT_EQ(cells.columnCount(), 1);
    EXPECT_EQ(cells.index(0, 0).data().toString(), QString());
}
