// The tag list window over the in-memory editor, under Qt's offscreen platform.
#include "editor/core/core/html.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/ui/tag_list_window.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QTabWidget>
#include <QTest>

using namespace pennwick;

namespace {

using pennwick_test::q;

// Each test gets its own data folder and editor. The window reaches the editor through a callback
// that captures this fixture, so the fixture must outlive every window it makes. Only two data
// files are written, which leaves the later pages empty.
struct Fixture {
    pennwick_test::Sandbox box;
    MemoryEditor editor;
    Fixture() {
        box.write(q("data/Tags.dat"), "<B>..</B>\r\n<BR>\r\n<FONT COLOR=\"Red\">..</FONT>\r\n");
        box.write(q("data/Attributes.dat"), "ALT=\"\"\r\n");
    }
    // The window comes back with its hooks set but not shown; the entries are read only once it is
    // shown, as the Loaded checks before and after show() tell.
    std::unique_ptr<TfTagList> window() {
        auto w = std::make_unique<TfTagList>();
        w->dataFolder = box.file(q("data"));
        w->editor = [this] { return static_cast<EditorBase*>(&editor); };
        return w;
    }
};

void Pick(QListView* list, int row) { list->setCurrentIndex(list->model()->index(row, 0)); }

TEST(TagListWindow, EntriesGoIntoTheEditor) {
    Fixture f;
    auto w = f.window();
    EXPECT_FALSE(w->Loaded());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ASSERT_TRUE(w->Loaded());
    QListView* tags = w->List(0);
    ASSERT_EQ(tags->model()->rowCount(), 3);
    EXPECT_EQ(w->List(1)->model()->rowCount(), 1);
    EXPECT_EQ(w->List(2)->model()->rowCount(), 0);
    EXPECT_EQ(w->Pages()->tabText(2), q("Tessaline"));
    f.editor.setAllText(q("word"));
    // Positions are line and column from 1 with the end exclusive, so columns 1 to 5 cover the
    // four letters of "word".
    f.editor.select({1, 1}, {1, 5});
    // Nothing chosen: nothing happens.
    w->InsertSelected(tags);
    EXPECT_EQ(f.editor.allText(), q("word"));
    const QPoint first = tags->visualRect(tags->model()->index(0, 0)).center();
    QTest::mouseClick(tags->viewport(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(tags->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(f.editor.allText(), q("<B>word</B>"));
    f.editor.setAllText(q(""));
    // Return inserts the current row, here "<BR>", which has no end part to add.
    Pick(tags, 1);
    QTest::keyClick(tags, Qt::Key_Return);
    EXPECT_EQ(f.editor.allText(), q("<BR>"));
    // Lower-case tags take the whole entry, its quoted words too.
    SetLowerCaseTags(true);
    f.editor.setAllText(q(""));
    Pick(tags, 2);
    w->InsertSelected(tags);
    // The setting is global, so it is put back before the check and later tests start with it off.
    SetLowerCaseTags(false);
    EXPECT_EQ(f.editor.allText(), q("<font color=\"red\"></font>"));
}

TEST(TagListWindow, ItsPlaceOutlivesIt) {
    Fixture f;
    {
        auto w = f.window();
        // With nothing stored yet the window has its default size. The inner block then destroys
        // it without ever showing it, and that alone must store the place.
        EXPECT_EQ(w->size(), QSize(320, 274));
        w->move(40, 50);
        w->resize(300, 400);
    }
    EXPECT_EQ(RegGetString(kRootKey + q("\\TagForm"), q("Width"), ""), q("300"));
    auto again = f.window();
    EXPECT_EQ(again->pos(), QPoint(40, 50));
    EXPECT_EQ(again->size(), QSize(300, 400));
}

TEST(TagListWindow, ClosingTellsTheMainWindow) {
    Fixture f;
    auto w = f.window();
    int closed = 0;
    w->closed = [&] { ++closed; };
    w->show();
    w->close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(w->isVisible());
}

}  // namespace
