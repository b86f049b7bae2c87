// Program starts with a stub that records its arguments, folder and
// signals; the reload signal; the file-type registry; the dialogs' checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testsupport/files.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tests/scratch.h"
#include "sitemap/core/tools.h"

using namespace lorvish;

namespace {

using talvern::test::ReadFile;

// Waits for a file to hold `text` (the stub writes as it starts and ends).
bool waitFor(const std::string& path, const std::string& text) {
    // 3000 turns of 10 ms make about 30 seconds before it gives up. The file is read whole on each
    // turn, so text that arrives in pieces is still found.
    for (int i = 0; i < 3000; ++i) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A program that writes its folder and arguments, then waits for SIGTERM.
std::string stub(const test::Scratch& s, const std::string& name) {
    // $$ is the shell's own pid, so each run writes a separate file that the test can name from
    // the pid it got. The trap is set before anything is written, and READY comes after the last
    // argument: once READY is seen, the arguments are complete and SIGTERM will be recorded. The
    // brackets show where each argument ends. The sleep is short because a shell runs its trap
    // only after the current command has finished.
    const std::string path = s.write(name,
                                     "#!/bin/sh\n"
                                     "out=\"$STUB_OUT.$$\"\n"
                                     "trap 'echo TERM >> \"$out\"; exit 0' TERM\n"
                                     "pwd > \"$out\"\n"
                                     "for a in \"$@\"; do echo \"[$a]\" >> \"$out\"; done\n"
                                     "echo READY >> \"$out\"\n"
                                     "while :; do sleep 0.05; done\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// A server root with an admin folder and both registry keys. The Scratch comes first, so the keys
// are opened in its store and destroyed before it.
struct Server {
    test::Scratch s;
    winreg::Key server, own;
    Server() {
        server.create(winreg::HKEY_LOCAL_MACHINE, kServerKey);
        own.create(winreg::HKEY_LOCAL_MACHINE, kOwnKey);
        // The root is stored with a trailing slash, while the tests expect paths with a single
        // one, so joining must not double it.
        server.setString("ServerRoot", s.path() + "/");
        std::filesystem::create_directories(s.path() + "/admin");
        // Launched programs inherit the environment, which is how the stub learns where to write.
        // The variable is process-wide, and each new Server overwrites it.
        setenv("STUB_OUT", (s.path() + "/out").c_str(), 1);
    }
    // Matches the stub's "$STUB_OUT.$$", which works because the pid returned at launch is that of
    // the script's shell.
    std::string out(pid_t pid) const { return s.path() + "/out." + std::to_string(pid); }
};

TEST(Launch, ArgumentsStayWholeAndTheFolderIsTheToolsOne) {
    Server srv;
    const std::string program = stub(srv.s, "admin/morvat");
    // A bare name, so the program has to be found in the admin folder, where the stub was put.
    srv.own.setString("StatsCommand", "morvat");
    // A quote in a path cannot add options: the path is one argument.
    const Start s = StatsStart(srv.server.get(), srv.own.get(), std::nullopt, std::string("www.example"),
                               std::string("/a \"b\" -r evil"));
    const pid_t pid = Launch(s);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor(srv.out(pid), "READY"));
    // The first line is the working folder, followed by one bracketed line per argument: -i, the
    // host, and the path with its quotes and blanks intact.
    EXPECT_EQ(ReadFile(srv.out(pid)),
              srv.s.path() + "/admin\n[-i]\n[www.example]\n[/a \"b\" -r evil]\nREADY\n");
    kill(pid, SIGTERM);
    // A positive result shows that the program was a direct child, and reaps it so that no zombie
    // stays behind.
    EXPECT_GT(waitpid(pid, nullptr, 0), 0);
}

TEST(Launch, ASecondStartEndsTheFirstOnlyWhileItRuns) {
    Server srv;
    const std::string program = stub(srv.s, "browser");
    Start s;
    s.program = program;
    s.args = {"http://h/a\"b"};
    ProcessRecord r;
    const pid_t first = r.start(s);
    ASSERT_GT(first, 0);
    // The second start must wait for this, since a SIGTERM that came before the trap was set would
    // end the shell without writing TERM.
    ASSERT_TRUE(waitFor(srv.out(first), "READY"));
    const pid_t second = r.start(s);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(waitFor(srv.out(first), "TERM"));
    EXPECT_NE(ReadFile(srv.out(first)).find("\n[http://h/a\"b]\nREADY"), std::string::npos);
    // One that ended by itself is not signalled again (its pid may be another's now).
    ASSERT_TRUE(waitFor(srv.out(second), "READY"));
    // The test ends and reaps the second process itself, without telling the record. The record
    // still holds that pid and must notice that the process is gone, which is why endPrevious has
    // to return false.
    kill(second, SIGTERM);
    ASSERT_TRUE(waitFor(srv.out(second), "TERM"));
    while (waitpid(second, nullptr, WNOHANG) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(r.endPrevious());
    // The first process left through its trap; this collects it if nothing has done so yet.
    waitpid(first, nullptr, 0);
}

TEST(Starts, ToolsAndWizards) {
    Server srv;
    struct Case {
        const char* name;
        Start start;
        std::string program;
        std::vector<std::string> args;
        std::string cwd;
    };
    const std::string root = srv.s.path();
    const std::optional<std::string> remote = std::string("far");
    winreg::Key admin;
    // A separate key plays the own key for one case, so that its AdminCommand does not reach the
    // others, which rely on srv.own having no commands.
    admin.create(winreg::HKEY_LOCAL_MACHINE, std::string(kOwnKey) + "\\Installed");
    admin.setString("AdminCommand", "admin/pelgrant");
    // With no command configured, the functions fall back on the names morvat, pelgrant, sorbel
    // and quillet. A remote machine puts "-r" and its name before the other arguments. A wizard's
    // folder is passed only where the command line has %s, and a folder with a blank stays inside
    // one argument: "--in=%s" with "/my docs" gives "--in=/my docs". The starts are computed here,
    // before ServerRoot is emptied below.
    const Case cases[] = {
        {"link activity",
         StatsStart(srv.server.get(), srv.own.get(), std::nullopt, std::string("h"), std::string("/p")),
         "morvat",
         {"-i", "h", "/p"},
         root + "/admin"},
        {"activity remote",
         StatsStart(srv.server.get(), srv.own.get(), remote, std::nullopt, std::nullopt),
         "morvat",
         {"-r", "far"},
         root + "/admin"},
        {"admin",
         AdminStart(srv.server.get(), srv.own.get(), remote, {"-a", "/x"}),
         "pelgrant",
         {"-r", "far", "-a", "/x"},
         root + "/admin"},
        // A relative path is the server root's, whatever folder the tool starts in.
        {"admin as installed",
         AdminStart(srv.server.get(), admin.get(), std::nullopt, {}),
         root + "/admin/pelgrant",
         {},
         root + "/admin"},
        {"index", IndexStart(srv.server.get(), srv.own.get(), std::nullopt), "sorbel", {}, root + "/admin"},
        {"map editor",
         MapEditorStart(srv.server.get(), srv.own.get(), std::nullopt, "/d/m.map"),
         root + "/admin/quillet",
         {"/d/m.map"},
         root},
        {"wizard remote, no arguments",
         WizardStart("wiz", "/d", srv.server.get(), remote),
         root + "/wizards/wiz",
         {"-r", "far"},
         root + "/wizards"},
        {"wizard folder with blanks",
         WizardStart("/bin/wiz --in=%s -q", "/my docs", srv.server.get(), std::nullopt),
         "/bin/wiz",
         {"--in=/my docs", "-q"},
         root + "/wizards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.start.program, c.program);
        EXPECT_EQ(c.start.args, c.args);
        EXPECT_EQ(c.start.cwd, c.cwd);
    }
    // Without a server root a wizard starts in "/".
    srv.server.setString("ServerRoot", "");
    EXPECT_EQ(WizardStart("w", "", srv.server.get(), std::nullopt).cwd, "/");
}

TEST(Folders, MakeDirectoryPathMakesEachMissingParent) {
    test::Scratch s;
    std::filesystem::create_directories(s.path() + "/a");
    // With /a present, b and c are made in one call, and the trailing slash does no harm.
    EXPECT_EQ(MakeDirectoryPath(s.path() + "/a/b/c/"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(s.path() + "/a/b/c"));
    EXPECT_EQ(MakeDirectoryPath(s.path() + "/a/b/c"), 0);  // there and writable
    s.write("file", "x");
    // A regular file stands where a parent folder is needed, so the call must report failure.
    EXPECT_NE(MakeDirectoryPath(s.path() + "/file/sub"), 0);
}

TEST(Settings, BrowserSettingsAreWrittenOnlyWhereTheyExist) {
    test::Scratch s;
    winreg::Key own;
    own.create(winreg::HKEY_LOCAL_MACHINE, kOwnKey);
    StoreBrowserSettings(own.get(), "firefox", "ff", "2");
    // The key has none of the browser values yet, so nothing may be created.
    EXPECT_TRUE(own.valueNames().empty());
    own.setString("BrowserCommand", "old");
    own.setDword("BrowserOpenIn", 1);  // not a text: left alone
    StoreBrowserSettings(own.get(), "firefox", "ff", "2");
    std::string v;
    own.queryString("BrowserCommand", v);
    EXPECT_EQ(v, "firefox");
    // Still the two values set above: the third setting, which had no value, was not added.
    EXPECT_EQ(own.valueNames().size(), 2u);
}

TEST(Reload, BumpRevNumber) {
    struct Case {
        std::optional<std::uint32_t> before;
        bool dword;
        std::optional<std::uint32_t> immediate;
        std::uint32_t after;
    };
    // The low 31 bits count and the top bit reflects a nonzero ImmediateUpdate. 0x7FFFFFFF + 1
    // wraps to 0, or gives 0x80000000 with the update on; 0x80000005 loses its top bit and becomes
    // 6. A missing number counts as 0, so the result is 1.
    const Case cases[] = {
        {0x7FFFFFFF, false, std::nullopt, 0},   {0x7FFFFFFF, false, 1, 0x80000000},
        {0x80000005, false, std::nullopt, 6},   {0x80000005, false, 0, 6},
        {std::nullopt, false, std::nullopt, 1}, {41, true, std::nullopt, 42},  // a DWORD counts too
    };
    for (const Case& c : cases) {
        // A new store for each case, or a RevNumber or ImmediateUpdate from the case before would
        // count.
        test::Scratch s;
        winreg::Key server, own;
        server.create(winreg::HKEY_LOCAL_MACHINE, kServerKey);
        own.create(winreg::HKEY_LOCAL_MACHINE, kOwnKey);
        if (c.before) {
            if (c.dword)
                server.setDword("RevNumber", *c.before);
            else
                WriteNumber(server.get(), "RevNumber", *c.before);
        }
        if (c.immediate) WriteNumber(own.get(), "ImmediateUpdate", *c.immediate);
        EXPECT_EQ(BumpRevNumber(server.get(), own.get()), c.after);
        std::vector<winreg::BYTE> data;
        winreg::DWORD type = 0;
        ASSERT_EQ(server.query("RevNumber", data, &type), winreg::ERROR_SUCCESS);
        // Whatever type was there before, even a DWORD, the new number is stored as binary.
        EXPECT_EQ(type, winreg::REG_BINARY);
        std::uint32_t v = 0;
        ReadNumber(server.get(), "RevNumber", v);
        EXPECT_EQ(v, c.after);
    }
}

TEST(Text, EscapesAndChecks) {
    // Slashes stay, since they divide the path; the percent sign itself is escaped, so a path must
    // go through this just once.
    EXPECT_EQ(EscapeUrlPath("/a b/#x"), "/a%20b/%23x");
    EXPECT_EQ(EscapeUrlPath("\"%<>"), "%22%25%3c%3e");
    struct Folder {
        const char* in;
        const char* error;
        const char* out;
    };
    // A folder that passes gets its closing slash if it lacks one, and a refused one is left as
    // typed. "web" is not a full path, and "/a" is refused as well although it begins with a
    // slash. The two messages differ by one word and are compared exactly.
    for (const Folder f :
         {Folder{"/srv/Web", "", "/srv/Web/"}, Folder{"web", "Please enter full or UNC path", "web"},
          Folder{"/a", "Please enter a full or UNC path", "/a"}, Folder{"/ab/", "", "/ab/"}}) {
        std::string folder = f.in;
        EXPECT_EQ(CheckMappingFolder(folder), f.error) << f.in;
        EXPECT_EQ(folder, f.out);
    }
    EXPECT_EQ(TrimUrlPath("/docs/"), "docs");
    EXPECT_EQ(TrimUrlPath("/"), "");
    for (const char* bad : {"a<b", "a>b", "a:b", "a\"b", "a/b", "a\\b", "a|b"})
        EXPECT_FALSE(ValidItemName(bad)) << bad;
    EXPECT_TRUE(ValidItemName("page one.html"));
    using V = std::vector<std::string>;
    // The candidates are "/", each folder on the way down and the path itself, less those already
    // secured. That comparison ignores case, so "/DOCS/" removes "/docs/", and with everything
    // taken the list is empty.
    EXPECT_EQ(SecuredPathCandidates("/docs/sub/", {}), (V{"/", "/docs/", "/docs/sub/"}));
    EXPECT_EQ(SecuredPathCandidates("/docs/page.html", {"/DOCS/"}), (V{"/", "/docs/page.html"}));
    EXPECT_EQ(SecuredPathCandidates("/a/", {"/", "/a/"}), V{});
}

TEST(Classes, VerbsProgramsAndAssociations) {
    test::Scratch s;
    // Writes a key's unnamed value, the place where the class registry keeps an extension's class
    // and a verb's command.
    const auto set = [](const std::string& key, const std::string& value) {
        winreg::Key k;
        k.create(winreg::HKEY_CLASSES_ROOT, key);
        k.setString("", value);
    };
    set(".html", "htmlfile");
    set("htmlfile\\shell\\edit\\command", "\"/opt/my editor/ed\" --file=%1 -n");
    set("htmlfile\\shell\\open\\command", "/usr/bin/viewer \"%1\"");
    set("other\\shell\\open\\command", "/opt/b/viewer %1");  // the same file name again
    set("third\\shell\\open\\command", "/usr/bin/pad");
    // The extension leads to htmlfile and from there to its edit command. The file name has a
    // blank, yet it must stay within the one argument that had %1.
    const auto edit = VerbCommand("/d/a b.html", "edit");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->program, "/opt/my editor/ed");
    EXPECT_EQ(edit->args, (std::vector<std::string>{"--file=/d/a b.html", "-n"}));
    EXPECT_FALSE(VerbCommand("/d/a.xyz", "edit"));
    EXPECT_FALSE(VerbCommand("/d/noext", "edit"));
    // Programs count once per file name, so /opt/b/viewer gives way to /usr/bin/viewer. The editor
    // is not listed, as it belongs to the edit verb.
    EXPECT_EQ(CollectOpenPrograms(), (std::vector<std::string>{"/usr/bin/viewer", "/usr/bin/pad"}));

    // .xyz has no class yet, so one is named after the extension. The command is stored with
    // quotes around both program and %1, and it then serves another file with the same extension.
    RecordAssociation("/d/x.xyz", "Edit", "/usr/bin/pad");
    EXPECT_EQ(ClassesDefault(".xyz"), "xyz_auto_file");
    EXPECT_EQ(ClassesDefault("xyz_auto_file\\shell\\Edit\\command"), "\"/usr/bin/pad\" \"%1\"");
    const auto now = VerbCommand("/d/y.xyz", "Edit");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->args, std::vector<std::string>{"/d/y.xyz"});
    // An existing class keeps its name; its DDE entries go.
    set("htmlfile\\shell\\Edit\\ddeexec\\topic", "x");
    RecordAssociation("/d/z.html", "Edit", "/usr/bin/pad");
    winreg::Key dde;
    // The ddeexec key had a topic subkey, so the removal has to take the whole branch.
    EXPECT_NE(dde.open(winreg::HKEY_CLASSES_ROOT, "htmlfile\\shell\\Edit\\ddeexec"), winreg::ERROR_SUCCESS);
    EXPECT_EQ(ExtensionOf("/a.b/file"), ".b/file");  // a dot in a folder counts, as it did
    EXPECT_EQ(ExtensionOf("/a/file."), "");
}

TEST(Wizards, SortedWithTheirValues) {
    test::Scratch s;
    winreg::Key own;
    own.create(winreg::HKEY_LOCAL_MACHINE, kOwnKey);
    // Having no key for the type gives no list at all, which is different from an empty one.
    EXPECT_FALSE(ListWizards(own.get(), "text/html"));
    winreg::Key b, a;
    // B is created before A so that the order of the result comes from sorting. The slash in
    // text/html is part of one key's name, because registry paths are divided by backslashes.
    b.create(own.get(), "Wizards\\text/html\\B");
    b.setString("CommandLine", "b %s");
    a.create(own.get(), "Wizards\\text/html\\A");
    a.setString("Description", "The first");
    const auto list = ListWizards(own.get(), "text/html");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, "A");
    // A has no CommandLine value, and the flag tells that apart from an empty one.
    EXPECT_FALSE((*list)[0].hasCommandLine);
    EXPECT_EQ((*list)[0].description, "The first");
    EXPECT_EQ((*list)[1].commandLine, "b %s");
}

}  // namespace
