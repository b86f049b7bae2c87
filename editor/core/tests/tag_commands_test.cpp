// The main window hands tag actions and edited tags to the dialogs.
#include "editor/core/controls/modal.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>

using namespace pennwick;

namespace {

// Drives two of the main window's tag paths on its active editor: a simple tag action wraps the
// selection, and a tag handed to the dialogs opens one dialog parented to the window. The runner
// accepts that dialog in a user's place, and accepting it unchanged leaves the text alone.
TEST(TagCommands, ActionsReachTheActiveEditor) {
    pennwick_test::Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    TqvHTMLEditor* editor = w.ActiveEditor();
    ASSERT_NE(editor, nullptr);
    editor->setAllText(QStringLiteral("x"));
    // Columns count from 1 and the end is exclusive, so this selects just the x.
    editor->select({1, 1}, {1, 2});
    w.PerformTagAction(qvSimpleTag, QStringLiteral("<B>"), QStringLiteral("</B>"), true);
    EXPECT_EQ(editor->allText(), QStringLiteral("<B>x</B>"));

    editor->setAllText(QStringLiteral("<HR>"));
    editor->select({1, 1}, {1, 5});
    int runs = 0;
    ModalRunnerScope runner([&](QDialog& d) {
        ++runs;
        EXPECT_EQ(d.parent(), &w);
        d.accept();
        return d.result();
    });
    w.RunDialogForTag(QStringLiteral("<HR>"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(editor->allText(), QStringLiteral("<HR>"));
}

}  // namespace
