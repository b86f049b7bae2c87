// The main window's notices, file pane, file commands, settings and layout
// under Qt's offscreen platform, found by their names.
#include "editor/core/controls/modal.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/browsers.h"
#include "editor/core/core/file_info.h"
#include "editor/core/core/html.h"
#include "editor/core/core/selection_commands.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/main_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/notice.h"
#include "editor/core/ui/search_dialog.h"
#include "editor/dialogs/core/project_store.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <sys/stat.h>
#include <utime.h>

using namespace pennwick;
using pennwick_test::Sandbox;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

// Answers every box with `answer` (the box's own check state kept unless
// `check` says otherwise) and records each.
using Boxes = talvern::test::Answers;

// Waits until the view's fill has ended.
bool filled(TqvFileView& view, QSignalSpy& done) {
    // A completion already recorded is accepted first, because QSignalSpy::wait answers only to a
    // signal emitted after the call. The wait gives up after 30 seconds.
    return !view.Scanning() && (done.count() > 0 || done.wait(30000));
}

TEST(Notices, SilencingAndResults) {
    Sandbox box;
    const QString key = kRootKey + q("\\ShowAgainMsg");
    {
        Boxes b(ui::Answer::cancel, true);
        // Cancel gives 2, and the ticked box stores "0" under the notice's name. The next call
        // shows nothing and returns 1, so a silenced notice counts as agreed to even when it was
        // cancelled while being silenced.
        EXPECT_EQ(ShowNotice(0), 2);
        EXPECT_EQ(RegGetString(key, q("ExtendedReplace"), "none"), q("0"));
        EXPECT_EQ(ShowNotice(0), 1);
        // Still one box after two calls: the second one was answered from the stored "0".
        EXPECT_EQ(b.seen.size(), 1u);
        EXPECT_EQ(b.seen[0].caption, q("Warning"));
        EXPECT_EQ(b.seen[0].checkText, q("Don't show this message again"));
    }
    {
        // No check state is given here, so the box keeps its own, which comes ticked for this
        // notice. A plain OK is then enough to silence it for good.
        Boxes b(ui::Answer::ok);  // the check box left as it came
        EXPECT_EQ(ShowNotice(2), 1);
        ASSERT_EQ(b.seen.size(), 1u);
        EXPECT_TRUE(b.seen[0].checked);
        EXPECT_EQ(b.seen[0].buttons, ui::Buttons::ok);
        EXPECT_EQ(RegGetString(key, q("FileAlreadyOpen"), "none"), q("0"));
    }
    // None of these stored values silences the notice. With the box left unticked nothing is
    // written either, so each value reads back just as it was stored.
    for (const char* stored : {"-1", "1", "no"}) {
        RegPutString(key, q("BrowserCaps"), stored);
        Boxes b(ui::Answer::ok, false);
        EXPECT_EQ(ShowNotice(3), 1);
        EXPECT_EQ(b.seen.size(), 1u) << stored;
        EXPECT_EQ(RegGetString(key, q("BrowserCaps"), "none"), q(stored));
    }
    // These numbers show no box at all and give 2, the same result as Cancel.
    for (int none : {7, 11, 15}) {
        Boxes b;
        EXPECT_EQ(ShowNotice(none), 2);
        EXPECT_TRUE(b.seen.empty());
    }
    {
        Boxes b(ui::Answer::ok, false);
        // The loop above left "no" stored for this notice, so the box does come up. That matters
        // here: a silenced notice would also return 1, and there would be no first box to read.
        EXPECT_TRUE(ShowNotice(3) == 1 && !b.seen[0].text.contains(u'%'));
    }
}

TEST(FileInfo, SizesKindsAndRows) {
    Sandbox box;
    // The extension list is emptied and then loaded from this sandbox's settings before a row is
    // made, since the kinds checked below depend on it.
    SetHTMLExtensionList({});
    LoadHTMLExtensions(kRootKey);
    // Sizes are rounded to whole KB with a half going to the even number, and never show less than
    // 1KB: 1536 is 1.5 and gives 2KB, 2560 is 2.5 and also gives 2KB, 3584 is 3.5 and gives 4KB.
    struct Size {
        qint64 bytes;
        const char* text;
    } sizes[] = {{0, "1KB"}, {100, "1KB"}, {1536, "2KB"}, {2560, "2KB"}, {3584, "4KB"}, {10240, "10KB"}};
    for (const Size& c : sizes) EXPECT_EQ(FileSizeText(c.bytes), q(c.text)) << c.bytes;

    // The description comes from the content for pages (the title, with its blanks trimmed) and
    // for .url files (the address), and is a fixed word for the other known kinds. d.GIF shows
    // that an extension is matched whatever its case.
    struct Kind {
        const char* name;
        QByteArray content;
        int icon;
        const char* description;
    } kinds[] = {
        {"a.html", "<title> Home </title>", kIconHTML, "Home"},
        {"b.asp", "<title>x</title>", kIconASP, "x"},
        {"c.css", "", kIconStyleSheet, "Style Sheet"},
        {"d.GIF", "", kIconImage, "Image"},
        {"e.wav", "", kIconSound, "Sound"},
        {"f.avi", "", kIconVideo, "Animation"},
        {"g.url", "[InternetShortcut]\r\nURL=http://127.0.0.1/\r\n", kIconShortcut, "http://127.0.0.1/"},
        {"h.bin", "", kIconUnknown, ""}};
    for (const Kind& k : kinds) {
        const QString path = box.write(q(k.name), k.content);
        // The second argument asks for names only, the third for the whole path as the caption.
        // The details run one behind the view's columns, as column 0 is the caption: details[1] is
        // the size, details[2] the description and details[4] the time of change.
        const FileViewRow row = MakeFileViewRow(path, false, false);
        EXPECT_EQ(row.icon, k.icon) << k.name;
        ASSERT_EQ(row.details.size(), 5) << k.name;
        EXPECT_EQ(row.details[2], q(k.description)) << k.name;
        // Holds for every row of the table, the empty files included, because of the 1KB minimum.
        EXPECT_EQ(row.details[1], q("1KB"));
        EXPECT_FALSE(row.details[4].isEmpty());  // modified
        const FileViewRow names = MakeFileViewRow(path, true, false);
        EXPECT_TRUE(names.details.isEmpty());
        // With names only the title is not reported either, even for a.html, which has one.
        EXPECT_EQ(GetFileInfo(path, true).description, QString()) << k.name;
    }
    // A file that is gone still gives a full row of five details. Its size is a bare "0" without
    // the unit, which sets it apart from an empty file's "1KB".
    const FileViewRow missing = MakeFileViewRow(box.file(q("gone.html")), false, false);
    EXPECT_EQ(missing.icon, kIconNotFound);
    EXPECT_EQ(missing.details, QStringList({q(""), q("0"), q("[file not found]"), q(""), q("")}));
    EXPECT_EQ(MakeFileViewRow(box.file(q("a.html")), false, true).caption, box.file(q("a.html")));

    // Names compared without the locale; the copy's name never takes an existing one.
    EXPECT_EQ(QFileInfo(CopyNameFor(box.file(q("a.html")))).fileName(), q("Copy of a.html"));
    // The first copy has to exist before the next name is asked for: only then is "Copy of a.html"
    // taken, and the count starts at (2).
    ASSERT_TRUE(CopyFileExclusive(box.file(q("a.html")), CopyNameFor(box.file(q("a.html")))));
    EXPECT_EQ(QFileInfo(CopyNameFor(box.file(q("a.html")))).fileName(), q("Copy (2) of a.html"));
    // An existing target makes the copy fail and keeps its content. The target is checked again
    // here, so a name that was free when CopyNameFor gave it out can still be refused.
    EXPECT_FALSE(CopyFileExclusive(box.file(q("a.html")), box.file(q("Copy of a.html"))));
    EXPECT_EQ(pennwick_test::ReadAll(box.file(q("Copy of a.html"))), QByteArray("<title> Home </title>"));
}

TEST(FileView, FillsInTheBackground) {
    Sandbox box;
    // The two counts lie on either side of the limit for showing progress: 30 files fill without a
    // label, 31 bring it up.
    for (int count : {30, 31}) {
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << box.write(QStringLiteral("n%1/f%2.html").arg(count).arg(i, 2, 10, QLatin1Char('0')),
                               "x");
        TqvFileView view;
        view.CreateColumns();
        QStringList labels;
        bool shownEarly = false;
        // Runs at each insertion of rows. It notes the label's text while the label is up, and
        // whether the view was still scanning when the first row came in, which proves that rows
        // appear before the fill ends.
        QObject::connect(view.Model(), &QAbstractItemModel::rowsInserted, &view, [&] {
            // isVisibleTo tells whether the label would show if the view did. The view is never
            // shown in this test, so isVisible would be false throughout.
            if (view.ProgressLabel()->isVisibleTo(&view)) labels << view.ProgressLabel()->text();
            if (view.RowCount() == 1) shownEarly = view.Scanning();
        });
        QSignalSpy done(&view, &TqvFileView::scanCompleted);
        view.LoadFiles(files);
        ASSERT_TRUE(filled(view, done));
        EXPECT_EQ(view.RowCount(), count);
        EXPECT_TRUE(shownEarly);
        EXPECT_FALSE(view.ProgressLabel()->isVisibleTo(&view));
        if (count == 30) {
            EXPECT_TRUE(labels.isEmpty());
        } else {
            // The percentages match 5 and 25 of 31 files with the fraction dropped: 5/31 is 16.1
            // and 25/31 is 80.6, which gives 80 and not 81.
            ASSERT_GE(labels.size(), 3);
            EXPECT_EQ(labels[0], q("Scanning..."));
            EXPECT_EQ(labels[1], q("Scanning ... [16%]"));
            EXPECT_EQ(labels.last(), q("Scanning ... [80%]"));
        }
    }
}

TEST(FileView, PrefixMissingNamesOnlyAndSorting) {
    Sandbox box;
    const QString a = box.write(q("a.htm"), QByteArray(100, 'x'));
    const QString z = box.write(q("z.htm"), QByteArray(5000, 'x'));
    const QString m = box.write(q("m.htm"), QByteArray(2000, 'x'));
    // The prefix set below is matched without regard to case and only at the start of a name, so
    // this file is left out while a~pw.htm stays in the list.
    const QString temp = box.write(q("~PWtemp.htm"), "");
    const QString inner = box.write(q("a~pw.htm"), "");
    TqvFileView view;
    view.CreateColumns();
    view.IgnorePrefix = q("~pw");
    QSignalSpy done(&view, &TqvFileView::scanCompleted);
    view.LoadFiles({z, temp, a, inner, m, box.file(q("gone.htm"))});
    ASSERT_TRUE(filled(view, done));
    auto captions = [&] {
        QStringList out;
        for (int i = 0; i < view.RowCount(); ++i) out << view.Model()->Row(i).caption;
        return out;
    };
    // The files were handed over in another order, so the fill itself sorts by name. The missing
    // file keeps its place among the others instead of being dropped.
    EXPECT_EQ(captions(), QStringList({q("a.htm"), q("a~pw.htm"), q("gone.htm"), q("m.htm"), q("z.htm")}));
    const int gone = view.FindCaption(q("gone.htm"));
    // The icon is read through the model's own role, while the texts come from the display role,
    // where column 2 is the size and column 3 the description.
    EXPECT_EQ(view.Model()->index(gone, 0).data(FileViewModel::IconRole).toInt(), 6);
    EXPECT_EQ(view.Model()->index(gone, 2).data().toString(), q("0"));
    EXPECT_EQ(view.Model()->index(gone, 3).data().toString(), q("[file not found]"));

    // One toggle for every column: Name down, Name up, then Size smallest first.
    struct Click {
        int column;
        QStringList order;
    } clicks[] = {
        {0, {q("z.htm"), q("m.htm"), q("gone.htm"), q("a~pw.htm"), q("a.htm")}},
        {0, {q("a.htm"), q("a~pw.htm"), q("gone.htm"), q("m.htm"), q("z.htm")}},
        {2, {q("gone.htm"), q("a.htm"), q("a~pw.htm"), q("m.htm"), q("z.htm")}},
    };
    for (const Click& c : clicks) {
        // Each click starts from the order the one before left, so the cases can't be reordered.
        // In the size order a.htm with 100 bytes stands before the empty a~pw.htm: both show as
        // 1KB, so the bytes do not decide between them.
        view.ColumnClick(c.column);
        EXPECT_EQ(captions(), c.order) << c.column;
    }

    // The detail columns are hidden by giving them no width. The list is then loaded again, and
    // the new row is checked to carry no details at all.
    view.SetListOnlyFileNames(true);
    EXPECT_EQ(view.columnWidth(1), 0);
    // The spy still holds the completion of the first fill, which filled() would take for the end
    // of the next one.
    done.clear();
    view.LoadFiles({a});
    ASSERT_TRUE(filled(view, done));
    EXPECT_TRUE(view.Model()->Row(0).details.isEmpty());
    // Turning the option off again has to bring back the widths of all six columns, not only show
    // them.
    view.SetListOnlyFileNames(false);
    QList<int> widths;
    for (int i = 0; i < 6; ++i) widths << view.columnWidth(i);
    EXPECT_EQ(widths, QList<int>({128, 50, 50, 150, 150, 150}));

    // An empty list clears the view and starts nothing.
    done.clear();
    view.LoadFiles({});
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_FALSE(view.Scanning());
    // One turn of the event loop, so that a completion signal that had been queued would arrive
    // before the count is checked.
    QTest::qWait(0);
    EXPECT_EQ(done.count(), 0);
}

TEST(FileView, ANewFillOrTheEndStopsARunningOne) {
    Sandbox box;
    QStringList many;
    // Enough files that the first fill has work left when the second one is asked for. Nothing is
    // waited for in between.
    for (int i = 0; i < 400; ++i) many << box.write(QStringLiteral("m/%1.html").arg(i), "<title>t</title>");
    {
        TqvFileView view;
        QSignalSpy done(&view, &TqvFileView::scanCompleted);
        view.LoadFiles(many);
        // The completion seen next need not belong to this second list, so the loop below goes on
        // waiting until the view has stopped scanning and holds the one row asked for.
        view.LoadFiles({many[0]});
        ASSERT_TRUE(filled(view, done));
        ASSERT_TRUE(done.count() >= 1);
        while (view.Scanning() || view.RowCount() != 1) ASSERT_TRUE(done.wait(30000));
        EXPECT_EQ(view.Model()->Row(0).path, many[0]);
    }
    {
        TqvFileView view;
        // There is nothing to expect here: the test passes when the view can be destroyed with its
        // fill under way, without a crash or a hang.
        view.LoadFiles(many);  // destroyed while it fills
    }
}

class MainFixture : public pennwick_test::MainWindowFixture {
protected:
    // Valid only after start(), as the window does not exist before it. A second start() replaces
    // the window, so references taken from the old one must not be used after it.
    TqvHTMLEditorTab& tabs() { return *w->TabHost(); }
};

TEST_F(MainFixture, OpenStopsAtAMissingFileAndActivatesAnOpenOne) {
    start();
    const QString one = box.write(q("one.html"), "one");
    const QString three = box.write(q("three.html"), "three");
    {
        Boxes b;
        // The chooser's answer for several files is one string with the paths parted by line
        // feeds. The missing file stands in the middle, so the test can tell stopping there from
        // skipping it.
        ui::FileChooserScope chooser([&](const ui::FileRequest& r) -> std::optional<QString> {
            EXPECT_EQ(r.caption, q("Open HTML Document"));
            return one + u'\n' + box.file(q("two.html")) + u'\n' + three;
        });
        w->action(q("mnuFileOpen"))->trigger();
        // One message and no more: the file after the missing one is not tried.
        EXPECT_EQ(b.texts(), QStringList({q("File not found.")}));
    }
    // One document, not two: the untitled one the window started with has given way to the first
    // file.
    ASSERT_EQ(tabs().Documents().size(), 1);
    EXPECT_EQ(tabs().Documents()[0].fileName, one);
    EXPECT_EQ(w->windowTitle(), q("Corbeck Pennwick 2.5b - [") + one + u']');
    EXPECT_EQ(w->RecentFiles().value(0), one);

    w->OpenDocument(three);
    ASSERT_EQ(tabs().TabIndex(), 1);
    // Changed on disk while it is open, so that a reload would show in the text. The editor must
    // still hold "one" after the file is asked for again.
    box.write(q("one.html"), "changed outside");
    Boxes b;
    w->OpenDocument(box.path() + q("/./one.html"));  // the same file by another name
    EXPECT_EQ(tabs().TabIndex(), 0);
    // Asking for an open file brings its tab to the front and says so in a notice. It adds no
    // second tab.
    ASSERT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(b.seen[0].caption, q("Already Open"));
    EXPECT_EQ(w->ActiveEditor()->GetAllText(), q("one"));
    EXPECT_EQ(tabs().Documents().size(), 2);
    // "A.html" is another file here.
    const QString upper = box.write(q("ONE.html"), "ONE");
    w->OpenDocument(upper);
    EXPECT_EQ(tabs().Documents().size(), 3);
}

TEST_F(MainFixture, SaveAsAddsTheDefaultExtensionAndSaveAsUnixWritesLineFeeds) {
    start();
    // The default extension is added only to a name without a dot. "page" becomes page.html, while
    // "page." keeps its closing dot and "x.htm" its own extension.
    struct Case {
        const char* typed;
        const char* written;
    } cases[] = {{"page", "page.html"}, {"page.", "page."}, {"x.htm", "x.htm"}};
    for (const Case& c : cases) {
        w->NewDocument();
        w->ActiveEditor()->setAllText(q("a\r\nb"));
        ui::FileChooserScope chooser(
            [&](const ui::FileRequest&) -> std::optional<QString> { return box.file(q(c.typed)); });
        EXPECT_TRUE(w->SaveActiveDocumentAs()) << c.typed;
        EXPECT_EQ(w->ActiveEditor()->FileName(), box.file(q(c.written)));
        // The line end goes to the file as CR LF, just as it was set.
        EXPECT_EQ(pennwick_test::ReadAll(box.file(q(c.written))), QByteArray("a\r\nb"));
        EXPECT_EQ(tabs().Tabs()->tabText(tabs().TabIndex()), q(c.written));
    }
    // Onto an existing file the question comes; No keeps the file.
    w->NewDocument();
    w->ActiveEditor()->setAllText(q("new"));
    {
        Boxes b(ui::Answer::no);
        ui::FileChooserScope chooser(
            [&](const ui::FileRequest&) -> std::optional<QString> { return box.file(q("page")); });
        EXPECT_FALSE(w->SaveActiveDocumentAs());
        EXPECT_EQ(b.texts(), QStringList({q("Overwrite \"") + box.file(q("page.html")) + u'?'}));
    }

    // Stored before the window is made, as the fixture asks. The second start() builds the new
    // window before the unique_ptr lets go of the old one.
    RegPutString(kRootKey, q("SaveAsUnix"), "-1");
    start();
    const QString doc = box.write(q("unix.html"), "x\r\ny\r\n");
    w->OpenDocument(doc);
    w->ActiveEditor()->setAllText(q("1\r\n2\r\n"));
    // Counts the file dialogs. The document already has a name, so saving must not ask for one,
    // and the count has to stay at zero.
    int dialogs = 0;
    ui::FileChooserScope chooser([&](const ui::FileRequest&) -> std::optional<QString> {
        ++dialogs;
        return std::nullopt;
    });
    EXPECT_TRUE(w->SaveActiveDocument());
    EXPECT_EQ(dialogs, 0);
    // Every CR LF of the text becomes a single LF on disk, and the document counts as unchanged
    // afterwards.
    EXPECT_EQ(pennwick_test::ReadAll(doc), QByteArray("1\n2\n"));
    EXPECT_FALSE(w->ActiveEditor()->isModified());
}

TEST_F(MainFixture, OutsideChangesAskOncePerChange) {
    RegPutString(kRootKey, q("ReloadPromptOnChange"), "-1");
    start();
    const QString doc = box.write(q("r.html"), "first");
    w->OpenDocument(doc);
    // Sets the file's time by hand, in whole seconds ahead of now. A write within the same second
    // could otherwise leave a time that looks unchanged. The calls use 10, 20 and 30, so every
    // change has a time of its own.
    auto touch = [&](int secondsAhead) {
        struct utimbuf t;
        t.actime = t.modtime = time(nullptr) + secondsAhead;
        utime(QFile::encodeName(doc).constData(), &t);
    };
    touch(10);
    {
        Boxes b(ui::Answer::no);
        w->AppOnActivate();
        // The second activation finds the same file time that was already refused, so it must not
        // ask again.
        w->AppOnActivate();
        ASSERT_EQ(b.seen.size(), 1u);
        EXPECT_TRUE(
            b.seen[0].text.startsWith(q("File \"") + doc + q("\" has changed since you last saved it.")));
        EXPECT_TRUE(b.seen[0].text.endsWith(
            q("\r\n\r\n(Warning: You will lose any changes you made if you answer 'Yes')")));
    }
    box.write(q("r.html"), "second");
    // The write above put the time back to now. This moves it to a value the window has not asked
    // about yet.
    touch(20);
    Boxes b(ui::Answer::yes);
    w->AppOnActivate();
    EXPECT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(w->ActiveEditor()->GetAllText(), q("second"));
    // Save sees a change made since the last load.
    w->ActiveEditor()->setAllText(q("mine"));
    touch(30);
    // This answerer takes over from the one above while it lives, so the question about saving
    // lands in its list and is answered No.
    Boxes refuse(ui::Answer::no);
    EXPECT_FALSE(w->SaveActiveDocument());
    EXPECT_EQ(refuse.texts().value(0),
              q("Another user or process has modified this file since you last saved it.  Save anyway?"));
    // The refused save leaves the other writer's text in the file.
    EXPECT_EQ(pennwick_test::ReadAll(doc), QByteArray("second"));
}

TEST_F(MainFixture, FilePaneCopyDeleteAndPopup) {
    const QString index = box.write(q("site/index.html"), "<title>Home</title>");
    const QString other = box.write(q("site/other.html"), "");
    // The window reads its first folder while it starts, so the file pane begins in the test's
    // site folder.
    RegPutString(kRootKey, q("InitialDir"), box.file(q("site")));
    start();
    TqvFileView* list = w->FileList();
    QSignalSpy done(list, &TqvFileView::scanCompleted);
    ASSERT_TRUE(filled(*list, done));
    EXPECT_EQ(w->CurrentFolder(), box.file(q("site")));
    ASSERT_EQ(list->RowCount(), 2);

    // Copying fills the list anew, so the file is selected again by name each time, and the spy is
    // cleared so that it sees this fill's end. The second round must find the first copy's name
    // taken.
    for (int i = 0; i < 2; ++i) {
        list->SelectRow(list->FindCaption(q("index.html")));
        done.clear();
        w->FileCopy();
        ASSERT_TRUE(filled(*list, done));
    }
    EXPECT_TRUE(QFileInfo::exists(box.file(q("site/Copy of index.html"))));
    EXPECT_TRUE(QFileInfo::exists(box.file(q("site/Copy (2) of index.html"))));
    // The two files written above and the two copies.
    EXPECT_EQ(list->RowCount(), 4);

    struct Case {
        QStringList rows;
        const char* question;
    } cases[] = {{{q("index.html")}, "Delete the selected file?"},
                 {{q("index.html"), q("other.html")}, "Delete the selected files?"}};
    for (const Case& c : cases) {
        list->clearSelection();
        for (const QString& r : c.rows)
            list->selectionModel()->select(list->Model()->index(list->FindCaption(r), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The pop-up's items are enabled or disabled when it opens, by what is selected at that
        // moment, so this has to run after each change of the selection. Properties needs exactly
        // one file, copying takes several.
        w->FilePopupOpening();
        EXPECT_EQ(w->action(q("mnuPF_Properties"))->isEnabled(), c.rows.size() == 1);
        EXPECT_TRUE(w->action(q("mnuPF_FileCopy"))->isEnabled());
        Boxes b(ui::Answer::no);
        // Answered No in both cases. The question changes with the number of files, and the file
        // must still exist after the loop.
        w->FileDelete();
        EXPECT_EQ(b.texts(), QStringList({q(c.question)}));
    }
    EXPECT_TRUE(QFileInfo::exists(index));
    list->clearSelection();
    w->FilePopupOpening();
    EXPECT_FALSE(w->action(q("mnuPF_Edit"))->isEnabled());

    // The filter box picks the masks.
    box.write(q("site/p.png"), "");
    auto* filter = w->findChild<QComboBox*>(q("cboFilter"));
    // The folder holds four .html files and p.png by now, and this filter leaves one row of the
    // five. The list is filled again explicitly before it is counted.
    filter->setCurrentIndex(1);
    done.clear();
    w->FillFileList(w->CurrentFolder());
    ASSERT_TRUE(filled(*list, done));
    EXPECT_EQ(list->RowCount(), 1);
}

TEST_F(MainFixture, TemplatesReadOnlyFilesAndCloseAll) {
    const QString templ =
        box.write(q("t.pwt"), "<HTML>\r\n<head></head>\r\n<body>\r\n\r\n</BODY>\r\n</HTML>");
    start();
    w->NewDocument(templ);
    EXPECT_EQ(w->ActiveEditor()->caret().line, 4);
    // The template only lends its text: the document has no name and is not marked as changed, so
    // closing it would have nothing to save.
    EXPECT_TRUE(w->ActiveEditor()->FileName().isEmpty());
    EXPECT_FALSE(w->ActiveEditor()->isModified());
    const QString part = box.write(q("part.txt"), "inserted");
    w->InsertDocument(part);
    // The inserted file lands at the caret, on the template's blank line.
    EXPECT_EQ(w->ActiveEditor()->lineText(4), q("inserted"));

    // A read-only file asks first with the warning on; No opens nothing more.
    const QString locked = box.write(q("locked.html"), "");
    const QString after = box.write(q("after.html"), "");
    // Read permission only, for everyone. The warning below is turned on directly in the running
    // window's settings.
    chmod(QFile::encodeName(locked).constData(), 0444);
    w->Settings().readOnlyWarning = true;
    {
        Boxes b(ui::Answer::no);
        ui::FileChooserScope chooser(
            [&](const ui::FileRequest&) -> std::optional<QString> { return locked + u'\n' + after; });
        const auto before = tabs().Documents().size();
        w->OpenDocument();
        EXPECT_EQ(b.texts(),
                  QStringList({q("File ") + locked + q(" is read only.  Do you still wish to open it?")}));
        // Two files were chosen and neither opened: answering No also drops the files after the
        // read-only one, as a missing file does.
        EXPECT_EQ(tabs().Documents().size(), before);
    }
    // A pipe is no file to open: it would never end reading.
    const QString fifo = box.file(q("pipe.html"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        Boxes b;
        w->OpenDocument(fifo);
        EXPECT_EQ(b.texts(), QStringList({q("File not found.")}));
    }

    // Close All with three changed documents, the second answered Cancel.
    start();
    for (int i = 0; i < 3; ++i) {
        w->OpenDocument(box.write(QStringLiteral("c%1.html").arg(i), ""));
        w->ActiveEditor()->setAllText(q("changed"));
    }
    // Starts from the first tab, so the order of the questions is known.
    tabs().SetTabIndex(0);
    int asked = 0;
    // The first question gets No, which lets that document close without saving. Every later one
    // gets Cancel.
    ui::AnswererScope answers([&](const ui::Prompt&) {
        return ui::Reply{++asked == 1 ? ui::Answer::no : ui::Answer::cancel, false};
    });
    EXPECT_FALSE(w->CloseAllDocuments());
    // Cancel ends the whole command, so the third document is never asked about. The first one
    // stays closed, which leaves two of three.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(tabs().Documents().size(), 2);
}

TEST_F(MainFixture, FoldersInThePanes) {
    box.write(q("a/one.html"), "");
    box.write(q("b/two.html"), "");
    start();
    TqvFileView* list = w->FileList();
    QSignalSpy done(list, &TqvFileView::scanCompleted);
    struct Case {
        QString path;
        QString shown;
    } cases[] = {{box.file(q("a/")), box.file(q("a"))},
                 {q("."), box.file(q("a"))},  // a relative name is no place: nothing changes
                 {box.file(q("b")), box.file(q("b"))},
                 {box.file(q("none")), ProgramFolder()}};
    // The cases run in this order on one window: the "." case expects the folder which the case
    // before it left. A closing slash is dropped, and a folder that does not exist gives way to
    // the program's folder.
    for (const Case& c : cases) {
        w->ShowFolderInPanes(c.path);
        EXPECT_EQ(w->CurrentFolder(), c.shown) << c.path.toStdString();
    }
    w->ShowFolderInPanes(box.file(q("b")));
    // Several fills were started by the loop above, so a completion signal could belong to any of
    // them. The list's content is waited for instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->Scanning() && list->FindCaption(q("two.html")) >= 0; }));
    // Turning the list off empties it and ticks the menu item. Turning it on again fills it from
    // the folder the pane already shows, which holds one file.
    w->SetFileListEnabled(false);
    EXPECT_EQ(list->RowCount(), 0);
    EXPECT_TRUE(w->action(q("mnuPF_DisableList"))->isChecked());
    done.clear();
    w->SetFileListEnabled(true);
    ASSERT_TRUE(filled(*list, done));
    EXPECT_EQ(list->RowCount(), 1);

    w->SetRulersVisible(true);
    EXPECT_NE(w->findChild<QWidget*>(q("rulHorz")), nullptr);
    // isVisibleTo asks only whether the panel itself is hidden inside the window, so the answer
    // does not depend on the window being on screen.
    EXPECT_TRUE(w->findChild<QWidget*>(q("pnlRulerVert"))->isVisibleTo(w.get()));
}

TEST_F(MainFixture, HistoryRecentFilesAndClosing) {
    start();
    // The history keeps 30 addresses with the newest first, so of these 32 the first two are
    // dropped.
    for (int i = 1; i <= 32; ++i) w->AddURLHistory(QStringLiteral("http://127.0.0.1/%1").arg(i));
    QStringList urls = w->GetURLChoices();
    EXPECT_EQ(urls.size(), 30);
    EXPECT_EQ(urls.first(), q("http://127.0.0.1/32"));
    // An address that is already listed moves to the front and is not added twice, so nothing
    // falls off the end.
    w->AddURLHistory(q("http://127.0.0.1/10"));
    urls = w->GetURLChoices();
    EXPECT_EQ(urls.size(), 30);
    EXPECT_EQ(urls.first(), q("http://127.0.0.1/10"));
    EXPECT_EQ(urls.count(q("http://127.0.0.1/10")), 1);

    QStringList files;
    for (int i = 0; i < 11; ++i) files << box.write(QStringLiteral("r%1.html").arg(i), "");
    for (const QString& f : files) w->AddRecentFile(f);
    EXPECT_EQ(w->RecentFiles().size(), 10);
    // Eleven files go into ten places, and the oldest one is pushed out.
    EXPECT_FALSE(w->RecentFiles().contains(files[0]));
    w->AddRecentFile(files[5]);
    EXPECT_EQ(w->RecentFiles().first(), files[5]);
    EXPECT_EQ(w->RecentFiles().count(files[5]), 1);
    // The menu's first item follows the list at once.
    EXPECT_EQ(w->action(q("mnuMRU_1"))->text(), files[5]);
    // The same file by another road is still one entry.
    ASSERT_TRUE(QFile::link(files[7], box.file(q("link.html"))));
    for (const QString& road : {box.file(q("link.html")), box.file(q("sub/../r7.html"))}) {
        // The folder must exist for the path through "sub/.." to lead anywhere. Each road names
        // r7.html, so it replaces the entry before it: first the plain path gives way to the link,
        // then the link to the longer path. The list stays at ten.
        QDir(box.path()).mkpath(q("sub"));
        w->AddRecentFile(road);
        EXPECT_EQ(w->RecentFiles().first(), road);
        EXPECT_EQ(w->RecentFiles().size(), 10);
        EXPECT_FALSE(w->RecentFiles().contains(files[7])) << road.toStdString();
    }

    // A short list is stored back with its empty slots, which stay disabled.
    RegEraseKey(kRootKey + q("\\MRUDocuments"));
    RegPutString(kRootKey + q("\\MRUDocuments"), q("MRU1"), files[1]);
    // Only the first slot is stored, so the menu has to cope with nine missing values.
    w->LoadRecentFiles();
    EXPECT_FALSE(w->action(q("mnuMRU_2"))->isEnabled());
    w->SaveRecentFiles();
    EXPECT_EQ(RegGetString(kRootKey + q("\\MRUDocuments"), q("MRU10"), "none"), q("[Empty]"));

    // Closing the only tab leaves an untitled one; a changed one asks first.
    w->OpenDocument(files[2]);
    w->ActiveEditor()->setAllText(q("changed"));
    {
        Boxes b(ui::Answer::cancel);
        // Cancel keeps the document open with its text. The same command answered No below closes
        // it without saving.
        w->CloseActiveDocument();
        EXPECT_EQ(b.texts(), QStringList({q("Save changes to ") + files[2] + u'?'}));
        EXPECT_EQ(tabs().Documents()[0].fileName, files[2]);
    }
    Boxes b(ui::Answer::no);
    w->CloseActiveDocument();
    ASSERT_EQ(tabs().Documents().size(), 1);
    EXPECT_EQ(tabs().Tabs()->tabText(0), q("[Untitled]"));
    EXPECT_EQ(w->windowTitle(), q("Corbeck Pennwick 2.5b - [Untitled]"));
}

TEST_F(MainFixture, OpenProjectOpensWhatIsLeftOfItsList) {
    const QString a = box.write(q("site/a.html"), "<P>a</P>");
    const QString c = box.write(q("site/c.html"), "<P>c</P>");
    const QString project = box.file(q("Site.pwp"));
    // b.html is listed but never written, so the project has a gap in the middle of its list.
    const QStringList listed{a, box.file(q("site/b.html")), c};
    ASSERT_TRUE(SaveProjectFileList(project, &listed));
    const QString gone = box.file(q("Gone.pwp"));
    const QStringList goneList{box.file(q("site/x.html")), box.file(q("site/y.html"))};
    ASSERT_TRUE(SaveProjectFileList(gone, &goneList));
    const QString empty = box.file(q("Empty.pwp"));
    // Saved without a list, which makes a project that names no files.
    ASSERT_TRUE(SaveProjectFileList(empty, nullptr));
    start();
    const QString other = box.write(q("other.html"), "o");
    // Leaves one changed document open, so that anything that closes it has to ask first. That
    // makes an unwanted close visible.
    auto openOther = [&] {
        w->OpenDocument(other);
        w->ActiveEditor()->setAllText(q("changed"));
    };
    auto names = [&] {
        QStringList out;
        for (const auto& d : tabs().Documents()) out << d.fileName;
        return out;
    };

    // Nothing listed, or no such file: false, and nothing is closed.
    openOther();
    // The project is read before anything is closed: an unusable one gives no question, and the
    // changed document stays.
    for (const QString& p : {empty, box.file(q("None.pwp"))}) {
        Boxes b;
        EXPECT_FALSE(w->OpenProject(p)) << p.toStdString();
        EXPECT_EQ(names(), QStringList{other});
        EXPECT_TRUE(b.seen.empty());
    }
    // Cancel at the save question: false, and nothing opens.
    {
        Boxes b(ui::Answer::cancel);
        // Cancelling leaves the changed document as the only one open. Had the project been opened
        // regardless, its files would show in the names.
        EXPECT_FALSE(w->OpenProject(project));
        EXPECT_EQ(names(), QStringList{other});
    }
    // The open documents close first; the missing one is skipped without a word.
    {
        Boxes b(ui::Answer::no);
        // Turned on before the project opens, to see that the editors made for its files take the
        // setting over.
        w->SetColorCoding(true);
        EXPECT_TRUE(w->OpenProject(project));
        // The only box is the one about the changed document, so the gap in the list was passed
        // over silently.
        EXPECT_EQ(b.texts(), QStringList{q("Save changes to ") + other + u'?'});
        EXPECT_EQ(names(), (QStringList{a, c}));
        for (const auto& d : tabs().Documents()) {
            EXPECT_EQ(d.editor->ProjectFile(), project);
            EXPECT_TRUE(d.editor->ColorCoding());
        }
        EXPECT_EQ(w->CurrentFolder(), box.file(q("site")));  // the last one's folder, ResetDirOnOpen being on
    }
    // All of its files gone: everything closes, nothing opens, and that is a
    // success. The hand-over and the project tree ask through the signal.
    emit w->openProjectRequested(gone);
    // The project's two documents were unchanged, so they closed without a question. One untitled
    // document is left, as the window keeps at least one tab.
    ASSERT_EQ(tabs().Documents().size(), 1);
    EXPECT_TRUE(tabs().Documents()[0].fileName.isEmpty());
    // Asked not to close, the open documents stay.
    RegPutString(kRootKey, q("CloseAllOnProjectOpen"), q("0"));
    openOther();
    EXPECT_TRUE(w->OpenProject(project));
    // The project's files are added after the document that was open, and the missing one is
    // skipped here too.
    EXPECT_EQ(names(), (QStringList{other, a, c}));
}

TEST(MainSettings, StoredValuesReadAsTheyShould) {
    // Each case stores one value, starts a window and looks at what the window made of it. Values
    // out of range fall back to a usable one: BrowserLaunchSetting 5 is read as 1, ToolbarLayout 2
    // as 1 and ProjectTreeDisplayType 9 as 0, while values in range are kept.
    struct Case {
        const char* key;
        const char* name;
        const char* value;  // null: missing
        std::function<bool(TfMain&)> check;
    } cases[] = {
        {"DocumentList", "FilterIndex", "7",
         [](TfMain& w) { return w.findChild<QComboBox*>(q("cboFilter"))->currentIndex() == 3; }},
        {"DocumentList", "FilterIndex", "-1",
         [](TfMain& w) { return w.findChild<QComboBox*>(q("cboFilter"))->currentIndex() == 3; }},
        {"DocumentList", "FilterIndex", "x",
         [](TfMain& w) {
             // A FilterIndex that is not a number selects this entry by default, unlike the
             // numbers out of range, which both end at index 3.
             return w.findChild<QComboBox*>(q("cboFilter"))->currentText() == q("All Web Files");
         }},
        {"", "BrowserLaunchSetting", "5", [](TfMain& w) { return w.Settings().browserLaunchSetting == 1; }},
        {"", "BrowserLaunchSetting", "2", [](TfMain& w) { return w.Settings().browserLaunchSetting == 2; }},
        {"", "SecondaryToolbar", nullptr,
         [](TfMain& w) { return !w.findChild<QToolBar*>(q("oxDockSecondary"))->isVisibleTo(&w); }},
        {"", "ColorBar", nullptr,
         [](TfMain& w) { return w.findChild<QToolBar*>(q("oxDockColorBar"))->isVisibleTo(&w); }},
        {"Toolbars", "ToolbarLayout", "2", [](TfMain& w) { return w.ToolbarLayout() == 1; }},
        {"Toolbars", "ToolbarLayout", "0", [](TfMain& w) { return w.ToolbarLayout() == 0; }},
        {"", "ThumbnailDir", "/nonexistent/thumbs",
         [](TfMain& w) {
             // A thumbnail folder that does not exist is replaced for this run only. The stored
             // value is left alone, so the author's choice counts again once the folder is back.
             return w.Settings().thumbnailDir == CacheFolder() + q("/Thumbnails/") &&
                    RegGetString(kRootKey, q("ThumbnailDir"), "") == q("/nonexistent/thumbs");
         }},
        {"", "ProjectTreeDisplayType", "9",
         [](TfMain& w) { return w.Settings().projectTreeDisplayType == 0; }},
    };
    for (const Case& c : cases) {
        // A sandbox and a window for each case, so no stored value reaches the next one. The value
        // has to be stored before the window is made.
        Sandbox box;
        const QString key = *c.key ? kRootKey + u'\\' + q(c.key) : kRootKey;
        if (c.value) RegPutString(key, q(c.name), c.value);
        TfMain w;
        w.InterpretCommandLine({});
        w.AfterCreate();
        EXPECT_TRUE(c.check(w)) << c.name << "=" << (c.value ? c.value : "(missing)");
    }
}

TEST(MainLayout, PlacementFullScreenAndBars) {
    const QString form = kRootKey + q("\\MainForm");
    {
        Sandbox box;
        TfMain w;
        w.InterpretCommandLine({});
        w.AfterCreate();
        w.showMaximized();
        // The window system may apply the maximized state later, and closing stores the state the
        // window has at that moment.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMaximized(); }));
        w.close();
        EXPECT_EQ(RegGetString(form, q("WindowState"), "none"), q("Maximized"));
        // "none" is the fallback passed to RegGetString, so reading it back means that nothing was
        // stored. A maximized window leaves its position out, as that would be the screen's and
        // not the author's.
        EXPECT_EQ(RegGetString(form, q("Left"), "none"), q("none"));
    }
    {
        Sandbox box;
        TfMain w;
        w.InterpretCommandLine({});
        w.AfterCreate();
        Boxes b;
        w.SetFullScreen(true);
        // Showing a toolbar is refused in full screen with a message of its own.
        w.action(q("mnuViewMainToolbar"))->trigger();
        w.SetFullScreen(false);
        w.SetFullScreen(true);
        QStringList captions;
        for (const auto& p : b.seen) captions << p.caption + u'|' + p.text;
        // Three Full Screen notices and the one about the toolbar.
        EXPECT_EQ(captions.size(), 4);
        EXPECT_EQ(captions.count(
                      q("Full Screen|To toggle back from full screen mode, right click on the editor and "
                        "select \"Full Screen\" from the \"Options\" menu.")),
                  3);
        EXPECT_TRUE(b.texts().contains(q("This toolbar cannot be displayed in full-screen mode.")));
        EXPECT_FALSE(w.statusBar()->isVisibleTo(&w));
        // Entering stored the placement; closing stores none of its layout values.
        EXPECT_EQ(RegGetString(form, q("WindowState"), "none"), q("Normal"));
        w.close();
        EXPECT_EQ(RegGetString(kRootKey + q("\\Toolbars"), q("MainVisible"), "none"), q("none"));
        EXPECT_EQ(RegGetString(kRootKey + q("\\DocumentList"), q("Visible"), "none"), q("none"));
        EXPECT_EQ(RegGetString(kRootKey, q("StatusBar"), "none"), q("0"));
    }
    {
        Sandbox box;
        TfMain w;
        w.InterpretCommandLine({});
        w.AfterCreate();
        auto* header = w.findChild<QWidget*>(q("pnlHeader"));
        auto* speed = w.findChild<QWidget*>(q("pnlTB_SpeedBar"));
        // In this layout the header's height follows the bars inside it. With the main toolbar
        // hidden only the speed bar counts, plus 6 pixels.
        w.SetToolbarLayout(1);
        w.SetMainToolbarVisible(false);
        EXPECT_EQ(header->height(), speed->sizeHint().height() + 6);
        EXPECT_FALSE(w.findChild<QFrame*>(q("bvlMenuSeparator"))->isVisibleTo(&w));
        w.SetSpeedbarVisible(false);
        // With both bars hidden the header goes too, and the separator under the menu takes its
        // place. While the header shows, the separator stays hidden.
        EXPECT_FALSE(header->isVisibleTo(&w));
        EXPECT_TRUE(w.findChild<QFrame*>(q("bvlMenuSeparator"))->isVisibleTo(&w));
    }
}

TEST(MainLayout, SplitterDrag) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    w.resize(1000, 700);
    auto* panel = w.findChild<QWidget*>(q("pnlSplitHorz"));
    auto* docList = w.findChild<QWidget*>(q("pnlDocList"));
    // The drag is measured from real positions, so the first layout has to be done before the
    // width is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible() && panel->x() > 0; }));
    const int before = docList->width();
    // A press and release without a move changes nothing.
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
    EXPECT_EQ(docList->width(), before);
    // A target from 40 to 600 becomes the list's width, both ends included. 39 and 601 lie just
    // outside and are ignored rather than cut to the limit, so the width stays at the 200 of the
    // first case.
    struct Case {
        int target;  // the splitter's left plus the mouse's x
        int width;   // the list's width after the release
    } cases[] = {{200, 200}, {39, 200}, {601, 200}, {600, 600}, {40, 40}};
    for (const Case& c : cases) {
        // Turns the target into the panel's own coordinates. With the splitter at 200, a target of
        // 39 gives x = -161, a point well left of the panel, as in a real drag.
        const int x = c.target - panel->x();
        QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
        // A move event names no button of its own, but the left one must be among the buttons held
        // down for the move to count as a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), panel->mapToGlobal(QPointF(x, 10)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &move);
        QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
        EXPECT_EQ(docList->width(), c.width) << c.target;
        // The next case works out its x from the panel's position, so the splitter must first have
        // followed the list's new width.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->x() == docList->x() + docList->width(); }));
    }
}

}  // namespace

namespace {

TEST(KeepWhatWasWritten, PastesAreJudgedByTheirLines) {
    Sandbox box;
    TqvHTMLEditorTab host;
    TqvHTMLEditor* e = host.ActiveEditor();
    QSignalSpy errors(e, &TqvHTMLEditor::editorError);
    // The first three texts have 512 lines of 80 characters with their line ends, 40960 in all,
    // and the last is a single line of 40000. So the paste is large in each case, and only its
    // division into lines differs.
    struct Case {
        const char* name;
        QString text;
        int lines, firstLength;
    } cases[] = {{"LF", QString(q("x").repeated(79) + u'\n').repeated(512), 513, 79},
                 {"CR", QString(q("x").repeated(79) + u'\r').repeated(512), 513, 79},
                 {"CR LF", QString(q("x").repeated(78) + q("\r\n")).repeated(512), 513, 78},
                 {"one long line", q("x").repeated(40000), 1, 40000}};
    for (const Case& c : cases) {
        e->setAllText(QString());
        errors.clear();
        QGuiApplication::clipboard()->setText(c.text);
        e->paste();
        EXPECT_TRUE(errors.isEmpty()) << c.name;
        EXPECT_EQ(e->lineCount(), c.lines) << c.name;
        EXPECT_EQ(e->lineLength(1), c.firstLength) << c.name;
    }
}

TEST(KeepWhatWasWritten, SeparatorsAndLineEndsSurviveASave) {
    Sandbox box;
    Boxes boxes;
    // Each file must come back byte for byte. The second and third differ only in their line ends,
    // so the editor has to remember which kind it read.
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"sep.html",
                  "<p>a\xe2\x80\xa9"
                  "b\xef\xb7\x90"
                  "c\xef\xb7\x91</p>\r\n<p>d</p>\r\n"},
                 {"lf.html", "<p>\n<b>x</b>\n</p>\n"},
                 {"crlf.html", "<p>\r\n</p>\r\n"}};
    for (const Case& c : cases) {
        const QString path = box.write(q(c.name), c.bytes);
        TqvHTMLEditorTab host;
        ASSERT_TRUE(host.NewDocument(path, true, 0)) << c.name;
        TqvHTMLEditor* e = host.ActiveEditor();
        // Marked as changed without an edit, so whatever differs after the save was done by
        // loading or saving.
        e->setModified(true);
        ASSERT_TRUE(e->SaveToFile(path));
        EXPECT_EQ(pennwick_test::ReadAll(path), c.bytes) << c.name;
    }
    // A separator stays one character where the author works on it, and in what is copied.
    TqvHTMLEditorTab host;
    ASSERT_TRUE(host.NewDocument(box.file(q("sep.html")), true, 0));
    TqvHTMLEditor* e = host.ActiveEditor();
    EXPECT_EQ(e->lineCount(), 3);  // the last break ends an empty line
    // The literals are split because a hex escape takes in every hex digit after it, and the b and
    // c that follow are such digits.
    EXPECT_EQ(e->lineText(1), QString::fromUtf8("<p>a\xe2\x80\xa9"
                                                "b\xef\xb7\x90"
                                                "c\xef\xb7\x91</p>"));
    e->select({1, 1}, {2, 1});
    e->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("<p>a\xe2\x80\xa9"
                                                                      "b\xef\xb7\x90"
                                                                      "c\xef\xb7\x91</p>\n"));
    // A new document is written with CR LF.
    TqvHTMLEditorTab fresh;
    fresh.ActiveEditor()->setAllText(q("a\r\nb"));
    ASSERT_TRUE(fresh.ActiveEditor()->SaveToFile(box.file(q("new.html"))));
    EXPECT_EQ(pennwick_test::ReadAll(box.file(q("new.html"))), QByteArray("a\r\nb"));
    // None of these files may be taken for a binary one or raise any other question.
    EXPECT_TRUE(boxes.seen.empty());
}

TEST(KeepWhatWasWritten, BinaryFilesWarnAndAreNotChangedUnasked) {
    Sandbox box;
    // The literal is split before the E, which is a hex digit and would otherwise be read into the
    // escape.
    QByteArray bytes(
        "\x7f"
        "ELF\x02\x01\x01");
    // The lengths are given because the bytes contain zeros, where a plain C string would end.
    // Lone CR, lone LF and CR LF all occur, so a save that settled on one kind of line end would
    // change the file.
    bytes += QByteArray(9, '\0') + QByteArray("\r\x01\n\x00\x00zz", 8) + QByteArray("\xff\xfe\r\n", 4);
    const QString path = box.write(q("ls.html"), bytes);
    Boxes boxes(ui::Answer::no);
    TqvHTMLEditorTab host;
    ASSERT_TRUE(host.NewDocument(path, true, 0));
    // The warning comes on opening, before the author has changed anything.
    EXPECT_EQ(
        boxes.texts(),
        QStringList({path + q(" looks like a binary file; saving it from the editor will change it.")}));
    TqvHTMLEditor* e = host.ActiveEditor();
    e->setModified(true);
    // Two outcomes pass: the save writes the very same bytes, or it asks and is refused. A file
    // that changed with No as the only answer given is a failure.
    const bool saved = e->SaveToFile(path);
    if (pennwick_test::ReadAll(path) != bytes) {
        // Only a confirmed save may change it.
        ADD_FAILURE() << "the file changed without a question";
    }
    if (!saved) {
        ASSERT_EQ(boxes.seen.size(), 2u);
        // No is the default button, so pressing Enter without reading does not change the file.
        EXPECT_EQ(boxes.seen[1].defaultButton, ui::Answer::no);
        EXPECT_TRUE(boxes.seen[1].text.endsWith(q("Save anyway?")));
    }
}

TEST(KeepWhatWasWritten, CtrlYRedoesAndControlsHaveNames) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    w.show();
    // The editor needs a window on screen and the focus before it is sent keys.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    TqvHTMLEditor* e = w.ActiveEditor();
    e->setFocus();
    QTest::keyClicks(e, q("abc"));
    QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
    // One undo takes back all three letters, since typing in one go is a single step.
    EXPECT_EQ(e->GetAllText(), QString());
    QTest::keyClick(e, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(e->GetAllText(), q("abc"));

    QStringList unnamed;
    for (QWidget* c : w.findChildren<QWidget*>()) {
        // Only controls that are showing and can take the focus need a name. A widget without an
        // accessible interface is passed over below.
        if (!c->isVisible() || c->focusPolicy() == Qt::NoFocus) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        if (a && a->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << c->objectName() + u'(' + QString::fromLatin1(c->metaObject()->className()) + u')';
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(q(", ")).toStdString();
}

}  // namespace

namespace {

TEST_F(MainFixture, SelectionCommandsWorkOnWholeLines) {
    start();
    TqvHTMLEditor* e = w->ActiveEditor();
    struct Case {
        const char* text;
        TextPos from, to;
        int kind;
        const char* result;
    } cases[] = {
        {"a\r\nb\r\nthree\r\nfour\r\nfive\r\nsix",
         {3, 3},
         {6, 1},
         int(LineConversion::orderedList),
         "a\r\nb\r\n<OL>\r\n\t<LI>three\r\n\t<LI>four\r\n\t<LI>five\r\n</OL>\r\nsix"},
        {"x\r\nmiddle part\r\ny",
         {2, 3},
         {2, 6},
         int(LineConversion::unorderedList),
         "x\r\n<UL>\r\n\t<LI>middle part\r\n</UL>\r\ny"},
        {"one\r\ntwo", {1, 1}, {2, 4}, int(LineConversion::breaks), "one<BR>\r\ntwo<BR>\r\n"},
    };
    for (const Case& c : cases) {
        e->setAllText(q(c.text));
        e->select(c.from, c.to);
        w->ConvertSelectedLines(c.kind);
        EXPECT_EQ(e->GetAllText(), q(c.result)) << c.text;
    }
    e->setAllText(q("keep"));
    w->ConvertSelectedLines(int(LineConversion::orderedList));  // no selection: nothing
    EXPECT_EQ(e->GetAllText(), q("keep"));

    e->setAllText(q("say <B>bold</B> now"));
    // Columns 4 to 16 are selected, which is the tagged word with one blank on each side.
    e->select({1, 4}, {1, 17});
    w->StripOuterTagsOfSelection();
    EXPECT_EQ(e->GetAllText(), q("sayboldnow"));  // the blanks around the tags go too
    e->setAllText(q("MiXed \xc3\xa9"));
    e->select({1, 1}, {1, 8});
    w->SelectionCase(true);
    // Only the plain letters change; the accented one stays as it was, although it is in the
    // selection.
    EXPECT_EQ(e->GetAllText(), q("MIXED \xc3\xa9"));

    e->setAllText(q("a\\b\\c"));
    {
        Boxes b(ui::Answer::yes);
        w->ReplaceSlashes();
        EXPECT_EQ(e->GetAllText(), q("a/b/c"));
        // The first box asks whether to go ahead, the second gives the count.
        EXPECT_EQ(b.texts().value(1), q("2 replacements made."));
    }

    // Go to line: no number counts as 1, 0 and past the end are refused.
    e->setAllText(q("1\r\n2\r\n3"));
    struct Goto {
        const char* answer;
        int line;  // 0: refused
    } gotos[] = {{"abc", 1}, {"3", 3}, {"0", 0}, {"4", 0}};
    for (const Goto& g : gotos) {
        e->setCaret({2, 1});
        // GotoLine blocks while its dialog is open, so the answer is queued beforehand. The timer
        // fires inside the dialog's own event loop, where the dialog is the active modal widget.
        QTimer::singleShot(0, w.get(), [&] {
            auto* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->labelText(), q("Enter Line Number (1 - 3)"));
            dlg->setTextValue(q(g.answer));
            dlg->accept();
        });
        Boxes b;
        w->GotoLine();
        if (g.line) {
            EXPECT_EQ(e->caret().line, g.line) << g.answer;
            EXPECT_TRUE(b.seen.empty());
        } else {
            EXPECT_EQ(b.texts(), QStringList({q("Invalid line number.")})) << g.answer;
        }
    }

    // The linked document opens without its query; a remote one is refused.
    const QString page = box.write(q("site/page.htm"), "<p>linked</p>");
    const QString from =
        box.write(q("site/from.html"), "<A HREF=\"page.htm?x=1\">go</A> <IMG SRC=\"http://h/a.gif\">");
    w->OpenDocument(from);
    // Column 2 lies inside the A tag, so the command follows its HREF. The caret's place decides
    // which tag is meant.
    w->ActiveEditor()->setCaret({1, 2});
    w->EditLinkedFile(true);
    EXPECT_EQ(w->ActiveEditor()->FileName(), page);
    // The linked page opened in the tab after this one, so one step back returns to the document
    // with the links.
    tabs().SetTabIndex(tabs().TabIndex() - 1);
    // Column 35 is just after "<IMG", inside the image tag. The argument false asks for an image's
    // source where true asked for a link.
    w->ActiveEditor()->setCaret({1, 35});
    Boxes b;
    w->EditLinkedFile(false);
    EXPECT_EQ(b.texts(), QStringList({q("This feature can only operate on local files.")}));
}

}  // namespace

namespace {

TEST_F(MainFixture, TagsMenuAndTheEditorPopup) {
    // Stored before the start, so all the tags below come out in lower case.
    RegPutString(kRootKey, q("LowerCaseTags"), "-1");
    start();
    TqvHTMLEditor* e = w->ActiveEditor();
    // Paired tags go around the selection, while the non-breaking space goes in front of it and
    // leaves it whole. The paragraph has only its opening tag until closing tags are asked for.
    struct Case {
        const char* item;
        const char* result;  // on "sel" selected
    } cases[] = {{"mnuTagsBold", "<b>sel</b>"},
                 {"mnuTagsStartTag", "<sel>"},
                 {"mnuTagsNonBreakingSpace", "&nbsp;sel"},
                 {"mnuTagsParagraph", "<p>sel"},
                 {"mnuTagsComment", "<!--sel-->"},
                 {"mnuTagsH3", "<h3>sel</h3>"}};
    for (const Case& c : cases) {
        e->setAllText(q("sel"));
        e->select({1, 1}, {1, 4});
        w->action(q(c.item))->trigger();
        EXPECT_EQ(e->GetAllText(), q(c.result)) << c.item;
    }
    // The menu item follows this setting at its next use, with no other call needed.
    w->Settings().closeParagraphTags = true;
    e->setAllText(q("sel"));
    e->select({1, 1}, {1, 4});
    w->action(q("mnuTagsParagraph"))->trigger();
    EXPECT_EQ(e->GetAllText(), q("<p>sel</p>"));

    // The pop-up names the tag under the pointer; a remote image is not opened from it.
    e->setAllText(q("<IMG SRC=\"http://h/a.gif\"> plain"));
    e->setCaret({1, 3});
    // The pop-up is prepared for a point in the editor's own pixels, so the text position is
    // turned into one first.
    w->EditPopupOpening(e->PointOf({1, 3}));
    EXPECT_EQ(w->action(q("mnuPE_EditTag"))->text(), q("Edit Image Tag..."));
    EXPECT_TRUE(w->action(q("mnuPE_EditTag"))->isEnabled());
    EXPECT_FALSE(w->action(q("mnuPE_EditImage"))->isVisible());
    e->setAllText(q("<IMG SRC=\"a.gif\"> plain"));
    w->EditPopupOpening(e->PointOf({1, 3}));
    EXPECT_TRUE(w->action(q("mnuPE_EditImage"))->isVisible());
    // Column 20 falls in the word "plain", after the tag, so there is nothing to edit. The item
    // stays in the menu but is disabled and loses its tag's name.
    w->EditPopupOpening(e->PointOf({1, 20}));
    EXPECT_EQ(w->action(q("mnuPE_EditTag"))->text(), q("Edit Tag"));
    EXPECT_FALSE(w->action(q("mnuPE_EditTag"))->isEnabled());
}

}  // namespace

namespace {

TEST_F(MainFixture, FindAndReplaceBoxes) {
    start();
    w->show();
    TqvHTMLEditor* e = w->ActiveEditor();
    e->setAllText(q("a Bee c bee"));
    e->setCaret({1, 1});
    w->action(q("mnuSearchFind"))->trigger();
    TfSearchDialog* find = w->FindDialog();
    ASSERT_TRUE(find->isVisible());
    // Not modal, so the author can work in the editor while the box stays open.
    EXPECT_FALSE(find->isModal());
    auto* text = find->findChild<QLineEdit*>(q("edtFind"));
    EXPECT_EQ(find->focusWidget(), text);
    EXPECT_TRUE(find->findChild<QPushButton*>(q("btnFindNext"))->isDefault());
    text->setText(q("bee"));
    QPushButton* next = find->findChild<QPushButton*>(q("btnFindNext"));
    next->click();
    // Without Match Case "bee" finds "Bee" at columns 3 to 5, and the caret ends behind the match
    // at column 6.
    EXPECT_EQ(e->selection().start, (TextPos{1, 3}));
    EXPECT_EQ(e->caret(), (TextPos{1, 6}));
    find->findChild<QCheckBox*>(q("chkMatchCase"))->setChecked(true);
    next->click();
    // The search goes on from the caret, now with case counting, and stops at the second word.
    EXPECT_EQ(e->selection().start, (TextPos{1, 9}));
    {
        Boxes b;
        // No match is left after the caret, and the search does not start again from the top,
        // although an exact match is the one just found. The message also closes the box.
        next->click();
        EXPECT_EQ(b.texts(), QStringList({q("Text not found.")}));
        EXPECT_FALSE(find->isVisible());
    }

    TfSearchDialog* rep = w->ReplaceDialog();
    rep->Open();
    rep->findChild<QLineEdit*>(q("edtFind"))->setText(q("bee"));
    rep->findChild<QLineEdit*>(q("edtReplace"))->setText(q("x"));
    // The same missing text is reported in different words for each button. Replace All ignores
    // case here, so it counts "Bee" as well.
    struct Case {
        const char* text;
        const char* button;
        const char* says;
        const char* after;
    } cases[] = {{"a Bee c bee", "btnReplaceAll", "2 replacements made.", "a x c x"},
                 {"nothing", "btnReplaceAll", "No replacements made.", "nothing"},
                 {"nothing", "btnReplace", "Replace complete.", "nothing"},
                 {"nothing", "btnFindNext", "Search string \"bee\" not found.", "nothing"}};
    for (const Case& c : cases) {
        e->setAllText(q(c.text));
        e->setCaret({1, 1});
        // Every case ends with the box closed, so it is opened anew. The texts typed into its
        // fields before the loop are still there.
        rep->Open();
        Boxes b;
        rep->findChild<QPushButton*>(q(c.button))->click();
        EXPECT_EQ(b.texts().value(0), q(c.says)) << c.button;
        EXPECT_EQ(e->GetAllText(), q(c.after)) << c.button;
        EXPECT_FALSE(rep->isVisible());
    }
    // One at a time: the next one is selected after each replacement.
    e->setAllText(q("bee bee"));
    e->setCaret({1, 1});
    rep->Open();
    rep->findChild<QPushButton*>(q("btnReplace"))->click();
    // A single Replace changes the first match only and keeps the box open, as there is another
    // match to decide about.
    EXPECT_EQ(e->GetAllText(), q("x bee"));
    EXPECT_EQ(e->GetSelectedText(), q("bee"));
    EXPECT_TRUE(rep->isVisible());
}

}  // namespace

namespace {

TEST_F(MainFixture, OutsideBrowsers) {
    const QString key = kRootKey + q("\\ExternalBrowsers");
    RegPutString(key, q("Name1"), "Fake");
    RegPutString(key, q("Location1"), box.file(q("bin/fake")));
    RegPutString(key, q("UseDDE1"), "0");
    // A name without a location. Such an entry is left out of the list, and the gap at number 2
    // does not matter either.
    RegPutString(key, q("Name3"), "Lost");
    RegPutString(kRootKey, q("BrowserLaunchSetting"), "2");
    const QString out = box.file(q("seen.txt"));
    // A shell script plays the browser: it writes each argument it gets on a line of its own, so
    // the test can read what was passed.
    box.write(q("bin/fake"), ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "'\n").toUtf8());
    chmod(QFile::encodeName(box.file(q("bin/fake"))).constData(), 0755);
    // The temporary copy is written to the current folder, so this keeps it inside the sandbox.
    RegPutString(kRootKey, q("InitialDir"), box.path());
    start();
    ASSERT_EQ(w->Browsers().size(), 1);
    EXPECT_EQ(LoadBrowserList().size(), 1);

    // One browser starts at once, on a temporary copy of the untitled page.
    w->ActiveEditor()->setAllText(q("<p>draft</p>"));
    Boxes b;
    w->action(q("spdBrowseExternal"))->trigger();
    // Waits for content and not just for the file: the shell creates the file for its redirection
    // before printf has written to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(out).size() > 0; }, 30000));
    const QString copy = QString::fromUtf8(pennwick_test::ReadAll(out)).trimmed();
    EXPECT_EQ(QFileInfo(copy).absolutePath(), w->CurrentFolder());
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(q("~pw")));
    EXPECT_TRUE(copy.endsWith(q(".htm")));
    EXPECT_EQ(pennwick_test::ReadAll(copy), QByteArray("<p>draft</p>"));
    // Making the copy is not a save. The document stays untitled and changed, so the author is
    // still asked about it on closing.
    EXPECT_TRUE(w->ActiveEditor()->FileName().isEmpty());
    EXPECT_TRUE(w->ActiveEditor()->isModified());
    EXPECT_TRUE(b.seen.empty());
    PurgeTempCopies();
    EXPECT_FALSE(QFileInfo::exists(copy));

    // Twenty browsers: the menu shows the first fifteen.
    for (int i = 2; i <= 20; ++i) w->Browsers().append({QStringLiteral("B%1").arg(i), q("/none"), false});
    w->BrowserPopupOpening();
    int shown = 0;
    for (QAction* a : w->findChild<QMenu*>(q("mnuPopupBrowserList"))->actions()) shown += a->isVisible();
    EXPECT_EQ(shown, 15);
    // Each message opens the settings on the External Browser page (cancelled here).
    QStringList pagesShown;
    // Stands in for running any dialog: notes which page of the settings is in front and returns
    // as if cancelled, so no dialog blocks the test.
    ModalRunnerScope settings([&](QDialog& dialog) {
        pagesShown << dialog.findChild<QTabWidget*>(q("pgSettings"))
                          ->tabText(dialog.findChild<QTabWidget*>(q("pgSettings"))->currentIndex());
        return int(QDialog::Rejected);
    });
    w->BrowserItemClicked(q("B2"));
    EXPECT_EQ(
        b.texts().value(0),
        q("The selected browser could not be found at \"/none\".  Please update this browser's location."));

    // None: the author is told.
    w->Browsers().clear();
    // The answerer above still lives, so this inner one keeps the message about the missing
    // browser apart from the earlier one.
    Boxes none;
    w->BrowseExternal();
    EXPECT_EQ(none.texts(), QStringList({q("Please specify an external browser.")}));
    // One page for the browser that was not found and one for the empty list.
    EXPECT_EQ(pagesShown, QStringList({q("External Browser"), q("External Browser")}));

    struct Command {
        const char* location;
        bool dde;
        QStringList args;
        bool shell;
    } commands[] = {{"/opt/b/IE20.EXE", true, {q("file:/w/a.htm")}, false},
                    {"/opt/b/iexplore.exe", false, {q("/w/a.htm")}, true},
                    {"/usr/bin/firefox", true, {q("/w/a.htm")}, false}};
    for (const Command& c : commands) {
        // Three ways to start a browser: IE20.EXE gets a file: address, iexplore.exe has no
        // program of its own in the command and is left to the shell, and firefox gets the plain
        // path even with the DDE flag set.
        const BrowserCommand bc = BrowserCommandFor(q(c.location), c.dde, q("/w/a.htm"));
        EXPECT_EQ(bc.program.isEmpty(), c.shell) << c.location;
        EXPECT_EQ(bc.arguments, c.args) << c.location;
    }
}

}  // namespace

namespace {

TEST_F(MainFixture, TheGuideShowsWhereItCanOpen) {
    start();
    QMenu* help = w->findChild<QMenu*>(q("mnuHelp"));
    struct Case {
        QString guide;
        bool shown;
    } cases[] = {{box.write(q("guide/index.htm"), "<p>"), true},
                 {q("http://127.0.0.1/guide/"), true},
                 {box.file(q("none/index.htm")), false}};
    for (const Case& c : cases) {
        w->Settings().userGuideIndex = c.guide;
        // The item's visibility is decided when the Help menu is about to open, so the signal is
        // sent here in place of opening it. A local guide must exist as a file, while a web
        // address shows the item without being tried.
        emit help->aboutToShow();
        EXPECT_EQ(w->action(q("mnuHelpGuide"))->isVisible(), c.shown) << c.guide.toStdString();
    }
}

}  // namespace

namespace {

TEST_F(MainFixture, PalettePagesShowAndHideForGood) {
    RegPutString(kRootKey + q("\\SpeedBar"), q("TagList_Visible"), "-1");
    start();
    auto* palette = w->findChild<QTabWidget*>(q("pgSpeedbar"));
    // Takes the palette by reference, so after the second start() it works on the new window's
    // palette once the variable has been set again.
    auto visible = [&](const char* page) {
        return palette->isTabVisible(palette->indexOf(w->findChild<QWidget*>(q(page))));
    };
    EXPECT_TRUE(visible("tbsTags"));
    EXPECT_FALSE(visible("tbsForms"));  // hidden unless stored
    EXPECT_TRUE(visible("tbsFonts"));
    w->TogglePalettePage(q("Tags"));
    EXPECT_FALSE(visible("tbsTags"));
    // Stored at the moment of the toggle and not on closing, so the next window finds the page
    // hidden.
    EXPECT_EQ(RegGetString(kRootKey + q("\\Speedbar"), q("TagList_Visible"), "none"), q("0"));
    start();
    palette = w->findChild<QTabWidget*>(q("pgSpeedbar"));
    EXPECT_FALSE(visible("tbsTags"));

    // The script pages advise full script colouring first; QuickTab ends active.
    w->ActiveEditor()->Coding().fullScriptColoring = false;
    // Leaves the first page, so that ending on QuickTab is the toggle's doing and not where the
    // palette already was.
    palette->setCurrentIndex(3);
    Boxes b;
    w->TogglePalettePage(q("ASP (IIS 3.0)"));
    ASSERT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(b.seen[0].caption, q("Script Coloring"));
    EXPECT_TRUE(visible("tbsASP"));
    EXPECT_EQ(palette->currentWidget()->objectName(), q("tbsQuickTab"));
    w->PalettePopupOpening();
    EXPECT_TRUE(w->action(q("mnuTB_ASP"))->isChecked());
}

}  // namespace

namespace {

TEST_F(MainFixture, PaletteButtonsAndTheTwoConversionDialogs) {
    RegPutString(kRootKey, q("LowerCaseTags"), "-1");
    start();
    TqvHTMLEditor* e = w->ActiveEditor();
    // Sets the same selected text before every click, so each case is independent of the last. The
    // assertion in here leaves only the lambda, not the test.
    auto press = [&](const char* name) {
        auto* b = w->findChild<TqvTagButton*>(q(name));
        ASSERT_NE(b, nullptr) << name;
        e->setAllText(q("sel"));
        e->select({1, 1}, {1, 4});
        b->click();
    };
    // One button for each stock entry, over all the palette's pages, the hidden ones included.
    EXPECT_EQ(w->findChildren<TqvTagButton*>().size(), qsizetype(StockTagButtons().size()));
    struct Case {
        const char* button;
        const char* result;
    } cases[] = {
        {"QuickTab/Bold", "<b>sel</b>"},
        {"QuickTab/Paragraph", "<p>sel"},  // CloseParagraphTags off
        {"QuickTab/Non-breaking space", "&nbsp;sel"},
        {"Lists/Definition list", "<dl>\r\n\t<dt> <dd>\r\nsel</dl>\r\n"},
        {"Other/Image Map", "<map name=\"sel\">\r\n\t<area shape=\"\" coords=\"\" href=\"\">\r\n</map>"},
        {"ASP/<% %>", "<% sel %>"}};
    for (const Case& c : cases) {
        press(c.button);
        EXPECT_EQ(e->GetAllText(), q(c.result)) << c.button;
    }
    w->Settings().closeParagraphTags = true;
    // A palette button keeps its tags, so it has to be told of the changed setting. The Tags menu
    // needs no such call.
    w->UpdateParagraphButton();
    press("QuickTab/Paragraph");
    EXPECT_EQ(e->GetAllText(), q("<p>sel</p>"));

    // Each conversion asks first; Cancel changes nothing, the choice picks the form.
    struct Dialog {
        const char* choice;  // null: Cancel
        bool table;
        const char* text;
        const char* result;
    } dialogs[] = {
        {nullptr, true, "one\r\ntwo", "one\r\ntwo"},
        {"optRows", true, "one\r\ntwo",
         "<table>\r\n\t<tr><td>one</td></tr>\r\n\t<tr><td>two</td></tr>\r\n</table>"},
        {"optColumns", true, "one\r\ntwo", "<table>\r\n\t<td>one</td>\r\n\t<td>two</td>\r\n</table>"},
        {nullptr, false, "<B>one</b>\r\ntwo", "<B>one</b>\r\ntwo"},
        {"optLCase", false, "<B>one</b>\r\ntwo", "<b>one</b>\r\ntwo"},
        {"optUCase", false, "<B>one</b>\r\ntwo", "<B>one</B>\r\ntwo"}};
    for (const Dialog& d : dialogs) {
        e->setAllText(q(d.text));
        // Both lines whole, up to the column after the last letter.
        e->select({1, 1}, {2, 4});
        QString title;
        // Picks the choice in the dialog by its object name before accepting. The title is kept to
        // prove that the command ran the right dialog.
        ModalRunnerScope runner([&](QDialog& dialog) {
            title = dialog.windowTitle();
            if (!d.choice) return int(QDialog::Rejected);
            dialog.findChild<QAbstractButton*>(q(d.choice))->click();
            return int(QDialog::Accepted);
        });
        w->action(q(d.table ? "mnuPE_SelectionConvertLinesToTable" : "mnuEditConvertTags"))->trigger();
        EXPECT_EQ(title, q(d.table ? "Convert Table" : "Convert Tags"));
        EXPECT_EQ(e->GetAllText(), q(d.result)) << (d.choice ? d.choice : "cancel");
    }
}

}  // namespace

namespace {

TEST_F(MainFixture, FileDoubleClickOpensTheDialogOfItsKind) {
    // With size filling off, the picture needs no readable dimensions; a.gif is only six bytes
    // long.
    RegPutString(kRootKey, q("AutoFillImageSize"), "0");
    start();
    struct Case {
        const char* name;
        const char* content;
        bool netscape;
        const char* dialog;  // null: none runs
        const char* inserted;
    } cases[] = {{"a.gif", "GIF89a", false, "TfImg", "SRC=\"a.gif\""},
                 {"a.wav", "RIFF", false, "TfBGSound", "<BGSOUND SRC=\"a.wav\""},
                 {"a.wav", "RIFF", true, "TfEmbed", "<EMBED SRC=\"a.wav\""},
                 {"a.avi", "RIFF", false, "TfImg", "DYNSRC=\"a.avi\""},
                 {"a.avi", "RIFF", true, "TfEmbed", "<EMBED SRC=\"a.avi\""},
                 {"a.url", "[InternetShortcut]\nURL=http://127.0.0.1/x\n", false, "TfAnchor",
                  "HREF=\"http://127.0.0.1/x\""},
                 {"a.zip", "PK", false, nullptr, ""}};
    for (const Case& c : cases) {
        const QString file = box.write(q("media/") + q(c.name), c.content);
        w->ShowFolderInPanes(QFileInfo(file).absolutePath());
        w->NewDocument();
        // The same file leads to another dialog and tag by this setting: a.wav gives BGSOUND when
        // it is off and EMBED when it is on.
        w->Settings().multimediaFormat = c.netscape;
        QString seen;
        // Accepts the dialog untouched, so the tag inserted holds just what the dialog was filled
        // with from the file. The dialog is told by its object name.
        ModalRunnerScope runner([&](QDialog& dialog) {
            seen = dialog.objectName();
            return int(QDialog::Accepted);
        });
        w->FileDoubleClick(file);
        // A kind without a dialog, such as a.zip, must not run one at all, so nothing is noted.
        EXPECT_EQ(seen, c.dialog ? q(c.dialog) : QString()) << c.name;
        EXPECT_TRUE(w->ActiveEditor()->GetAllText().contains(q(c.inserted)))
            << c.name << " " << w->ActiveEditor()->GetAllText().toStdString();
    }
}

}  // namespace

// The document list's tabs show their whole names in the pane's width.
TEST_F(MainFixture, TheDocumentListsTabsFitTheirNames) {
    start();
    w->show();
    // Tab positions are final only once the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("tabDocList"));
    ASSERT_TRUE(tabs);
    QTabBar* bar = tabs->tabBar();
    EXPECT_EQ(bar->tabText(1), QStringLiteral("Projects"));
    for (int i = 0; i < bar->count(); ++i) {
        const QRect r = bar->tabRect(i);
        // Two checks on each tab: it ends inside the pane, so no scrolling is needed to reach it,
        // and it is at least as wide as its text, so the name is not cut short.
        EXPECT_LE(r.right(), tabs->width()) << i;
        EXPECT_GE(r.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << i;
    }
}

// At the default window of a 1600 by 1000 screen every button of the tool
// bars shows: none is left to a bar's extension menu. The secondary bar,
// when shown, has a row of its own.
TEST_F(MainFixture, EveryToolBarButtonShowsInTheDefaultWindow) {
    RegPutString(kRootKey, q("SecondaryToolbar"), "-1");
    start();
    w->resize(1280, 800);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    for (const char* name :
         {"pnlTBMain_Upper", "pnlTBMain_Lower", "oxDockCustom", "oxDockColorBar", "oxDockSecondary"}) {
        auto* bar = w->findChild<QToolBar*>(q(name));
        ASSERT_TRUE(bar) << name;
        // The bars get their widths from the layout after the window is shown, so the checks wait
        // for each bar to have one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->width() > 0; })) << name;
        // The name Qt itself gives to a tool bar's extension button. It exists even when
        // everything fits, so what counts is whether it is visible.
        QWidget* more = bar->findChild<QWidget*>(q("qt_toolbar_ext_button"));
        ASSERT_TRUE(more) << name;
        EXPECT_FALSE(more->isVisible()) << name << " " << bar->width() << " of " << bar->sizeHint().width();
        for (QAction* a : bar->actions()) {
            if (a->isSeparator()) continue;
            QWidget* b = bar->widgetForAction(a);
            ASSERT_TRUE(b) << name;
            EXPECT_TRUE(b->isVisible()) << name << " " << a->objectName().toStdString();
            // A button can be visible and still reach past the edge, so its right side is compared
            // with the room inside the bar.
            EXPECT_LE(b->geometry().right(), bar->contentsRect().right()) << name;
        }
        // A picture's button tells what it does as the mouse rests on it.
        if (bar->objectName().startsWith(q("pnlTBMain")))
            for (QAction* a : bar->actions()) {
                // Only the two rows of the main bar are held to this: each of their actions needs
                // a picture and a text for the tip.
                EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
                EXPECT_FALSE(a->toolTip().isEmpty()) << a->objectName().toStdString();
            }
    }
    // The two rows of the main bar fit the width the layout gives them beside the speed bar.
    EXPECT_LE(w->findChild<QToolBar*>(q("pnlTBMain_Upper"))->sizeHint().width(), 282);
    EXPECT_LE(w->findChild<QToolBar*>(q("pnlTBMain_Lower"))->sizeHint().width(), 282 - 5);
}
