#include "html.h"
#include "project_store.h"
#include "sandbox.h"
#include "settings.h"

#include "platform/testsupport/run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace pennwick;
using pennwick_test::ReadAll;
using pennwick_test::Sandbox;

namespace {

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
        if (HTMLExtensionList().isEmpty()) LoadHTMLExtensions(kRootKey);
        SetStoreMessenger([this](StoreNotice, const QString& text) { messages << text; });
    }
    void TearDown() override { SetStoreMessenger({}); }
    Sandbox box;
    QStringList messages;
};

}  // namespace

TEST_F(ProjectStore, NewProjectHasExactlyTheHeadAndAnEmptyList) {
    const QString file = box.file("Site.pwp");
    const auto r = Project({file, "new"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadAll(file), "[Project]\r\nProjectName=Site\r\nVersion=2.5\r\n[FileList]\r\n");
    EXPECT_TRUE(IsProjectEmpty(file));
}

TEST_F(ProjectStore, ListStopsAtTheFirstGapAndSavingDropsWhatFollows) {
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
    EXPECT_EQ(ReadAll(file + ".bak"), old);

    r = Project({file, "add", "/w/b.htm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "This document already exists in this project.\n");
    // Another case is another file here.
    EXPECT_TRUE(AddProjectDocument(file, "/w/a.htm"));
    EXPECT_EQ(LoadProjectFileList(file, true)->size(), 4);

    EXPECT_FALSE(AddProjectDocument(file, "/w/pic.gif"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("File \"/w/pic.gif\" isn't a recognized HTML document.  To add"));
}

TEST_F(ProjectStore, BatchAddReportsDuplicatesOnceAndKeepsOnlyTheAdded) {
    const QString file = box.file("B.pwp");
    ASSERT_TRUE(SaveProjectFileList(file, nullptr));
    ASSERT_TRUE(AddProjectDocument(file, "/w/one.htm"));
    QStringList docs{"/w/two.htm", "/w/one.htm", "/w/three.htm", "/w/one.htm"};
    EXPECT_TRUE(AddProjectDocuments(file, docs));
    EXPECT_EQ(docs, QStringList({"/w/two.htm", "/w/three.htm"}));
    EXPECT_EQ(messages,
              QStringList{"One or more documents already exist in this project and were not added."});
    EXPECT_EQ(*LoadProjectFileList(file, false), QStringList({"/w/one.htm", "/w/three.htm", "/w/two.htm"}));

    QStringList again{"/w/one.htm"};
    EXPECT_FALSE(AddProjectDocuments(file, again));
    EXPECT_TRUE(again.isEmpty());

    const auto r = Project({file, "remove", "/w/two.htm", "/w/none.htm"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(*LoadProjectFileList(file, false), QStringList({"/w/one.htm", "/w/three.htm"}));
    EXPECT_FALSE(RemoveProjectDocument(file, "/w/ONE.htm"));
    EXPECT_TRUE(RemoveProjectDocument(file, "/w/one.htm"));
}

TEST_F(ProjectStore, FailedSavesLeaveTheOldFile) {
    const QString gone = box.file("gone");
    auto r = Project({gone + "/X.pwp", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The path to your project files - " + gone.toStdString() + " - is invalid.\n");
    EXPECT_FALSE(QFileInfo::exists(gone));

    const QString file = box.file("Big.pwp");
    ASSERT_TRUE(SaveProjectFileList(file, nullptr));
    ASSERT_TRUE(AddProjectDocument(file, "/w/a.htm"));
    const QByteArray old = ReadAll(file);
    r = Project({file, "add", "/w/b.htm"}, "trap '' XFSZ; ulimit -f 0");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(QDir(box.path()).entryList({"*.pwp*"}, QDir::Files), QStringList({"Big.pwp", "Big.pwp.bak"}));
}

TEST_F(ProjectStore, RootAndMappingsKeepTheirPlaceAndTheListMovesToTheEnd) {
    const QString file = box.file("M.pwp");
    ASSERT_TRUE(SaveProjectFileList(file, nullptr));
    ASSERT_TRUE(WriteProjectLocalRoot(file, "/site"));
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
    ASSERT_TRUE(WriteProjectLocalRoot(file, "/" + longRoot));
    EXPECT_EQ(ReadProjectLocalRoot(file), "/" + longRoot);
    EXPECT_EQ(ReadProjectLocalRoot(box.file("none.pwp")), "");
}

TEST_F(ProjectStore, ProjectFolderAndListing) {
    talvern::test::ScopedEnv data("XDG_DATA_HOME", box.path().toStdString() + "/data");
    EXPECT_EQ(GetProjectDir(), box.path() + "/data/Pennwick/Projects/");
    SetProjectDir(box.file("proj"));
    EXPECT_EQ(GetProjectDir(), box.file("proj") + "/");
    EXPECT_FALSE(ListProjectNames());
    box.write("proj/One.pwp", "");
    box.write("proj/Two.PWP", "");
    box.write("proj/note.txt", "");
    QStringList names = *ListProjectNames();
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
    EXPECT_EQ(MapURLToPath("HTTP://H/x.htm", "/site", "http://h"), "/site/x.htm");
    EXPECT_EQ(MapURLToPath("http://other/x", "/site", "http://h"), "http://other/x");
    EXPECT_EQ(MapURLToPath("http://h/x", "/site", ""), "http://h/x");
    const auto r = Project({"map-path", "/site/WEB/x.htm", "/web", "http://h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "http://h/x.htm\n");
}
