// The tag launchers on the in-memory editor, and the tag dialogs' windows,
// under Qt's offscreen platform.
#include "editor/core/controls/modal.h"
#include "editor/core/core/html.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/ui/launchers.h"
#include "editor/dialogs/ui/tag_windows.h"

#include "platform/testsupport/answers.h"
#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace pennwick;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

// The launchers work on this fixture's editor through the callbacks of Host(), which capture the
// fixture's address. The fixture therefore has to stay where it is while the launchers live.
struct Fixture {
    pennwick_test::Sandbox box;
    MemoryEditor editor;
    QStringList history;
    int runs = 0;
    TagLaunchers launchers{Host()};
    LauncherHost Host() {
        LauncherHost h;
        h.editor = [this] { return static_cast<EditorBase*>(&editor); };
        // The trailing slash is part of the base folder's form here; tests that set a dialog's
        // BaseFolder directly append it too.
        h.baseFolder = [this] { return box.path() + q("/"); };
        h.urlChoices = [] { return QStringList{q("http://a/")}; };
        h.addURLHistory = [this](const QString& url) { history << url; };
        return h;
    }
};

// Answers every dialog with OK after FILL has run on it.
ModalRunnerScope Accepting(int& runs, std::function<void(QDialog&)> fill = {}) {
    // The counter is captured by reference and must outlive the returned scope, while the fill
    // function is copied into it.
    return ModalRunnerScope([&runs, fill](QDialog& d) {
        ++runs;
        if (fill) fill(d);
        d.accept();
        // Returns what the dialog made of accept(), not a fixed Accepted: a dialog that refuses to
        // close keeps its result at 0, which is Rejected.
        return d.result();
    });
}

TEST(Launchers, SimpleTags) {
    Fixture f;
    f.editor.setAllText(q("x"));
    f.editor.select({1, 1}, {1, 2});
    SetLowerCaseTags(true);
    // The last argument differs between the two calls. With it true the tag pair is lowered around
    // the selected "x"; with it false the entity below keeps its capitals, although the setting is
    // on in both.
    f.launchers.PerformTagAction(qvSimpleTag, q("<B>"), q("</B>"), true);
    EXPECT_EQ(f.editor.allText(), q("<b>x</b>"));
    f.editor.setAllText(q(""));
    f.launchers.PerformTagAction(qvSimpleTag, q("&NBSP;"), q(""), false);
    EXPECT_EQ(f.editor.allText(), q("&NBSP;"));
    SetLowerCaseTags(false);
}

// The captions of the dialogs that `open` shows, each cancelled.
QStringList CancelledDialogs(const std::function<void()>& open) {
    // The captions are gathered in order, so comparing with a one-entry list proves both that the
    // right dialog opened and that no second one followed.
    QStringList seen;
    ModalRunnerScope runner([&seen](QDialog& d) {
        seen << d.windowTitle();
        d.reject();
        return d.result();
    });
    open();
    return seen;
}

// Each button's action opens its own dialog; cancelled, the text stays.
TEST(Launchers, EachActionOpensItsDialog) {
    const std::pair<TqvAction, const char*> cases[] = {
        {qvImage, "Image"},
        {qvBody, "Body"},
        {qvFont, "Font"},
        {qvBaseFont, "Base Font"},
        {qvQuickStart, "QuickStart"},
        {qvMeta, "META Editor"},
        {qvHorzRule, "Horizontal Rule"},
        {qvComment, "Comment"},
        {qvAnchor, "Anchor"},
        {qvList, "List"},
        {qvMailTo, "mailto"},
        {qvTable, "Table"},
        {qvTableData, "Table Data"},
        {qvTableHeader, "Table Header"},
        {qvTableRow, "Table Row"},
        {qvFrame, "Frame"},
        {qvScript, "Script"},
        {qvFrameSet, "Frameset"},
        {qvFloatingFrame, "Floating Frame"},
        {qvActiveX, "Insert ActiveX Control"},
        {qvApplet, "Applet"},
        {qvForm, "Form"},
        {qvParameter, "Parameter"},
        {qvTableWizard, "Table Wizard"},
        {qvScriptWizard, "Script Wizard"},
        {qvFrameWizard, "Frame Wizard"},
        {qvTSQuery, "Tessaline Query"},
        {qvTSMail, "Tessaline Mail"},
        {qvTSFile, "Tessaline File"},
        {qvTSTable, "Tessaline Table"},
        {qvTSCol, "Tessaline Table Column"},
    };
    Fixture f;
    const QString text = q("<P>a</P>");
    for (const auto& [action, caption] : cases) {
        // The text is reset for each case, so a change made by one action cannot carry over into
        // the next.
        f.editor.setAllText(text);
        EXPECT_EQ(CancelledDialogs([&] { f.launchers.PerformTagAction(action, {}, {}, true); }),
                  QStringList({q(caption)}))
            << ActionName(action).toStdString();
        EXPECT_EQ(f.editor.allText(), text) << ActionName(action).toStdString();
    }
}

// Each tag the editor can edit opens its own dialog; cancelled, the text stays.
TEST(Launchers, EachTagOpensItsDialog) {
    const std::pair<const char*, const char*> cases[] = {
        {"<A HREF=\"a.htm\">", "Anchor"},
        {"<APPLET CODE=\"a.class\">", "Applet"},
        {"<BGSOUND SRC=\"a.wav\">", "Background Sound"},
        {"<BODY>", "Body"},
        {"<BR>", "BR"},
        {"<!-- x -->", "Comment"},
        {"<EMBED SRC=\"a.mid\">", "Embed"},
        {"<FONT SIZE=\"+1\">", "Font"},
        {"<BASEFONT SIZE=\"3\">", "Base Font"},
        {"<FORM ACTION=\"a.cgi\">", "Form"},
        {"<FRAME SRC=\"a.htm\">", "Frame"},
        {"<FRAMESET COLS=\"*,*\">", "Frameset"},
        {"<IFRAME SRC=\"a.htm\">", "Floating Frame"},
        {"<H2>", "Heading"},
        {"<HR>", "Horizontal Rule"},
        {"<IMG SRC=\"a.gif\">", "Image"},
        {"<MARQUEE>", "Marquee"},
        {"<META NAME=\"a\">", "META Editor"},
        {"<PARAM NAME=\"a\">", "Parameter"},
        {"<P>", "Paragraph"},
        {"<SCRIPT SRC=\"a.js\">", "Script"},
        {"<TABLE>", "Table"},
        {"<TH>", "Table Header"},
        {"<TD>", "Table Data"},
        {"<TR>", "Table Row"},
        {"<TSQUERY>", "Tessaline Query"},
        {"<TSMAIL>", "Tessaline Mail"},
        {"<TSFILE>", "Tessaline File"},
        {"<TSTABLE>", "Tessaline Table"},
        {"<TSCOL>", "Tessaline Table Column"},
        {"<TSOUTPUT>", "Tessaline Output"},
    };
    Fixture f;
    for (const auto& [tag, caption] : cases) {
        f.editor.setAllText(q(tag));
        // The selection spans the whole tag: the end column is exclusive and columns start at 1,
        // so "<BR>" with its 4 characters ends at column 5.
        f.editor.select({1, 1}, {1, static_cast<int>(qstrlen(tag)) + 1});
        EXPECT_EQ(CancelledDialogs([&] { f.launchers.RunDialogForTag(q(tag)); }), QStringList({q(caption)}))
            << tag;
        EXPECT_EQ(f.editor.allText(), q(tag)) << tag;
    }
}

TEST(Launchers, ActionsWithoutADialog) {
    Fixture f;
    const QString text = q("<P>a</P>\r\n<UL>");
    f.editor.setAllText(text);
    // Every dialog would be accepted here, not cancelled, so one that opened by mistake would show
    // up in the run count and probably in the text as well.
    auto runner = Accepting(f.runs);
    for (TqvAction a : {qvColor, qvFormElement, qvScriptCode, qvCustomize, qvSeparator})
        f.launchers.PerformTagAction(a, q("<X>"), q("</X>"), true);
    f.launchers.RunDialogForTag(q("<UL>"));
    EXPECT_EQ(f.editor.allText(), text);
    EXPECT_EQ(f.runs, 0);
}

TEST(Launchers, BodyButtonEditsTheDocumentsBody) {
    Fixture f;
    // The test selects nothing, so the launcher has to find the BODY tag in the document by
    // itself.
    f.editor.setAllText(q("<html>\r\n<body bgcolor=\"#FFFFFF\" onload=\"f()\">\r\nx\r\n</body>"));
    // The cast to TagDialogWindow is unchecked and holds only because the BODY action opens such a
    // window. The runner stays in force for the second half, so both runs set a left margin of 5.
    auto runner = Accepting(f.runs, [](QDialog& d) {
        static_cast<QLineEdit*>(static_cast<TagDialogWindow&>(d).Control(q("txtLeftMargin")))
            ->setText(q("5"));
    });
    f.launchers.PerformTagAction(qvBody, {}, {}, true);
    EXPECT_EQ(f.runs, 1);
    // The known colour is rewritten by its name, the unknown onload attribute is kept, and the
    // existing names keep their lower case while the new attribute is added in capitals.
    EXPECT_EQ(f.editor.allText(),
              q("<html>\r\n<body bgcolor=\"White\" onload=\"f()\" LEFTMARGIN=5>\r\nx\r\n</body>"));
    // Without one, a new BODY with its end.
    f.editor.setAllText(q("y"));
    f.editor.select({1, 1}, {1, 2});
    f.launchers.PerformTagAction(qvBody, {}, {}, true);
    // The selected "y" moves in behind the new start tag, with blank lines between it and the end
    // tag.
    EXPECT_EQ(f.editor.allText(), q("<BODY LEFTMARGIN=5>y\r\n\r\n\r\n</BODY>"));
}

TEST(Launchers, EditingReplacesOnlyTheStartTag) {
    Fixture f;
    f.editor.setAllText(q("<FONT SIZE=\"-1\">a</FONT>"));
    // The start tag is 16 characters long, so the exclusive end is column 17. The "a" and the end
    // tag lie outside the selection and must come through untouched.
    f.editor.select({1, 1}, {1, 17});
    auto runner = Accepting(f.runs, [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), q("Font"));
        static_cast<QComboBox*>(static_cast<TagDialogWindow&>(d).Control(q("cboFace")))
            ->setEditText(q("Arial"));
    });
    f.launchers.RunDialogForTag(f.editor.selectedText());
    EXPECT_EQ(f.editor.allText(), q("<FONT SIZE=\"-1\" FACE=\"Arial\">a</FONT>"));
}

TEST(Launchers, TableTagsReachTheirDialogs) {
    Fixture f;
    f.editor.setAllText(q("<TABLE><TR><TH>a</TH></TR></TABLE>"));
    QStringList captions;
    auto runner = Accepting(f.runs, [&](QDialog& d) { captions << d.windowTitle(); });
    // "<TABLE>" fills columns 1 to 7 and "<TR>" 8 to 11, so "<TH>" stands in 12 to 15 and the
    // exclusive end is 16.
    f.editor.select({1, 12}, {1, 16});
    f.launchers.RunDialogForTag(f.editor.selectedText());
    // An empty selection at the start of the text makes the next three actions insert new tags
    // there instead of wrapping anything.
    f.editor.select({1, 1}, {1, 1});
    f.launchers.PerformTagAction(qvTableData, {}, {}, true);
    f.launchers.PerformTagAction(qvTableRow, {}, {}, true);
    f.launchers.PerformTagAction(qvTable, {}, {}, true);
    EXPECT_EQ(captions, QStringList({q("Table Header"), q("Table Data"), q("Table Row"), q("Table")}));
    // The new tags nest because each insertion leaves the caret between its start and end: TR goes
    // inside TD, and TABLE inside TR. The TH, accepted unchanged, reads as before.
    EXPECT_EQ(f.editor.allText(), q("<TD><TR><TABLE></TABLE></TR></TD><TABLE><TR><TH>a</TH></TR></TABLE>"));
}

TEST(Launchers, FrameTagsReachTheirDialogs) {
    Fixture f;
    QStringList captions;
    // The captions pile up across both loops and are compared once, in the order the tags were
    // opened.
    auto runner = Accepting(f.runs, [&](QDialog& d) { captions << d.windowTitle(); });
    for (const char* tag : {"<FRAME SRC=a.htm>", "<FRAMESET COLS=\"*,*\">", "<IFRAME SRC=a.htm>"}) {
        f.editor.setAllText(q(tag));
        f.editor.select({1, 1}, {1, static_cast<int>(qstrlen(tag)) + 1});
        f.launchers.RunDialogForTag(q(tag));
    }
    for (const char* tag : {"<BGSOUND SRC=a.wav>", "<EMBED SRC=a.mid>", "<MARQUEE>", "<SCRIPT SRC=a.js>"}) {
        // Each round replaces the whole text, so after the loop the editor holds only the edited
        // SCRIPT tag.
        f.editor.setAllText(q(tag));
        f.editor.select({1, 1}, {1, static_cast<int>(qstrlen(tag)) + 1});
        f.launchers.RunDialogForTag(q(tag));
    }
    EXPECT_EQ(captions, QStringList({q("Frame"), q("Frameset"), q("Floating Frame"), q("Background Sound"),
                                     q("Embed"), q("Marquee"), q("Script")}));
    // An edited script keeps its missing language missing.
    EXPECT_EQ(f.editor.allText(), q("<SCRIPT SRC=\"a.js\">"));
    f.editor.setAllText(q(""));
    // Into an empty document the action puts a start and an end tag with an empty line between
    // them.
    f.launchers.PerformTagAction(qvFrameSet, {}, {}, true);
    EXPECT_EQ(f.editor.allText(), q("<FRAMESET>\r\n\r\n</FRAMESET>"));
}

TEST(TagWindows, EveryFileFieldHasItsBrowseButton) {
    for (const QString& name : TagDialogNames()) {
        auto window = MakeTagWindow(name, nullptr);
        // Some names have no window of their own; the factory then returns null and the name is
        // skipped.
        if (!window) continue;
        for (const DialogField& f : window->Model().Fields()) {
            if (f.kind != FieldKind::file) continue;
            // The button's name is the field's with its three-letter prefix exchanged: a field
            // called txtSource needs a btnSource. A new file field has to follow this pattern to
            // pass.
            EXPECT_NE(window->findChild<QToolButton*>(q("btn") + f.name.mid(3)), nullptr)
                << name.toStdString() << " " << f.name.toStdString();
        }
    }
}

// The META dialog's two notes stand under its first field.
TEST(TagWindows, MetaShowsItsNotesUnderTheFirstField) {
    auto w = MakeTagWindow(QStringLiteral("TfMeta"), nullptr);
    w->show();
    // The positions below mean something only after the layout has run, hence the wait for the
    // shown window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QWidget* equiv = w->Control(QStringLiteral("cboEquiv"));
    QWidget* content = w->Control(QStringLiteral("memContent"));
    auto* first = w->findChild<QLabel*>(QStringLiteral("lblNoteEquiv1"));
    auto* second = w->findChild<QLabel*>(QStringLiteral("lblNoteEquiv2"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text(), QStringLiteral("Note: for REFRESH, only the CONTENT should be used"));
    EXPECT_TRUE(second->text().contains(QStringLiteral("URL=")));
    for (QLabel* note : {first, second}) {
        EXPECT_TRUE(note->isVisible());
        // y() counts from a widget's own parent, so these comparisons rely on the notes and both
        // fields sharing one.
        EXPECT_GT(note->y(), equiv->y());
        EXPECT_LT(note->y(), content->y());
    }
    EXPECT_LT(first->y(), second->y());
    // Tab in the CONTENT box moves on and types nothing.
    content->setFocus();
    QTest::keyClicks(content, q("5"));
    QTest::keyClick(content, Qt::Key_Tab);
    // A QPlainTextEdit takes Tab as text by default. The box must be set to pass it on, or a tab
    // character would follow the "5".
    EXPECT_EQ(static_cast<QPlainTextEdit*>(content)->toPlainText(), q("5"));
    EXPECT_NE(QApplication::focusWidget(), content);
}

// The two dialogs start differently: the marquee's count is disabled until its infinite box is
// clicked, while the sound's count is open from the start and typing in it clears the box.
TEST(TagWindows, LoopCountFollowsInfinite) {
    auto marquee = MakeTagWindow(q("TfMarquee"), nullptr);
    auto* loop = marquee->Control(q("txtLoop"));
    EXPECT_FALSE(loop->isEnabled());
    static_cast<QAbstractButton*>(marquee->Control(q("chkInfinite")))->click();
    EXPECT_TRUE(loop->isEnabled());
    auto sound = MakeTagWindow(q("TfBGSound"), nullptr);
    sound->show();
    auto* count = static_cast<QLineEdit*>(sound->Control(q("txtLoop")));
    EXPECT_TRUE(count->isEnabled());
    QTest::keyClicks(count, q("3"));
    EXPECT_FALSE(static_cast<QAbstractButton*>(sound->Control(q("chkInfinite")))->isChecked());
    // Push() carries the controls' values into the model, and StartTag() builds its text from the
    // model, so without this call the typed count would not be seen.
    sound->Push();
    // The value is 03 because the test types into the field without clearing it first.
    EXPECT_EQ(sound->Model().StartTag(), q("<BGSOUND LOOP=03>"));
}

TEST(Launchers, CancelChangesNothing) {
    Fixture f;
    f.editor.setAllText(q("<HR>"));
    f.editor.select({1, 1}, {1, 5});
    // This runner refuses without touching the dialog, unlike CancelledDialogs, which calls
    // reject() on it.
    ModalRunnerScope cancel([](QDialog&) { return int(QDialog::Rejected); });
    f.launchers.RunDialogForTag(q("<HR>"));
    f.launchers.PerformTagAction(qvImage, {}, {}, true);
    EXPECT_EQ(f.editor.allText(), q("<HR>"));
}

TEST(Launchers, AnchorHistory) {
    struct {
        const char* href;
        bool recorded;
    } cases[] = {{"", false}, {"#Top", false}, {"x.htm", true}};
    for (auto c : cases) {
        // A new fixture per case gives each one an empty history and the original text.
        Fixture f;
        f.editor.setAllText(q("<A NAME=\"Top\">t</A> word"));
        // The first anchor takes columns 1 to 19 and the space column 20, so "word" stands in 21
        // to 24.
        f.editor.select({1, 21}, {1, 25});
        QStringList offered;
        auto runner = Accepting(f.runs, [&](QDialog& d) {
            auto& w = static_cast<TagDialogWindow&>(d);
            auto* url = static_cast<QComboBox*>(w.Control(q("cboURL")));
            // The offered list is read before the edit text is set, so it holds just what the
            // launcher filled in.
            for (int i = 0; i < url->count(); ++i) offered << url->itemText(i);
            url->setEditText(q(c.href));
            static_cast<QLineEdit*>(w.Control(q("txtName")))->setText(q("n"));
        });
        f.launchers.PerformTagAction(qvAnchor, {}, {}, true);
        // The host's own choices come first, then the anchors named in the document, each with a
        // leading "#".
        EXPECT_EQ(offered, QStringList({q("http://a/"), q("#Top")}));
        // Only a real address goes into the history. An empty one and a jump within the page are
        // left out.
        EXPECT_EQ(f.history.size(), c.recorded ? 1 : 0) << c.href;
        // The selection became the link's text.
        const QString link = c.href[0] ? QStringLiteral("<A HREF=\"%1\" NAME=\"n\">word</A>").arg(q(c.href))
                                       : q("<A NAME=\"n\">word</A>");
        EXPECT_EQ(f.editor.allText(), q("<A NAME=\"Top\">t</A> ") + link) << c.href;
    }
}

TEST(Launchers, ADroppedImageNeedsNoDialog) {
    Fixture f;
    // The file holds only the GIF signature and no picture, and the expected tag carries no width
    // or height.
    const QString file = f.box.write(q("pics/a.gif"), "GIF89a");
    auto runner = Accepting(f.runs);
    f.launchers.RunImageDialog(file, {}, false, {});
    EXPECT_EQ(f.runs, 0);
    // The path is written relative to the host's base folder, which is the sandbox, so only
    // "pics/a.gif" remains.
    EXPECT_EQ(f.editor.allText(), q("<IMG SRC=\"pics/a.gif\" BORDER=0>"));
}

TEST(TagWindows, ImageStaysOpenOnItsWarning) {
    talvern::test::Answers boxes(ui::Answer::ok, false);
    TfImg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog.Control(q("txtSource")));
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isDefault());
    // The focus is moved away from the source field first; otherwise the later check could not
    // tell that the warning brought it back.
    static_cast<QLineEdit*>(dialog.Control(q("txtAlt")))->setFocus();
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(boxes.texts(), QStringList({q("Please select an image.")}));
    EXPECT_TRUE(dialog.isVisible());
    // A dialog that refused its OK still has the result 0 it started with, which the modal runners
    // in turn read as a cancel.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(QApplication::focusWidget(), dialog.Control(q("txtSource")));
    EXPECT_EQ(dialog.findChild<QLabel*>(q("Preview"))->text(), q("Preview Unavailable"));
    // With a source typed in, the same button now closes the dialog, so the refusal leaves nothing
    // behind that blocks a second try.
    QTest::keyClicks(dialog.Control(q("txtSource")), q("a.gif"));
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
}

TEST(TagWindows, ListRowsFollowTheirCount) {
    auto dialog = MakeTagWindow(q("TfList"), nullptr);
    dialog->show();
    // The row count is taken over when the field is left, and focus only moves properly in an
    // active window, so the test activates it and waits.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    auto* rows = static_cast<QLineEdit*>(dialog->Control(q("txtRows")));
    rows->setFocus();
    rows->setText(q("3"));
    QTest::keyClick(rows, Qt::Key_Tab);
    auto* grid = static_cast<QAbstractItemView*>(dialog->Control(q("grdList")));
    EXPECT_EQ(grid->model()->rowCount(), 3);
    grid->model()->setData(grid->model()->index(1, 0), q("b"));
    // The stepper changes the grid at once, from 3 rows to 4, without the field having to be left.
    dialog->findChild<QToolButton*>(q("updRowsUp"))->click();
    EXPECT_EQ(grid->model()->rowCount(), 4);
    // Clearing brings the grid and the count field back to one row together; the two must stay in
    // step.
    dialog->findChild<QPushButton*>(q("cmdClear"))->click();
    EXPECT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(rows->text(), q("1"));
    grid->model()->setData(grid->model()->index(0, 0), q("only"));
    // Accepting carries the grid into the model without a Push() from the test, and the one
    // remaining row becomes the only list item.
    dialog->accept();
    EXPECT_EQ(dialog->Model().StartTag(), q("<OL>\r\n\t<LI>only\r\n</OL>"));
}

TEST(TagWindows, NumberFieldsTakeTheirKeysAndStepInTheirRange) {
    auto font = MakeTagWindow(q("TfFont"), nullptr);
    font->show();
    auto* size = static_cast<QLineEdit*>(font->Control(q("txtSize")));
    // The keys are filtered one at a time: the 8 and the x are refused and the 7 is taken. As 7 is
    // the top of the range, the up button then leaves it alone and the down button gives 6.
    QTest::keyClicks(size, q("8x7"));
    EXPECT_EQ(size->text(), q("7"));
    font->findChild<QToolButton*>(q("updSizeUp"))->click();
    EXPECT_EQ(size->text(), q("7"));
    font->findChild<QToolButton*>(q("updSizeDown"))->click();
    EXPECT_EQ(size->text(), q("6"));
    TfImg image;
    auto* border = static_cast<QLineEdit*>(image.Control(q("txtBorder")));
    // 10 is the border's upper end, so stepping up from it changes nothing.
    border->setText(q("10"));
    image.findChild<QToolButton*>(q("updBorderUp"))->click();
    EXPECT_EQ(border->text(), q("10"));
}

TEST(TagWindows, ImagePreviewAndItsProperties) {
    pennwick_test::Sandbox box;
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(box.file(q("a.png"))));
    TfImg dialog;
    QStringList shown;
    dialog.ShowProperties = [&](const QString& file) { shown << file; };
    // With no picture shown yet there is no file to describe, so the menu's entry is disabled.
    EXPECT_FALSE(dialog.PreviewMenu()->actions().first()->isEnabled());
    dialog.Model().BaseFolder = box.path() + q("/");
    dialog.Model().LoadFromTag(q("<IMG SRC=\"a.png\">"));
    // Pull() is the way back from Push(): it shows in the controls what the model has loaded.
    dialog.Pull();
    // Setting the field from the model does not count as finishing an edit, so the signal is
    // raised by hand to make the dialog look at the new source.
    QMetaObject::invokeMethod(dialog.Control(q("txtSource")), "editingFinished");
    // The picture may arrive later than the signal, so the test lets events run until the preview
    // names a file, for up to 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.PreviewShown().isEmpty(); }, 10000));
    EXPECT_EQ(dialog.findChild<QLabel*>(q("Preview"))->pixmap().size(), QSize(30, 20));
    QAction* properties = dialog.PreviewMenu()->actions().first();
    ASSERT_TRUE(properties->isEnabled());
    properties->trigger();
    // The callback gets the full path, not the relative source that stands in the tag.
    EXPECT_EQ(shown, QStringList({box.file(q("a.png"))}));
}

TEST(TagWindows, LoadingHidesTheAnchorsDescription) {
    TfAnchor dialog;
    dialog.show();
    // The description shows in a dialog opened for a new anchor and goes away once an existing tag
    // has been loaded and pulled.
    EXPECT_TRUE(dialog.Control(q("memDescription"))->isVisible());
    dialog.Model().LoadFromTag(q("<A HREF=\"x.htm\">"));
    dialog.Pull();
    EXPECT_FALSE(dialog.Control(q("memDescription"))->isVisible());
    EXPECT_EQ(static_cast<QComboBox*>(dialog.Control(q("cboURL")))->currentText(), q("x.htm"));
}

TEST(TagWindows, Bookmarks) {
    pennwick_test::Sandbox box;
    // The Z link stands first in the file, so finding the A link in row 0 proves that the list is
    // sorted. That first row is also selected from the start, which is what enables OK.
    const QString file = box.write(q("bookmark.htm"),
                                   "<DL><p>\n<DT><A HREF=\"http://z.example/\" ADD_DATE=\"1\">Z</A>\n"
                                   "<DT><A HREF=\"http://a.example/\">A</A>\n</DL>\n");
    TfBookmarks picker;
    picker.LoadBookmarkFile(file);
    ASSERT_EQ(picker.List()->model()->rowCount(), 2);
    EXPECT_EQ(picker.List()->model()->index(0, 0).data().toString(), q("http://a.example/"));
    EXPECT_EQ(picker.SelectedURL(), q("http://a.example/"));
    EXPECT_TRUE(picker.findChild<QPushButton*>(q("btnOK"))->isEnabled());
    // A file that cannot be read empties the list instead of leaving the old addresses, and with
    // nothing to select OK is disabled.
    picker.LoadBookmarkFile(box.file(q("missing.htm")));
    EXPECT_EQ(picker.List()->model()->rowCount(), 0);
    EXPECT_FALSE(picker.findChild<QPushButton*>(q("btnOK"))->isEnabled());
}

TEST(TagWindows, QuickStartWaitsForItsBody) {
    pennwick_test::Sandbox box;
    TfQuickStart dialog;
    int bodies = 0;
    {
        // Accepting the quick start opens the BODY dialog as a second modal dialog, which this
        // runner answers. The block ends its scope before the accepting runner is set up.
        ModalRunnerScope cancel([&](QDialog&) {
            ++bodies;
            return int(QDialog::Rejected);
        });
        dialog.accept();
    }
    EXPECT_EQ(bodies, 1);
    // Cancelling the BODY dialog cancels only that step: the quick start is not closed, and the
    // same dialog can be accepted again below.
    EXPECT_EQ(dialog.result(), 0);
    ModalRunnerScope ok([&](QDialog& d) {
        static_cast<QLineEdit*>(static_cast<TagDialogWindow&>(d).Control(q("txtTopMargin")))->setText(q("2"));
        d.accept();
        return d.result();
    });
    dialog.accept();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    // The body's start tag comes last in the built text, after everything else the quick start
    // writes.
    EXPECT_TRUE(dialog.Model().StartTag().endsWith(q("\r\n<BODY TOPMARGIN=2>\r\n")));
}

}  // namespace
