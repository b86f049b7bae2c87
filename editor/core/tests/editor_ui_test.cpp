// The editor control and the tab host under Qt's offscreen platform: colours
// as painted, editing with undo, text drag, line limits, documents in tabs.
#include "editor/core/core/coloring.h"
#include "editor/core/core/document_file.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QUrl>

#include <set>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

using Boxes = talvern::test::ClearedAnswers;

// Whether some pixel of the character cell at POS has COLOR, give or take
// what smoothing the glyph's edges leaves of it.
bool cellHas(TqvHTMLEditor& e, TextPos pos, QColor color) {
    // The check works on a grab of the viewport, so it sees the colours that reach the screen and
    // not the formats set on the document.
    const QImage image = e.viewport()->grab().toImage();
    const QPoint at = e.PointOf(pos);
    const int w = e.fontMetrics().horizontalAdvance(QLatin1Char('W')), h = e.fontMetrics().height();
    // The point for a position is taken as the vertical middle of its line, so the scan goes half
    // a font height up and down from it. Across, it covers the width of a "W" from the left edge
    // of the character; in a proportional font that can reach into the next characters, so the
    // positions tested need neighbours of the same colour.
    for (int y = at.y() - h / 2; y <= at.y() + h / 2; ++y)
        for (int x = at.x(); x < at.x() + w; ++x)
            if (image.rect().contains(x, y)) {
                // The bounds check above must come first, because a cell at the edge of the view
                // can reach outside the image, where there is no pixel to read.
                const QColor c = image.pixelColor(x, y);
                // Each channel may be off by up to 40: for the green 0, 128, 0 a pixel passes with
                // green from 88 to 168 and red and blue at most 40. One such pixel is enough.
                if (qAbs(c.red() - color.red()) <= 40 && qAbs(c.green() - color.green()) <= 40 &&
                    qAbs(c.blue() - color.blue()) <= 40)
                    return true;
            }
    return false;
}

TEST(EditorControl, PaintsColors) {
    Sandbox box;
    // The colour has to be stored before ReadFontSettings reads the key. The red expected below
    // for 0xFF shows that the lowest byte is the red channel.
    RegPutString(kRootKey + q("\\ColorCoding"), q("ColorTagsColor"), q("0xFF"));
    TqvHTMLEditor e;
    e.resize(500, 200);
    e.ReadFontSettings(kRootKey + q("\\ColorCoding"));
    e.setAllText(q("<a href=x.htm>Home</a>\r\n<p>para</p>"));
    e.show();
    // The window must be on screen before the grab, or positions and colours could be taken from a
    // view that has not been laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    e.RefreshColors();
    EXPECT_TRUE(cellHas(e, {1, 1}, QColor(0, 128, 0)));    // anchors green
    // The opening tag takes columns 1 to 14, so "Home" starts at 15 and column 16 is its "o", with
    // letters of the same word after it.
    EXPECT_FALSE(cellHas(e, {1, 16}, QColor(0, 128, 0)));  // "Home" in the font colour
    EXPECT_TRUE(cellHas(e, {2, 1}, QColor(255, 0, 0)));    // other tags red, as stored
    e.SetColorCoding(false);
    // No RefreshColors call comes between, so switching colour coding off has to clear the painted
    // colours by itself.
    EXPECT_FALSE(cellHas(e, {1, 1}, QColor(0, 128, 0)));
}

// Each case gives a text, a selection and two switches, with the text and selection wanted
// afterwards. Where the selection ends at column 1 of a line, as in {1, 1} to {4, 1}, the closing
// tag goes to the end of the line before, and the last line break drops out of the selection.
TEST(EditorControl, InsertTagsIsOneUndoStep) {
    struct Case {
        const char* text;
        TextPos anchor, caret;
        bool overwrite, replace;
        const char* want;
        const char* selected;  // after the insertion
    } cases[] = {
        {"", {1, 1}, {1, 1}, false, false, "<B></B>", ""},
        {"a bold b", {1, 3}, {1, 7}, false, false, "a <B>bold</B> b", "bold"},
        {"one\r\ntwo\r\nthree\r\nfour",
         {1, 1},
         {4, 1},
         false,
         false,
         "<B>one\r\ntwo\r\nthree</B>\r\nfour",
         "one\r\ntwo\r\nthree"},
        {"\r\ntwo\r\nx", {1, 1}, {3, 1}, false, false, "<B>\r\ntwo</B>\r\nx", "\r\ntwo"},
        {"a bold b", {1, 3}, {1, 7}, true, false, "a <B></B> b", ""},
        {"a <i> b", {1, 3}, {1, 6}, false, true, "a <B></B> b", ""},
    };
    for (const Case& c : cases) {
        TqvHTMLEditor e;
        e.setPlainText(QString(c.text).replace(q("\r\n"), q("\n")));
        e.select(c.anchor, c.caret);
        // With a selection, overwrite mode makes the tags replace the selected text, as the
        // replace argument does: "a bold b" becomes "a <B></B> b" with nothing selected.
        e.setOverwriteMode(c.overwrite);
        InsertTags(e, q("<B>"), q("</B>"), c.replace);
        // The text went in with bare LF breaks, but allText joins lines with CR LF, so the wanted
        // strings use CR LF.
        EXPECT_EQ(e.allText(), q(c.want)) << c.text;
        EXPECT_EQ(e.selectedText(), q(c.selected)) << c.text;
        // A single undo must remove both tags and bring back any replaced text. If the opening and
        // closing tags were separate steps, one of them would still be there.
        e.undo();
        EXPECT_EQ(e.allText(), q(c.text)) << c.text;
    }
    TqvHTMLEditor e;
    InsertTags(e, q("<B>"), q("</B>"), false);
    EXPECT_EQ(e.caret(), (TextPos{1, 4}));  // between the tags
}

// Replace All is one step that Undo takes back whole, and a step after it
// stays undoable apart; lines past the limit that it makes are kept.
TEST(EditorControl, ReplaceAllIsOneUndoStep) {
    const QString text = q("x a x\r\nb x\r\nx");
    TqvHTMLEditor e;
    e.setAllText(text);
    // The history and the modified flag are cleared so that what is checked below can come only
    // from the replacement.
    e.clearUndo();
    e.setModified(false);
    e.setCaret({2, 2});
    // The capital "X" finds all four small ones, so the last argument, false, means that case is
    // ignored.
    EXPECT_EQ(ReplaceAll(e, q("X"), q("yy"), false), 4);
    EXPECT_EQ(e.allText(), q("yy a yy\r\nb yy\r\nyy"));
    EXPECT_TRUE(e.isModified());
    EXPECT_EQ(e.caret(), (TextPos{2, 2}));
    // This edit checks that typing is not merged into the replacement: the first undo may take
    // back only the "!", the second the whole Replace All.
    e.insert(q("!"));
    e.undo();
    EXPECT_EQ(e.allText(), q("yy a yy\r\nb yy\r\nyy"));
    e.undo();
    EXPECT_EQ(e.allText(), text);
    EXPECT_FALSE(e.document()->isUndoAvailable());

    // The line starts at 32,766 + 1 = 32,767 characters. Swapping the one "b" for four makes
    // 32,766 + 4, which is the 32,767 + 3 expected.
    e.setAllText(QString(32767 - 1, u'a') + q("b"));
    EXPECT_EQ(ReplaceAll(e, q("b"), q("bbbb"), true), 1);
    EXPECT_EQ(e.lineLength(1), 32767 + 3);
}

// The Replace dialog's Replace All takes what the document's own find takes
// when it is run match after match, in one step.
TEST(EditorControl, ReplaceAllFoundMatchesTheStepwiseFind) {
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        bool matchCase, wholeWords;
    } cases[] = {
        {"a Bee c bee", "bee", "x", false, false},
        {"a Bee c bee", "bee", "x", true, false},
        {"bee beehive abee bee.", "bee", "wasp", false, true},
        {"aaaa", "aa", "a", false, false},
        {"x\xC2\xA0y x y", "x y", "z", false, false},
        {"line one\r\nline two\r\n", "LINE", "row", false, true},
        {"\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "summer", false, false},
        {"_a_ a1 a", "a", "b", false, true},
        {"no match here", "zz", "y", false, false},
        {"ab\r\ncd", "b\r\nc", "-", false, false},
    };
    for (const Case& c : cases) {
        TqvHTMLEditor stepwise;
        stepwise.setAllText(q(c.text));
        QTextDocument::FindFlags flags;
        if (c.matchCase) flags |= QTextDocument::FindCaseSensitively;
        if (c.wholeWords) flags |= QTextDocument::FindWholeWords;
        int want = 0;
        // The search goes on from the end of the inserted text, so a replacement is not searched
        // again. For "aaaa" with "aa" to "a", the first match leaves "aaa" and the search resumes
        // at position 1, the second leaves "aa" at position 2, and the count is 2.
        for (QTextCursor at = stepwise.document()->find(q(c.find), 0, flags); !at.isNull();
             at = stepwise.document()->find(q(c.find), at.position(), flags)) {
            at.insertText(q(c.replacement));
            ++want;
        }
        TqvHTMLEditor e;
        e.setAllText(q(c.text));
        e.clearUndo();
        EXPECT_EQ(ReplaceAllFound(e, q(c.find), q(c.replacement), c.matchCase, c.wholeWords), want) << c.text;
        EXPECT_EQ(e.allText(), stepwise.allText()) << c.text;
        // Without a match there is no replacement step, so there is nothing for undo to take back.
        if (want == 0) continue;
        e.undo();
        EXPECT_EQ(e.allText(), q(c.text)) << c.text;
    }
    TqvHTMLEditor e;
    e.setAllText(q("one x\r\ntwo x three"));
    EXPECT_EQ(ReplaceAllFound(e, q("x"), q("yy"), false, false), 2);
    EXPECT_EQ(e.caret(), (TextPos{2, 7}));  // after the last one
    e.setReadOnly(true);
    // On a read-only editor the matches are still counted, so the result is 2, but the text stays
    // as it was. A caller can't take the count as proof of a change.
    EXPECT_EQ(ReplaceAllFound(e, q("yy"), q("z"), false, false), 2);
    EXPECT_EQ(e.allText(), q("one yy\r\ntwo yy three"));
}

TEST(EditorControl, WholeTextOperations) {
    TqvHTMLEditor e;
    // The sample mixes what is lowered with what must be kept. Tag names, attribute names and the
    // unquoted value Main change, while the quoted value, the comment, the <% %> block and the
    // script's content keep their case.
    e.setPlainText(q("<A HREF=\"Index.HTML\" TARGET=Main>\n<!-- <B> --><% X %>\n<SCRIPT>A<B</SCRIPT>"));
    e.setCaret({2, 3});
    ConvertTagCase(e, false);
    EXPECT_EQ(e.allText(),
              q("<a href=\"Index.HTML\" target=main>\r\n<!-- <B> --><% X %>\r\n<script>A<B</script>"));
    // The conversion leaves no undo step, though it marks the document modified, and it moves the
    // caret from {2, 3} to the start.
    EXPECT_FALSE(e.document()->isUndoAvailable());
    EXPECT_TRUE(e.isModified());
    EXPECT_EQ(e.caret(), (TextPos{1, 1}));

    e.setPlainText(q("a > b <i>c</i>"));
    // Nothing is selected here, and with these arguments the call leaves the text alone, tags
    // included.
    StripTags(e, true);
    EXPECT_EQ(e.allText(), q("a > b <i>c</i>"));

    e.setPlainText(q("\tone\n  two"));
    e.setCaret({2, 3});
    UnindentLines(e);
    EXPECT_EQ(e.allText(), q("\tone\r\n  two"));
    EXPECT_EQ(e.caret(), (TextPos{2, 2}));
    e.select({1, 1}, {2, 1});
    IndentLines(e);
    EXPECT_EQ(e.allText(), q("\t\tone\r\n  two"));
    EXPECT_EQ(ReplaceAll(e, q("ONE"), q("1"), false), 1);
    EXPECT_EQ(e.allText(), q("\t\t1\r\n  two"));
}

TEST(EditorControl, TextDrag) {
    TqvHTMLEditor e;
    e.resize(400, 200);
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    QWidget* v = e.viewport();
    auto drag = [&](TextPos from, TextPos to, Qt::KeyboardModifiers mods) {
        QTest::mousePress(v, Qt::LeftButton, mods, e.PointOf(from));
        // The move event is built by hand so that it reports the left button as held, which is
        // what makes it a drag and not a plain hover.
        QMouseEvent move(QEvent::MouseMove, e.PointOf(to), v->mapToGlobal(e.PointOf(to)), Qt::NoButton,
                         Qt::LeftButton, mods);
        QApplication::sendEvent(v, &move);
        QTest::mouseRelease(v, Qt::LeftButton, mods, e.PointOf(to));
    };
    e.setPlainText(q("one two three"));
    e.select({1, 5}, {1, 8});
    // The press falls inside the selected "two", and column 14 is the end of the 13 characters.
    // With Ctrl held the text is copied, and the new copy ends up selected.
    drag({1, 6}, {1, 14}, Qt::ControlModifier);
    EXPECT_EQ(e.allText(), q("one two threetwo"));
    EXPECT_EQ(e.selectedText(), q("two"));
    e.undo();
    EXPECT_EQ(e.allText(), q("one two three"));

    e.select({1, 5}, {1, 8});
    drag({1, 6}, {1, 1}, Qt::NoModifier);
    // Without Ctrl the word is moved. The spaces on both sides of it stay, which leaves two
    // between "one" and "three".
    EXPECT_EQ(e.allText(), q("twoone  three"));

    e.setPlainText(q("one two three"));
    e.select({1, 5}, {1, 8});
    drag({1, 5}, {1, 7}, Qt::NoModifier);  // inside the dragged text
    EXPECT_EQ(e.allText(), q("one two three"));
    // A drop inside the dragged text acts like a click: the selection goes and the caret lands at
    // the drop point.
    EXPECT_FALSE(e.hasSelection());
    EXPECT_EQ(e.caret(), (TextPos{1, 7}));
}

// One paragraph of tags wrapped into many screen lines in a view of a few.
TEST(EditorControl, WrappedLines) {
    TqvHTMLEditor e;
    e.resize(300, 90);
    e.SetWordWrap(true);
    QString para = q("<p>");
    for (int i = 0; i < 60; ++i) para += q("<i>ab</i> ");
    QString img = q("<img alt=\"");
    for (int i = 0; i < 60; ++i) img += q("w ");
    img += q("\">");
    para += img;
    const QString tail = q("<a href=x>end</a>");
    e.setAllText(para + q("\r\n") + tail);
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));

    const int lines = e.lineCount();
    ASSERT_GT(lines, 6);
    EXPECT_EQ(e.paragraphCount(), 2);
    EXPECT_EQ(e.lineText(lines), tail);
    QString joined;
    // The last screen line is the whole second paragraph, so the loop stops before it. The pieces
    // joined must equal the first paragraph exactly, with no space lost or doubled at a wrap.
    for (int l = 1; l < lines; ++l) {
        EXPECT_LT(e.lineLength(l), para.size());
        joined += e.lineText(l);
    }
    EXPECT_EQ(joined, para);
    EXPECT_EQ(e.allText(), para + q("\r\n") + tail);

    // Line and column to paragraph position and back, and the caret as Qt moves it.
    const int second = e.lineLength(1) + 1;
    EXPECT_EQ(e.toParagraph({2, 3}), (TextPos{1, second + 2}));
    EXPECT_EQ(e.fromParagraph({1, second + 2}), (TextPos{2, 3}));
    EXPECT_EQ(e.toParagraph({lines, 2}), (TextPos{2, 2}));
    e.setCaret({1, 2});
    QTest::keyClick(&e, Qt::Key_Down);
    QTest::keyClick(&e, Qt::Key_Down);
    EXPECT_EQ(e.caret().line, 3);
    // Columns count from 1 and Qt's cursor positions from 0. The first paragraph starts at
    // position 0, so taking one off the column is enough.
    EXPECT_EQ(e.textCursor().position(), e.toParagraph(e.caret()).column - 1);
    e.select({2, 1}, {3, 1});
    EXPECT_EQ(e.selectedText(), e.lineText(2));  // no line break where the wrap falls
    // This selection crosses the real paragraph end, so here a line break does appear, followed by
    // the first two characters of the tail.
    e.select({lines - 1, 1}, {lines, 3});
    EXPECT_EQ(e.selectedText(), e.lineText(lines - 1) + q("\r\n<a"));

    // Only the lines in view are coloured.
    auto colouredLines = [&] {
        std::set<int> out;
        for (const QTextEdit::ExtraSelection& sel : e.extraSelections()) {
            // A selection's start is a position in the whole document. It is turned into block
            // number and column, both from 1, and then into a screen line; the ordered set gives
            // the first and last coloured lines directly.
            const int at = sel.cursor.selectionStart();
            const QTextBlock b = e.document()->findBlock(at);
            out.insert(e.fromParagraph({b.blockNumber() + 1, at - b.position() + 1}).line);
        }
        return out;
    };
    e.verticalScrollBar()->setValue(0);
    const int first = e.firstVisibleLine(), shown = e.visibleLineCount();
    EXPECT_EQ(first, 1);
    // If the whole text fitted in the view, the checks on colouring would pass without showing
    // anything.
    ASSERT_LT(shown, lines - 1);
    std::set<int> coloured = colouredLines();
    ASSERT_FALSE(coloured.empty());
    EXPECT_EQ(*coloured.begin(), 1);
    EXPECT_LE(*coloured.rbegin(), shown);
    // Scrolling alone has to move the colouring along, as nothing here asks for a refresh.
    e.verticalScrollBar()->setValue(e.verticalScrollBar()->maximum());
    EXPECT_GT(e.firstVisibleLine(), 1);
    coloured = colouredLines();
    EXPECT_GE(*coloured.begin(), e.firstVisibleLine());
    EXPECT_EQ(*coloured.rbegin(), lines);

    // A drag moves text by paragraph positions, whatever the new wrap.
    const int dropAt = e.toParagraph({3, 1}).column;
    // The drop column was worked out before the call, because moving the text changes the wrap and
    // {3, 1} may then be another place.
    DropText(e, {{1, 1}, {1, 4}}, {3, 1}, false);
    // The index drops by one for counting from 0 and by three for the "<p>" already taken from the
    // front. A drop at column 81 is index 80 in the old text and 77 in the shortened one.
    EXPECT_EQ(e.paragraphText(1), para.mid(3).insert(dropAt - 4, q("<p>")));
    e.undo();
    ASSERT_EQ(e.paragraphText(1), para);

    // A tag broken by the wrap is found whole; indenting adds one tab per paragraph.
    ASSERT_FALSE(e.lineText(lines - 1).contains(u'<'));
    // The line before the last lies inside the long img tag and has no "<" of its own, so the
    // search must go back over wrapped lines to find where the tag starts.
    EXPECT_EQ(e.FindTagAtCaret(lines - 1, 2, false, false), img);
    // The selection stops at column 1 of the last line, so the tail gets no tab, and the first
    // paragraph gets one however many screen lines it fills.
    e.select({1, 1}, {lines, 1});
    IndentLines(e);
    EXPECT_EQ(e.allText(), q("\t") + para + q("\r\n") + tail);
}

// The text widget holds lines of any length: with word wrap off, typing,
// joining, inserting and switching wrap work past the old 32,767-character
// limit.
TEST(EditorControl, LinesOfAnyLength) {
    constexpr int kLong = 32767;
    TqvHTMLEditor e;
    // The spy gathers every error signal from here on; the last check needs it empty.
    QSignalSpy errors(&e, &TqvHTMLEditor::editorError);
    e.SetWordWrap(false);
    e.setPlainText(QString(kLong, u'x') + q("\nab"));
    e.setCaret({1, 1});
    QTest::keyClick(&e, Qt::Key_A);
    EXPECT_EQ(e.lineLength(1), kLong + 1);
    e.setCaret({2, 1});
    QTest::keyClick(&e, Qt::Key_Backspace);
    EXPECT_EQ(e.lineCount(), 1);
    EXPECT_EQ(e.lineLength(1), kLong + 3);
    e.setCaret({1, 3});
    EXPECT_TRUE(e.insert(q("y\r\n") + QString(kLong, u'z') + q("w")));
    EXPECT_EQ(e.lineCount(), 2);
    EXPECT_EQ(e.lineLength(2), kLong + 1 + kLong + 1);
    // One column past the last character is the end of the line, where Delete takes out the line
    // break and joins the two lines.
    e.setCaret({1, e.lineLength(1) + 1});
    QTest::keyClick(&e, Qt::Key_Delete);
    EXPECT_EQ(e.lineCount(), 1);
    EXPECT_EQ(e.allText(), q("axy") + QString(kLong, u'z') + q("w") + QString(kLong - 1, u'x') + q("ab"));
    e.SetWordWrap(true);
    EXPECT_TRUE(e.wordWrap());
    e.SetWordWrap(false);
    EXPECT_FALSE(e.wordWrap());
    EXPECT_TRUE(errors.isEmpty());
}

TEST(EditorControl, KeysAndWheel) {
    TqvHTMLEditor e;
    e.resize(300, 100);
    QString many;
    for (int i = 0; i < 200; ++i) many += QStringLiteral("line %1\n").arg(i);
    e.setPlainText(many);
    e.setCaret({1, 4});
    QTest::keyClick(&e, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(e.caret(), (TextPos{1, 1}));
    e.setCaret({1, 4});
    QTest::keyClick(&e, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(e.caret(), (TextPos{2, 1}));
    e.SetAutoIndent(true);
    e.setPlainText(q("\t  <li>one"));
    // The line has 10 characters, so column 11 is its end. Return there must repeat the leading
    // tab and two spaces on the new line.
    e.setCaret({1, 11});
    QTest::keyClick(&e, Qt::Key_Return);
    EXPECT_EQ(e.allText(), q("\t  <li>one\r\n\t  "));
    e.setPlainText(many);
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    // The wheel is tried first without focus and then with it, using the same event, so focus is
    // the only thing that can explain the different result.
    e.clearFocus();
    QWidget* v = e.viewport();
    auto turn = [&] {
        // An angle of -120 is one notch of the wheel towards the user, which scrolls down.
        QWheelEvent wheel(QPointF(10, 10), v->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(v, &wheel);
    };
    turn();
    EXPECT_EQ(e.firstVisibleLine(), 1);  // not the document being worked in
    // A widget has focus only while its window is active, so the window is activated before
    // setFocus.
    e.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&e));
    e.setFocus();
    ASSERT_TRUE(e.hasFocus());
    turn();
    EXPECT_GT(e.firstVisibleLine(), 1);
}

TEST(TabHost, Documents) {
    Sandbox box;
    Boxes boxes;
    const QString a = box.write(q("a.htm"), "<p>a</p>\n"), b = box.write(q("b.htm"), "<p>b</p>");
    {
        TqvHTMLEditorTab host;
        ASSERT_TRUE(host.NewDocument(a, true, 0));
        EXPECT_EQ(host.Tabs()->count(), 1);  // the untouched start-up document gave way
        EXPECT_EQ(host.Tabs()->tabText(0), q("a.htm"));
        EXPECT_EQ(host.ActiveEditor()->allText(), q("<p>a</p>\r\n"));
        EXPECT_FALSE(host.ActiveEditor()->isModified());
        // Typing marks the tab.
        host.ActiveEditor()->setCaret({1, 1});
        QTest::keyClicks(host.ActiveEditor(), q("x"));
        EXPECT_FALSE(host.Tabs()->tabIcon(0).isNull());
        host.ActiveEditor()->setModified(false);
        EXPECT_TRUE(host.Tabs()->tabIcon(0).isNull());
        host.CloseActiveDocument();
        // Closing the last document leaves the host with a fresh untitled one, so there is still
        // an active editor to use.
        EXPECT_EQ(host.Tabs()->count(), 1);
        EXPECT_EQ(host.Tabs()->tabText(0), q("[Untitled]"));
        EXPECT_TRUE(host.ActiveEditor()->document()->isEmpty());
    }
    {
        TqvHTMLEditorTab host;
        QTest::keyClicks(host.ActiveEditor(), q("typed"));
        ASSERT_TRUE(host.NewDocument(b, true, 0));
        EXPECT_EQ(host.Tabs()->count(), 2);  // a typed-in start document stays
        EXPECT_EQ(host.TabIndex(), 1);
        // The host is shown before the click, so that the tab rectangles used to aim it are laid
        // out.
        host.show();
        // The right button also switches tabs: document 1 is active before the click and document
        // 0 after it.
        QTest::mouseClick(host.Tabs(), Qt::RightButton, {}, host.Tabs()->tabRect(0).center());
        EXPECT_EQ(host.TabIndex(), 0);
        EXPECT_EQ(host.ActiveEditor()->allText(), q("typed"));
    }
    {
        TqvHTMLEditorTab host;
        host.ActiveEditor()->setAllText(q("<html></html>"));  // a template, not modified
        host.ActiveEditor()->setModified(false);
        ASSERT_TRUE(host.NewDocument(b, true, 0));
        // The start document isn't modified, but it has text, so it is kept. Only an empty one
        // gives way to the opened file.
        EXPECT_EQ(host.Tabs()->count(), 2);
    }
    {
        TqvHTMLEditorTab host;
        // A line past 32,767 characters loads with word wrap off too, and asks nothing.
        const QString wide = box.write(q("wide.htm"), QByteArray(100000, 'x'));
        boxes.seen.clear();
        ASSERT_TRUE(host.NewDocument(wide, true, 0));
        EXPECT_FALSE(host.ActiveEditor()->wordWrap());
        EXPECT_EQ(host.ActiveEditor()->allText(), QString(100000, u'x'));
        EXPECT_TRUE(boxes.seen.empty());
    }
    TqvHTMLEditorTab host;
    boxes.seen.clear();
    host.ShowEditorError(264);
    EXPECT_EQ(
        boxes.texts(),
        QStringList{
            q("Editor Error: 264 The selected text exceeds 64KB and cannot be copied to the clipboard.")});
    // A number without a description gives only the prefix and the number.
    EXPECT_EQ(TqvHTMLEditorTab::EditorErrorText(300), q("Editor Error: 300"));
}

TEST(TabHost, SavesAndDrops) {
    Sandbox box;
    Boxes boxes;
    const QString a = box.write(q("a.htm"), "Caf\xe9\n");
    TqvHTMLEditorTab host;
    host.SetAcceptFiles(true);
    ASSERT_TRUE(host.NewDocument(a, true, 0));
    TqvHTMLEditor* e = host.ActiveEditor();
    host.SetTabSize(8);
    e->ReadFontSettings(kRootKey + q("\\ColorCoding"));  // a font read keeps the tab size
    // The tab width is in pixels of the current font, so after a font change it has to be worked
    // out again as eight spaces.
    EXPECT_EQ(e->tabStopDistance(), QFontMetricsF(e->font()).horizontalAdvance(QLatin1Char(' ')) * 8);
    e->setCaret({1, 5});
    e->insert(q("\xe2\x82\xac"));
    ASSERT_TRUE(e->SaveToFile(a));
    // The file's "é" is the single byte E9, and the euro sign is saved as 80, its place in
    // Windows-1252, so the save keeps a single-byte encoding and does not turn to UTF-8.
    EXPECT_EQ(pennwick_test::ReadAll(a), QByteArray("Caf\xe9\x80\n"));  // the file's own LF breaks
    EXPECT_FALSE(e->isModified());
    // Write permission is taken away to make the next save fail; it is given back below before the
    // file is rewritten.
    QFile::setPermissions(a, QFile::ReadOwner);
    EXPECT_FALSE(e->SaveToFile(a));
    EXPECT_TRUE(e->LoadSaveFailed());
    EXPECT_EQ(boxes.texts().value(0), q("Unable to save - file ") + a + q(" is read-only."));
    EXPECT_EQ(e->allText(), q("Caf\xc3\xa9\xe2\x82\xac\r\n"));  // a failed save keeps the text

    // Changed outside the editor: a reload shows the file as it is now.
    QFile::setPermissions(a, QFile::ReadOwner | QFile::WriteOwner);
    box.write(q("a.htm"), "new\n");
    e->Reload();
    EXPECT_EQ(e->allText(), q("new\r\n"));
    EXPECT_FALSE(e->isModified());
    EXPECT_FALSE(e->document()->isUndoAvailable());

    QSignalSpy dropped(&host, &TqvHTMLEditorTab::dropFiles);
    QMimeData mime;
    // One local file and one web address are dropped together; the signal must carry only the path
    // of the local file.
    mime.setUrls({QUrl::fromLocalFile(a), QUrl(q("http://example.com/x.htm"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&host, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&host, &drop);
    // This has to be an assertion that stops the test, since the next line reads the first signal.
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0][0].toStringList(), QStringList{a});
}

TEST(MainWindowSwitches, WordWrapAndColorCoding) {
    Sandbox box;
    Boxes boxes;
    TfMain w;
    // The window is taken through the command line and AfterCreate before its active editor is
    // used.
    w.InterpretCommandLine({});
    w.AfterCreate();
    w.SetWordWrap(true);
    w.ActiveEditor()->setCaret({1, 1});
    w.ActiveEditor()->insert(QString(40000, u'x'));
    // However long the line, wrap goes off when asked.
    w.SetWordWrap(false);
    EXPECT_FALSE(w.WordWrapOn());
    EXPECT_FALSE(w.ActiveEditor()->wordWrap());
    EXPECT_FALSE(w.action(q("spdWordWrap"))->isChecked());
    // The default "none" tells a stored "0" from a value that was never written, so this proves
    // that the switch was saved.
    EXPECT_EQ(RegGetString(kRootKey, q("WordWrap"), "none"), q("0"));
    EXPECT_TRUE(boxes.seen.empty());
    w.SetColorCoding(false);
    EXPECT_FALSE(w.ActiveEditor()->ColorCoding());
    EXPECT_FALSE(w.action(q("mnuOptColorCoding"))->isChecked());
}

}  // namespace
