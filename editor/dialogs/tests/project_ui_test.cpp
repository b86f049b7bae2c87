/*
 * Drives the tree view, the project tree and the properties dialog with clicks, keys and direct
 * calls, then checks both what they show and what is on disk. The project tests share a setup with
 * a sandbox, a recorder of message boxes and a shown tree. Projects are written to disk behind the
 * tree's back, so a test calls ReloadTree before looking them up. Dialog actions are arranged
 * before the call that opens the dialog.
 */
#include "editor/core/core/file_info.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/core/project_store.h"
#include "editor/dialogs/tests/print_qstring.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/project_properties.h"
#include "editor/dialogs/ui/project_tree.h"

#include "platform/testsupport/registry_sandbox.h"
#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace pennwick;
using namespace pennwick_test;

namespace {

// A project folder of the test's own, and a tree on it.
struct Projects {
    // The order of these members matters: dir is computed from box, and the tree is destroyed
    // before the folder it shows.
    Sandbox box;
    Boxes boxes;
    QString dir;
    TqvProjectTree tree;
    Projects() : dir(box.file("proj")) {
        // Loads the extensions only when no earlier test in this process has done so.
        if (HTMLExtensionList().isEmpty()) LoadHTMLExtensions(kRootKey);
        QDir().mkpath(dir);
        SetProjectDir(dir);
        // The tree needs a size and has to be shown for in-place editors to be visible and take
        // keys.
        tree.resize(400, 400);
        tree.show();
    }
    // Writes the project through the store alone; the tree learns of it at its next reload.
    QString project(const QString& name, const QStringList& docs = {}) {
        const QString file = dir + "/" + name + ".pwp";
        SaveProjectFileList(file, &docs);
        return file;
    }
    // The title is what the title display mode shows, so tests that use that mode pass one of
    // their own.
    QString doc(const QString& name, const QString& title = "T") {
        return box.write("site/" + name, ("<html><head><title>" + title + "</title></head></html>").toUtf8());
    }
};

// The captions below a node, read from the tree's model.
QStringList Children(const TqvProjectTree& tree, const QModelIndex& node) {
    return tree.Model()->ChildTexts(node);
}

}  // namespace

// Clicks, keys and calls must all ask OnExpanding first, and OnExpanded may follow only when the
// node really opened. The two counters show whether a way of opening skips the question or reports
// a refused opening.
TEST(TreeView, UserAndProgramExpandThroughOneRoad) {
    TTree2View tree;
    TTree2Model& model = *tree.Model();
    tree.resize(300, 300);
    tree.show();
    // Persistent, because nodes added later are sorted in and move this one: it goes from row 0 to
    // row 1 once "bulk" is there.
    const QPersistentModelIndex node = model.AddNode({}, "node");
    model.AddNode(node, "child");
    int expanding = 0, expanded = 0;
    bool allow = true;
    tree.OnExpanding = [&](const QModelIndex&) {
        ++expanding;
        return allow;
    };
    tree.OnExpanded = [&](const QModelIndex&) { ++expanded; };
    tree.SetExpanded(node, true);
    EXPECT_EQ(expanding, 1);
    EXPECT_EQ(expanded, 1);
    tree.SetExpanded(node, true);  // already open: nothing
    EXPECT_EQ(expanding, 1);
    tree.Collapse(node);
    ASSERT_FALSE(tree.IsExpanded(node));
    const QRect rect = tree.visualRect(node);
    // Half an indentation left of the item's own rectangle lies the branch mark, so the click
    // opens the node instead of just selecting it.
    const QPoint branch(rect.x() - tree.indentation() / 2, rect.center().y());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, branch);
    EXPECT_TRUE(tree.IsExpanded(node));
    EXPECT_EQ(expanding, 2);
    EXPECT_EQ(expanded, 2);
    tree.Collapse(node);
    // From here the handler refuses. Neither the click nor the call may open the node, and
    // expanded stays at 2.
    allow = false;
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, branch);
    tree.SetExpanded(node, true);
    EXPECT_FALSE(tree.IsExpanded(node));
    EXPECT_EQ(expanded, 2);
    // The keys take the same road: a refused Right leaves it closed, "*" opens everything below.
    tree.setFocus();
    tree.SetCurrent(node);
    QTest::keyClick(&tree, Qt::Key_Right);
    EXPECT_FALSE(tree.IsExpanded(node));
    allow = true;
    const QModelIndex child = model.index(0, 0, node);
    // Gives the child something below it, so that the asterisk has a second level to open.
    model.AddNode(child, "grandchild");
    QTest::keyClick(&tree, Qt::Key_Asterisk);
    EXPECT_TRUE(tree.IsExpanded(node));
    EXPECT_TRUE(tree.IsExpanded(child));
    QTest::keyClick(&tree, Qt::Key_Left);
    EXPECT_FALSE(tree.IsExpanded(node));

    // A bracket sorts its node's children once, at its end; the view's
    // expanded nodes and current node follow them.
    const QPersistentModelIndex bulk = model.AddNode({}, "bulk");
    // Outside a bracket an added node is sorted in at once, hence "bulk" before "node".
    EXPECT_EQ(model.ChildTexts({}), QStringList({"bulk", "node"}));
    model.BeginUpdate(bulk);
    // Added backwards, from c100 down to c001, so the order is exactly reversed until the bracket
    // ends. Zero padding to three digits makes text order equal to number order.
    for (int i = 100; i > 0; --i) model.AddNode(bulk, QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')));
    // Row 99 is c001, the last one added. After sorting it must be row 0, still expanded and still
    // current.
    const QPersistentModelIndex last = model.index(99, 0, bulk);
    model.AddNode(last, "below");
    // Taken after the last add, so the difference counts just the sort made by EndUpdate.
    const int before = model.SortCount();
    tree.SetExpanded(last, true);
    tree.SetCurrent(last);
    model.EndUpdate(bulk);
    EXPECT_EQ(model.SortCount() - before, 1);
    EXPECT_EQ(model.Text(model.index(0, 0, bulk)), "c001");
    EXPECT_EQ(model.Text(model.index(99, 0, bulk)), "c100");
    EXPECT_EQ(last.row(), 0);
    EXPECT_TRUE(tree.IsExpanded(last));
    EXPECT_EQ(tree.Current(), QModelIndex(last));
    EXPECT_TRUE(model.hasChildren(bulk));
    tree.SetExpanded(bulk, true);
    // Deleting the children must also close the node, or it would stay marked as open with nothing
    // below it.
    tree.DeleteChildren(bulk);
    EXPECT_EQ(model.rowCount(bulk), 0);
    EXPECT_FALSE(model.hasChildren(bulk));
    EXPECT_FALSE(tree.IsExpanded(bulk));
}

TEST(ProjectTree, NamesOfNewProjectsAndLongCaptions) {
    Projects p;
    p.tree.ReloadTree();
    ASSERT_EQ(p.tree.Model()->rowCount(), 1);
    EXPECT_EQ(p.tree.Model()->Text(p.tree.Root()), "Pennwick Projects");
    EXPECT_EQ(p.tree.Model()->rowCount(p.tree.Root()), 0);
    // Creating a project writes its file straight away and opens the caption for editing, so the
    // file exists before a name is typed.
    ASSERT_TRUE(p.tree.CreateProject().isValid());
    EXPECT_TRUE(p.tree.IsEditing());
    EXPECT_TRUE(QFileInfo::exists(p.dir + "/[Untitled].pwp"));
    // With [Untitled] on disk and this name in lower case, the next free one is #2: names are
    // compared without case.
    p.project("[untitled #1]");
    // A name of 90 characters is shown as its first 75 followed by three dots.
    p.project(QString(90, u'n'));
    p.tree.ReloadTree();
    const QModelIndex made = p.tree.CreateProject();
    ASSERT_TRUE(made.isValid());
    EXPECT_EQ(p.tree.Model()->Text(made), "[Untitled #2]");
    EXPECT_EQ(p.tree.Current(), made);
    EXPECT_TRUE(Children(p.tree, p.tree.Root()).contains(QString(75, u'n') + "..."));
    // The root never collapses, by click or by the program.
    p.tree.Collapse(p.tree.Root());
    EXPECT_TRUE(p.tree.IsExpanded(p.tree.Root()));
}

TEST(ProjectTree, DocumentsLoadOnExpansionAndFollowTheDisplayMode) {
    Projects p;
    const QString a = p.doc("a.htm", "Alpha"), gone = p.doc("gone.htm");
    const QString file = p.project("Site", {a, gone});
    p.project("Other", {a});
    // Removed after the project was saved, so the project still lists it while the file is
    // missing.
    QFile::remove(gone);
    p.tree.ReloadTree();
    QModelIndex site = p.tree.FindProject(file);
    ASSERT_TRUE(site.isValid());
    // No rows yet, although the node says it has children: the documents are read when it is first
    // expanded.
    EXPECT_EQ(p.tree.Model()->rowCount(site), 0);
    EXPECT_TRUE(p.tree.Model()->hasChildren(site));  // before its documents are loaded
    EXPECT_EQ(ProjectTreeModel::ImageOf(site), kProjectClosed);
    p.tree.SetExpanded(site, true);
    EXPECT_EQ(Children(p.tree, site), QStringList({"a.htm", "gone.htm"}));
    EXPECT_EQ(ProjectTreeModel::ImageOf(site), kProjectOpen);
    EXPECT_FALSE(site.data(Qt::DecorationRole).value<QIcon>().isNull());
    p.tree.SetCurrent(site);
    p.tree.SetProjectFileDisplay(qvtDisplayDocTitle);
    // Changing the display mode can rebuild the nodes, so the old index is dropped and the project
    // looked up again. Site must still be open and Other still closed.
    site = p.tree.FindProject(file);
    ASSERT_TRUE(site.isValid() && p.tree.IsExpanded(site));
    EXPECT_FALSE(p.tree.IsExpanded(p.tree.FindProject(p.dir + "/Other.pwp")));
    EXPECT_EQ(Children(p.tree, site), QStringList({"Alpha", "File not found"}));
    // Row 1, as "File not found" sorts after "Alpha".
    const QModelIndex missing = p.tree.Model()->index(1, 0, site);
    EXPECT_EQ(ProjectTreeModel::ImageOf(missing), kFileNotFound);
    // A dragged document carries its file, for other programs and for a link in the editor.
    const QModelIndex alpha = p.tree.Model()->index(0, 0, site);
    // The caller owns what mimeData returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> drag(p.tree.Model()->mimeData({alpha}));
    EXPECT_EQ(drag->urls(), QList<QUrl>{QUrl::fromLocalFile(a)});
    EXPECT_EQ(drag->data(kProjectDocumentMime), a.toUtf8());
    EXPECT_TRUE(p.tree.Model()->flags(alpha) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(p.tree.Model()->flags(missing) & Qt::ItemIsEditable);
    // A missing document refuses the editor even when it is current, whereas the existing one
    // opens it.
    p.tree.SetCurrent(missing);
    p.tree.EditLabel(missing);
    EXPECT_FALSE(p.tree.IsEditing());
    p.tree.EditLabel(p.tree.Model()->index(0, 0, site));
    EXPECT_TRUE(p.tree.IsEditing());
}

TEST(ProjectTree, RenamesKeepTheFileInTheFolderAndFollowOpenEditors) {
    Projects p;
    const QString file = p.project("Site");
    const QByteArray bytes = ReadAll(file);
    p.tree.ReloadTree();
    const QModelIndex site = p.tree.FindProject(file);
    // A change of case alone succeeds, yet the file stays under its old name: it is read back here
    // by the old path.
    EXPECT_TRUE(p.tree.RenameProject(site, "SITE"));
    EXPECT_EQ(ReadAll(file), bytes);
    // These names would lead out of the project folder or name a folder itself. Each is refused
    // with a message of its own, hence three equal texts.
    for (const char* bad : {"a/b", "..", "."}) {
        EXPECT_FALSE(p.tree.RenameProject(site, bad)) << bad;
        EXPECT_TRUE(QFileInfo::exists(file));
    }
    EXPECT_EQ(p.boxes.texts(),
              QStringList({"Invalid project name.", "Invalid project name.", "Invalid project name."}));

    // Three editors belong to Site and one to another project. A rename must move the first three
    // to the new path and leave the fourth alone.
    QList<OpenEditor> editors{
        {"/w/1.htm", file}, {"/w/2.htm", file}, {"/w/3.htm", file}, {"/w/4.htm", "/x.pwp"}};
    p.tree.hooks.openEditors = [&] { return editors; };
    // Writes into the local list, so the checks below see exactly what the tree told the editors.
    p.tree.hooks.setEditorProject = [&](int i, const QString& project) { editors[i].project = project; };
    QString text = "New";
    p.tree.Edited(site, text);
    EXPECT_EQ(text, "New");
    const QString renamed = p.dir + "/New.pwp";
    EXPECT_TRUE(QFileInfo::exists(renamed));
    EXPECT_FALSE(QFileInfo::exists(file));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(editors[i].project, renamed);
    EXPECT_EQ(editors[3].project, "/x.pwp");
    p.project("Taken");
    // Differs from the existing Taken only in case, and is refused all the same, with the project
    // keeping its file.
    text = "taken";
    p.tree.Edited(site, text);
    EXPECT_EQ(p.boxes.texts().back(), "A project with this name already exists.");
    EXPECT_TRUE(QFileInfo::exists(renamed));

    // Typed in place: the edit goes through the model, a refused name leaves the caption.
    const auto type = [&](const QString& typed) {
        p.tree.SetCurrent(site);
        p.tree.EditLabel(site);
        QLineEdit* field = nullptr;
        // A closed editor may still be among the children until it is deleted, so only a visible
        // field is taken.
        for (QLineEdit* shown : p.tree.viewport()->findChildren<QLineEdit*>())
            if (shown->isVisible()) field = shown;
        if (!field) return false;
        // With the old caption selected, the typed text replaces it and isn't added to it.
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        // The delegate commits on its next turn of the event loop.
        return QTest::qWaitFor([&] { return !p.tree.IsEditing(); });
    };
    // Edited was called directly above, so the caption is set by hand to match the file before
    // typing starts.
    p.tree.Model()->SetText(site, "New");
    ASSERT_TRUE(type("Typed"));
    EXPECT_EQ(p.tree.Model()->Text(site), "Typed");
    // The node must follow the renamed file, as later commands take the path from it.
    EXPECT_EQ(ProjectTreeModel::NodeFile(site), p.dir + "/Typed.pwp");
    EXPECT_TRUE(QFileInfo::exists(p.dir + "/Typed.pwp"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(editors[i].project, p.dir + "/Typed.pwp");
    ASSERT_TRUE(type("Taken"));
    EXPECT_EQ(p.tree.Model()->Text(site), "Typed");
    EXPECT_TRUE(QFileInfo::exists(p.dir + "/Typed.pwp"));
}

TEST(ProjectTree, PropertiesWorkOnACopyUntilOk) {
    Projects p;
    const QString a = p.doc("a.htm"), b = p.doc("b.htm"), c = p.doc("c.htm");
    const QString file = p.project("Site", {a});
    const QByteArray before = ReadAll(file);
    {
        TfProjectProperties d;
        ASSERT_TRUE(d.SetProjectFile(file));
        d.show();
        // The list isn't necessarily filled when show returns, so the test waits for it before
        // comparing.
        QTRY_VERIFY(d.Filled());
        EXPECT_EQ(d.ListedFiles(), QStringList{a});
        d.AddFiles({b, c});
        EXPECT_EQ(d.ListedFiles(), QStringList({a, b, c}));
        // Cancelling must leave the project's bytes as they were and no working copy in the
        // folder.
        d.reject();
    }
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_EQ(QDir(p.dir).entryList({"*.tmp*"}, QDir::Files), QStringList());

    p.tree.ReloadTree();
    // Stores a root that exists, so the empty root read at the end proves that the dialog cleared
    // it.
    WriteProjectLocalRoot(file, p.box.file("site"));
    // Set up before the dialog opens, because ShowProjectProperties returns only when it is done.
    // The second function holds the actions back until the list is filled.
    WhenShown<TfProjectProperties>(
        [&](TfProjectProperties& d) {
            d.AddFiles({b, c});
            d.findChild<QLineEdit*>("txtRoot")->setText(p.box.file("nowhere"));
            // A root that doesn't exist keeps the dialog open with a message. Clearing the field
            // makes the second accept go through, as a project may have no root.
            d.accept();
            EXPECT_TRUE(d.isVisible());
            d.findChild<QLineEdit*>("txtRoot")->clear();
            d.accept();
        },
        [](TfProjectProperties& d) { return d.Filled(); });
    p.tree.ShowProjectProperties(p.tree.FindProject(file));
    EXPECT_EQ(*LoadProjectFileList(file, true), QStringList({a, b, c}));
    EXPECT_EQ(ReadProjectLocalRoot(file), "");
    EXPECT_TRUE(p.boxes.texts().contains(
        "The project root directory does not exist.  Please enter another directory."));
    EXPECT_EQ(QDir(p.dir).entryList({"*.tmp*"}, QDir::Files), QStringList());
}

TEST(ProjectTree, DeletingADocumentMovesItToTheTrash) {
    Projects p;
    // Points the user's data folder into the sandbox, so the document lands in a trash there and
    // not in the real one.
    talvern::test::ScopedEnv data("XDG_DATA_HOME", p.box.file("data").toStdString());
    const QString a = p.doc("a.htm");
    const QString file = p.project("Site", {a});
    p.tree.ReloadTree();
    const QModelIndex site = p.tree.FindProject(file);
    p.tree.SetExpanded(site, true);
    // The command takes no argument and works on the current node, so the document has to be
    // selected first.
    p.tree.SetCurrent(p.tree.Model()->index(0, 0, site));
    p.tree.DeleteDocumentCommand();
    EXPECT_FALSE(QFileInfo::exists(a));
    // The trash keeps the plain file name under Trash/files, without the folder it came from.
    EXPECT_TRUE(QFileInfo::exists(p.box.file("data/Trash/files/a.htm")));
    EXPECT_EQ(p.tree.Model()->rowCount(site), 0);
    // The entry is gone from the saved project as well as from the tree, and the project file
    // itself remains.
    EXPECT_TRUE(IsProjectEmpty(file));
}
