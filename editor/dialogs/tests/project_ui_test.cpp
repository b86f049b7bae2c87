#include "html.h"
#include "print_qstring.h"
#include "project_properties.h"
#include "project_store.h"
#include "project_tree.h"
#include "sandbox.h"
#include "settings.h"
#include "ui_helpers.h"

#include "platform/testsupport/registry_sandbox.h"
#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace pennwick;
using namespace pennwick_test;

namespace {

// A project folder of the test's own, and a tree on it.
struct Projects {
    Sandbox box;
    Boxes boxes;
    QString dir;
    TqvProjectTree tree;
    Projects() : dir(box.file("proj")) {
        if (HTMLExtensionList().isEmpty()) LoadHTMLExtensions(kRootKey);
        QDir().mkpath(dir);
        SetProjectDir(dir);
        tree.resize(400, 400);
        tree.show();
    }
    QString project(const QString& name, const QStringList& docs = {}) {
        const QString file = dir + "/" + name + ".pwp";
        SaveProjectFileList(file, &docs);
        return file;
    }
    QString doc(const QString& name, const QString& title = "T") {
        return box.write("site/" + name, ("<html><head><title>" + title + "</title></head></html>").toUtf8());
    }
};

QStringList Children(QTreeWidgetItem* node) {
    QStringList out;
    for (int i = 0; node && i < node->childCount(); ++i) out << node->child(i)->text(0);
    return out;
}

}  // namespace

TEST(TreeView, UserAndProgramExpandThroughOneRoad) {
    TTree2View tree;
    tree.resize(300, 300);
    tree.show();
    QTreeWidgetItem* node = tree.AddNode(nullptr, "node");
    tree.AddNode(node, "child");
    int expanding = 0, expanded = 0;
    bool allow = true;
    tree.OnExpanding = [&](QTreeWidgetItem*) {
        ++expanding;
        return allow;
    };
    tree.OnExpanded = [&](QTreeWidgetItem*) { ++expanded; };
    tree.SetExpanded(node, true);
    EXPECT_EQ(expanding, 1);
    EXPECT_EQ(expanded, 1);
    tree.SetExpanded(node, true);  // already open: nothing
    EXPECT_EQ(expanding, 1);
    tree.Collapse(node);
    ASSERT_FALSE(node->isExpanded());
    const QRect rect = tree.visualItemRect(node);
    const QPoint branch(rect.x() - tree.indentation() / 2, rect.center().y());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, branch);
    EXPECT_TRUE(node->isExpanded());
    EXPECT_EQ(expanding, 2);
    EXPECT_EQ(expanded, 2);
    tree.Collapse(node);
    allow = false;
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, branch);
    tree.SetExpanded(node, true);
    EXPECT_FALSE(node->isExpanded());
    EXPECT_EQ(expanded, 2);

    QTreeWidgetItem* bulk = tree.AddNode(nullptr, "bulk");
    const int before = tree.SortCount();
    tree.BeginUpdate(bulk);
    for (int i = 100; i > 0; --i) tree.AddNode(bulk, QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')));
    tree.EndUpdate(bulk);
    EXPECT_EQ(tree.SortCount() - before, 1);
    EXPECT_EQ(bulk->child(0)->text(0), "c001");
    EXPECT_EQ(bulk->child(99)->text(0), "c100");
    tree.DeleteChildren(bulk);
    EXPECT_EQ(bulk->childCount(), 0);
    EXPECT_FALSE(bulk->isExpanded());
}

TEST(ProjectTree, NamesOfNewProjectsAndLongCaptions) {
    Projects p;
    p.tree.ReloadTree();
    ASSERT_EQ(p.tree.topLevelItemCount(), 1);
    EXPECT_EQ(p.tree.Root()->text(0), "Pennwick Projects");
    EXPECT_EQ(p.tree.Root()->childCount(), 0);
    ASSERT_TRUE(p.tree.CreateProject());
    EXPECT_TRUE(QFileInfo::exists(p.dir + "/[Untitled].pwp"));
    p.project("[untitled #1]");
    p.project(QString(90, u'n'));
    p.tree.ReloadTree();
    QTreeWidgetItem* made = p.tree.CreateProject();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->text(0), "[Untitled #2]");
    EXPECT_TRUE(Children(p.tree.Root()).contains(QString(75, u'n') + "..."));
    // The root never collapses, by click or by the program.
    p.tree.Collapse(p.tree.Root());
    EXPECT_TRUE(p.tree.Root()->isExpanded());
}

TEST(ProjectTree, DocumentsLoadOnExpansionAndFollowTheDisplayMode) {
    Projects p;
    const QString a = p.doc("a.htm", "Alpha"), gone = p.doc("gone.htm");
    const QString file = p.project("Site", {a, gone});
    p.project("Other", {a});
    QFile::remove(gone);
    p.tree.ReloadTree();
    QTreeWidgetItem* site = p.tree.FindProject(file);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->childCount(), 0);
    p.tree.SetExpanded(site, true);
    EXPECT_EQ(Children(site), QStringList({"a.htm", "gone.htm"}));
    EXPECT_EQ(TqvProjectTree::ImageOf(site), 0);
    p.tree.setCurrentItem(site);
    p.tree.SetProjectFileDisplay(qvtDisplayDocTitle);
    site = p.tree.FindProject(file);
    ASSERT_TRUE(site && site->isExpanded());
    EXPECT_FALSE(p.tree.FindProject(p.dir + "/Other.pwp")->isExpanded());
    EXPECT_EQ(Children(site), QStringList({"Alpha", "File not found"}));
    QTreeWidgetItem* missing = site->child(1);
    EXPECT_EQ(TqvProjectTree::ImageOf(missing), 3);
    p.tree.setCurrentItem(missing);
    p.tree.editItem(missing);
    EXPECT_FALSE(p.tree.IsEditing());
    p.tree.editItem(site->child(0));
    EXPECT_TRUE(p.tree.IsEditing());
}

TEST(ProjectTree, RenamesKeepTheFileInTheFolderAndFollowOpenEditors) {
    Projects p;
    const QString file = p.project("Site");
    const QByteArray bytes = ReadAll(file);
    p.tree.ReloadTree();
    QTreeWidgetItem* site = p.tree.FindProject(file);
    EXPECT_TRUE(p.tree.RenameProject(site, "SITE"));
    EXPECT_EQ(ReadAll(file), bytes);
    for (const char* bad : {"a/b", "..", "."}) {
        EXPECT_FALSE(p.tree.RenameProject(site, bad)) << bad;
        EXPECT_TRUE(QFileInfo::exists(file));
    }
    EXPECT_EQ(p.boxes.texts,
              QStringList({"Invalid project name.", "Invalid project name.", "Invalid project name."}));

    QList<OpenEditor> editors{
        {"/w/1.htm", file}, {"/w/2.htm", file}, {"/w/3.htm", file}, {"/w/4.htm", "/x.pwp"}};
    p.tree.hooks.openEditors = [&] { return editors; };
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
    text = "taken";
    p.tree.Edited(site, text);
    EXPECT_EQ(p.boxes.texts.back(), "A project with this name already exists.");
    EXPECT_TRUE(QFileInfo::exists(renamed));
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
        QTRY_VERIFY(d.Filled());
        EXPECT_EQ(d.ListedFiles(), QStringList{a});
        d.AddFiles({b, c});
        EXPECT_EQ(d.ListedFiles(), QStringList({a, b, c}));
        d.reject();
    }
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_EQ(QDir(p.dir).entryList({"*.tmp*"}, QDir::Files), QStringList());

    p.tree.ReloadTree();
    WriteProjectLocalRoot(file, p.box.file("site"));
    WhenShown<TfProjectProperties>(
        [&](TfProjectProperties& d) {
            d.AddFiles({b, c});
            d.findChild<QLineEdit*>("txtRoot")->setText(p.box.file("nowhere"));
            d.accept();
            EXPECT_TRUE(d.isVisible());
            d.findChild<QLineEdit*>("txtRoot")->clear();
            d.accept();
        },
        [](TfProjectProperties& d) { return d.Filled(); });
    p.tree.ShowProjectProperties(p.tree.FindProject(file));
    EXPECT_EQ(*LoadProjectFileList(file, true), QStringList({a, b, c}));
    EXPECT_EQ(ReadProjectLocalRoot(file), "");
    EXPECT_TRUE(p.boxes.texts.contains(
        "The project root directory does not exist.  Please enter another directory."));
    EXPECT_EQ(QDir(p.dir).entryList({"*.tmp*"}, QDir::Files), QStringList());
}

TEST(ProjectTree, DeletingADocumentMovesItToTheTrash) {
    Projects p;
    talvern::test::ScopedEnv data("XDG_DATA_HOME", p.box.file("data").toStdString());
    const QString a = p.doc("a.htm");
    const QString file = p.project("Site", {a});
    p.tree.ReloadTree();
    QTreeWidgetItem* site = p.tree.FindProject(file);
    p.tree.SetExpanded(site, true);
    p.tree.setCurrentItem(site->child(0));
    p.tree.DeleteDocumentCommand();
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(p.box.file("data/Trash/files/a.htm")));
    EXPECT_EQ(site->childCount(), 0);
    EXPECT_TRUE(IsProjectEmpty(file));
}
