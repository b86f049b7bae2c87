// The editor's shared controls under Qt's offscreen platform.
#include "editor/core/controls/color_controls.h"
#include "editor/core/controls/folders.h"
#include "editor/core/controls/modal.h"
#include "editor/core/controls/rulers.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

}  // namespace

// GoogleTest finds PrintTo through the namespace of its argument, so it must stand in QString's
// own. These macros open that namespace when Qt was built inside one. A failed comparison then
// shows the text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Dark pixels of column X, counted up from the bottom row.
int TickLength(const QImage& image, int x) {
    // Counting stops at the first light pixel, so a tick that hangs from the top edge counts as 0.
    // The bound on y is tested before the pixel is read.
    int n = 0;
    for (int y = image.height() - 1; y >= 0 && qGray(image.pixel(x, y)) < 128; --y) ++n;
    return n;
}

// Builds expected label lists from plain literals, in the form that the rulers' Labels returns:
// position, then text.
QList<QPair<int, QString>> Labels(std::initializer_list<std::pair<int, const char*>> list) {
    QList<QPair<int, QString>> out;
    for (auto& [at, text] : list) out.push_back({at, q(text)});
    return out;
}

TEST(Rulers, PixelScale) {
    THRuler r;
    r.resize(120, 20);
    r.SetUnits(ruPixels);
    const QImage image = r.Render();
    // A label stands 4 pixels right of its mark's value, so 50 is at 54. The list runs one label
    // past the 120 pixel width, to 154. The rulers here are rendered before Labels is asked, and
    // that order should be kept.
    EXPECT_EQ(r.Labels(), Labels({{4, "0"}, {54, "50"}, {104, "100"}, {154, "150"}}));
    // Ticks every 5 pixels; the long one at each mark, the middle one h/4.
    for (int x = 4; x < 120; x += 5) EXPECT_GT(TickLength(image, x), 0) << x;
    // Columns between ticks must stay blank from the bottom row up.
    for (int x : {5, 6, 7, 8, 51}) EXPECT_EQ(TickLength(image, x), 0) << x;
    // The tick for value v is in column v - 1. In a ruler 20 high, the one for 50 is 10 long, the
    // one for 25 is 5, and the one for 30 is 2.
    EXPECT_EQ(TickLength(image, 49), 10);
    EXPECT_EQ(TickLength(image, 24), 5);
    EXPECT_EQ(TickLength(image, 29), 2);
}

TEST(Rulers, InchScale) {
    THRuler r;
    r.resize(300, 20);
    ASSERT_EQ(r.Units(), ruInches);
    // The positions below hold only at 96 dots an inch, so the test stops here if the ruler has
    // another resolution.
    ASSERT_EQ(r.Dpi(), 96);
    const QImage image = r.Render();
    // An inch is 96 pixels and the offset is 4, which puts the labels at 4, 100, 196 and so on.
    // The last one, 388, already lies outside the 300 pixels.
    EXPECT_EQ(r.Labels(), Labels({{4, "0"}, {100, "1"}, {196, "2"}, {292, "3"}, {388, "4"}}));
    // Sixteen ticks an inch, the half inch longer than the quarters.
    struct {
        // A sixteenth is 6 pixels and the tick stands one column before it: the first at 5, the
        // quarter at 23, the half at 47, the full inch at 95. At 101 the next inch begins again
        // with a short one.
        int x, length;
    } ticks[] = {{5, 2}, {23, 5}, {47, 7}, {71, 5}, {95, 10}, {101, 2}};
    for (auto t : ticks) EXPECT_EQ(TickLength(image, t.x), t.length) << t.x;
    EXPECT_EQ(TickLength(image, 6), 0);
}

TEST(Rulers, StartShiftsTheScale) {
    THRuler r;
    r.resize(120, 20);
    r.SetUnits(ruPixels);
    r.SetStart(150);
    r.Render();
    // Value 150 now takes the place that 0 had, at 4. The label 100 is kept at -46, left of the
    // edge, so that a part reaching into view would still be drawn.
    EXPECT_EQ(r.Labels(), Labels({{-46, "100"}, {4, "150"}, {54, "200"}, {104, "250"}, {154, "300"}}));
    // Scrolled far, the first label shown is still the one just before the edge.
    r.SetStart(2'000'000'000 - 50);
    // The start is 1999999950, so the mark before it is 1999999900 and its label stands at 4 - 50
    // = -46. These values are close to the limit of a 32-bit int.
    r.Render();
    ASSERT_FALSE(r.Labels().isEmpty());
    EXPECT_EQ(r.Labels().first(), (QPair<int, QString>(-46, q("1999999900"))));
}

TEST(Rulers, MarkerInvertsWithoutRedrawingTheScale) {
    THRuler r;
    r.resize(120, 20);
    const QImage plain = r.Render();
    // Counted after the first drawing. The same count at the end proves that moving the marker
    // reuses the drawn scale.
    const int draws = r.ScaleDraws();
    r.SetMarca(50);
    const QImage once = r.Render();
    // The marker is two pixels wide: 50 and 51 change and 52 does not.
    EXPECT_NE(once.pixel(50, 5), plain.pixel(50, 5));
    EXPECT_NE(once.pixel(51, 5), plain.pixel(51, 5));
    EXPECT_EQ(once.pixel(52, 5), plain.pixel(52, 5));
    // Setting the same place again must not invert the pixels a second time, which would wipe the
    // marker out. Place 0 takes it away and gives back the plain picture.
    r.SetMarca(50);
    EXPECT_EQ(r.Render(), once);
    r.SetMarca(0);
    EXPECT_EQ(r.Render(), plain);
    EXPECT_EQ(r.ScaleDraws(), draws);
    // Scrolled past, the marker is gone.
    r.SetMarca(100);
    // Start, units and marker are all brought back to their first values, so a trace left behind
    // by the scrolling would differ from the plain picture.
    r.SetStart(100);
    r.SetUnits(ruInches);
    r.SetStart(0);
    r.SetMarca(0);
    EXPECT_EQ(r.Render(), plain);
}

TEST(Rulers, VerticalScreenMarks) {
    TVRuler r;
    // These are the size and the tick direction of a new vertical ruler, before the test changes
    // either.
    EXPECT_EQ(r.size(), QSize(20, 100));
    EXPECT_EQ(r.Toward(), rpRight);
    // Tall enough for the lowest mark, at row 767.
    r.resize(20, 800);
    r.SetShowScreenRes(true);
    const QImage image = r.Render();
    // The marks are red lines one row deep, found in column 15 and not in column 5, so they do not
    // cross the whole width.
    for (int y : {439, 599, 767}) {
        EXPECT_EQ(image.pixel(15, y), qRgb(255, 0, 0)) << y;
        EXPECT_NE(image.pixel(5, y), qRgb(255, 0, 0)) << y;
    }
    EXPECT_NE(image.pixel(15, 440), qRgb(255, 0, 0));
    // Labels stand two pixels below each inch.
    EXPECT_EQ(r.Labels().mid(0, 3), Labels({{2, "0"}, {98, "1"}, {194, "2"}}));
}

TEST(Rulers, TicksGrowFromTheChosenEdge) {
    THRuler r;
    r.resize(120, 20);
    r.SetToward(rpUp);
    const QImage image = r.Render();
    // The tick at the half inch hangs from the top row.
    EXPECT_LT(qGray(image.pixel(47, 0)), 128);
    // The half inch tick is 7 long, so rows 0 to 6 are dark and row 7 is light. Counted from the
    // bottom, the same column gives 0.
    EXPECT_LT(qGray(image.pixel(47, 6)), 128);
    EXPECT_GE(qGray(image.pixel(47, 7)), 128);
    EXPECT_EQ(TickLength(image, 47), 0);
}

TEST(Drives, DriveOfPath) {
    const QStringList drives = {q("/"), q("/a"), q("/a/b"), q("/media/c")};
    // The deepest drive that holds the path wins, matched by whole names: "/a/b/c" belongs to
    // "/a/b", while "/ab" is not under "/a" and falls to the root. Dots are resolved first, so
    // "/media/c/../d" is "/media/d". A relative path has no drive.
    struct {
        const char* path;
        const char* drive;
    } cases[] = {{"/a", "/a"},           {"/a/x", "/a"}, {"/a/b/c", "/a/b"}, {"/ab", "/"},
                 {"/media/c/../d", "/"}, {"/", "/"},     {"rel", ""}};
    for (auto c : cases) EXPECT_EQ(DriveOfPath(drives, q(c.path)), q(c.drive)) << c.path;
    // This asks the running system, so only what holds on it in general is checked: the root comes
    // first and nothing under /proc is listed.
    const QStringList mounted = MountedDrives();
    ASSERT_FALSE(mounted.isEmpty());
    EXPECT_EQ(mounted.first(), q("/"));
    for (const QString& d : mounted) EXPECT_FALSE(d.startsWith(q("/proc"))) << d.toStdString();
}

TEST(Drives, RefreshKeepsTheDriveOrFallsBackToTheSecond) {
    QStringList drives = {q("/"), q("/a"), q("/b")};
    TqvDriveCombo box;
    // The lister holds the local list by reference, so assigning to it below changes what the next
    // refresh finds.
    box.SetDriveLister([&] { return drives; });
    QSignalSpy changed(&box, &TqvDriveCombo::DriveChanged);
    // SetDrive takes a path and picks the drive that holds it, "/b" here. A path without a drive
    // returns false and leaves the choice alone.
    ASSERT_TRUE(box.SetDrive(q("/b/x/y")));
    EXPECT_EQ(box.Drive(), q("/b"));
    EXPECT_FALSE(box.SetDrive(q("relative")));
    EXPECT_EQ(box.Drive(), q("/b"));
    drives = {q("/"), q("/a"), q("/b"), q("/c")};
    box.RefreshDrives();
    EXPECT_EQ(box.Drive(), q("/b"));
    EXPECT_EQ(box.count(), 4);
    drives = {q("/"), q("/c")};
    box.RefreshDrives();
    // "/b" has gone, so the second entry is taken and not the root. With one entry left, the root
    // is what remains.
    EXPECT_EQ(box.Drive(), q("/c"));
    drives = {q("/")};
    box.RefreshDrives();
    EXPECT_EQ(box.Drive(), q("/"));
    // One signal each for "/b", "/c" and "/". The refused path and the refresh that kept "/b" send
    // none.
    EXPECT_EQ(changed.size(), 3);
}

// The texts a view would show, from the top row down.
QStringList Rows(const FolderListModel& m) {
    QStringList out;
    for (int i = 0; i < m.rowCount(); ++i) out << m.index(i).data().toString();
    return out;
}

TEST(FolderList, AncestorsThenSubFolders) {
    Sandbox box;
    for (const char* d : {"top/b", "top/a", "top/.hidden", "top/a/deeper"}) QDir().mkpath(box.file(q(d)));
    box.write(q("top/file.htm"), "x");
    TqvDirList list;
    // The list needs a size and must be shown, because the clicks below are aimed at where its
    // rows are laid out.
    list.resize(200, 300);
    list.show();
    // Both spies are set up before the folder is, so that no signal can be missed.
    QSignalSpy listed(list.Model(), &FolderListModel::Listed);
    QSignalSpy changed(&list, &TqvDirList::DirectoryChanged);
    // The temporary folder may be reached through a symbolic link. The resolved path is used so
    // that its parts match the rows.
    const QString top = QDir(box.file(q("top"))).canonicalPath();
    list.SetDirectory(top);
    ASSERT_TRUE(listed.wait(10000));
    // Expected are the root, one row for each part of the path, then the sub-folders by name. The
    // hidden folder and the plain file must not appear.
    QStringList expected = {q("/")};
    expected += top.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    expected << q("a") << q("b");
    EXPECT_EQ(Rows(*list.Model()), expected);
    // The current row is the open folder itself, not the last row, which is a sub-folder.
    EXPECT_EQ(list.currentIndex().data(FolderListModel::PathRole).toString(), top);
    ASSERT_EQ(changed.size(), 1);

    // A single click opens a folder only when the flag says so.
    const QModelIndex a = list.Model()->index(list.Model()->rowCount() - 2);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(a).center());
    EXPECT_EQ(list.Directory(), top);
    list.SetSingleClickOpensFolders(true);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(a).center());
    EXPECT_EQ(list.Directory(), top + q("/a"));
    // The directory changes at once, but its rows come with a later listing, so the rows are read
    // only after this wait.
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_EQ(Rows(*list.Model()).last(), q("deeper"));
    EXPECT_EQ(changed.size(), 2);
}

TEST(FolderList, ALateListingOfAnEarlierFolderIsDropped) {
    Sandbox box;
    QDir().mkpath(box.file(q("one/x")));
    QDir().mkpath(box.file(q("two/y")));
    FolderListModel m;
    QSignalSpy listed(&m, &FolderListModel::Listed);
    // The second folder is set before the event loop runs again, so the first listing may still be
    // under way when it is already out of date.
    m.SetDirectory(box.file(q("one")));
    m.SetDirectory(box.file(q("two")));
    // Both conditions are needed: a listing must have been reported and none may still be running.
    // After that, rows of the first folder would mean that its late result had been taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.Loading() && !listed.isEmpty(); }, 10000));
    EXPECT_EQ(Rows(m).last(), q("y"));
    EXPECT_FALSE(Rows(m).contains(q("x")));
}

// ---- tag and drop-down buttons ----

namespace ui = talvern::ui;

using Boxes = talvern::test::ClearedAnswers;

TEST(TagButton, FromTheStockTable) {
    const StockTagButton* nbsp = nullptr;
    // The button is looked up by its hint, so the test does not depend on its place in the table.
    for (const StockTagButton& b : StockTagButtons())
        if (QLatin1String(b.hint) == QLatin1String("Non-breaking space")) nbsp = &b;
    ASSERT_NE(nbsp, nullptr);
    TqvTagButton button(*nbsp);
    EXPECT_EQ(button.size(), QSize(25, 25));
    EXPECT_EQ(button.text(), q("nb"));
    EXPECT_EQ(button.toolTip(), q("Non-breaking space"));
    EXPECT_EQ(button.TagStart, q("&nbsp;"));
    // The names of HTML entities are case-sensitive, so changing the case of "&nbsp;" could break
    // it. The bold button below holds an ordinary tag and may be recased.
    EXPECT_FALSE(button.Recase());
    EXPECT_EQ(button.font().family(), q("Arial"));
    EXPECT_TRUE(button.font().bold());
    TqvTagButton bold(StockTagButtons()[2]);
    EXPECT_EQ(bold.TagEnd, q("</B>"));
    EXPECT_TRUE(bold.Recase());
}

// Separators are given as "-", so that a menu can be compared as one list of strings.
QStringList MenuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? q("-") : a->text());
    return out;
}

TEST(ListButton, MenuFromTheStore) {
    Sandbox box;
    const QString key = kRootKey + q("\\CustomButtons2");
    SaveListMenu(key, q("Snippets"),
                 {{qvSimpleTag, q("Links"), q("<A>"), q("</A>"), q("")},
                  {qvSeparator, q("-"), q(""), q(""), q("")},
                  {qvInsertFile, q("Foot"), q(""), q(""), q("/t/f.htm")}});
    TqvListButton button;
    button.SetCaption(q("Custom 2"));
    button.RegistryLocation = key;
    // Reading the name changes the caption but does not load the entries. The menu is still
    // unloaded until the click.
    button.ReadToolbarName();
    EXPECT_EQ(button.Caption(), q("Snippets"));
    EXPECT_FALSE(button.MenuLoaded());
    // With this flag off, the click still loads the menu, which is what the test looks at.
    button.DropDownOnClick = false;
    button.click();
    ASSERT_TRUE(button.MenuLoaded());
    EXPECT_EQ(MenuTexts(button.Menu()),
              QStringList({q("Customize..."), q("-"), q("Links  "), q("-"), q("Foot  ")}));

    QSignalSpy clicks(&button, &TqvListButton::ItemClick);
    // Two fixed entries come first, so stored entry 2, the file "Foot", is action 4 of the menu.
    button.Menu()->actions()[4]->trigger();
    ASSERT_EQ(clicks.size(), 1);
    // The signal carries the action as argument 1 and the file name as argument 4.
    EXPECT_EQ(clicks[0][1].value<TqvAction>(), qvInsertFile);
    EXPECT_EQ(clicks[0][4].toString(), q("/t/f.htm"));

    // A key that does not exist: only the two fixed entries, the caption kept.
    TqvListButton empty;
    empty.SetCaption(q("Custom 6"));
    empty.RegistryLocation = kRootKey + q("\\CustomButtons6");
    empty.DropDownOnClick = false;
    // No name or entry is stored under this key, so the load must succeed with nothing but the
    // fixed part.
    empty.click();
    EXPECT_EQ(MenuTexts(empty.Menu()), QStringList({q("Customize..."), q("-")}));
    EXPECT_EQ(empty.Caption(), q("Custom 6"));
}

TEST(ListButton, CustomizeSavesOnOkOnly) {
    Sandbox box;
    const QString key = kRootKey + q("\\CustomButtons");
    TqvListButton button;
    button.SetCaption(q("Custom 1"));
    button.RegistryLocation = key;
    {
        // The scope answers for the dialog in place of a user. It ends with the block, before the
        // second one is set up.
        ModalRunnerScope cancel([](QDialog&) { return int(QDialog::Rejected); });
        button.Customize();
    }
    // After Cancel nothing may have been written, not even the toolbar's name.
    EXPECT_EQ(ReadToolbarName(key), q(""));
    ModalRunnerScope fill([](QDialog& d) {
        // The cast relies on Customize opening this dialog and no other.
        auto& dlg = static_cast<TfListBtnCustomize&>(d);
        // It opens on one new entry, the title box focused.
        EXPECT_EQ(dlg.Entries().size(), 1);
        EXPECT_EQ(dlg.Entries()[0].title, q("[Untitled]"));
        // edtTitle is the name of the whole toolbar, not of the entry: it comes back as "Mine",
        // while the entry keeps the title "[Untitled]".
        dlg.findChild<QLineEdit*>(q("edtTitle"))->setText(q("Mine"));
        dlg.findChild<QPlainTextEdit*>(q("memStartTag"))->setPlainText(q("<EM>"));
        // Adding a row moves on from the first entry, whose start tag was only typed into the box.
        // The tag must still reach the store, as the check on stored[0] shows.
        dlg.AddSeparator();
        dlg.accept();
        return dlg.result();
    });
    button.Customize();
    // On OK the name goes both to the store and to the button's own caption.
    EXPECT_EQ(ReadToolbarName(key), q("Mine"));
    EXPECT_EQ(button.Caption(), q("Mine"));
    const QList<ListMenuEntry> stored = LoadListMenu(key);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0], (ListMenuEntry{qvSimpleTag, q("[Untitled]"), q("<EM>"), q(""), q("")}));
    EXPECT_TRUE(stored[1].isSeparator());
}

// Makes n plain tag entries with distinct titles and tags: E0 with <0>, E1 with <1> and so on.
QList<ListMenuEntry> Numbered(int n) {
    QList<ListMenuEntry> out;
    for (int i = 0; i < n; ++i)
        out << ListMenuEntry{qvSimpleTag, QStringLiteral("E%1").arg(i), QStringLiteral("<%1>").arg(i), q(""),
                             q("")};
    return out;
}

TEST(Customize, OpensReadyToType) {
    TfListBtnCustomize dlg(q("Custom"), Numbered(2));
    dlg.show();
    // Focus is settled only once the window is up, so the test waits for that before it looks.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(QApplication::focusWidget(), dlg.findChild<QLineEdit*>(q("edtTitle")));
    auto* buttons = dlg.findChild<QDialogButtonBox*>();
    // OK being the default button, Enter accepts the dialog.
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isDefault());
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Cancel)->isDefault());
    // The first entry is current from the start, so its tag is already in the box.
    EXPECT_EQ(dlg.findChild<QPlainTextEdit*>(q("memStartTag"))->toPlainText(), q("<0>"));
    // Typing replaces the caption, as the box opens selected.
    QTest::keyClicks(QApplication::focusWidget(), q("Typed"));
    EXPECT_EQ(dlg.Caption(), q("Typed"));
}

TEST(Customize, SeventeenAtMost) {
    // Both buttons are held to the same limit. Each gets its own dialog and its own record of
    // message boxes, so the second starts without the first one's message.
    for (const char* button : {"btnAddItem", "btnAddSeparator"}) {
        Boxes boxes;
        TfListBtnCustomize dlg(q("Custom"), Numbered(16));
        dlg.findChild<QPushButton*>(q(button))->click();
        // The seventeenth entry is still taken in silence. The next click adds nothing and shows
        // the message once.
        EXPECT_EQ(dlg.Entries().size(), 17);
        EXPECT_TRUE(boxes.seen.empty());
        dlg.findChild<QPushButton*>(q(button))->click();
        EXPECT_EQ(dlg.Entries().size(), 17) << button;
        EXPECT_EQ(boxes.texts(), QStringList({q("A maximum of 17 items may be added.")})) << button;
    }
}

TEST(Customize, LabelEdits) {
    Boxes boxes;
    TfListBtnCustomize dlg(q("Custom"), Numbered(2));
    auto* list = dlg.findChild<QListView*>(q("lvItems"));
    auto* model = list->model();
    // Renamed to "-", the entry becomes a separator and loses its tags.
    model->setData(model->index(0, 0), q("-"));
    // The row shows a text of its own for a separator, while the stored title stays "-".
    EXPECT_EQ(model->index(0, 0).data().toString(), TfListBtnCustomize::kSeparatorRow);
    // accept applies what is pending, so Entries is read after it. The separator has lost both
    // tags, and the choice between tags and file is disabled for it.
    dlg.accept();
    EXPECT_EQ(dlg.Entries()[0], (ListMenuEntry{qvSeparator, q("-"), q(""), q(""), q("")}));
    EXPECT_FALSE(dlg.findChild<QRadioButton*>(q("rbTags"))->isEnabled());

    // This title has 16 characters. The message appears and the title is cut to its first 15
    // instead of being refused.
    model->setData(model->index(1, 0), q("Sixteen chars ab"));
    EXPECT_EQ(boxes.texts(), QStringList({q("Menu titles must be 15 characters or less in length.")}));
    EXPECT_EQ(model->index(1, 0).data().toString(), q("Sixteen chars a"));
    dlg.accept();
    EXPECT_EQ(dlg.Entries()[1].title, q("Sixteen chars a"));
}

TEST(Customize, MovesSwapWholeEntries) {
    QList<ListMenuEntry> entries = {{qvSimpleTag, q("Tags"), q("<B>"), q("</B>"), q("")},
                                    {qvInsertFile, q("File"), q(""), q(""), q("/t/a.htm")}};
    TfListBtnCustomize dlg(q("Custom"), entries);
    ASSERT_EQ(dlg.CurrentRow(), 0);
    // At the top there is nothing to swap with, so the list stays as it was.
    dlg.MoveUp();
    EXPECT_EQ(dlg.Entries(), entries);
    dlg.MoveDown();
    // The current row follows the moved entry, which is why the boxes below still show the tags of
    // "Tags".
    EXPECT_EQ(dlg.CurrentRow(), 1);
    EXPECT_EQ(dlg.Entries(), (QList<ListMenuEntry>{entries[1], entries[0]}));
    // The moved entry is current and shows its tags.
    EXPECT_EQ(dlg.findChild<QPlainTextEdit*>(q("memEndTag"))->toPlainText(), q("</B>"));
    EXPECT_TRUE(dlg.findChild<QRadioButton*>(q("rbTags"))->isChecked());
    // At the bottom the move does nothing, and the row stays 1.
    dlg.MoveDown();
    EXPECT_EQ(dlg.CurrentRow(), 1);
    // Switching the current entry to a file drops its tags as it is applied.
    dlg.findChild<QRadioButton*>(q("rbFile"))->click();
    // The click changed only the form. Moving applies it to the entry before the swap, so row 0
    // now holds a file entry with the old title, no tags and no file name yet.
    dlg.MoveUp();
    EXPECT_EQ(dlg.Entries()[0], (ListMenuEntry{qvInsertFile, q("Tags"), q(""), q(""), q("")}));
    // The moved entry is still the current one, so it is deleted and "File" is left.
    dlg.DeleteItem();
    EXPECT_EQ(dlg.Entries(), (QList<ListMenuEntry>{entries[1]}));
}

// ---- colour controls ----

TEST(ColorCombo, KeysStepOverTheSeparator) {
    TqvColorCombo box;
    box.show();
    EXPECT_EQ(box.count(), 19);
    EXPECT_EQ(box.currentText(), q("Custom..."));
    QSignalSpy chosen(&box, &TqvColorCombo::ColorSelect);
    // The row after "Custom..." is a separator. The key must pass over it and stop at "Aqua", and
    // the other key must pass back the same way.
    QTest::keyClick(&box, Qt::Key_Right);
    EXPECT_EQ(box.currentText(), q("Aqua"));
    EXPECT_EQ(box.GetHTMLColor(), q("Aqua"));
    QTest::keyClick(&box, Qt::Key_Left);
    EXPECT_EQ(box.currentIndex(), ColorChoice::kCustom);
    // Only the step to "Aqua" reports a colour. Landing on "Custom..." by key reports none.
    EXPECT_EQ(chosen.size(), 1);
    box.SetUnassignedCaption(q("Default"));
    // An empty text selects the unassigned entry, which shows its new caption but still reads back
    // as empty.
    box.SetHTMLColor(q(""));
    EXPECT_EQ(box.currentText(), q("Default"));
    EXPECT_EQ(box.GetHTMLColor(), q(""));
}

TEST(ColorCombo, CustomColourDialog) {
    TqvColorCombo box;
    box.SetHTMLColor(q("Navy"));
    QSignalSpy chosen(&box, &TqvColorCombo::ColorSelect);
    {
        // The scope stands in for the colour dialog, and an empty optional means that the user
        // cancelled.
        ColorPickerScope cancel(
            [](const QColor&, const QString&, QWidget*) { return std::optional<QColor>(); });
        // The signal is sent by hand, as when the user picks "Custom..." from the list.
        box.activated(ColorChoice::kCustom);
    }
    // A cancelled dialog leaves the earlier colour chosen and reports nothing.
    EXPECT_EQ(box.GetHTMLColor(), q("Navy"));
    EXPECT_TRUE(chosen.isEmpty());
    QString root;
    ColorPickerScope pick([&](const QColor& initial, const QString& r, QWidget*) {
        root = r;
        // The dialog is offered this grey, although Navy is the colour chosen at this point.
        EXPECT_EQ(initial, QColor(128, 128, 128));
        // 18, 52 and 86 are 0x12, 0x34 and 0x56, which gives the "#123456" expected below.
        return std::optional<QColor>(QColor(18, 52, 86));
    });
    // RegRoot must be set before the dialog is asked for, since it is handed to the picker.
    box.RegRoot = kRootKey;
    box.activated(ColorChoice::kCustom);
    EXPECT_EQ(root, kRootKey);
    EXPECT_EQ(box.GetHTMLColor(), q("#123456"));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][1].value<QColor>(), QColor(18, 52, 86));
    box.SetForceHex(true);
    box.SetHTMLColor(q("navy"));
    EXPECT_EQ(box.GetHTMLColor(), q("#000080"));
}

TEST(ColorSelection, CellsAndOther) {
    TqvColorSelection panel;
    EXPECT_EQ(panel.size(), QSize(76, 96));
    panel.show();
    QSignalSpy chosen(&panel, &TqvColorSelection::ColorSelect);
    // Row 2, column 3: teal.
    const QPoint teal(18 * 3 - 16 + 8, 18 * 2 - 16 + 8);
    QWidget* cell = panel.childAt(teal);
    ASSERT_NE(cell, nullptr);
    // The click goes to the cell, so the panel's point is converted to the cell's own coordinates.
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->mapFrom(&panel, teal));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(panel.SelectedColor(), QColor(0, 128, 128));
    ColorPickerScope cancel([](const QColor&, const QString&, QWidget*) { return std::optional<QColor>(); });
    panel.findChild<QPushButton*>(q("btnOther"))->click();
    // The panel closes for "Other" even when the picker is cancelled, and no further colour is
    // reported.
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(chosen.size(), 1);
}

// ---- small controls ----

TEST(SavedCombo, KeepsTheEditText) {
    Sandbox box;
    TqvSavedCombo combo;
    combo.SetRegistryKey(kRootKey, q("OpenFromWeb"));
    combo.setEditText(q("http://a/"));
    combo.AddCurrentText();
    combo.setEditText(q("http://b/"));
    combo.AddCurrentText();
    // Adding reorders the list, which must not disturb the text in the edit box. The newest
    // address is on top.
    EXPECT_EQ(combo.currentText(), q("http://b/"));
    EXPECT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), q("http://b/"));
    // A second box with the same key reads both entries from the store.
    TqvSavedCombo again;
    again.SetRegistryKey(kRootKey, q("OpenFromWeb"));
    EXPECT_EQ(again.count(), 2);
}

TEST(BrowseDlg, ChosenOrUnchanged) {
    TqvBrowseDlg dlg;
    dlg.Directory = q("/tmp");
    dlg.Title = q("Choose");
    {
        ui::FileChooserScope cancel([](const ui::FileRequest& r) {
            // Whatever is in Directory must be offered as the folder to begin with.
            EXPECT_EQ(r.mode, ui::FileRequest::Mode::folder);
            EXPECT_EQ(r.suggested, q("/tmp"));
            return std::optional<QString>();
        });
        // On Cancel Execute returns false, and Directory keeps its value for the caller.
        EXPECT_FALSE(dlg.Execute(nullptr));
    }
    EXPECT_EQ(dlg.Directory, q("/tmp"));
    ui::FileChooserScope choose([](const ui::FileRequest&) { return std::optional<QString>(q("/var")); });
    EXPECT_TRUE(dlg.Execute(nullptr));
    EXPECT_EQ(dlg.Directory, q("/var"));
}

// Sends one mouse event straight to the widget. A move has no button held, so it is a hover and
// not a drag. sendEvent returns after the event is handled, so the result can be checked on the
// next line.
void MouseAt(QWidget* w, QEvent::Type type, const QPoint& at) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(TableSizer, HoverAndClick) {
    TqvTableSizer sizer;
    sizer.show();
    QSignalSpy selected(&sizer, &TqvTableSizer::CellSelect);
    // CellRect takes the column first, then the row. Hovering fills the block from the first cell
    // to this one: 3 x 2 = 6 cells.
    MouseAt(&sizer, QEvent::MouseMove, TqvTableSizer::CellRect(3, 2).center());
    EXPECT_EQ(sizer.StatusText(), q("3 x 2 Table"));
    EXPECT_EQ(sizer.FilledCells(), 6);
    EXPECT_TRUE(sizer.CellFilled(3, 2));
    EXPECT_FALSE(sizer.CellFilled(4, 2));
    // Moving back must empty the cells that are no longer covered, not only fill new ones.
    MouseAt(&sizer, QEvent::MouseMove, TqvTableSizer::CellRect(1, 1).center());
    EXPECT_EQ(sizer.FilledCells(), 1);
    MouseAt(&sizer, QEvent::MouseMove, TqvTableSizer::CellRect(3, 2).center());
    // The release makes the choice. It reports column and row, then hides the sizer and clears the
    // status text and the cells, so it is blank when shown again.
    MouseAt(&sizer, QEvent::MouseButtonRelease, TqvTableSizer::CellRect(3, 2).center());
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][1].toInt(), 3);
    EXPECT_EQ(selected[0][2].toInt(), 2);
    EXPECT_FALSE(sizer.isVisible());
    EXPECT_EQ(sizer.StatusText(), q(""));
    EXPECT_EQ(sizer.FilledCells(), 0);
    // The last cell lies inside the sizer.
    EXPECT_TRUE(sizer.rect().contains(TqvTableSizer::CellRect(12, 6)));
}

}  // namespace
