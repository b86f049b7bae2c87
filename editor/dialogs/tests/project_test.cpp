/*
 * Checks project files by their exact bytes, reaching the store both by direct calls and by
 * running the project program as a separate process. The fixture gives each of its tests a sandbox
 * folder and gathers the messages of direct calls, while the program's messages come back in its
 * output together with its exit status. Path and URL mapping is checked from a table, and the last
 * test reads the tree model built from such files without a view.
 */
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/core/project_store.h"
#include "editor/dialogs/core/project_tree_model.h"
#include "editor/dialogs/tests/print_qstring.h"

#include "platform/testsupport/run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>

using namespace pennwick;
using pennwick_test::ReadAll;
using pennwick_test::Sandbox;

namespace {

// With a prefix, sh runs it first and then execs the program, which arrives as $0 with its
// arguments as "$@". Limits and traps set by the prefix thus hold for the program, the arguments
// need no quoting, and the status is the program's own.
talvern::test::RunResult Project(const QStringList& args, const std::string& prefix = {}) {
    std::vector<std::string> argv;
    if (!prefix.empty()) argv = {"sh", "-c", prefix + "; exec \"$0\" \"$@\""};
    argv.push_back(PENNWICK_PROJECT_BIN);
    for (const QString& a : args) argv.push_back(a.toStdString());
    return talvern::test::Run(argv);
}

class ProjectStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Adding documents depends on this list of extensions, so it is loaded once and reused
        // while it isn't empty.
        if (HTMLExtensionList().isEmpty()) LoadHTMLExtensions(kRootKey);
        // The callback holds the fixture's address, so TearDown has to replace it before the
        // fixture goes away.
        SetStoreMessenger([this](StoreNotice, const QString& text) { messages << text; });
    }
    void TearDown() override { SetStoreMessenger({}); }
    Sandbox box;
    // Filled only by calls made in this process; what a program started by Project reports is in
    // its RunResult.
    QStringList messages;
};

}  // namespace

TEST_F(ProjectStore, NewProjectHasExactlyTheHeadAndAnEmptyList) {
    const QString file = box.file("Site.pwp");
    // The project name is taken from the file name: Site.pwp gives ProjectName=Site. A file with
    // nothing but the head and the list header counts as empty.
    const auto r = Project({file, "new"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadAll(file), "[Project]\r\nProjectName=Site\r\nVersion=2.5\r\n[FileList]\r\n");
    EXPECT_TRUE(IsProjectEmpty(file));
}

TEST_F(ProjectStore, ListStopsAtTheFirstGapAndSavingDropsWhatFollows) {
    // The input mixes line ends, puts spaces around one equals sign and has no File3. Reading
    // accepts all that but stops after File2, so File4 is never seen. Saving the two entries then
    // writes CRLF throughout, adds the version, and loses both the blank line and File4.
    const QString file = box.write(
        "P.pwp",
        "[Project]\nProjectName=P\n\n[FileList]\r\nFile1=/w/x.htm\nFile2 = /w/y.htm\nFile4=/w/z.htm\n");
    auto r = Project({file, "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/w/x.htm\n/w/y.htm\n");
    std::optional<QStringList> list = LoadProjectFileList(file, false);
    ASSERT_TRUE(list);
    ASSERT_TRUE(SaveProjectFileList(file, &*list));
    EXPECT_EQ(
        ReadAll(file),
        "[Project]\r\nProjectName=P\r\nVersion=2.5\r\n[FileList]\r\nFile1=/w/x.htm\r\nFile2=/w/y.htm\r\n");
    // A project file that doesn't exist gives no value at all, so callers must test the optional
    // before using it.
    EXPECT_FALSE(LoadProjectFileList(box.file("none.pwp"), false));
}

TEST_F(ProjectStore, AddSortsWithoutCaseKeepsABackupAndComparesExactly) {
    const QString file = box.write("Site.pwp",
                                   "[Project]\r\nProjectName=Site\r\nVersion=2.5\r\n[FileList]\r\n"
                                   "File1=/w/A.htm\r\nFile2=/w/c.htm\r\n");
    const QByteArray old = ReadAll(file);
    auto r = Project({file, "add", "/w/b.htm"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadAll(file),
              "[Project]\r\nProjectName=Site\r\nVersion=2.5\r\n[FileList]\r\n"
              "File1=/w/A.htm\r\nFile2=/w/b.htm\r\nFile3=/w/c.htm\r\n");
    // The backup holds the bytes from before the add, not a copy of the new content.
    EXPECT_EQ(ReadAll(file + ".bak"), old);

    // The duplicate is refused with status 1. Its message is in the program's output and doesn't
    // reach the fixture's messages, which is why the size is still 1 after the refused picture
    // below.
    r = Project({file, "add", "/w/b.htm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "This document already exists in this project.\n");
    // Another case is another file here.
    EXPECT_TRUE(AddProjectDocument(file, "/w/a.htm"));
    // The four are A.htm, a.htm, b.htm and c.htm: duplicates are found by exact comparison,
    // although sorting ignores case.
    EXPECT_EQ(LoadProjectFileList(file, true)->size(), 4);

    EXPECT_FALSE(AddProjectDocument(file, "/w/pic.gif"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("File \"/w/pic.gif\" isn't a recognized HTML document.  To add"));
}

TEST_F(ProjectStore, BatchAddReportsDuplicatesOnceAndKeepsOnlyTheAdded) {
    const QString file = box.file("B.pwp");
    // A null list writes a project without documents, which is how these tests make a fresh file.
    ASSERT_TRUE(SaveProjectFileList(file, nullptr));
    ASSERT_TRUE(AddProjectDocument(file, "/w/one.htm"));
    QStringList docs{"/w/two.htm", "/w/one.htm", "/w/three.htm", "/w/one.htm"};
    // The call changes docs: it keeps the two new paths in the order given, while the file holds
    // all three sorted. The two mentions of one.htm lead to a single message.
    EXPECT_TRUE(AddProjectDocuments(file, docs));
    EXPECT_EQ(docs, QStringList({"/w/two.htm", "/w/three.htm"}));
    EXPECT_EQ(messages,
              QStringList{"One or more documents already exist in this project and were not added."});
    EXPECT_EQ(*LoadProjectFileList(file, false), QStringList({"/w/one.htm", "/w/three.htm", "/w/two.htm"}));

    QStringList again{"/w/one.htm"};
    // With nothing left to add the result is false, and the caller's list comes back empty.
    EXPECT_FALSE(AddProjectDocuments(file, again));
    EXPECT_TRUE(again.isEmpty());

    // The absent none.htm doesn't make the command fail, as two.htm is removed by the same call.
    const auto r = Project({file, "remove", "/w/two.htm", "/w/none.htm"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(*LoadProjectFileList(file, false), QStringList({"/w/one.htm", "/w/three.htm"}));
    // Removal compares case too, so the entry survives ONE.htm and goes only with its exact name.
    EXPECT_FALSE(RemoveProjectDocument(file, "/w/ONE.htm"));
    EXPECT_TRUE(RemoveProjectDocument(file, "/w/one.htm"));
}

TEST_F(ProjectStore, FailedSavesLeaveTheOldFile) {
    const QString gone = box.file("gone");
    // Saving must not create the missing folder; the check after the message makes sure of that.
    auto r = Project({gone + "/X.pwp", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The path to your project files - " + gone.toStdString() + " - is invalid.\n");
    EXPECT_FALSE(QFileInfo::exists(gone));

    const QString file = box.file("Big.pwp");
    ASSERT_TRUE(SaveProjectFileList(file, nullptr));
    ASSERT_TRUE(AddProjectDocument(file, "/w/a.htm"));
    const QByteArray old = ReadAll(file);
    // A file size limit of 0 makes writes to regular files fail. Ignoring XFSZ, which stays
    // ignored across exec, lets the program see a failed write and report it instead of being
    // killed by the signal.
    r = Project({file, "add", "/w/b.htm"}, "trap '' XFSZ; ulimit -f 0");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(ReadAll(file), old);
    // The pattern would also match a half-written file beside the project, so this shows that the
    // failed save left none behind.
    EXPECT_EQ(QDir(box.path()).entryList({"*.pwp*"}, QDir::Files), QStringList({"Big.pwp", "Big.pwp.bak"}));
}

TEST_F(ProjectStore, RootAndMappingsKeepTheirPlaceAndTheListMovesToTheEnd) {
    const QString file = box.file("M.pwp");
    ASSERT_TRUE(SaveProjectFileList(file, nullptr));
    ASSERT_TRUE(WriteProjectLocalRoot(file, "/site"));
    // The mappings go after the still empty list at first. The next add rewrites the list behind
    // them, so code that reads the file can't rely on the order of sections.
    ASSERT_TRUE(WriteProjectMappings(file, "/site", "http://h"));
    EXPECT_EQ(ReadAll(file),
              "[Project]\r\nProjectName=M\r\nVersion=2.5\r\nLocalRoot=/site\r\n[FileList]\r\n"
              "[Mappings]\r\nMapFrom=/site\r\nMapTo=http://h\r\n");
    ASSERT_TRUE(AddProjectDocument(file, "/site/a.htm"));
    EXPECT_EQ(ReadAll(file),
              "[Project]\r\nProjectName=M\r\nVersion=2.5\r\nLocalRoot=/site\r\n"
              "[Mappings]\r\nMapFrom=/site\r\nMapTo=http://h\r\n[FileList]\r\nFile1=/site/a.htm\r\n");
    EXPECT_EQ(ReadProjectLocalRoot(file), "/site");
    EXPECT_EQ(ReadProjectMappings(file), std::make_pair(QString("/site"), QString("http://h")));
    const QString longRoot(3000, u'r');
    // The root of 3001 characters has to come back whole, which guards against reading it through
    // a buffer of fixed size.
    ASSERT_TRUE(WriteProjectLocalRoot(file, "/" + longRoot));
    EXPECT_EQ(ReadProjectLocalRoot(file), "/" + longRoot);
    EXPECT_EQ(ReadProjectLocalRoot(box.file("none.pwp")), "");
}

TEST_F(ProjectStore, ProjectFolderAndListing) {
    talvern::test::ScopedEnv data("XDG_DATA_HOME", box.path().toStdString() + "/data");
    EXPECT_EQ(GetProjectDir(), box.path() + "/data/Pennwick/Projects/");
    SetProjectDir(box.file("proj"));
    EXPECT_EQ(GetProjectDir(), box.file("proj") + "/");
    // The folder has been set but not created yet, so there is no list, which differs from a list
    // without names.
    EXPECT_FALSE(ListProjectNames());
    box.write("proj/One.pwp", "");
    // The extension is matched without case, so Two.PWP is listed as Two and note.txt is left out.
    box.write("proj/Two.PWP", "");
    box.write("proj/note.txt", "");
    QStringList names = *ListProjectNames();
    // Sorted here because the test doesn't depend on the order in which the folder is read.
    names.sort();
    EXPECT_EQ(names, QStringList({"One", "Two"}));
    EXPECT_EQ(ProjectNameOf("/p/Site.pwp.tmp"), "Site");
}

TEST(ProjectMapping, PathsAndUrls) {
    const struct {
        const char *path, *from, *to, *want;
    } paths[] = {
        {"/u/web2/x", "/web", "http://h", "/u/web2/x"},
        {"/site/WEB/x.htm", "/web", "http://h", "http://h/x.htm"},
        {"/u/web2/web/x", "/web", "http://h", "http://h/x"},
        {"/u/web", "/web", "http://h", "http://h"},
        {"/u/web2/x", "/web/", "http://h/", "/u/web2/x"},
        {"/u/web/x", "/web/", "http://h/", "http://h/x"},
        {"/u/web/x", "", "http://h", "/u/web/x"},
        {"/u/web/x", "/web", "", "/x"},
    };
    for (const auto& c : paths)
        EXPECT_EQ(MapPathToURL(c.path, c.from, c.to), c.want) << c.path << " " << c.from;
    // The way back compares the start of the URL without case. Another host or an empty address
    // returns the URL as it came.
    EXPECT_EQ(MapURLToPath("HTTP://H/x.htm", "/site", "http://h"), "/site/x.htm");
    EXPECT_EQ(MapURLToPath("http://other/x", "/site", "http://h"), "http://other/x");
    EXPECT_EQ(MapURLToPath("http://h/x", "/site", ""), "http://h/x");
    const auto r = Project({"map-path", "/site/WEB/x.htm", "/web", "http://h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "http://h/x.htm\n");
}

// The Projects tab's rows, read without a view.
TEST_F(ProjectStore, TheTreeModelListsProjectsAndTheirDocumentsByTheDisplayMode) {
    const QString dir = box.file("proj");
    QDir().mkpath(dir);
    SetProjectDir(dir);
    const QString page = box.write("site/sub/page.htm", "<html><head><title>Page</title></head></html>");
    const QString asp = box.write("site/a.ASP", "<title>Script</title>");
    const QString java = box.write("site/Applet.java", "class A {}");
    const QString tsml = box.write("site/t.tsml", "<title>T</title>");
    // Listed in the project but never written, so it plays the missing document in each display
    // mode.
    const QString gone = box.file("site/gone.htm");
    const QStringList docs{page, asp, java, tsml, gone};
    const QString site = dir + "/Site.pwp";
    ASSERT_TRUE(SaveProjectFileList(site, &docs));
    ASSERT_TRUE(SaveProjectFileList(dir + "/Empty.pwp", nullptr));
    WriteProjectLocalRoot(site, box.file("site"));

    ProjectTreeModel model;
    ASSERT_TRUE(model.Reload());
    // The one top row is the root node; projects are its children.
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.Text(model.Root()), "Pennwick Projects");
    EXPECT_EQ(ProjectTreeModel::ImageOf(model.Root()), kProjectMain);
    EXPECT_EQ(model.ChildTexts(model.Root()), QStringList({"Empty", "Site"}));
    const QModelIndex project = model.FindProject(site);
    ASSERT_TRUE(project.isValid());
    EXPECT_EQ(ProjectTreeModel::NodeKind(project), 2);
    EXPECT_EQ(model.rowCount(project), 0);
    EXPECT_TRUE(model.hasChildren(project));  // shown openable before its documents load
    EXPECT_FALSE(model.hasChildren(model.FindProject(dir + "/Empty.pwp")));
    EXPECT_TRUE(model.flags(project) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.Root()) & Qt::ItemIsEditable);
    EXPECT_EQ(model.StatusFor(project), "Project root: " + box.file("site"));

    struct Case {
        int mode;
        QStringList captions;
    };
    // The same five documents in four modes. In title mode Applet.java has no title and shows
    // [Untitled], and gone.htm shows that it wasn't found.
    const Case cases[] = {
        {qvtDisplayFileOnly, {"Applet.java", "a.ASP", "gone.htm", "page.htm", "t.tsml"}},
        {qvtDisplayFullPath, {java, asp, gone, page, tsml}},
        {qvtDisplayRelPath, {"a.ASP", "Applet.java", "gone.htm", "sub/page.htm", "t.tsml"}},
        {qvtDisplayDocTitle, {"[Untitled]", "File not found", "Page", "Script", "T"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        model.SetFileDisplay(c.mode);
        model.LoadDocuments(project, true);
        QStringList sorted = c.captions;
        // The expected captions are sorted by the running locale, as the place of capitals and
        // brackets differs between locales.
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
        EXPECT_EQ(model.ChildTexts(project), sorted);
    }
    // Title mode: documents that are there may be retitled in place.
    std::map<QString, std::pair<int, bool>> seen;
    // The loop above ends in title mode, so rows are in title order here. Results are therefore
    // keyed by file path and not by row.
    for (int i = 0; i < model.rowCount(project); ++i) {
        const QModelIndex doc = model.index(i, 0, project);
        EXPECT_EQ(ProjectTreeModel::NodeKind(doc), 3);
        EXPECT_EQ(ProjectTreeModel::ProjectFileOf(doc), site);
        seen[ProjectTreeModel::NodeFile(doc)] = {ProjectTreeModel::ImageOf(doc),
                                                 bool(model.flags(doc) & Qt::ItemIsEditable)};
    }
    // The casts give both pairs the same type, int and bool. Only the missing document isn't
    // editable.
    EXPECT_EQ(seen[page], std::make_pair(int(kProjectHtml), true));
    EXPECT_EQ(seen[asp], std::make_pair(int(kFileAsp), true));
    EXPECT_EQ(seen[java], std::make_pair(int(kFileJava), true));
    EXPECT_EQ(seen[tsml], std::make_pair(int(kFileTsml), true));
    EXPECT_EQ(seen[gone], std::make_pair(int(kFileNotFound), false));
    // In title mode the caption doesn't show where a document is, so the status gives its path.
    EXPECT_EQ(model.StatusFor(model.index(0, 0, project)),
              ProjectTreeModel::NodeFile(model.index(0, 0, project)));
    model.SetFileDisplay(qvtDisplayFileOnly);
    model.LoadDocuments(project, true);
    // The reload has replaced the rows, so the missing document is looked up again, this time by
    // its file name.
    const QModelIndex missing = model.index(model.ChildTexts(project).indexOf("gone.htm"), 0, project);
    EXPECT_EQ(model.StatusFor(missing), "File not found");
    EXPECT_FALSE(model.flags(missing) & Qt::ItemIsEditable);
}
