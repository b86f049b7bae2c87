// The link actions, the tool dialogs and the server pane, with stub programs
// that record their arguments and signals, and the suite's server for the
// document map.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <chrono>
#include <thread>

#include "platform/testsupport/files.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/core/node.h"
#include "sitemap/core/tools.h"
#include "sitemap/ui/find_dialogs.h"
#include "sitemap/ui/link_actions.h"
#include "sitemap/ui/link_view.h"
#include "sitemap/ui/preferences.h"
#include "sitemap/ui/server_pane.h"
#include "sitemap/ui/tests/fixture.h"
#include "sitemap/ui/tool_dialogs.h"

using namespace lorvish;
using lorvish::test::onDialog;
using lorvish::test::Program;
using lorvish::test::Site;
using talvern::test::SafeAnswers;
using talvern::ui::Prompt;
using talvern::ui::Reply;

namespace {

using talvern::test::ReadFile;

// Polls the file for up to 30 seconds and returns false if the text never appears. qWaitFor keeps
// the Qt event loop turning meanwhile, so timers and child handling in the program under test go
// on while the test waits for another process.
bool waitFor(const std::string& path, const std::string& text) {
    return QTest::qWaitFor([&] { return ReadFile(path).find(text) != std::string::npos; }, 30000);
}

// A program that writes its folder and arguments to NAME.PID, then waits
// for SIGTERM and says so.
std::string stub(const Site& site, const std::string& name) {
    // The name may carry a folder, as in "bin/editor", so the parent folder is made first; the
    // write below would otherwise fail without a word.
    const std::string path = site.path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The script's $$ is its own process id, so each run gets a record of its own. The trap is set
    // before the first write, so a run whose record exists can already answer SIGTERM. READY comes
    // last: a test that waits for it reads a complete record. The loop sleeps in short steps
    // because a shell runs a trap only once the foreground command has ended, so TERM is noted
    // within about 0.05 seconds.
    std::ofstream(path) << "#!/bin/sh\nout=\"" << path << ".$$\"\n"
                        << "trap 'echo TERM >> \"$out\"; exit 0' TERM\n"
                        << "pwd > \"$out\"\nfor a in \"$@\"; do echo \"[$a]\" >> \"$out\"; done\n"
                        << "echo READY >> \"$out\"\nwhile :; do sleep 0.05; done\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// The records the stub's runs wrote, by pid (the order they started in).
std::vector<std::string> runs(const std::string& stubPath) {
    // The pid is kept as a number so that the sort is numeric: run 999 comes before run 1000,
    // where a sort by name would put "1000" first.
    std::vector<std::pair<long, std::string>> found;
    const std::filesystem::path p(stubPath);
    // With the error code given, a folder that cannot be opened yields an empty list instead of an
    // exception, so callers can poll before anything has run.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        // The dot in the prefix leaves out the program file itself. What follows the last dot must
        // be a number, since std::stol throws on anything else; do not put a file such as
        // "editor.bak" beside a stub.
        if (name.rfind(p.filename().string() + ".", 0) == 0)
            found.emplace_back(std::stol(name.substr(name.rfind('.') + 1)), e.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

// The pid is the tail of the record's name: "bin/editor.4711" gives 4711.
pid_t pidOf(const std::string& run) { return static_cast<pid_t>(std::stol(run.substr(run.rfind('.') + 1))); }

// Ends every stub a test started, whatever the test did.
struct Stubs {
    // The runs are found through the record files in the site's folder, so a Stubs must be
    // declared after its Site: locals are destroyed in reverse order, and the folder has to be
    // there still when the destructor lists it. A run is found even when the stub program itself
    // has been deleted since.
    std::vector<std::string> paths;
    ~Stubs() {
        for (const std::string& s : paths)
            for (const std::string& r : runs(s)) {
                kill(pidOf(r), SIGTERM);
                // Waits until the child has really gone, so that no stub is still writing when the
                // site is taken down. For a child that was already reaped the call fails at once
                // and does no harm.
                waitpid(pidOf(r), nullptr, 0);
            }
    }
    std::string add(const Site& site, const std::string& name) {
        paths.push_back(stub(site, name));
        return paths.back();
    }
};

// Writes the default value of a class key, the one with the empty name. An association takes two
// steps: the extension's key holds a type name, and that type's shell\verb\command key holds the
// command line, with %1 standing for the document.
void setClasses(const std::string& key, const std::string& value) {
    winreg::Key k;
    k.create(winreg::HKEY_CLASSES_ROOT, key);
    k.setString("", value);
}

// Sets one of the program's own settings for the whole machine, as text. Numbers are passed as
// text too, such as "0" for BrowserOpenIn.
void setOwnText(const std::string& name, const std::string& value) {
    winreg::Key k;
    k.create(winreg::HKEY_LOCAL_MACHINE, kOwnKey);
    k.setString(name, value);
}

// Compares the whole text and returns the first match in row order, or nullptr when no row has it.
OutlineItem* rowNamed(LinkTreeModel& m, const std::string& text) {
    for (OutlineItem* i : m.rows())
        if (i->text.toStdString() == text) return i;
    return nullptr;
}

TEST(LinkActions, EditABrokenLinkCreatesTheFileAndEditsIt) {
    Site site;
    Stubs stubs;
    // The page links to a file that is not put on the site, so the row for new.html must carry
    // kError.
    site.put("index.html", "<a href=new.html>n</a>");
    const std::string editor = stubs.add(site, "bin/editor");
    setClasses(".html", "htmlfile");
    setClasses("htmlfile\\shell\\edit\\command", "\"" + editor + "\" \"%1\"");
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    OutlineItem* row = rowNamed(p.frame->links()->model(), "new.html");
    ASSERT_TRUE(row && (row->node->flags() & kError));
    // The answer has to be in place before the action is triggered further down, because the
    // trigger is what brings the dialog up.
    onDialog<NotFoundDialog>(p, [](NotFoundDialog* d) {
        d->findChild<QCheckBox*>(QStringLiteral("Create this document"))->setChecked(true);
        d->accept();
    });
    p.frame->links()->selectItem(row);
    p.frame->action(kEditLink)->trigger();
    const std::string file = site.path() + "/docroot/new.html";
    EXPECT_TRUE(std::filesystem::exists(file));
    // The document is created empty; what goes into it is left to the editor.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs(editor).empty(); }, 30000));
    ASSERT_TRUE(waitFor(runs(editor)[0], "READY"));
    // The brackets and line ends around the path make this a test for one whole argument: the
    // quotes of "%1" must be gone, and a path split in two would not match.
    EXPECT_NE(ReadFile(runs(editor)[0]).find("\n[" + file + "]\n"), std::string::npos);
}

TEST(LinkActions, AMissingDocumentIsOnlyMadeInsideItsFolder) {
    Site site;
    Program p;
    SafeAnswers boxes;
    std::vector<QString> offered;
    onDialog<NotFoundDialog>(p, [&](NotFoundDialog* d) {
        offered.push_back(d->findChild<QLineEdit*>()->text());
        d->findChild<QCheckBox*>()->setChecked(true);
        d->accept();
    });
    for (const char* url :
         {"http://localhost:8080/%2e%2e/%2e%2e/outside.html", "http://localhost:8080/../x/../../up.html",
          "http://localhost:8080/new%20one.html"}) {
        // The node is built by hand and flagged as broken, so EditLink goes to the dialog for a
        // missing document without a map having been read.
        CNode n;
        n.SetUrl(url, nullptr);
        n.setFlags(kError);
        p.frame->actions().EditLink(n);
    }
    // The path the dialog offers is checked as well as the disk. A path like
    // docroot/../../outside.html would pass this prefix test and still climb out, which is why the
    // files are looked for afterwards.
    for (const QString& path : offered)
        EXPECT_TRUE(path.startsWith(QString::fromStdString(site.path() + "/docroot/"))) << path.toStdString();
    EXPECT_FALSE(std::filesystem::exists(site.path() + "/outside.html"));
    // Two steps up from docroot is the parent of the site's folder: site/docroot, then site, then
    // its parent. The line before covers a climb of a single step.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(site.path()).parent_path() / "outside.html"));
    // The last URL shows that the other two were not stopped by a dialog that never creates
    // anything. Its %20 is decoded, so the file on disk has a space in its name.
    EXPECT_TRUE(std::filesystem::exists(site.path() + "/docroot/new one.html"));
}

TEST(LinkActions, RefusalsAndQuestions) {
    Site site;
    Program p;
    SafeAnswers boxes;
    struct Case {
        std::uint32_t flags;
        const char* caption;
        const char* text;
    };
    // The third case sets two flags: a broken external link is refused outright, and the question
    // about editing a copy is not asked. The last two cases are questions, and with the default
    // answer nothing follows them, hence one box for each case.
    const Case cases[] = {
        {kNotVerified, "Edit Document", "This document is not accessible by Lorvish"},
        {kAuthRequired, "Edit Document", "This document is not accessible by Lorvish"},
        {kError | kExternal, "Edit Document", "This external document cannot be created by Lorvish"},
        {kExternal, "Edit External Document",
         "A copy of this external document can be edited.\nDo you wish to continue?"},
        {kVirtual, "Edit Virtual Document",
         "A copy of this virtual document can be edited.\nDo you wish to continue?"},
    };
    for (const Case& c : cases) {
        // The count below is per case, so the boxes of the case before must be dropped.
        boxes.seen.clear();
        CNode n;
        n.SetUrl("http://elsewhere/x.html", nullptr);
        n.setFlags(c.flags);
        p.frame->actions().EditLink(n);
        ASSERT_EQ(boxes.seen.size(), 1u) << c.text;
        EXPECT_EQ(boxes.seen[0].caption.toStdString(), c.caption);
        EXPECT_EQ(boxes.seen[0].text.toStdString(), c.text);
    }
    // Answered yes, a document with no file cannot be handed to a program.
    boxes.answer = talvern::ui::Answer::yes;
    boxes.seen.clear();
    CNode n;
    n.SetUrl("http://elsewhere/x.html", nullptr);
    n.setFlags(kExternal);
    p.frame->actions().OpenDocument(n);
    // Two boxes in this order: the question, answered yes, then the refusal. The node was never
    // read, so there is no copy to hand over.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Open External Document");
    EXPECT_EQ(boxes.seen[1].text.toStdString(), "Lorvish cannot invoke an association for this file");
}

// The bodies of pages outside the server go once read; editing one fetches
// a copy, which lies in the server's temporary folder until Lorvish ends.
TEST(LinkActions, EditAnOutsidePageFetchesACopy) {
    Site site;
    Stubs stubs;
    lorvish::test::Peer peer(site);
    site.put("index.html", "<a href=" + peer.url("/ok.html") + ">out</a>");
    const std::string editor = stubs.add(site, "bin/editor");
    // Three extensions share one type, so the editor is found whichever of them the fetched copy
    // carries.
    for (const char* type : {".html", ".htm", ".txt"}) setClasses(type, "htmlfile");
    setClasses("htmlfile\\shell\\edit\\command", "\"" + editor + "\" \"%1\"");
    // Counts the entries in the temporary folder; a default-made directory_iterator serves as the
    // end. The folder must exist, since this form of the constructor throws if it does not.
    const auto bodies = [&] {
        return std::distance(std::filesystem::directory_iterator(site.path() + "/temp"), {});
    };
    {
        // The inner block ends the program while the site and the editor's stub live on, so the
        // count after the block shows what the program itself removed.
        Program p;
        SafeAnswers boxes;
        // Yes must be set before the trigger, or the question about the external document would
        // end the edit there.
        boxes.answer = talvern::ui::Answer::yes;
        ASSERT_TRUE(p.shownExpanded(site.root()));
        OutlineItem* row = rowNamed(p.frame->links()->model(), peer.url("/ok.html"));
        ASSERT_TRUE(row && (row->node->flags() & kExternal));
        EXPECT_TRUE(row->node->parsed());
        EXPECT_EQ(bodies(), 0) << "read and gone";
        p.frame->links()->selectItem(row);
        p.frame->action(kEditLink)->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runs(editor).empty(); }, 30000));
        ASSERT_TRUE(waitFor(runs(editor)[0], "READY"));
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Edit External Document");
        const std::string run = ReadFile(runs(editor)[0]);
        const std::string prefix = "\n[" + site.path() + "/temp/lk";
        ASSERT_NE(run.find(prefix), std::string::npos) << run;
        // Cuts the argument out of the record. The prefix begins with a line end and a bracket, so
        // the path starts two characters after it and runs to the next closing bracket: with the
        // prefix at 10 and the bracket at 50, it is 38 characters from 12.
        const std::string copy =
            run.substr(run.find(prefix) + 2, run.find("]", run.find(prefix)) - run.find(prefix) - 2);
        EXPECT_NE(ReadFile(copy).find("<title>ok</title>"), std::string::npos);
        EXPECT_EQ(bodies(), 1);
    }
    EXPECT_EQ(bodies(), 0) << "the copy goes with the program";
}

// A fresh installation edits pages with the suite's editor: Link > Edit
// starts it on the page, Tools > HTML Editor on its own; with no editor
// set up, or one that is not there, a box says so.
TEST(LinkActions, PagesAreEditedWithPennwick) {
    Site site;
    Stubs stubs;
    site.put("index.html", "<a href=a.html>a</a>");
    site.put("a.html", "<title>A</title>");
    const std::string pennwick = stubs.add(site, "bin/Pennwick");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // Puts the old PATH back when the test ends, also when an ASSERT returns early. The
    // environment belongs to the whole process, so a changed PATH would leak into the tests that
    // follow.
    struct PathScope {
        std::string saved;
        ~PathScope() { setenv("PATH", saved.c_str(), 1); }
    } scope{path};
    // The stub's folder goes in front so that it is found before an installed program of the same
    // name. The rest of the PATH stays, because the stub's script needs sleep from it.
    setenv("PATH", (site.path() + "/bin:" + path).c_str(), 1);
    Program p;
    SafeAnswers boxes;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    p.frame->links()->selectItem(rowNamed(p.frame->links()->model(), "a.html"));
    p.frame->action(kEditLink)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs(pennwick).size() == 1; }, 30000));
    ASSERT_TRUE(waitFor(runs(pennwick)[0], "READY"));
    // READY directly after the bracket shows that the page was the last argument.
    EXPECT_NE(ReadFile(runs(pennwick)[0]).find("\n[" + site.path() + "/docroot/a.html]\nREADY"),
              std::string::npos);

    p.frame->action(kHtmlEditor)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs(pennwick).size() == 2; }, 30000));
    ASSERT_TRUE(waitFor(runs(pennwick)[1], "READY"));
    // The stub puts each argument in brackets, so a record without a bracket is a start without
    // arguments.
    EXPECT_EQ(ReadFile(runs(pennwick)[1]).find("["), std::string::npos) << "no arguments";
    EXPECT_TRUE(boxes.seen.empty());

    // A folder of its own, not the PATH: where the suite is installed the
    // real Pennwick is found there.
    std::filesystem::create_directories(site.path() + "/nobin");
    // Stubs that are already running keep the environment they started with, so their sleep is
    // still found.
    setenv("PATH", (site.path() + "/nobin").c_str(), 1);
    std::filesystem::remove(pennwick);
    p.frame->action(kHtmlEditor)->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption.toStdString(), "HTML Editor");
    EXPECT_NE(boxes.seen[0].text.indexOf(QStringLiteral("Pennwick")), -1) << boxes.seen[0].text.toStdString();

    // With the file type's whole tree gone there is no command left to try, so the message changes
    // from the missing program to the missing Edit command. The test never registers the type
    // itself; the association used until here came with the fixture.
    winreg::RegDeleteTree(winreg::HKEY_CLASSES_ROOT, "htmlfile");
    p.frame->action(kHtmlEditor)->trigger();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text.toStdString(),
              "No HTML editor is set up: the file type of .html has no Edit command.");
}

TEST(LinkActions, AnImageMapStartsTheMapEditorEvenWhenExternal) {
    Site site;
    Stubs stubs;
    const std::string editor = stubs.add(site, "admin/mapedit");
    setOwnText("MapeditCommand", "admin/mapedit");
    Program p;
    CNode n;
    n.SetUrl("http://elsewhere/maps/m.map", nullptr);
    // An external page would bring up the question about a copy first. The kind must be looked at
    // before that, as a map goes to its own editor.
    n.setFlags(kExternal);
    n.setKind(kImageMap);
    p.frame->actions().EditLink(n);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs(editor).empty(); }, 30000));
    ASSERT_TRUE(waitFor(runs(editor)[0], "READY"));
    // The relative command is found from the site's folder, which is also the working folder, and
    // the argument is just the last part of the URL: /maps/m.map becomes m.map.
    EXPECT_EQ(ReadFile(runs(editor)[0]), site.path() + "\n[m.map]\nREADY\n");
}

TEST(LinkActions, BrowserPreviewStartsTheBrowserWithTheUrlAndEndsTheLastOne) {
    Site site;
    Stubs stubs;
    Program p;
    SafeAnswers boxes;
    CNode n;
    // The quote in the URL is deliberate: it must arrive inside a single argument and not be taken
    // for quoting of the command line.
    n.SetUrl("http://localhost:8080/a\"b.html", nullptr);
    setOwnText("BrowserCommand", "");
    p.frame->actions().BrowserPreview(n);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Browser Not Configured");
    EXPECT_EQ(boxes.seen[0].text.toStdString(),
              "Please configure a Browser using the Lorvish Preferences menu item.");

    const std::string browser = stubs.add(site, "bin/browser");
    // The setting changes while the program runs and the next preview uses it, so the command must
    // not be read once at the start and kept.
    setOwnText("BrowserCommand", browser);
    setOwnText("BrowserOpenIn", "0");
    p.frame->actions().BrowserPreview(n);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs(browser).size() == 1; }, 30000));
    // The first run's path is kept now, while it is the only one; later the list has two entries
    // and is ordered by pid.
    const std::string first = runs(browser)[0];
    ASSERT_TRUE(waitFor(first, "READY"));
    EXPECT_EQ(ReadFile(first), site.path() + "\n[http://localhost:8080/a\"b.html]\nREADY\n");
    // Repeating the same preview starts a new process and ends the old one. TERM in the first
    // record is the proof, since the stub writes it only on SIGTERM.
    p.frame->actions().BrowserPreview(n);
    EXPECT_TRUE(waitFor(first, "TERM"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs(browser).size() == 2; }, 30000));
    // The record now holds the second run, so this ends that one and not the first again.
    p.frame->actions().browserRecord().endPrevious();
    EXPECT_TRUE(waitFor(runs(browser)[1], "TERM"));
}

TEST(LinkActions, LinkActivityStartsTheStatisticsToolOnTheLink) {
    Site site;
    Stubs stubs;
    site.put("docs/a.html", "x");
    const std::string stats = stubs.add(site, "admin/stats");
    // A bare name is found in the admin folder, which then becomes the working folder, unlike
    // "admin/mapedit", which runs from the site's folder.
    setOwnText("StatsCommand", "stats");
    Program p;
    CNode n;
    n.SetUrl("http://localhost:8080/docs/a.html", nullptr);
    p.frame->actions().LinkActivity(n);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs(stats).empty(); }, 30000));
    ASSERT_TRUE(waitFor(runs(stats)[0], "READY"));
    EXPECT_EQ(ReadFile(runs(stats)[0]), site.path() + "/admin\n[-i]\n[localhost]\n[/docs/a.html]\nREADY\n");
}

TEST(EditWith, NoExtensionStartsTheProgramAtOnce) {
    Site site;
    Stubs stubs;
    const std::string program = stubs.add(site, "bin/viewer");
    // Both commands end in the program name "viewer", so they share a row. The row must keep this
    // first one, because the test goes on to wait for a run of the stub, which the other path
    // would not start.
    setClasses("aviewer\\shell\\open\\command", program + " %1");
    setClasses("zother\\shell\\open\\command", "/elsewhere/viewer %1");  // the same name: one row
    EditWithDialog d(QStringLiteral("Edit"), QString::fromStdString(site.path() + "/README"));
    d.fill();
    auto* always = d.findChild<QCheckBox*>();
    // README has no extension, so there is nothing an association could be recorded for, and the
    // box is neither usable nor ticked.
    EXPECT_FALSE(always->isEnabled());
    EXPECT_FALSE(always->isChecked());
    ASSERT_EQ(d.programs().rowCount(), 1);
    EXPECT_EQ(d.windowTitle().toStdString(), "Edit With");
    d.list()->setCurrentIndex(d.programs().index(0, 0));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs(program).empty(); }, 30000));
    ASSERT_TRUE(waitFor(runs(program)[0], "READY"));
    EXPECT_NE(ReadFile(runs(program)[0]).find("[" + site.path() + "/README]"), std::string::npos);
    // The record of the started program is static, shared by the dialogs of this class, so the run
    // can be ended without going through the dialog that started it.
    EditWithDialog::started().endPrevious();
    EXPECT_TRUE(waitFor(runs(program)[0], "TERM"));
}

TEST(EditWith, AlwaysUseRecordsTheAssociation) {
    Site site;
    EditWithDialog d(QStringLiteral("Edit"), QStringLiteral("/d/x.xyz"));
    // The added program is also the chosen one: accept follows without a selection in the list. As
    // the file has an extension, the always box is ticked from the start.
    d.addProgram(QStringLiteral("/usr/bin/pad"));
    EXPECT_TRUE(d.alwaysUse());
    d.accept();
    EXPECT_EQ(ClassesDefault(".xyz"), "xyz_auto_file");
    // The type name is made from the extension, .xyz giving xyz_auto_file, and the verb in the key
    // is the one handed to the dialog. Program and %1 are both quoted, so that paths with spaces
    // stay whole.
    EXPECT_EQ(ClassesDefault("xyz_auto_file\\shell\\Edit\\command"), "\"/usr/bin/pad\" \"%1\"");
}

TEST(SelectWizard, FirstSelectedAndAMissingCommandLineKeepsTheLast) {
    std::vector<Wizard> list(2);
    list[0].name = "A";
    list[0].hasDescription = true;
    list[0].description = "Makes pages";
    list[0].hasCommandLine = true;
    list[0].commandLine = "a %s";
    // This entry sets neither flag. Selecting it must leave the command line of the entry before,
    // here "a %s", and not an empty one.
    list[1].name = "B";
    SelectWizardDialog d(list);
    EXPECT_EQ(d.list()->currentIndex().row(), 0);
    EXPECT_EQ(d.commandLine(), "a %s");
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("Description"))->text().toStdString(), "Makes pages");
    d.list()->setCurrentIndex(d.list()->model()->index(1, 0));
    EXPECT_EQ(d.commandLine(), "a %s");
}

TEST(NewDialogs, TheirChecks) {
    SafeAnswers boxes;
    {
        NewMappingDialog d(QStringLiteral("localhost:8080"));
        auto* path = d.findChild<QLineEdit*>(QStringLiteral("Document URL Path"));
        auto* dir = d.findChild<QLineEdit*>(QStringLiteral("Directory"));
        // The label puts a slash on each side of the text as typed, so "/docs/" shows as
        // "//docs//". The slashes are stripped only in the result, where urlPath gives "docs".
        path->setText(QStringLiteral("/docs/"));
        EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("URL"))->text().toStdString(),
                  "http://localhost:8080//docs//");
        // A relative folder is refused with a box and the dialog stays open, so the same dialog
        // can be corrected and accepted below.
        dir->setText(QStringLiteral("web"));
        d.accept();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Invalid Path");
        EXPECT_EQ(boxes.seen[0].text.toStdString(), "Please enter full or UNC path");
        dir->setText(QStringLiteral("/srv/Web"));
        // A lone slash strips down to nothing, which counts as no path at all.
        path->setText(QStringLiteral("/"));
        d.accept();
        EXPECT_NE(d.result(), QDialog::Accepted);  // an empty path keeps it open
        path->setText(QStringLiteral("/docs/"));
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.urlPath().toStdString(), "docs");
        // The folder gains a closing slash.
        EXPECT_EQ(d.folder().toStdString(), "/srv/Web/");  // its case kept
    }
    boxes.seen.clear();
    NewItemDialog folder(false, QStringLiteral("New Folder"), QStringLiteral("New Folder name:"),
                         QStringLiteral("http://h/docs/"));
    // The flag in the constructor decides the preview: a folder's URL ends in a slash, and a
    // document's, further down, does not.
    folder.findChild<QLineEdit*>()->setText(QStringLiteral("sub"));
    EXPECT_EQ(folder.findChild<QLabel*>(QStringLiteral("URL"))->text().toStdString(), "http://h/docs/sub/");
    folder.findChild<QLineEdit*>()->setText(QStringLiteral("a|b"));
    folder.accept();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Invalid Name");
    EXPECT_EQ(boxes.seen[0].text.toStdString(),
              "These characters cannot be used in a folder name or filename:\n\n< > : \" / \\ |");
    EXPECT_NE(folder.result(), QDialog::Accepted);
    NewItemDialog document(true, QStringLiteral("New Document"), QStringLiteral("New Document filename:"),
                           QStringLiteral("http://h/docs/"));
    document.findChild<QLineEdit*>()->setText(QStringLiteral("a.html"));
    EXPECT_EQ(document.findChild<QLabel*>(QStringLiteral("URL"))->text().toStdString(),
              "http://h/docs/a.html");
}

TEST(Preferences, PagesApplyWhatWasShownAndWriteOnlyWhatExists) {
    Site site;
    Program p;
    winreg::Key own;
    own.open(winreg::HKEY_LOCAL_MACHINE, kOwnKey, winreg::KEY_ALL_ACCESS);
    // Two values are removed to tell two rules apart: ProxyHost is written back only if it was
    // there, while ImmediateUpdate is written in either case. The list of names is taken after
    // this, so that both would show up as new.
    winreg::RegDeleteValue(own.get(), "ProxyHost");
    winreg::RegDeleteValue(own.get(), "ImmediateUpdate");
    const auto before = own.valueNames();
    {
        PreferencesDialog d(*p.mapper);
        d.findChild<QLineEdit*>(QStringLiteral("Host"))->setText(QStringLiteral("proxy.here"));
        d.findChild<QSpinBox*>(QStringLiteral("Port"))->setValue(3128);
        // Changing the tab is part of the test: a page is applied only if it was shown. Host and
        // Port above are applied without a switch, so their page counts as shown from the start.
        d.tabs()->setCurrentIndex(2);
        d.findChild<QRadioButton*>(QStringLiteral("New Instance"))->setChecked(true);
        {
            // Browse names the service after the program.
            talvern::ui::FileChooserScope chooser([](const talvern::ui::FileRequest&) {
                // Stands in for the file dialog while the scope lives. The service name below is
                // the file's name without folder and suffix: /opt/ff/Firefox.bin gives Firefox.
                return std::optional<QString>(QStringLiteral("/opt/ff/Firefox.bin"));
            });
            QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("Browse")), Qt::LeftButton);
        }
        EXPECT_EQ(d.findChild<QLineEdit*>(QStringLiteral("Service Name"))->text().toStdString(), "Firefox");
        d.findChild<QCheckBox*>(QStringLiteral("Check external links"))->setChecked(false);  // never shown
        d.accept();
    }
    // The proxy holds for the run; it had no value to go to.
    EXPECT_EQ(p.mapper->settings().ProxyHost, "proxy.here");
    EXPECT_EQ(p.mapper->context().fetch.proxyPort, 3128);
    std::vector<std::string> after = own.valueNames();
    std::vector<std::string> added;
    for (const auto& n : after)
        if (std::find(before.begin(), before.end(), n) == before.end()) added.push_back(n);
    EXPECT_EQ(added, std::vector<std::string>{"ImmediateUpdate"});  // always written
    // The box was unticked on a page that was not opened, so the setting keeps its value.
    EXPECT_EQ(p.mapper->settings().OutBound, 1u);                   // Display was not shown
    std::string v;
    own.queryString("BrowserCommand", v);
    EXPECT_EQ(v, "/opt/ff/Firefox.bin");
    own.queryString("BrowserOpenIn", v);
    EXPECT_EQ(v, "2");
    // Unlike the host, the port already had a value in the settings, so the new number is written
    // there as well as used for the run.
    std::uint32_t port = 0;
    ReadNumber(own.get(), "ProxyPort", port);
    EXPECT_EQ(port, 3128u);
    std::uint32_t days = 0;
    ReadNumber(own.get(), "ActivityReportNumDays", days);
    EXPECT_EQ(days, 7u);  // the Activity page was not shown

    // The report settings, shipped in the settings file, are written back.
    PreferencesDialog d(*p.mapper);
    // This time the page is opened first, so the same setting that stayed at 7 above now changes
    // to 3, both in the stored value and in the running program's report settings.
    d.tabs()->setCurrentIndex(3);
    d.findChild<QSpinBox*>(QStringLiteral("Days of recent activity"))->setValue(3);
    d.findChild<QRadioButton*>(QStringLiteral("By domain name"))->setChecked(true);
    d.accept();
    ReadNumber(own.get(), "ActivityReportNumDays", days);
    EXPECT_EQ(days, 3u);
    EXPECT_EQ(p.mapper->reports().days, 3u);
    EXPECT_EQ(p.mapper->reports().sort, 1u);
}

// ---- the server pane ----

QStandardItem* child(QStandardItem* parent, const QString& text) {
    // Looks at direct children only. A null parent is accepted and gives nullptr, so a failed
    // lookup can be passed on to the next one.
    for (int i = 0; parent && i < parent->rowCount(); ++i)
        if (parent->child(i)->text() == text) return parent->child(i);
    return nullptr;
}

std::vector<std::string> labels(QStandardItem* parent) {
    std::vector<std::string> out;
    // A null parent gives an empty list, so a missing node shows up as a failed comparison and not
    // as a crash.
    for (int i = 0; parent && i < parent->rowCount(); ++i)
        out.push_back(parent->child(i)->text().toStdString());
    return out;
}

TEST(ServerPane, ServersMappingsAndPorts) {
    Site site;
    // The folder must be on disk before the root mapping is expanded, because the pane shows the
    // real subfolders there.
    std::filesystem::create_directories(site.path() + "/docroot/sub");
    {
        Program p;
        ServerPane* pane = p.frame->server();
        QStandardItem* root = pane->model().item(0);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->text().toStdString(), "Talvern 2.2");
        EXPECT_EQ(labels(root), std::vector<std::string>{"localhost:8080"});
        QStandardItem* slash = child(root->child(0), QStringLiteral("/"));
        ASSERT_TRUE(slash);
        EXPECT_EQ(pane->itemUrl(slash).toStdString(), "http://localhost:8080/");
        EXPECT_EQ(pane->itemFolder(slash).toStdString(), site.path() + "/docroot/");
        pane->expand(slash->index());
        EXPECT_EQ(labels(slash), std::vector<std::string>{"sub/"});
        EXPECT_EQ(pane->itemUrl(slash->child(0)).toStdString(), "http://localhost:8080/sub/");
    }
    // Identities: one node per host name, each with its own mappings.
    site.regtool({"set", "-t", "dword", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion",
                  "TCP Port", "80"});
    // The value names tie the tables together: V_00000002 is host "two" in HostName and has the
    // prefix "/two" in URLPrefix. The settings are changed between two programs, so the second one
    // starts with them.
    const std::string mh = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\MultiHome\\";
    site.regtool({"set", mh + "HostName", "10.0.0.1", "www.one"});
    site.regtool({"set", mh + "HostName", "V_00000001", "WWW.ONE"});
    site.regtool({"set", mh + "HostName", "V_00000002", "two"});
    site.regtool({"set", mh + "URLPrefix", "10.0.0.1", ""});
    site.regtool({"set", mh + "URLPrefix", "V_00000002", "/two"});
    site.regtool(
        {"set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\DocMap", "/two", "t"});
    site.regtool(
        {"set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\DocMap", "/two/x/", "x"});
    Program p;
    QStandardItem* root = p.frame->server()->model().item(0);
    EXPECT_EQ(labels(root), (std::vector<std::string>{"two", "www.one"}));
    // The identity's prefix is taken off its mappings: "/two/x/" becomes "/x/".
    EXPECT_EQ(labels(child(root, QStringLiteral("two"))), std::vector<std::string>{"/x/"});
    // A value equal to a prefix is no mapping of that identity; the one without a prefix shows it.
    EXPECT_EQ(labels(child(root, QStringLiteral("www.one"))), (std::vector<std::string>{"/", "/two"}));
}

TEST(ServerPane, DeleteMappingGuardsTheRootAndRemoteListsNoFolders) {
    Site site;
    std::filesystem::create_directories(site.path() + "/docroot/sub");
    {
        // Another machine's paths are not looked for on this one.
        Program far(std::string("far"));
        // The subfolder does exist on this machine, so an empty root mapping shows that the local
        // disk was not consulted for the remote server.
        QStandardItem* slash = child(far.frame->server()->model().item(0)->child(0), QStringLiteral("/"));
        ASSERT_TRUE(slash);
        EXPECT_EQ(slash->rowCount(), 0);
        far.frame->server()->setCurrentIndex(slash->index());
        far.frame->server()->NewFolder();  // does nothing: no dialog, no box
    }
    Program p;
    SafeAnswers boxes;
    ServerPane* pane = p.frame->server();
    QStandardItem* slash = child(pane->model().item(0)->child(0), QStringLiteral("/"));
    ASSERT_TRUE(slash);
    pane->setCurrentIndex(slash->index());
    pane->DeleteMapping();
    // One box and no question: the root mapping is refused before a deletion is offered.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Can't Delete");
    EXPECT_EQ(boxes.seen[0].text.toStdString(),
              "Document root cannot be deleted.\nUse Server Properties, Identity to delete a Server.");
}

TEST(ServerPane, AdminStartsForAnItem) {
    Site site;
    Stubs stubs;
    const std::string admin = stubs.add(site, "admin/pel");
    setOwnText("AdminCommand", "pel");
    site.regtool(
        {"set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\DocMap", "/a b/#x/", "ab"});
    std::filesystem::create_directories(site.path() + "/docroot/ab");
    Program p;
    ServerPane* pane = p.frame->server();
    QStandardItem* m = child(pane->model().item(0)->child(0), QStringLiteral("/a b/#x/"));
    ASSERT_TRUE(m);
    pane->setCurrentIndex(m->index());
    pane->RunAdmin(QStringLiteral("-a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs(admin).empty(); }, 30000));
    ASSERT_TRUE(waitFor(runs(admin)[0], "READY"));
    // The mapping is passed as an escaped URL path without its closing slash: in "/a b/#x/" the
    // space becomes %20 and the hash %23. The folder it maps to, ab, is not passed.
    EXPECT_EQ(ReadFile(runs(admin)[0]), site.path() + "/admin\n[-a]\n[/a%20b/%23x]\nREADY\n");
    // A second start ends the first.
    pane->RunAdmin(QStringLiteral("-n"));
    EXPECT_TRUE(waitFor(runs(admin)[0], "TERM"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs(admin).size() == 2; }, 30000));
    ASSERT_TRUE(waitFor(runs(admin)[1], "READY"));
    EXPECT_NE(ReadFile(runs(admin)[1]).find("\n[-n]\n"), std::string::npos);
    p.frame->actions().adminRecord().endPrevious();
}

}  // namespace

namespace {

TEST(ToolStarts, TheShippedCommandsStartFromTheServerRootOrSayWhy) {
    // The settings as installed name the administration program "admin/pelgrant".
    Site site;
    Stubs stubs;
    const std::string admin = stubs.add(site, "admin/pelgrant");
    SafeAnswers boxes;
    Program p;
    p.frame->action(kServerProperties)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs(admin).empty(); }, 30000));
    ASSERT_TRUE(waitFor(runs(admin)[0], "READY"));
    EXPECT_EQ(ReadFile(runs(admin)[0]), site.path() + "/admin\nREADY\n");
    EXPECT_TRUE(boxes.seen.empty());
    p.frame->actions().adminRecord().endPrevious();
    // Waits for the end of the first run, so that the count of records checked below stands for a
    // settled state.
    ASSERT_TRUE(waitFor(runs(admin)[0], "TERM"));

    // A start that cannot happen says which path it tried.
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* why;
    };
    // The order matters: the first case needs the file to be there but not executable, and the
    // second then deletes it. Each gives its own reason under the same path.
    const Case cases[] = {
        {"not executable", [&] { ::chmod(admin.c_str(), 0644); },
         "The file is not a program that can be run."},
        {"missing", [&] { std::filesystem::remove(admin); }, "The program was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.seen.clear();
        c.make();
        p.frame->action(kServerProperties)->trigger();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Server Properties");
        EXPECT_EQ(boxes.seen[0].text.toStdString(), "Problem launching " + admin + "\n" + c.why);
        // Still the single record from the successful start, so neither failed attempt ran the
        // stub.
        EXPECT_EQ(runs(admin).size(), 1u);
    }

    // The image map editor and the indexer are not here: their commands say so.
    struct Tool {
        int id;
        std::string path;
    };
    for (const Tool& t : {Tool{kImageMapEditor, site.path() + "/admin/quillet"},
                          Tool{kIndexing, site.path() + "/admin/sorbel"}}) {
        SCOPED_TRACE(t.path);
        // A tool whose program is absent has its action disabled, and the tooltip is where the
        // reason and the path tried are found.
        QAction* a = p.frame->action(t.id);
        EXPECT_FALSE(a->isEnabled());
        EXPECT_NE(a->toolTip().toStdString().find("is not installed: there is no program at " + t.path),
                  std::string::npos)
            << a->toolTip().toStdString();
    }
}

TEST(ToolStarts, AToolThatEndsIsReaped) {
    Site site;
    const std::string stats = site.path() + "/admin/morvat";
    std::filesystem::create_directories(site.path() + "/admin");
    // A script that ends at once, unlike the stubs, which run until told to stop. It leaves its
    // pid so that the test can look for the process afterwards.
    std::ofstream(stats) << "#!/bin/sh\necho $$ > \"" << stats << ".pid\"\n";
    ::chmod(stats.c_str(), 0755);
    Program p;
    p.frame->action(kActivity)->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ReadFile(stats + ".pid").find('\n') != std::string::npos; }, 30000));
    // The shell creates the file before echo fills it, so the wait above is for the line end and
    // not for the file; only then is the number complete. A pid of 4711 gives /proc/4711.
    const std::string proc = "/proc/" + std::to_string(std::stol(ReadFile(stats + ".pid")));
    // A child that ended and was not waited for stays a zombie under /proc.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(proc); }, 30000));
}

}  // namespace
