// The main window and the splash under Qt's offscreen platform, found by
// their names.
#include "editor/core/core/settings.h"
#include "editor/core/core/shell.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/file_properties.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/splash.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QColorDialog>
#include <QEventLoop>
#include <QFile>
#include <QLabel>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// Builds the real main window, splash, file commands and properties dialog, and finds their
// widgets and actions by object name. Every test works inside a Sandbox, and a setting that should
// shape a window or splash is written with RegPutString before that object is built. Requests to
// open files are watched through signal spies and message boxes through a recorder, so the tests
// need no user. State that belongs to the whole process, such as PATH and the working directory,
// is put back by the tests that save it.
TEST(MainWindow, Structure) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    EXPECT_EQ(w.windowTitle(), q("Corbeck Pennwick 2.5b - [Untitled]"));
    EXPECT_EQ(w.StatusText(), q(" Ready."));
    EXPECT_TRUE(w.StartupDone());
    ASSERT_NE(w.ActiveEditor(), nullptr);

    QStringList menus;
    for (QAction* a : w.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({q("&File"), q("&Edit"), q("&Search"), q("&Tools"), q("T&ags"), q("&View"),
                                  q("&Options"), q("&Help")}));

    struct Count {
        const char* name;
        int actions;
    } bars[] = {{"pnlTBMain_Upper", 10},
                {"pnlTBMain_Lower", 10},
                {"oxDockCustom", 6},
                {"oxDockColorBar", 33},
                {"oxDockSecondary", 15}};
    for (const Count& c : bars) {
        auto* bar = w.findChild<QToolBar*>(q(c.name));
        // An assertion that ends the test, since the next line goes through the pointer; the
        // streamed name tells which row of the table failed.
        ASSERT_NE(bar, nullptr) << c.name;
        EXPECT_EQ(bar->actions().size(), c.actions) << c.name;
    }
    for (const char* name :
         {"pnlDocList", "tabDocList", "pnlFiles", "qvDriveCombo", "qvDirList", "qvFileList", "pnlProjects",
          "qvProjectTree", "tbsHTMLEdit", "tbsHTMLBrowse", "qvHTMLTab", "pnlValidator", "pnlHTMLib",
          "staMain", "lblProgress", "prgProgress", "bvlMenuSeparator", "pgMSIEToolbar"})
        EXPECT_NE(w.findChild<QWidget*>(q(name)), nullptr) << name;
    struct Tabs {
        const char* name;
        int count;
        const char* last;
    } tabs[] = {
        {"pgSpeedbar", 13, "Apps"}, {"pgHTML", 2, "Browse"}, {"pnlSpecialChar", 3, "Extended (Upper Case)"}};
    for (const Tabs& t : tabs) {
        auto* tw = w.findChild<QTabWidget*>(q(t.name));
        ASSERT_NE(tw, nullptr) << t.name;
        EXPECT_EQ(tw->count(), t.count) << t.name;
        // The count alone would miss a reordering, so the text of the last tab is compared as
        // well.
        EXPECT_EQ(tw->tabText(tw->count() - 1), q(t.last)) << t.name;
    }
    EXPECT_EQ(w.findChild<QComboBox*>(q("cboFilter"))->itemText(3), q("All Files"));
    EXPECT_EQ(w.findChild<QMenu*>(q("mnuFileReopen"))->actions().size(), 10);
    EXPECT_EQ(w.findChild<QMenu*>(q("mnuPopupBrowserList"))->actions().size(), 15);
    EXPECT_EQ(w.action(q("spdValidate"))->toolTip(), q("Validate HTML (requires CSE 3310 Validator)"));
}

TEST(MainWindow, StatusTextAndGroupedCommands) {
    Sandbox box;
    TfMain w;
    // The text is read back with one leading space, so "Saving..." becomes " Saving...". A call
    // without an argument brings the ready text back.
    w.ShowStatusText(q("Saving..."));
    EXPECT_EQ(w.StatusText(), q(" Saving..."));
    w.ShowStatusText();
    EXPECT_EQ(w.StatusText(), q(" Ready."));
    struct Hover {
        const char* name;
        const char* status;
    } hovers[] = {{"spdNew", " New"},
                  {"spdHTMLib", " HTML Help (F2)"},
                  {"spd2ReplaceSlashes", " Replace slashes"},
                  {"spdCustomColor", " Define custom colors"}};
    for (const Hover& h : hovers) {
        // hover() emits the action's hovered signal without a mouse, so the window need not be
        // shown.
        w.action(q(h.name))->hover();
        EXPECT_EQ(w.StatusText(), q(h.status)) << h.name;
    }

    // Disabling is selective: the commands in the first list go grey, while saving, the document
    // list, the view and help menus and the external browser stay usable. Plain widgets such as
    // the speed bar and a list button follow the same switch.
    w.EnableCommands(false);
    for (const char* name : {"spdNew", "spdOpen", "spdFind", "spdUndo", "spdWordWrap", "spdSpellCheck",
                             "mnuFile", "mnuTags", "spd2Indent", "spd2ColorCoding"})
        EXPECT_FALSE(w.action(q(name))->isEnabled()) << name;
    for (const char* name : {"spdSave", "spdDocList", "mnuView", "mnuHelp", "spdBrowseExternal"})
        EXPECT_TRUE(w.action(q(name))->isEnabled()) << name;
    EXPECT_FALSE(w.findChild<QWidget*>(q("pgSpeedbar"))->isEnabled());
    EXPECT_FALSE(w.findChild<QWidget*>(q("qvListButton3"))->isEnabled());
    w.EnableCommands(true);
    EXPECT_TRUE(w.action(q("spdNew"))->isEnabled());
    EXPECT_TRUE(w.findChild<QWidget*>(q("qvListButton3"))->isEnabled());
}

TEST(MainWindow, SwitchesAreStoredAndChecked) {
    Sandbox box;
    TfMain w;
    w.action(q("spdWordWrap"))->trigger();
    EXPECT_TRUE(w.WordWrapOn());
    // True is stored as "-1" and false as "0". The fallback "none" is neither, so a value that was
    // not written at all fails the check too.
    EXPECT_EQ(RegGetString(kRootKey, q("WordWrap"), "none"), q("-1"));
    // Three actions stand for one switch, and triggering the toolbar's must check the two menu
    // entries as well.
    for (const char* name : {"mnuOptWordWrap", "mnuPE_WordWrap", "spdWordWrap"})
        EXPECT_TRUE(w.action(q(name))->isChecked()) << name;
    // Switching back through a different action shows that they share one state: the toolbar
    // button must lose its check mark although it was not the one triggered.
    w.action(q("mnuOptWordWrap"))->trigger();
    EXPECT_FALSE(w.WordWrapOn());
    EXPECT_EQ(RegGetString(kRootKey, q("WordWrap"), "none"), q("0"));
    EXPECT_FALSE(w.action(q("spdWordWrap"))->isChecked());

    // Set by a call this time, not by an action, and still both stored and shown in the menu and
    // on the toolbar. The value lives in a subkey of its own, not beside WordWrap.
    w.SetColorCoding(true);
    EXPECT_EQ(RegGetString(kRootKey + q("\\ColorCoding"), q("ColorCoding"), "none"), q("-1"));
    EXPECT_TRUE(w.action(q("mnuOptColorCoding"))->isChecked());
    EXPECT_TRUE(w.action(q("spd2ColorCoding"))->isChecked());

    w.action(q("mnuTBLayoutHorizontal"))->trigger();
    EXPECT_EQ(w.ToolbarLayout(), 1);
    EXPECT_FALSE(w.action(q("mnuTBLayoutVertical"))->isChecked());
    // The layout is stored as the window closes.
    w.close();
    EXPECT_EQ(RegGetString(kRootKey + q("\\Toolbars"), q("ToolbarLayout"), "none"), q("1"));
}

TEST(MainWindow, ColorBarCells) {
    Sandbox box;
    // Stored before the window is built, because the cells are examined with no call in between
    // that would reload them. The digits run blue, green, red, so 0000FF is pure red, while the
    // second custom colour has no value and comes out white.
    RegPutString(kRootKey + q("\\CustomColors"), q("Color1"), "ColorA=0000FF");
    TfMain w;
    struct Case {
        const char* name;
        QColor color;
    } cases[] = {{"clrCustom1", QColor(255, 0, 0)},
                 {"clrCustom2", QColor(255, 255, 255)},
                 {"clrMaroon", QColor(0x80, 0, 0)},
                 {"clrAqua", QColor(0, 0xFF, 0xFF)}};
    for (const Case& c : cases) {
        // Renders the icon at 14 by 14 and samples the pixel at 7, 7, well inside the cell, so an
        // edge drawn around it cannot affect the result.
        QImage cell = w.action(q(c.name))->icon().pixmap(14, 14).toImage();
        EXPECT_EQ(cell.pixelColor(7, 7), c.color) << c.name;
    }
}

TEST(MainWindow, ClosingKeepsTheLayout) {
    Sandbox box;
    // The layout is stored as 1 before the start, so finding 1 afterwards shows that the window
    // took it over and did not write some default on closing.
    RegPutString(kRootKey + q("\\Toolbars"), q("ToolbarLayout"), 1);
    {
        // The inner block destroys the window before the settings are read, so the checks see what
        // is left after its whole life.
        TfMain w;
        w.show();
        w.close();
    }
    EXPECT_EQ(RegGetString(kRootKey + q("\\Toolbars"), q("ToolbarLayout"), "none"), q("1"));
    EXPECT_EQ(RegGetString(kRootKey + q("\\Toolbars"), q("MainVisible"), "none"), q("-1"));
    EXPECT_EQ(RegGetString(kRootKey + q("\\DocumentList"), q("Visible"), "none"), q("-1"));
    EXPECT_EQ(RegGetString(kRootKey, q("Rulers"), "none"), q("0"));
}

TEST(MainWindow, HandOver) {
    Sandbox box;
    const QString page = box.write(q("t/My Page.html"), "<p>");
    const QString project = box.write(q("t/site.PWP"), "");
    const QString fifo = box.file(q("t/pipe.html"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TfMain w;
    // Start-up is finished before the spies are attached, so only requests caused by a later
    // hand-over are counted.
    w.InterpretCommandLine({});
    QSignalSpy documents(&w, &TfMain::openDocumentRequested);
    QSignalSpy projects(&w, &TfMain::openProjectRequested);
    // Each row gives the text handed over and how many document and project requests it must
    // cause. A path is taken whole, spaces included: "My Page.html" opens, while the same path
    // with " /verify" after it names no file and opens nothing. The upper-case PWP still counts as
    // a project, and a folder, a missing file and an empty text are passed over.
    struct Case {
        QString path;
        int documents;
        int projects;
    } cases[] = {{page, 1, 0},
                 {project, 0, 1},
                 {box.file(q("t/none.html")), 0, 0},
                 {fifo, 0, 0},  // reading it would block the window
                 {page + q(" /verify"), 0, 0},
                 {box.file(q("t")), 0, 0},
                 {QString(), 0, 0},
                 // A second start's several files, one a line.
                 {page + q("\n") + project, 1, 1},
                 {box.file(q("t/none.html")) + q("\n") + page, 1, 0}};
    for (const Case& c : cases) {
        // A spy keeps adding to its list, so without clearing, a row would also count the requests
        // of the rows before it.
        documents.clear();
        projects.clear();
        w.ReceiveCommandLine(c.path);
        EXPECT_EQ(documents.size(), c.documents) << c.path.toStdString();
        EXPECT_EQ(projects.size(), c.projects) << c.path.toStdString();
    }
    documents.clear();
    w.ReceiveCommandLine(page);
    ASSERT_EQ(documents.size(), 1);
    EXPECT_EQ(documents[0][0].toString(), page);

    // While a modal window is up the file is dropped and the window stays.
    QDialog modal(&w);
    bool dropped = false;
    // A timer of zero fires only once an event loop runs, which here is the one inside exec(), so
    // the hand-over happens while the dialog is up.
    QTimer::singleShot(0, &modal, [&] {
        documents.clear();
        w.ReceiveCommandLine(page);
        // Both halves matter: no document was requested, and the dialog is still the active modal
        // window, not closed or covered by another.
        dropped = documents.isEmpty() && QApplication::activeModalWidget() == &modal;
        // Ends exec(); without it the test would wait for ever.
        modal.reject();
    });
    modal.exec();
    EXPECT_TRUE(dropped);
}

TEST(MainWindow, CommandLineFileAtStart) {
    Sandbox box;
    const QString page = box.write(q("a b.html"), "");
    const QString other = box.write(q("sub/c.html"), "");
    const QString cached = box.write(q("Netscape/Cache/x.html"), "");
    const QString here = QDir::currentPath();
    struct Case {
        // Arguments that only together name a file are joined again: a path ending in "a" followed
        // by "b.html" opens "a b.html". Missing files and the /verify switch are skipped without
        // stopping the files beside them.
        QStringList args;
        QStringList opened;
        // The folder follows the last file opened, so a page and then sub/c.html give the sub
        // folder. A file in the Netscape cache opens but leaves the dialog at the program's
        // folder, and when nothing opens the stored InitialDir is used.
        QString folder;  // where the open dialog starts
    } cases[] = {
        {{box.file(q("a")), q("b.html")}, {page}, box.path()},
        {{page, other}, {page, other}, box.path() + q("/sub")},
        {{box.file(q("none.html")), other, q("/verify")}, {other}, box.path() + q("/sub")},
        {{cached}, {cached}, QCoreApplication::applicationDirPath()},
        {{box.file(q("none.html"))}, {}, q("/stored/dir")},
        {{box.file(q("none.html")), box.file(q("gone.html"))}, {}, q("/stored/dir")},
        {{}, {}, q("/stored/dir")},
    };
    // Written once for all rows, so opening a file must not overwrite it; otherwise the last three
    // rows would no longer find /stored/dir.
    RegPutString(kRootKey, q("InitialDir"), "/stored/dir");
    for (const Case& c : cases) {
        // A fresh window for each row, so that neither the folder nor the start-up state carries
        // over.
        TfMain w;
        QSignalSpy documents(&w, &TfMain::openDocumentRequested);
        w.InterpretCommandLine(ParseCommandLine(c.args));
        QStringList opened;
        // Each spy entry is the argument list of one signal, with the path as its first argument.
        for (const QList<QVariant>& d : documents) opened << d[0].toString();
        EXPECT_EQ(opened, c.opened) << c.args.join(u'|').toStdString();
        EXPECT_EQ(w.OpenDialogFolder(), c.folder);
        EXPECT_TRUE(w.StartupDone());
    }
    // The working directory belongs to the process, so it is put back for the tests that follow.
    QDir::setCurrent(here);
}

// Only a stored number other than -1 hides the splash in these rows: a missing value and the
// unreadable "abc" both count as wanted, while "1" hides it just as "0" does.
TEST(Splash, ShownUnlessTheSettingSaysOtherwise) {
    struct Case {
        const char* stored;  // null: missing
        bool shown;
    } cases[] = {{nullptr, true}, {"-1", true}, {"abc", true}, {"0", false}, {"1", false}};
    for (const Case& c : cases) {
        // Made anew for each row, so a value stored for one cannot reach the next.
        Sandbox box;
        if (c.stored) RegPutString(kRootKey, q("ShowSplash"), c.stored);
        auto splash = ShowSplashIfWanted();
        EXPECT_EQ(splash != nullptr, c.shown) << (c.stored ? c.stored : "(missing)");
        // A null pointer is the normal answer when the splash is not wanted, so its looks are
        // checked only in the rows that show it.
        if (splash) {
            EXPECT_TRUE(splash->isVisible());
            EXPECT_EQ(splash->size(), QSize(336, 214));
            EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
            auto* version = splash->findChild<QLabel*>(q("lblVersion"));
            ASSERT_NE(version, nullptr);
            EXPECT_EQ(version->text(), q("Version 2.5b"));
            EXPECT_EQ(version->pos(), QPoint(158, 154));
            auto* logo = splash->findChild<QLabel*>(q("imgLogo"));
            ASSERT_NE(logo, nullptr);
            EXPECT_EQ(logo->pixmap().size(), QSize(151, 189));  // the picture resource is linked in
        }
    }
}

TEST(FileCommands, SaveTextFileReportsThroughThePromptService) {
    Sandbox box;
    // Records each message box in seen, in order, so the test can compare text, icon and buttons.
    talvern::test::Answers boxes;
    const QString page = box.write(q("page.html"), "keep");
    // Leaves out the owner's write right, which makes the page read-only before the save is tried.
    QFile::setPermissions(page, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_FALSE(SaveTextFile(page, "lost"));
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].text, q("Unable to save - file ") + page + q(" is read-only."));
    EXPECT_EQ(boxes.seen[0].icon, talvern::ui::Icon::warning);
    EXPECT_EQ(boxes.seen[0].buttons, talvern::ui::Buttons::ok);

    // The folder "none" does not exist and is not created for the caller; this is reported as an
    // error, where the read-only file was a warning.
    EXPECT_FALSE(SaveTextFile(box.file(q("none/x.html")), "x"));
    ASSERT_EQ(boxes.seen.size(), 2);
    EXPECT_EQ(boxes.seen[1].text,
              q("No such folder: ") + box.file(q("none/x.html")) + q(" was not created."));
    EXPECT_EQ(boxes.seen[1].icon, talvern::ui::Icon::error);

    EXPECT_TRUE(SaveTextFile(box.file(q("new.html")), "new"));
    // Still two, so a save that succeeds shows no box.
    EXPECT_EQ(boxes.seen.size(), 2);
}

TEST(FileCommands, ShellOpenMessages) {
    struct Case {
        const char* path;  // inside the sandbox
        bool withXdgOpen;
        const char* starts;  // the error box's text
    } cases[] = {{"missing.html", true, "File not found"},
                 {"--help", true, "File not found"},  // a name, not an option
                 {"page.html", false, "No association exists"}};
    for (const Case& c : cases) {
        Sandbox box;
        box.write(q("page.html"), "");
        QStringList messages;
        const QByteArray path = qgetenv("PATH");
        // With PATH pointing only at the sandbox, which holds nothing but the page, xdg-open
        // cannot be found although the file itself exists.
        if (!c.withXdgOpen) qputenv("PATH", QFile::encodeName(box.path()));
        QEventLoop loop;
        QObject owner;
        const QString here = QDir::currentPath();
        QDir::setCurrent(box.path());  // the names are relative
        ShellOpenFile(
            q(c.path),
            [&](const QString& message) {
                messages << message;
                loop.quit();
            },
            &owner);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // a bound, not an expected time
        // The message comes through a callback, so the loop runs until that callback quits it or
        // the timer does.
        loop.exec();
        // The directory and PATH are restored before the assertion, which leaves the test when it
        // fails and would hand both on to later tests.
        QDir::setCurrent(here);
        qputenv("PATH", path);
        ASSERT_EQ(messages.size(), 1) << c.path;
        EXPECT_TRUE(messages[0].startsWith(q(c.starts))) << messages[0].toStdString();
    }
}

TEST(FileCommands, CustomColorsOfTheColorDialog) {
    Sandbox box;
    RegPutString(kRootKey + q("\\CustomColors"), q("Color1"),
                 "ColorA=0000FF");  // the dialog's numbers: red lowest
    // Fills the colour dialog's own table, which is shared by the whole process. A slot with no
    // stored value, like the second, becomes white.
    LoadCustomColors(kRootKey, nullptr);
    EXPECT_EQ(QColorDialog::customColor(0), QColor(255, 0, 0));
    EXPECT_EQ(QColorDialog::customColor(1), QColor(255, 255, 255));
    // Slots count from 0 but the stored names from 1 and A, so slot 2 is saved as Color3 with the
    // prefix ColorC. Red 12, green 34 and blue 56 are written in reverse as 563412.
    QColorDialog::setCustomColor(2, QColor(0x12, 0x34, 0x56));
    ASSERT_TRUE(SaveCustomColorsOfDialog(kRootKey));
    EXPECT_EQ(RegGetString(kRootKey + q("\\CustomColors"), q("Color3"), ""), q("ColorC=563412"));
    EXPECT_EQ(RegGetString(kRootKey + q("\\CustomColors"), q("Color1"), ""), q("ColorA=0000FF"));
}

TEST(FileCommands, PropertiesDialog) {
    Sandbox box;
    const QString page = box.write(q("page.html"), "12345");
    // Read and write for the owner and read for the group give "rw-", "r--" and "---", the nine
    // characters expected in lblRights.
    QFile::setPermissions(page, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    FilePropertiesDialog dlg(page, nullptr);
    struct Case {
        const char* name;
        QString want;
    } cases[] = {{"lblName", q("page.html")},
                 {"lblFolder", box.path()},
                 {"lblSize", q("5 bytes")},
                 {"lblRights", q("rw-r-----")}};
    for (const Case& c : cases) {
        auto* l = dlg.findChild<QLabel*>(q(c.name));
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(l->text(), c.want) << c.name;
    }
}

}  // namespace
