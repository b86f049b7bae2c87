/*
 * Calls the registry functions and the Key and Batch classes in this process and checks their
 * return codes, the names and data they give back, and the files they leave on disk. Each test
 * starts with a temporary folder where no store exists yet. The helper value() opens a key afresh
 * for a check, so that the result does not depend on a handle the test still holds. Some tests
 * need a second process: a forked child that is killed within a batch, or an agent started through
 * an exec: machine name.
 */
#include "platform/registry/registry.h"

#include "platform/testsupport/test_locale.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace winreg;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/regtest.XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("TALVERN_REGISTRY", (dir_ + "/store").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Folds the outcome into one text: <no key> when the open fails for whatever reason, the error
    // code in angle brackets when only the value fails, else the string. A missing value thus
    // reads as <2>, ERROR_FILE_NOT_FOUND.
    static std::string value(HKEY root, const char* key, const char* name) {
        Key k;
        if (k.open(root, key)) return "<no key>";
        std::string s;
        LONG rc = k.queryString(name, s);
        return rc ? "<" + std::to_string(rc) + ">" : s;
    }

    std::string dir_;
};

TEST_F(Registry, MissingStoreReadsEmptyAndIsCreatedOnFirstWrite) {
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // An empty path opens the root itself, which exists even without a store, so the answer is a
    // missing value and not a missing key. Neither of these reads may create the folder, which the
    // next line checks.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "", "x"), "<2>");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/store"));
    Key k;
    DWORD disp = 0;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "software\\TEST", &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/store/machine.db"));
}

// Counting them would put every allocation of every SQLite connection in
// the process (a server's ODBC driver's too) behind one lock.
TEST_F(Registry, StoresLeaveSqliteAllocationsUncounted) {
    Key k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), 0);
    ASSERT_EQ(k.setDword("dw", 7), 0);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "x"), "<2>");
    // The open key keeps a connection with memory in use, so 0 means that SQLite's memory
    // statistics are off. SQLite accepts that setting only before it initialises, so a use of
    // SQLite earlier in the process would defeat it.
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST_F(Registry, NamesIgnoreCaseKeepTheirCaseAndMayHoldSpecialCharacters) {
    Key k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mixed Case\\/docs/private\\*allow"), 0);
    ASSERT_EQ(k.setString("AnonUserName", "guest"), 0);
    ASSERT_EQ(k.setString("", "the default"), 0);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "software\\MIXED case\\/DOCS/private\\*ALLOW", "anonusername"),
              "guest");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mixed Case\\/docs/private\\*allow", ""), "the default");
    // Writing with other case replaces the value and keeps the first spelling.
    ASSERT_EQ(k.setString("ANONUSERNAME", "nobody"), 0);
    EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"AnonUserName", ""}));
    Key parent;
    ASSERT_EQ(parent.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\mixed case"), 0);
    EXPECT_EQ(parent.subkeys(), std::vector<std::string>{"/docs/private"});
}

TEST_F(Registry, NamesFoldTheSameUnderATurkishLocale) {
    // Written by a program in the C locale, then used by one under tr_TR.
    std::thread([] {
        Key k;
        k.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion");
        k.setString("Identity", "x");
    }).join();
    ascii::testing::LocaleGuard guard;
    if (!ascii::testing::useLocale("tr_TR")) GTEST_SKIP() << "no tr_TR locale";
    // In Turkish the capital of i is a dotted letter, not I. Folding by the locale would make
    // Identity and IDENTITY two names, and this read would miss what was written under the C
    // locale.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "software\\falmer\\webserver\\currentversion", "IDENTITY"), "x");
    Key k;
    DWORD disp = 0;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CURRENTVERSION", &disp), 0);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(k.setString("identity", "y"), 0);
    EXPECT_EQ(k.valueNames(), std::vector<std::string>{"Identity"});
    Key machine;
    ASSERT_EQ(machine.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\FALMER\\WEBSERVER"), 0);
    EXPECT_EQ(machine.subkeys(), std::vector<std::string>{"CurrentVersion"});
}

TEST_F(Registry, ValuesAreRawBytesWithTheirTypeAndSizeRules) {
    Key k;
    ASSERT_EQ(k.create(HKEY_CURRENT_USER, "Software\\T"), 0);
    const BYTE bin[] = {0, 1, 2, 255};
    // Five characters written out and the terminator the language adds give six bytes: a, 0, b, c,
    // 0, 0. The second zero at the end closes the list.
    const char multi[] = "a\0bc\0";
    ASSERT_EQ(k.set("bin", REG_BINARY, bin, sizeof bin), 0);
    ASSERT_EQ(k.set("multi", REG_MULTI_SZ, multi, sizeof multi), 0);
    ASSERT_EQ(k.set("exp", REG_EXPAND_SZ, "%HOME%", 7), 0);
    ASSERT_EQ(k.setDword("dw", 0x12345678), 0);
    ASSERT_EQ(k.set("nul", REG_SZ, "no terminator", 13), 0);
    struct Case {
        const char* name;
        DWORD type;
        std::size_t size;
    };
    for (const Case& c : {Case{"bin", REG_BINARY, 4}, Case{"multi", REG_MULTI_SZ, sizeof multi},
                          Case{"exp", REG_EXPAND_SZ, 7}, Case{"dw", REG_DWORD, 4}, Case{"nul", REG_SZ, 13}}) {
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueEx(k.get(), c.name, nullptr, &type, nullptr, &size), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
    }
    BYTE small[2];
    DWORD size = sizeof small;
    // A buffer that is too small gets the needed size back (2 offered, 4 needed), so a caller can
    // retry. The size is input and output at once and has to be set again before the next call.
    EXPECT_EQ(RegQueryValueEx(k.get(), "bin", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    BYTE back[4];
    size = sizeof back;
    ASSERT_EQ(RegQueryValueEx(k.get(), "bin", nullptr, nullptr, back, &size), 0);
    EXPECT_EQ(std::memcmp(back, bin, 4), 0);
    DWORD dw = 0;
    EXPECT_EQ(k.queryDword("DW", dw), 0);
    EXPECT_EQ(dw, 0x12345678u);
    EXPECT_EQ(RegQueryValueEx(k.get(), "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DeletingAKeyWithSubkeysFailsAndChangesNothing) {
    Key k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "A\\B\\C"), 0);
    ASSERT_EQ(k.setString("v", "1"), 0);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "A\\B"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "A\\B\\C", "v"), "1");
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "a\\b\\c"), ERROR_SUCCESS);
    // The open handle now names a deleted key.
    EXPECT_EQ(k.setString("v", "2"), ERROR_KEY_DELETED);
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "A\\B\\D\\E"), 0);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "A"), ERROR_SUCCESS);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "A", "x"), "<no key>");
    EXPECT_EQ(RegDeleteValue(HKEY_LOCAL_MACHINE, "nothing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, SubkeysEnumerateSortedWithoutCaseValuesInCreationOrder) {
    Key k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "E"), 0);
    for (const char* n : {"beta", "Alpha", "gamma", "Delta"}) {
        Key sub;
        ASSERT_EQ(sub.create(k.get(), n), 0);
    }
    for (const char* n : {"zulu", "alpha", "Mike"}) ASSERT_EQ(k.setString(n, n), 0);
    ASSERT_EQ(k.setString("zulu", "again"), 0);
    // The order comes from the folded names: plain byte order would put Delta before beta. Values
    // keep the order they were made in, and writing zulu a second time does not move it to the
    // end.
    EXPECT_EQ(k.subkeys(), (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
    EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"zulu", "alpha", "Mike"}));

    // A walk by index goes on after a delete between calls.
    char name[64];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(RegDeleteKey(k.get(), name), 0);
    cch = sizeof name;
    // Alpha was index 0 and is gone, so the same index must now give beta. The place a walk
    // remembers must not bring back the deleted name or skip one. cch goes in as the room and
    // comes out as the length, hence the reset before each call.
    ASSERT_EQ(RegEnumKeyEx(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "beta");
    cch = 2;
    EXPECT_EQ(RegEnumKeyEx(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(k.get(), 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD subs = 0, vals = 0, maxName = 0;
    ASSERT_EQ(RegQueryInfoKey(k.get(), nullptr, nullptr, nullptr, &subs, nullptr, nullptr, &vals, &maxName,
                              nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(subs, 3u);
    EXPECT_EQ(vals, 3u);
    EXPECT_EQ(maxName, 5u);
}

TEST_F(Registry, AHandleToADeletedKeyNeverReachesALaterKey) {
    Key alpha;
    ASSERT_EQ(alpha.create(HKEY_LOCAL_MACHINE, "Alpha"), 0);
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Alpha"), 0);
    Key beta;
    // Beta is made right after the newest key was deleted. With a plain INTEGER PRIMARY KEY SQLite
    // hands out the highest id plus one, so Beta would get Alpha's old number and the stale handle
    // would write into it.
    ASSERT_EQ(beta.create(HKEY_LOCAL_MACHINE, "Beta"), 0);
    EXPECT_EQ(alpha.setString("v", "lost"), ERROR_KEY_DELETED);
    EXPECT_EQ(beta.valueNames(), std::vector<std::string>{});
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(alpha.get(), "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
}

TEST_F(Registry, AStoreOfTheFirstSchemaIsMigratedOnItsFirstWrite) {
    std::filesystem::create_directories(dir_ + "/store");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/store/machine.db").c_str(), &db), SQLITE_OK);
    // The keys table of this schema has no AUTOINCREMENT, so ids can be used again after a delete.
    // Row 1 is the root that HKEY_LOCAL_MACHINE reads, and Old is row 3 below it. Its value has
    // type 1, REG_SZ, with the zero byte appended by hand.
    const char* old =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
        " fold TEXT NOT NULL, UNIQUE(parent, fold));"
        "CREATE TABLE vals(seq INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
        " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
        "INSERT INTO keys VALUES (1,0,'ROOT1','ROOT1'),(2,0,'ROOT2','ROOT2'),(3,1,'Old','OLD');"
        "INSERT INTO vals(key,name,fold,type,data) VALUES (3,'v','V',1,CAST('kept' || char(0) AS BLOB));";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "old", "V"), "kept");
    Key k;
    ASSERT_EQ(k.open(HKEY_LOCAL_MACHINE, "Old", KEY_ALL_ACCESS), 0);
    // The read above has to work on the old tables. This delete is the first write; were the store
    // not migrated by it, New would take id 3 again and k would write into the wrong key.
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Old"), 0);
    Key fresh;
    ASSERT_EQ(fresh.create(HKEY_LOCAL_MACHINE, "New"), 0);
    EXPECT_EQ(k.setString("v", "lost"), ERROR_KEY_DELETED);
}

TEST_F(Registry, NamesKeepTheirLimitsAndHaveNoLineBreaks) {
    Key k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "L"), 0);
    EXPECT_EQ(k.setString(std::string(16383, 'v'), "x"), 0);
    EXPECT_EQ(k.setString(std::string(16384, 'v'), "x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(k.setString("two\nlines", "x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(k.setString("ret\r", "x"), ERROR_INVALID_PARAMETER);
    Key sub;
    EXPECT_EQ(sub.create(k.get(), std::string(255, 'k')), 0);
    EXPECT_EQ(sub.create(k.get(), std::string(256, 'k')), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sub.create(k.get(), "a\nb"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(k.subkeys(), std::vector<std::string>{std::string(255, 'k')});
}

TEST_F(Registry, UsersIsARootOfTheMachineStore) {
    Key k;
    ASSERT_EQ(k.create(HKEY_USERS, ".DEFAULT\\Software"), 0);
    ASSERT_EQ(k.setString("v", "u"), 0);
    EXPECT_EQ(value(HKEY_USERS, ".default\\software", "V"), "u");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, ".DEFAULT\\Software", "v"), "<no key>");
    EXPECT_EQ(RegDeleteTree(HKEY_USERS, nullptr), 0);
    EXPECT_EQ(value(HKEY_USERS, ".DEFAULT", "v"), "<no key>");
}

TEST_F(Registry, AUsersOwnStoreLivesInItsConfigurationFolder) {
    // SetUp names the store folder through this variable; without it the library has to find the
    // user's own place, the folder from XDG_CONFIG_HOME and the file name from the user id. SetUp
    // sets the variable again for the next test.
    unsetenv("TALVERN_REGISTRY");
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    {
        Key k;
        ASSERT_EQ(k.create(HKEY_CURRENT_USER, "Software\\Mine"), 0);
        ASSERT_EQ(k.setString("v", "1"), 0);
    }
    unsetenv("XDG_CONFIG_HOME");
    std::string folder = dir_ + "/config/talvern/registry";
    std::string file = folder + "/user-" + std::to_string(getuid()) + ".db";
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, WalksByIndexFollowTheirHandle) {
    Key k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "W"), 0);
    for (int i = 0; i < 50; ++i) {
        Key sub;
        // Starting at 100 gives names of equal length, k100 to k149, so sorted order and number
        // order agree. The values need no such care: they come in creation order, where v2 stands
        // before v10.
        ASSERT_EQ(sub.create(k.get(), "k" + std::to_string(100 + i)), 0);
        ASSERT_EQ(k.setDword("v" + std::to_string(i), i), 0);
    }
    // Forward, repeated, backward and skipping indexes all give the same names.
    char name[64];
    // A step to the next index can use the remembered place; the repeats, jumps and steps back
    // have to be right without that help. Key and value walks alternate on one handle, so neither
    // may disturb the place of the other.
    for (DWORD i : {0u, 1u, 1u, 2u, 40u, 41u, 5u, 49u, 0u}) {
        DWORD cch = sizeof name;
        ASSERT_EQ(RegEnumKeyEx(k.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr), 0) << i;
        EXPECT_EQ(std::string(name), "k" + std::to_string(100 + i));
        cch = sizeof name;
        ASSERT_EQ(RegEnumValue(k.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr), 0) << i;
        EXPECT_EQ(std::string(name), "v" + std::to_string(i));
    }
    DWORD cch = sizeof name;
    EXPECT_EQ(RegEnumValue(k.get(), 50, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // Deleting each value as the walk reaches it.
    DWORD i = 0;
    for (;; ++i) {
        cch = sizeof name;
        // The index stays 0, since each delete moves the next value up. Counting up while deleting
        // would skip every second value.
        if (RegEnumValue(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr)) break;
        ASSERT_EQ(RegDeleteValue(k.get(), name), 0);
    }
    EXPECT_EQ(i, 50u);
}

TEST_F(Registry, BatchesLandWholeOrNotAtAll) {
    {
        Batch b(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(b.status(), 0);
        Key k;
        ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "B"), 0);
        ASSERT_EQ(k.setString("v", "kept"), 0);
        ASSERT_EQ(b.commit(), 0);
    }
    {
        Batch b(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "B"), 0);
        EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "B", "v"), "<no key>");  // the batch sees itself
        // not committed: undone when the batch ends
    }
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "B", "v"), "kept");
}

TEST_F(Registry, ABatchKilledHalfWayLeavesTheStoreAsItWas) {
    // Set up on a thread of its own, so that no connection crosses the fork.
    std::thread([] {
        Key k;
        k.create(HKEY_LOCAL_MACHINE, "Server");
        k.setString("Port", "80");
    }).join();
    // The pipe tells the parent that the child stands in the middle of its batch: the byte is sent
    // after the last write and before any commit, and then the child waits to be killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child rewrites the tree in a batch and is killed before it commits.
        RegBeginBatch(HKEY_LOCAL_MACHINE);
        RegDeleteTree(HKEY_LOCAL_MACHINE, "Server");
        Key k;
        k.create(HKEY_LOCAL_MACHINE, "Server");
        k.setString("Port", "8080");
        k.setString("Half", "written");
        char c = 'x';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // A reader in the meantime sees the store as it was.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "Server", "Port"), "80");
    // SIGKILL lets no destructor or rollback run, so the database itself has to discard the
    // unfinished batch. waitpid makes sure that the child and its locks are gone before the store
    // is checked.
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "Server", "Port"), "80");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "Server", "Half"), "<2>");
    // And the store is writable again.
    Key k;
    ASSERT_EQ(k.open(HKEY_LOCAL_MACHINE, "Server", KEY_ALL_ACCESS), 0);
    EXPECT_EQ(k.setString("Port", "81"), 0);
    close(ready[0]);
    close(ready[1]);
}

// True once a child of this process runs `comm`.
bool childRuns(const std::string& comm) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // A line looks like 4242 (sleep) S 4200 and so on. The name may itself hold blanks and
        // parentheses, so its end is the last closing one; two characters further the state and
        // the parent's id follow. Entries without a readable stat line, such as a process that has
        // just ended, were skipped above.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (line.substr(open + 1, close - open - 1) == comm && ppid == getpid()) return true;
    }
    return false;
}

TEST_F(Registry, AHangingAgentHoldsBackOnlyItsOwnMachine) {
    std::atomic<bool> done{false};
    std::thread slow([&] {
        HKEY h = nullptr;
        EXPECT_EQ(RegConnectRegistry("exec:sleep 3", HKEY_LOCAL_MACHINE, &h), ERROR_BAD_NETPATH);
        done = true;
    });
    // Waits until the slow agent runs, so that both connects overlap. The second connect must be
    // finished while sleep 3 still runs, which done shows; sleep never answers, so its own connect
    // ends with ERROR_BAD_NETPATH.
    for (int i = 0; i < 100000 && !childRuns("sleep"); ++i) std::this_thread::yield();
    HKEY fast = nullptr;
    std::string machine = std::string("exec:") + REGTOOL_BIN + " --stdio";
    EXPECT_EQ(RegConnectRegistry(machine.c_str(), HKEY_LOCAL_MACHINE, &fast), 0);
    EXPECT_FALSE(done.load()) << "the other machine's open should still wait";
    RegCloseKey(fast);
    slow.join();
}

// A connect given up by its ticket before its worker starts the agent never
// starts it; one given up while it waits for the agent's greeting ends the
// agent with what it started. Other tickets of the machine are not given up.
TEST_F(Registry, AConnectGivenUpEndsItsAgentWhenEverTheCancelComes) {
    const std::string agent = dir_ + "/silent.sh";
    {
        std::ofstream f(agent);
        // The script writes down its own id and that of a background sleep, then becomes cat,
        // which reads its input and never answers. The sleep plays the part of what an agent
        // starts itself: ending the agent alone would leave it running, so the whole process group
        // has to be ended.
        f << "#!/bin/sh\necho $$ >\"$0.pid\"\nsleep 600 &\necho $! >\"$0.child\"\nexec cat >/dev/null\n";
    }
    ::chmod(agent.c_str(), 0700);
    const std::string machine = "exec:" + agent;
    const std::uint64_t early = RegConnectTicket();
    // The ticket is cancelled before any connect uses it, and it has to stay cancelled. The
    // script's first act is to write the .pid file, so its absence shows that nothing was started.
    RegCancelConnect(early);
    HKEY h = nullptr;
    EXPECT_EQ(ERROR_BAD_NETPATH, RegConnectRegistry(machine.c_str(), HKEY_LOCAL_MACHINE, &h, early));
    EXPECT_FALSE(std::filesystem::exists(agent + ".pid")) << "the agent started after its cancel";

    const std::uint64_t late = RegConnectTicket();
    std::thread connect([&] {
        HKEY k = nullptr;
        EXPECT_EQ(ERROR_BAD_NETPATH, RegConnectRegistry(machine.c_str(), HKEY_LOCAL_MACHINE, &k, late));
    });
    pid_t child = 0;
    for (int i = 0; i < 3000 && child <= 0; ++i) {
        std::ifstream(agent + ".child") >> child;
        if (child <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(child, 0);
    RegCancelConnect(RegConnectTicket());  // another ticket: the agent stays
    EXPECT_EQ(0, ::kill(child, 0));
    RegCancelConnect(late);
    connect.join();
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::string line;
        // Gone from /proc and a zombie both count as ended: the sleep has lost its parent with the
        // agent, and until it is reaped its entry stays with state Z. The loop allows about ten
        // seconds.
        ended = !status;
        while (!ended && std::getline(status, line)) ended = line.rfind("State:\tZ", 0) == 0;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the agent's child outlived the cancel";
    if (!ended) ::kill(child, SIGKILL);

    std::string good = std::string("exec:") + REGTOOL_BIN + " --stdio";
    EXPECT_EQ(ERROR_SUCCESS, RegConnectRegistry(good.c_str(), HKEY_LOCAL_MACHINE, &h, RegConnectTicket()));
    RegCloseKey(h);
}

TEST_F(Registry, RemoteConnectionGivesTheSameAnswersAsTheLocalStore) {
    HKEY remote = nullptr;
    std::string machine = std::string("exec:") + REGTOOL_BIN + " --stdio";
    ASSERT_EQ(RegConnectRegistry(machine.c_str(), HKEY_LOCAL_MACHINE, &remote), 0);
    {
        Key k;
        DWORD disp = 0;
        ASSERT_EQ(k.create(remote, "SOFTWARE\\Remote\\Sub", &disp), 0);
        EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
        ASSERT_EQ(k.setDword("Count", 7), 0);
        ASSERT_EQ(k.setString("", "default"), 0);
    }
    // Written through the agent, read locally, and the other way round.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "software\\remote\\sub", ""), "default");
    {
        Key local;
        ASSERT_EQ(local.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Remote\\Another"), 0);
        ASSERT_EQ(local.setString("Name", "x"), 0);
    }
    Key k;
    ASSERT_EQ(k.open(remote, "SOFTWARE\\REMOTE"), 0);
    // Another was written locally after the connection was made, and Sub through the agent; seeing
    // both shows that the two sides work on one store.
    EXPECT_EQ(k.subkeys(), (std::vector<std::string>{"Another", "Sub"}));
    Key sub;
    ASSERT_EQ(sub.open(k.get(), "sub"), 0);
    DWORD dw = 0;
    EXPECT_EQ(sub.queryDword("count", dw), 0);
    EXPECT_EQ(dw, 7u);
    EXPECT_EQ(sub.valueNames(), (std::vector<std::string>{"Count", ""}));
    EXPECT_EQ(RegDeleteKey(remote, "SOFTWARE\\Remote"), ERROR_ACCESS_DENIED);
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyEx(remote, "nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    // k and sub are still open on this connection, and closing the root handle has to succeed all
    // the same. The second close must be told that the handle is no longer valid.
    EXPECT_EQ(RegCloseKey(remote), 0);
    EXPECT_EQ(RegCloseKey(remote), ERROR_INVALID_HANDLE);

    HKEY none = nullptr;
    EXPECT_EQ(RegConnectRegistry("exec:/nonexistent/agent", HKEY_LOCAL_MACHINE, &none), ERROR_BAD_NETPATH);
}

}  // namespace
