// The new-document, open-from-the-web, document list, weight, publishing,
// tip and about windows, under Qt's offscreen platform, driven through the
// main window's commands.
#include "editor/core/controls/modal.h"
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/core/thumbnails.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/info_windows.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/new_document.h"
#include "editor/core/ui/side_tools.h"
#include "editor/core/ui/thumbnail_view.h"
#include "editor/dialogs/core/link_verify.h"
#include "editor/dialogs/ui/link_dialogs.h"
#include "editor/dialogs/ui/link_window.h"
#include "editor/dialogs/ui/project_tree.h"

#include "editor/dialogs/tests/peers.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

using namespace pennwick;
using pennwick_test::Sandbox;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

using pennwick_test::Boxes;

// Each modal dialog in turn is handed to the next step; the step's result
// closes it.
struct Dialogs {
    // The handler captures this, so a Dialogs object has to stay where it was built and outlive
    // the dialogs it steers.
    explicit Dialogs(std::vector<std::function<int(QDialog&)>> steps)
        : steps_(std::move(steps)), scope([this](QDialog& d) {
              // The name is noted before a step is looked up, so a dialog that comes after the
              // steps have run out still shows up in the list and is answered as Rejected.
              shown << d.objectName();
              if (next_ >= steps_.size()) return int(QDialog::Rejected);
              // The counter moves on before the step runs. A dialog opened from inside a step
              // therefore gets the following one: in the template test, step 1 calls
              // NewTemplate(), and the name prompt that opens meanwhile is handled by step 2.
              return steps_[next_++](d);
          }) {}
    QStringList shown;

private:
    std::vector<std::function<int(QDialog&)>> steps_;
    size_t next_ = 0;

public:
    // Declared last, so it is built after the steps, the counter and the name list its handler
    // uses, and is destroyed before them.
    ModalRunnerScope scope;
};

// Clicks the named button and returns the result the dialog then holds. If the dialog refuses the
// click and stays open, that result is still 0, the same as Rejected; a missing button gives
// Rejected too, so a misspelt name looks like a cancelled dialog.
int click(QDialog& d, const char* button) {
    auto* b = d.findChild<QPushButton*>(q(button));
    if (!b) return QDialog::Rejected;
    b->click();
    return d.result();
}

class NetFixture : public ::testing::Test {
protected:
    // Not a SetUp(), so that a test can first put settings and files in place for the window to
    // find. It may be called again: the new window is then built before the old one is destroyed
    // by the assignment.
    void start() {
        w = std::make_unique<TfMain>();
        w->InterpretCommandLine({});
        w->AfterCreate();
    }
    TqvHTMLEditorTab& tabs() { return *w->TabHost(); }
    // Declared before the window, so the sandbox is set up first and is still there while the
    // window is being destroyed.
    Sandbox box;
    std::unique_ptr<TfMain> w;
};

}  // namespace

// The three blocks share one template folder and build on each other: page.pwt is made in the
// first, replaced in the second and listed in the third.
TEST_F(NetFixture, NewDocumentsFromTemplates) {
    const QString folder = box.file(q("templates"));
    RegPutString(kRootKey, q("TemplateDir"), folder);
    start();
    {
        // Without a template folder the list holds the blank document only,
        // and "New Template" makes the folder.
        Boxes boxes;
        const QString source = box.write(q("page.htm"), "<HTML>\r\n<BODY>\r\nfirst\r\n</BODY>");
        ui::FileChooserScope chooser([&](const ui::FileRequest&) { return std::optional<QString>(source); });
        Dialogs dialogs({[&](QDialog& d) {
                             auto& n = static_cast<TfNew&>(d);
                             EXPECT_EQ(n.List()->model()->rowCount(), 1);
                             // Runs two further exchanges before it returns: the file chooser
                             // hands back page.htm, then the name prompt is answered by the second
                             // step below. The new template is selected afterwards, so OK opens
                             // it.
                             n.NewTemplate();
                             EXPECT_EQ(n.SelectedName(), q("page"));
                             return click(d, "btnOK");
                         },
                         [](QDialog& d) {
                             auto& ask = static_cast<QInputDialog&>(d);
                             EXPECT_EQ(ask.windowTitle(), q("Template Name"));
                             EXPECT_EQ(ask.textValue(), q("page"));
                             return int(QDialog::Accepted);
                         }});
        w->action(q("mnuFileNew"))->trigger();
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(pennwick_test::ReadAll(folder + q("/page.pwt")), pennwick_test::ReadAll(source));
        EXPECT_EQ(w->ActiveEditor()->lineText(3), q("first"));
        EXPECT_EQ(w->ActiveEditor()->caret().line, 3);
        // The text comes from the template but the document stays untitled, so it is not tied to
        // page.pwt.
        EXPECT_TRUE(w->ActiveEditor()->FileName().isEmpty());
    }
    {
        // The same name replaces the template without asking; a name that
        // would leave the folder is refused.
        const QString other = box.write(q("other.htm"), "replaced");
        ui::FileChooserScope chooser([&](const ui::FileRequest&) { return std::optional<QString>(other); });
        Boxes boxes;
        // Both prompt steps read this variable by reference when they run. The first NewTemplate()
        // sees "page"; the value is then changed, so the second sees "../escape".
        QString name = q("page");
        Dialogs dialogs({[&](QDialog& d) {
                             auto& n = static_cast<TfNew&>(d);
                             n.NewTemplate();
                             name = q("../escape");
                             n.NewTemplate();
                             return click(d, "btnCancel");
                         },
                         [&](QDialog& d) {
                             static_cast<QInputDialog&>(d).setTextValue(name);
                             return int(QDialog::Accepted);
                         },
                         [&](QDialog& d) {
                             static_cast<QInputDialog&>(d).setTextValue(name);
                             return int(QDialog::Accepted);
                         }});
        const int count = int(tabs().Documents().size());
        w->action(q("mnuFileNew"))->trigger();
        EXPECT_EQ(pennwick_test::ReadAll(folder + q("/page.pwt")), QByteArray("replaced"));
        // From the templates folder, "../escape" would lead to escape.pwt in the sandbox's own
        // folder, so that is where a stray file is looked for.
        EXPECT_FALSE(QFile::exists(box.file(q("escape.pwt"))));
        // The single message belongs to the refused name; replacing page.pwt added none. A percent
        // sign left in the text would mean that a placeholder had not been filled in.
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_FALSE(boxes.texts()[0].contains(u'%'));
        EXPECT_EQ(int(tabs().Documents().size()), count);  // Cancel makes nothing
    }
    {
        // Sorted without case after the blank document, which cannot be deleted.
        box.write(q("templates/b.pwt"), "b");
        box.write(q("templates/A.pwt"), "a");
        box.write(q("templates/Default Template.pwt"), "<P>default</P>");
        Boxes boxes;
        Dialogs dialogs({[&](QDialog& d) {
            auto& n = static_cast<TfNew&>(d);
            QStringList names;
            for (int r = 0; r < n.List()->model()->rowCount(); ++r)
                names << n.List()->model()->index(r, 0).data().toString();
            // Plain character order would put "Default Template" before "b", since capitals come
            // first there; ignoring case, "b" precedes it.
            EXPECT_EQ(names,
                      QStringList({q("Blank Document"), q("A"), q("b"), q("Default Template"), q("page")}));
            // Nothing has been selected by the test yet, and it is the blank document that refuses
            // to go. The later delete of "Default Template" works without a message, which is why
            // exactly one text is expected at the end.
            n.DeleteTemplate();
            EXPECT_TRUE(n.SelectName(q("Default Template")));
            n.DeleteTemplate();
            EXPECT_FALSE(n.SelectName(q("Default Template")));
            n.List()->clearSelection();
            EXPECT_EQ(click(d, "btnOK"), 0);  // nothing selected: the dialog stays
            return int(QDialog::Rejected);
        }});
        w->action(q("mnuFileNew"))->trigger();
        EXPECT_EQ(boxes.texts(), QStringList({q("The blank document template cannot be deleted.")}));
    }
    // The New button's template is gone: it starts a blank document.
    w->Settings().documentTemplate = folder + q("/Default Template.pwt");
    // The setting names the template file deleted in the block above, so the button meets a path
    // that no longer exists.
    w->action(q("spdNew"))->trigger();
    EXPECT_TRUE(w->ActiveEditor()->allText().isEmpty());
}

TEST_F(NetFixture, CurrentDocumentsAndWeight) {
    start();
    const QString a = box.write(q("a.htm"), QByteArray(3072, 'x'));
    w->OpenDocument(a);
    w->NewDocument();
    w->NewDocument();
    ASSERT_GE(tabs().Documents().size(), 3);
    // Finds the lowest tab index without a file name, the one that both picks below have to end up
    // on.
    int firstUntitled = -1;
    for (int i = 0; i < tabs().Documents().size(); ++i)
        if (tabs().Documents()[i].fileName.isEmpty() && firstUntitled < 0) firstUntitled = i;
    // Two untitled rows; either activates the first untitled document.
    for (int pick : {0, 1}) {
        // Starts from the last tab. With two or more untitled documents that is not the first
        // untitled one, so the final check cannot pass just because nothing moved.
        tabs().SetTabIndex(int(tabs().Documents().size()) - 1);
        Dialogs dialogs({[&](QDialog& d) {
            auto& c = static_cast<TfCurrentDocs&>(d);
            QList<int> untitled;
            for (int r = 0; r < c.View()->model()->rowCount(); ++r)
                if (c.View()->model()->index(r, 0).data().toString() == q("[Untitled]")) untitled << r;
            // Every open document except a.htm is untitled, hence the total less one.
            EXPECT_EQ(untitled.size(), int(tabs().Documents().size()) - 1);
            // If fewer rows were found than expected, value() yields row 0 instead of reading past
            // the end of the list.
            c.View()->setCurrentIndex(c.View()->model()->index(untitled.value(pick), 0));
            return click(d, "btnSelect");
        }});
        w->action(q("mnuFileCurrentDocs"))->trigger();
        EXPECT_EQ(tabs().TabIndex(), firstUntitled) << pick;
    }
    {
        // Full paths are a stored choice.
        Dialogs dialogs({[&](QDialog& d) {
            auto& c = static_cast<TfCurrentDocs&>(d);
            // The rows change at once, while the dialog is open. The choice is also stored
            // although the dialog is then rejected, as the "0" read back below shows.
            c.FullPaths()->setChecked(false);
            EXPECT_EQ(c.View()->model()->index(0, 0).data().toString(), q("a.htm"));
            return int(QDialog::Rejected);
        }});
        w->ShowCurrentDocuments();
        EXPECT_EQ(RegGetString(kRootKey + q("\\DocumentList"), q("OpenDocsShowFullPath"), "none"), q("0"));
    }

    // Weight: the empty and untitled documents first.
    w->NewDocument();
    {
        Boxes boxes;
        // An empty document is turned away with this one message; the question of saving it does
        // not come up.
        w->ActiveDocumentWeight();
        EXPECT_EQ(boxes.texts(), QStringList({q("This document is empty.")}));
    }
    // The image path is relative, so it has a meaning only once the document has a place on disk.
    // The chooser below saves it as b.htm in the sandbox's folder, which makes the image resolve
    // to img/b.gif there.
    w->ActiveEditor()->setAllText(q("<IMG SRC=\"img/b.gif\">"));
    box.write(q("img/b.gif"), QByteArray(1024, 'g'));
    {
        Boxes boxes;
        ui::FileChooserScope chooser(
            [&](const ui::FileRequest&) { return std::optional<QString>(box.file(q("b.htm"))); });
        QStringList figures;
        QString caption, firstRow;
        Dialogs dialogs({[&](QDialog& d) {
            auto& b = static_cast<TfBandwidth&>(d);
            figures = b.Figures();
            caption = d.windowTitle();
            firstRow = b.View()->model()->index(0, 0).data().toString();
            return int(QDialog::Rejected);
        }});
        w->action(q("mnuToolsDocumentWeight"))->trigger();
        // Only the first message is checked, as the notice that must come before the chooser.
        EXPECT_EQ(boxes.texts().value(0), q("This document must first be saved."));
        EXPECT_EQ(caption, q("Document Weight - [") + box.file(q("b.htm")) + q("]"));
        EXPECT_EQ(firstRow, box.file(q("img/b.gif")));
        // The image was written with 1024 bytes, and 1024 / 1024 is the 1.00 KB expected in the
        // second figure.
        EXPECT_EQ(figures.value(1), q("1.00 KB"));
    }
    {
        Boxes boxes;
        w->ShowDocumentWeight(box.file(q("gone.htm")));
        EXPECT_EQ(boxes.texts(), QStringList({q("File not found (") + box.file(q("gone.htm")) + q(".)")}));
    }
}

TEST_F(NetFixture, TipsAndTheAboutBox) {
    const QString tips = box.write(q("Tips.dat"), "one\r\ntwo\r\nthree\r\n");
    // The stored number counts from 0, so 2 is the third tip. Showing a tip stores the number of
    // the next one: after "three" that would be 3, which is past the end and wraps to 0. The Next
    // button then shows "one" and stores 1.
    RegPutString(kRootKey, q("CurrentTip"), q("2"));
    {
        TfTip tip(nullptr, tips);
        EXPECT_EQ(tip.TipText(), q("three"));
        EXPECT_EQ(RegGetString(kRootKey, q("CurrentTip"), ""), q("0"));
        tip.findChild<QPushButton*>(q("btnNext"))->click();
        EXPECT_EQ(tip.TipText(), q("one"));
        EXPECT_EQ(RegGetString(kRootKey, q("CurrentTip"), ""), q("1"));
        EXPECT_TRUE(tip.findChild<QPushButton*>(q("btnNext"))->isDefault());
        tip.ShowTips()->setChecked(false);
        tip.findChild<QPushButton*>(q("btnClose"))->click();
        EXPECT_EQ(RegGetString(kRootKey, q("ShowTips"), ""), q("0"));
    }
    {
        // Fifty tips at most are printed.
        QByteArray sixty;
        // Sixty tips, ten more than are printed, so that the limit is really reached. The text
        // after the number differs from the printed heading, which lets the checks look for both.
        for (int i = 1; i <= 60; ++i) sixty += "Hint number " + QByteArray::number(i) + "\r\n";
        TfTip tip(nullptr, box.write(q("Sixty.dat"), sixty));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(box.file(q("tips.pdf")));
        ASSERT_TRUE(tip.PrintAll(printer));
        QProcess text;
        // The printed text is read back with the external program pdftotext, which has to be
        // installed; "-" sends its output to standard output. If it cannot be started,
        // waitForFinished() returns false and the test stops here.
        text.start(q("pdftotext"), {box.file(q("tips.pdf")), q("-")});
        ASSERT_TRUE(text.waitForFinished(60000));
        const QString out = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(out.contains(q("Tip 50")));
        EXPECT_TRUE(out.contains(q("Hint number 50")));
        EXPECT_FALSE(out.contains(q("Tip 51")));
    }
    {
        TfTip tip(nullptr, box.file(q("missing.dat")));
        EXPECT_EQ(tip.TipText(), q("Unable to locate tip data file."));
    }

    TfAboutTV about;
    about.show();
    // The double-click counts only once Ctrl+H has been pressed: the same gesture does nothing
    // here and starts the animation further down.
    QTest::mouseDClick(about.Logo(), Qt::LeftButton);
    EXPECT_FALSE(about.Animating());  // not armed
    QTest::keyClick(&about, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(about.Armed());
    QTest::mouseDClick(about.Logo(), Qt::LeftButton);
    EXPECT_TRUE(about.Animating());
    EXPECT_TRUE(about.Mover()->isVisible());
    const int x = about.Mover()->x();
    // Waits on a position instead of sleeping. qWaitFor() keeps the event loop running, without
    // which the animation could not advance.
    EXPECT_TRUE(QTest::qWaitFor([&] { return about.Mover()->x() > x; }, 10000));
    // The link has a cursor of its own; the application's are untouched.
    EXPECT_EQ(about.Link()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Being armed belongs to the one window: a second about box starts without it although the
    // first is still armed.
    TfAboutTV second;
    EXPECT_FALSE(second.Armed());
}

namespace {

// A program that writes its arguments, one a line, to RECORD.
QString recorder(const Sandbox& box, const QString& name, const QString& record) {
    // The quoted "$@" keeps each argument whole, so one line of the record is one argument as the
    // program received it. The record's path stands in single quotes in the script and must not
    // contain one itself.
    const QString program = box.write(
        name, ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\n").toUtf8());
    // The script can be started only with the execute bit set. setPermissions() replaces the whole
    // set, so reading and writing have to be named again.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

// The program runs as a separate process, so its record is waited for. The shell creates the file
// empty before the loop writes to it, which is why the size is tested and not mere existence.
// After 30 seconds without content the list is empty, and the caller's comparison fails.
QStringList recorded(const QString& record) {
    if (!QTest::qWaitFor([&] { return QFileInfo(record).size() > 0; }, 30000)) return {};
    return QString::fromUtf8(pennwick_test::ReadAll(record)).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

TEST_F(NetFixture, LauncherButtonsStartAnArgumentVector) {
    const QString record = box.file(q("args.txt"));
    const QString program = recorder(box, q("bin/record"), record);
    RegPutString(kAppBarKey, q("Button0_AppName"), q("Record"));
    RegPutString(kAppBarKey, q("Button0_AppFilename"), program);
    // The placeholder stands for the path of the active document, so the program should see two
    // arguments: the path and "/p".
    RegPutString(kAppBarKey, q("Button0_CommandLine"), q("%current% /p"));
    start();
    ASSERT_TRUE(w->CreateLauncherBar());
    auto* bar = w->findChild<TqvAppBar*>();
    ASSERT_EQ(bar->ShownCount(), 1);

    // A name a shell would split or run commands from stays one argument.
    const QString doc = box.write(q("a b;c $(touch pwned).htm"), "x");
    w->OpenDocument(doc);
    // The unsaved change makes the click ask about saving first. The answer is yes, and the file
    // is checked afterwards to hold "changed".
    w->ActiveEditor()->setAllText(q("changed"));
    {
        Boxes boxes;
        boxes.answer = ui::Answer::yes;
        bar->Button(0)->click();
        EXPECT_EQ(boxes.texts(), QStringList({q("Save changes to ") + doc + q("?")}));
    }
    EXPECT_EQ(recorded(record), QStringList({doc, q("/p")}));
    EXPECT_EQ(pennwick_test::ReadAll(doc), QByteArray("changed"));
    // Had a shell run the command inside the name, "pwned" would have appeared in the folder it
    // ran in. Both the sandbox and the test's working folder are checked.
    EXPECT_FALSE(QFile::exists(box.file(q("pwned"))));
    EXPECT_FALSE(QFile::exists(q("pwned")));

    // Quotes group; an empty command line opens the file with the desktop's program.
    QFile::remove(record);
    // The placeholder is recognised in capitals too, and the quotes around it do not reach the
    // program.
    w->AppButtonClick(0, program, q("\"%CURRENT%\""));
    EXPECT_EQ(recorded(record), QStringList({doc}));
    QFile::remove(record);
    recorder(box, q("bin/xdg-open"), record);
    const QByteArray path = qgetenv("PATH");
    // Puts the sandbox's bin folder in front, so that the recorder named xdg-open is found before
    // the desktop's own. The variable belongs to the whole test process, so the old value is put
    // back at the end.
    qputenv("PATH", QFile::encodeName(box.file(q("bin"))) + ':' + path);
    // The picture need not exist: what is checked is just the path handed on.
    w->AppButtonClick(0, box.file(q("picture.png")), QString());
    EXPECT_EQ(recorded(record), QStringList({box.file(q("picture.png"))}));
    qputenv("PATH", path);
}

TEST(AppBar, CustomizingKeepsTheBoxesAndTheStore) {
    Sandbox box;
    // No name for button 2: two buttons, though button 3 has one.
    for (int i : {0, 1, 3})
        RegPutString(kAppBarKey, QStringLiteral("Button%1_AppName").arg(i), QStringLiteral("App %1").arg(i));
    TqvAppBar bar;
    bar.RegistryLocation = kAppBarKey;
    bar.ReadFromRegistry();
    EXPECT_EQ(bar.ShownCount(), 2);

    QList<AppButtonInfo> three = {
        {q("A"), q("/bin/a"), q("")}, {q("B"), q("/bin/b"), q("")}, {q("C"), q("/bin/c"), q("")}};
    {
        // A new name in the box survives a click on another button.
        TfAppBarCustomize d(three);
        EXPECT_EQ(d.Current(), 0);
        EXPECT_EQ(d.NameBox()->text(), q("A"));
        d.NameBox()->setText(q("Renamed"));
        // The click must save the boxes into button 0 before it fills them from button 2; in the
        // other order the typed name would be lost.
        d.Bar()->Button(2)->click();
        EXPECT_EQ(d.Current(), 2);
        EXPECT_EQ(d.Buttons()[0].name, q("Renamed"));
        // Deleting the last of three leaves two, the second current.
        d.Delete();
        EXPECT_EQ(d.Buttons().size(), 2);
        EXPECT_EQ(d.Current(), 1);
        EXPECT_EQ(d.NameBox()->text(), q("B"));
    }
    {
        // Deleting the only button empties and disables the boxes; OK erases the key.
        Dialogs dialogs({[](QDialog& d) {
            auto& c = static_cast<TfAppBarCustomize&>(d);
            c.Delete();
            EXPECT_FALSE(c.Boxes()->isEnabled());
            EXPECT_TRUE(c.NameBox()->text().isEmpty());
            return click(d, "btnOK");
        }});
        bar.SetButtons({three[0]});
        bar.Customize();
        EXPECT_EQ(bar.ShownCount(), 0);
        // Both names were in the store since the start of the test, so this shows that accepting
        // an empty bar also removes entries beyond the single button it had before.
        EXPECT_EQ(RegGetString(kAppBarKey, q("Button0_AppName"), "none"), q("none"));
        EXPECT_EQ(RegGetString(kAppBarKey, q("Button1_AppName"), "none"), q("none"));
    }
    {
        // Add takes the chosen file's name; Cancel keeps the bar as it was.
        ui::FileChooserScope chooser(
            [](const ui::FileRequest&) { return std::optional<QString>(q("/usr/bin/gimp")); });
        Dialogs dialogs({[](QDialog& d) {
            auto& c = static_cast<TfAppBarCustomize&>(d);
            EXPECT_FALSE(c.Boxes()->isEnabled());
            c.Add();
            EXPECT_TRUE(c.Boxes()->isEnabled());
            // The name is the last part of the chosen path: "/usr/bin/gimp" gives "gimp".
            EXPECT_EQ(c.NameBox()->text(), q("gimp"));
            return click(d, "btnCancel");
        }});
        bar.Customize();
        EXPECT_EQ(bar.ShownCount(), 0);
    }
}

TEST_F(NetFixture, ScriptTreeInsertsAroundTheSelection) {
    start();
    TqvScriptTree* tree = w->ScriptTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(tree->isVisible());
    EXPECT_EQ(tree->Tree()->model()->rowCount(), 0);  // filled when first shown
    // A child widget counts as visible only when its window is shown too, so the check after the
    // toggle needs this.
    w->show();
    w->ToggleScriptTree();
    EXPECT_TRUE(tree->isVisible());
    QAbstractItemModel* m = tree->Tree()->model();
    ASSERT_EQ(m->rowCount(), 6);
    int nodes = 0;
    // A std::function and not a plain lambda, because it has to call itself. It starts from an
    // invalid index, which stands for the invisible root, so the six top entries are part of the
    // 295.
    std::function<void(const QModelIndex&)> count = [&](const QModelIndex& parent) {
        for (int r = 0; r < m->rowCount(parent); ++r) {
            ++nodes;
            count(m->index(r, 0, parent));
        }
    };
    count({});
    EXPECT_EQ(nodes, 295);

    w->ActiveEditor()->setAllText(q("hello"));
    w->ActiveEditor()->selectAll();
    const QModelIndex window = m->index(0, 0);
    const QModelIndex alert = m->index(13, 0, window);
    // The rows are fixed positions in the tree's data. This check stops the test with a clear
    // message if the entries have shifted, before the wrong one is activated.
    ASSERT_EQ(alert.data().toString(), q("alert()"));
    tree->Tree()->setCurrentIndex(alert);
    tree->ActivateSelected();
    // The selected text becomes the argument: "hello" is wrapped in quotes inside the call and
    // replaces the selection.
    EXPECT_EQ(w->ActiveEditor()->allText(), q("window.alert(\"hello\")"));
    // Entries with children insert nothing.
    for (const QModelIndex& parent : {m->index(0, 0, m->index(2, 0, window)), m->index(5, 0)}) {
        tree->Tree()->setCurrentIndex(parent);
        tree->ActivateSelected();
    }
    EXPECT_EQ(w->ActiveEditor()->allText(), q("window.alert(\"hello\")"));

    // With this language set, showing the tree fills in nothing.
    TqvScriptTree vb;
    vb.ScriptLanguage = TqvScriptTree::slVBScript;
    vb.SetShown(true);
    EXPECT_EQ(vb.Tree()->model()->rowCount(), 0);
}

TEST_F(NetFixture, OpenFromTheWebAgainstServersOnLoopback) {
    box.write(q("site/index.htm"), "<P>served</P>");
    pennwick_test::PeerProcess server = pennwick_test::FileServer(box.file(q("site")).toStdString());
    // A stored 2 does not survive: the dialog shows 30, and 30 is what the store holds afterwards.
    RegPutString(kRootKey, q("Timeout"), q("2"));
    start();
    auto openWith = [&](const QString& url, int* shownTimeout = nullptr) {
        Dialogs dialogs({[&](QDialog& d) {
            auto& web = static_cast<TfOpenFromWeb&>(d);
            if (shownTimeout) *shownTimeout = web.TimeOut();
            EXPECT_EQ(web.URL(), q("http://"));
            web.SetURL(url);
            return click(d, "btnOK");
        }});
        w->action(q("mnuFileOpenWeb"))->trigger();
    };
    {
        // A missing page's error page is a page too; a document extension asks nothing more.
        Boxes boxes;
        int shown = 0;
        openWith(QString::fromStdString(server.url("/missing.htm")), &shown);
        EXPECT_EQ(shown, 30);
        EXPECT_EQ(RegGetString(kRootKey, q("Timeout"), ""), q("30"));
        EXPECT_EQ(boxes.texts().size(), 1);  // the connection notice
        EXPECT_TRUE(w->ActiveEditor()->allText().contains(q("404")));
        EXPECT_TRUE(w->ActiveEditor()->FileName().isEmpty());
        EXPECT_EQ(w->ActiveEditor()->caret().line, 1);
        // The main window is disabled during a fetch, as the silent server's case below checks, so
        // it must have been enabled again.
        EXPECT_TRUE(w->isEnabled());
    }
    {
        // A trailing "/" needs no notice either.
        Boxes boxes;
        openWith(QString::fromStdString(server.url("/")));
        EXPECT_EQ(boxes.texts().size(), 1);
        EXPECT_TRUE(w->ActiveEditor()->allText().contains(q("served")));
    }
    {
        Boxes boxes;
        const int before = int(tabs().Documents().size());
        openWith(QString::fromStdString(server.url("/logo.gif")));
        // The first message is the connection notice, so the refusal is the second one. No
        // document is added for it.
        EXPECT_EQ(boxes.texts().value(1), q("Files of this type cannot be opened by Pennwick"));
        EXPECT_EQ(int(tabs().Documents().size()), before);
    }
    {
        // "http://" alone stays in the dialog with its warning.
        Boxes boxes;
        Dialogs dialogs({[&](QDialog& d) {
            click(d, "btnOK");
            EXPECT_FALSE(d.result() == QDialog::Accepted);
            static_cast<TfOpenFromWeb&>(d).SetURL(q("www.x"));
            click(d, "btnOK");
            return int(QDialog::Rejected);
        }});
        w->OpenFromWeb();
        EXPECT_EQ(boxes.texts().mid(1),
                  QStringList({q("Please enter a valid URL."), q("Please enter a valid URL.")}));
    }
    {
        // A server that never answers: the window keeps working and Cancel ends the wait.
        pennwick_test::Silent silent;
        Boxes boxes;
        const int before = int(tabs().Documents().size());
        int ticks = 0;
        bool cancelled = false;
        QTimer timer;
        // This runs from the event loop that turns while openWith() is still waiting, so the ticks
        // themselves prove that the window keeps working. The timer is declared after the
        // variables captured here and is destroyed before them.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == q("TfHTTP") && top->isVisible() && !cancelled) {
                    // Cancels no sooner than the sixth tick, so that some waiting has taken place.
                    // The main window must be disabled at that moment.
                    if (auto* cancel = top->findChild<QPushButton*>(q("btnCancel")); cancel && ticks > 5) {
                        EXPECT_FALSE(w->isEnabled());
                        // Set before the click, so that a tick arriving while the click is being
                        // handled does not press the button again.
                        cancelled = true;
                        cancel->click();
                    }
                }
        });
        timer.start(10);
        openWith(QStringLiteral("http://127.0.0.1:%1/page.htm").arg(silent.port()));
        EXPECT_TRUE(cancelled);
        EXPECT_GT(ticks, 5);
        EXPECT_EQ(int(tabs().Documents().size()), before);
        EXPECT_TRUE(w->isEnabled());
        // The progress text must not be left standing in the status bar after a cancel.
        EXPECT_FALSE(w->StatusText().startsWith(q("Retrieving"))) << w->StatusText().toStdString();
    }
}

namespace {

// An image file of FORMAT (PNG content in a ".gif" name reads as well).
void writeImage(const QString& path, const char* format = "PNG", QColor color = Qt::red) {
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(color);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The format is given by name, since save() would otherwise go by the file's suffix, and Qt
    // does not write GIF.
    ASSERT_TRUE(image.save(path, format)) << path.toStdString();
}

// Runs the browser's set-up and waits for its passes to end.
bool runPasses(TfThumbnail& t) {
    // The spy is connected before Start(), so a signal sent during that call is counted. Waiting
    // for it afterwards would then run into the time limit, hence the check of the count first.
    QSignalSpy done(&t, &TfThumbnail::passDone);
    t.Start();
    return done.count() > 0 || done.wait(60000);
}

}  // namespace

TEST(Thumbnails, RowsPreviewNamesAndTheStoredIndex) {
    Sandbox box;
    // Few or no images still give ten rows; thirty give 13, the number the model has in the test
    // with thirty files.
    EXPECT_EQ(ThumbnailRows(30), 13);
    EXPECT_EQ(ThumbnailRows(26), 10);
    EXPECT_EQ(ThumbnailRows(0), 10);
    const QString previews = box.file(q("previews"));
    const QString data = box.file(q("cache/thumbnail.dat"));
    writeImage(box.file(q("pics/logo.gif")));
    writeImage(box.file(q("pics/logo.jpg")), "JPG");
    // Differs from logo.gif in case alone, so the file system must tell the two apart. The blue
    // fill shows later which image a preview was made from.
    writeImage(box.file(q("pics/Logo.GIF")), "PNG", Qt::blue);
    box.write(q("pics/notes.txt"), "no picture");
    {
        TfThumbnail t(box.file(q("pics")), data, previews);
        EXPECT_EQ(t.Model()->rowCount(), 10);
        ASSERT_TRUE(runPasses(t));
        // Three images out of four files: the text file gets no preview.
        EXPECT_EQ(t.MadeCount(), 3);
    }
    // Named after the image, or Thm0 when that name is taken; case kept in the index.
    const ThumbnailIndex index(data);
    const QString big = index.ReadPreviewEntry(box.file(q("pics/Logo.GIF")));
    const QString gif = index.ReadPreviewEntry(box.file(q("pics/logo.gif")));
    const QString jpg = index.ReadPreviewEntry(box.file(q("pics/logo.jpg")));
    // Previews drop the suffix, so logo.gif and logo.jpg both want logo.THB. The GIF has it first
    // and the JPG falls back to Thm0.THB, while Logo.GIF keeps a name of its own by its capital.
    EXPECT_EQ(QStringList({big, gif, jpg}).join(u'|').toStdString(),
              QStringList({previews + q("/Logo.THB"), previews + q("/logo.THB"), previews + q("/Thm0.THB")})
                  .join(u'|')
                  .toStdString());
    EXPECT_NE(QImage(big).pixelColor(10, 10), QImage(gif).pixelColor(10, 10));
    // 120 by 90 brought down to a width of 74 gives a height of 55.5, which becomes 56.
    EXPECT_EQ(QImage(gif).size(), QSize(74, 56));

    // The same folder again shows the stored previews and makes none.
    TfThumbnail again(box.file(q("pics")), data, previews);
    ASSERT_TRUE(runPasses(again));
    EXPECT_EQ(again.MadeCount(), 0);
    QStringList names;
    // Row 0 holds the pictures and row 1 the names below them. Both GIF files read "logo.gif"
    // because the names are shown in lower case.
    for (int c = 0; c < 3; ++c) names << again.Model()->item(1, c)->text();
    EXPECT_EQ(names, QStringList({q("logo.gif"), q("logo.gif"), q("logo.jpg")}));
    EXPECT_FALSE(again.Model()->item(0, 0)->icon().isNull());

    // The pop-up works on the real file behind the lower-cased name.
    QString inserted;
    again.insertTag = [&](const QString& image) { inserted = image; };
    again.SetCurrentCell(0, 0);
    EXPECT_EQ(again.CurrentFile(), box.file(q("pics/Logo.GIF")));
    QMenu* popup = again.Popup();
    for (QAction* a : popup->actions())
        if (!a->isSeparator()) {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        }
    popup->findChild<QAction*>(q("mnuPI_InsertTag"))->trigger();
    EXPECT_EQ(inserted, box.file(q("pics/Logo.GIF")));
    again.SetCurrentCell(3, 5);  // an empty cell
    for (QAction* a : again.Popup()->actions())
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->isEnabled());
        }
}

TEST(Thumbnails, CloseStopsThePassAfterTheCurrentImage) {
    Sandbox box;
    for (int i = 0; i < 30; ++i)
        writeImage(box.file(QStringLiteral("many/p%1.png").arg(i, 2, 10, QChar(u'0'))));
    TfThumbnail t(box.file(q("many")), box.file(q("thumbnail.dat")), box.file(q("previews")));
    EXPECT_EQ(t.Model()->rowCount(), 13);
    QSignalSpy done(&t, &TfThumbnail::passDone);
    t.Start();
    // Start() returns with the work still to do; the images are made as the event loop runs.
    EXPECT_TRUE(t.Making());
    // Waits for the first preview, so that Close arrives in the middle of the pass and not before
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.MadeCount() >= 1; }, 60000));
    t.findChild<QPushButton*>(q("btnClose"))->click();
    const int atClose = t.MadeCount();
    // A pass that is cut short still reports its end. The signal may have come already, so the
    // count is looked at before waiting.
    ASSERT_TRUE(done.count() > 0 || done.wait(60000));
    // The image in hand when Close is clicked may still be finished, but no other is begun.
    EXPECT_LE(t.MadeCount(), atClose + 1);
    EXPECT_LT(t.MadeCount(), 30);
    EXPECT_FALSE(t.Making());
}

TEST(DocumentProperties, DocumentsImagesAndOtherFiles) {
    Sandbox box;
    // What counts as a document is the main window's setting; no window runs here.
    SetHTMLExtensionList({q("HTM"), q("HTML")});
    // The links stand in the page as z, then a, to show that the dialog sorts them.
    const QString page =
        box.write(q("page.htm"),
                  "<HTML><HEAD><TITLE>Sample page</TITLE></HEAD><BODY>\r\n"
                  "<A HREF=\"z.htm\">z</A><A HREF=\"a.htm\">a</A><IMG SRC=\"img/logo.png\"></BODY>");
    {
        TfDocProperties d;
        d.ShowFile(page);
        EXPECT_EQ(d.Shown(q("lblName")), q("page.htm"));
        EXPECT_TRUE(d.Shown(q("lblSize")).endsWith(QStringLiteral("(%1 bytes)").arg(QFileInfo(page).size())));
        EXPECT_EQ(d.Shown(q("lblTitle")), q("Sample page"));
        EXPECT_EQ(d.Links(), QStringList({q("a.htm"), q("z.htm")}));
        EXPECT_EQ(d.Dependencies(), QStringList({q("img/logo.png")}));
        auto* links = d.findChild<QListView*>(q("lstLinks"));
        // Row 1 of the sorted list is z.htm, which is then expected on the clipboard.
        links->setCurrentIndex(links->model()->index(1, 0));
        d.CopySelected();
        EXPECT_EQ(QApplication::clipboard()->text(), q("z.htm"));
    }
    {
        writeImage(box.file(q("img/logo.png")));
        TfDocProperties d;
        d.ShowFile(box.file(q("img/logo.png")));
        EXPECT_EQ(d.Shown(q("lblTitleCaption")), q("Image:"));
        EXPECT_EQ(d.Shown(q("lblDimensions")), q("120 x 90"));
        EXPECT_TRUE(d.Links().isEmpty());
    }
    {
        // A text file: size and times, nothing else.
        TfDocProperties d;
        d.ShowFile(box.write(q("notes.txt"), "x"));
        // One byte is far below a hundredth of a KB, so the rounded figure reads 0.00 while the
        // exact count stands beside it.
        EXPECT_EQ(d.Shown(q("lblSize")), q("0.00 KB (1 bytes)"));
        EXPECT_FALSE(d.Shown(q("lblModified")).isEmpty());
        EXPECT_TRUE(d.Shown(q("lblTitleCaption")).isEmpty());
        EXPECT_TRUE(d.Shown(q("lblTitle")).isEmpty());
        // The dialog is not shown here, so isVisible() would be false in any case. isVisibleTo()
        // tells whether the tabs would appear along with it.
        EXPECT_FALSE(d.findChild<QTabWidget*>(q("pgProperties"))->isVisibleTo(&d));
    }
    TfDocProperties missing;
    // A file that does not exist leaves even the name empty.
    missing.ShowFile(box.file(q("gone.htm")));
    EXPECT_TRUE(missing.Shown(q("lblName")).isEmpty());
}

TEST(AppBar, DeletesTheSixteenthButtonToo) {
    // Sixteen buttons can only come from the store; the last one can still go.
    QList<AppButtonInfo> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen << AppButtonInfo{QStringLiteral("App %1").arg(i), q("/bin/true"), q("")};
    TfAppBarCustomize d(sixteen);
    // Positions count from 0, so 15 is the sixteenth button. Once it is deleted the new last one,
    // 14, becomes current.
    d.MakeCurrent(15);
    d.Delete();
    EXPECT_EQ(d.Buttons().size(), 15);
    EXPECT_EQ(d.Current(), 14);
    d.Add();  // fifteen shown: Add does nothing
    EXPECT_EQ(d.Buttons().size(), 15);
}

TEST_F(NetFixture, TheProjectTreeReachesTheWindows) {
    start();
    auto* tree = w->findChild<TqvProjectTree*>();
    ASSERT_NE(tree, nullptr);
    // The tree reaches these windows through functions set from outside. They must be in place
    // after start(), since they are called directly below.
    ASSERT_TRUE(tree->hooks.documentWeight && tree->hooks.documentProperties && tree->hooks.publish);
    const QString page = box.write(q("page.htm"), "<TITLE>T</TITLE>");
    Boxes boxes;
    QStringList published;
    // The steps follow the order of the calls below: weight, properties, publishing. The third
    // reads the file list while the dialog still exists.
    Dialogs dialogs({[](QDialog&) { return int(QDialog::Rejected); },
                     [](QDialog&) { return int(QDialog::Rejected); },
                     [&](QDialog& d) {
                         // The site dialog, listing the node's file; Cancel publishes nothing.
                         auto* list = d.findChild<QListView*>(q("lstFiles"));
                         if (list)
                             for (int r = 0; r < list->model()->rowCount(); ++r)
                                 published << list->model()->index(r, 0).data().toString();
                         return int(QDialog::Rejected);
                     }});
    tree->hooks.documentWeight(page);
    tree->hooks.documentProperties(page);
    EXPECT_EQ(dialogs.shown, QStringList({q("TfBandwidth"), q("TfDocProperties")}));
    // Counted here because the two earlier windows may have shown messages of their own; the check
    // is that publishing adds none.
    const qsizetype before = boxes.texts().size();
    tree->hooks.publish(page);
    EXPECT_EQ(dialogs.shown, QStringList({q("TfBandwidth"), q("TfDocProperties"), q("TfPublish")}));
    EXPECT_EQ(published, QStringList({page}));
    EXPECT_EQ(boxes.texts().size(), before) << boxes.texts().join(u'|').toStdString();
}

// The verifier rewrites a link of an open document and saves it on close; the
// tab of that file shows the new text only when the reload is accepted.
TEST_F(NetFixture, ALinkCheckThatChangedAnOpenDocumentOffersToReloadIt) {
    const QString before = q("<a href=\"a.htm\">a</a>\r\n");
    StoreChosenRoot(box.file(q("site")), true);
    struct Case {
        const char* route;
        ui::Answer reload;
    };
    // Each route is run with both answers. "tree" goes through the project tree's hook and names
    // the file; "tools" uses the menu command on the active document.
    for (const Case& c : {Case{"tree", ui::Answer::yes}, Case{"tree", ui::Answer::no},
                          Case{"tools", ui::Answer::yes}, Case{"tools", ui::Answer::no}}) {
        SCOPED_TRACE(std::string(c.route) + (c.reload == ui::Answer::yes ? " yes" : " no"));
        start();
        // Written afresh for each case, as the one before left the file pointing to b.htm.
        const QString page = box.write(q("site/page.htm"), before.toUtf8());
        w->OpenDocument(page);
        // The tab's position is kept because the active tab may be another one by the time the
        // text is compared.
        const int pageTab = tabs().TabIndex();
        ASSERT_EQ(w->ActiveEditor()->FileName(), page);
        const QString shown = w->ActiveEditor()->allText();
        ASSERT_TRUE(shown.contains(q("a.htm")));
        // The tree's route must find the file's tab while another one is active.
        if (QString(q(c.route)) == q("tree")) w->NewDocument();
        QStringList asked;
        // The reload question gets the answer of the case. Other questions get yes where that is
        // offered and their default where not, so that the rewritten link is saved. The texts are
        // collected to prove that the reload was really offered.
        ui::AnswererScope answers([&](const ui::Prompt& p) {
            asked << p.text;
            if (p.text == q("Reload affected document?")) return ui::Reply{c.reload, false};
            return ui::Reply{ui::offers(p, ui::Answer::yes) ? ui::Answer::yes : ui::defaultAnswer(p), false};
        });
        // Registered before the verifier is opened, as its window is worked from this handler once
        // it appears. The inner handler is likewise in place before ModifyLink() opens the dialog
        // it fills in.
        pennwick_test::WhenShown<TfLinkTest>([](TfLinkTest& window) {
            pennwick_test::WhenShown<TfLinkTestModifyLink>([](TfLinkTestModifyLink& d) {
                d.findChild<QLineEdit*>(q("txtChangeTo"))->setText(q("b.htm"));
                d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
            window.ModifyLink();
            window.close();
        });
        auto* tree = w->findChild<TqvProjectTree*>();
        ASSERT_TRUE(tree && tree->hooks.verifyLinks);
        if (QString(q(c.route)) == q("tree"))
            tree->hooks.verifyLinks(page);
        else
            w->action(q("mnuToolsVerifyLinks"))->trigger();
        ASSERT_TRUE(asked.contains(q("Reload affected document?"))) << asked.join(q(" | ")).toStdString();
        QFile saved(page);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // The file on disk is changed with either answer; what differs is the text in the editor.
        EXPECT_EQ(QString::fromUtf8(saved.readAll()), q("<a href=\"b.htm\">a</a>\r\n"));
        const QString now = tabs().Documents()[pageTab].editor->allText();
        if (c.reload == ui::Answer::yes) {
            // Accepting also brings the file's tab to the front, which shows in the tree cases,
            // where a new document was active.
            EXPECT_EQ(tabs().TabIndex(), pageTab);
            EXPECT_TRUE(now.contains(q("b.htm"))) << now.toStdString();
            EXPECT_FALSE(now.contains(q("a.htm")));
        } else {
            // After a no the editor keeps the old link, although the file now holds the new one.
            EXPECT_EQ(now, shown);
        }
    }
}
