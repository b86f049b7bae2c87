#include "registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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

TEST_F(Registry, NamesIgnoreCaseKeepTheirCaseAndMayHoldSpecialCharacters) {
    Key k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mixed Case\\/docs/private\\*allow"), 0);
    ASSERT_EQ(k.setString("AnonUserName", "guest"), 0);
    ASSERT_EQ(k.setString("", "the default"), 0);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "software\\MIXED case\\/DOCS/private\\*ALLOW", "anonusername"),
              "guest");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mixed Case\\/docs/private\\*allow", ""),
              "the default");
    // Writing with other case replaces the value and keeps the first spelling.
    ASSERT_EQ(k.setString("ANONUSERNAME", "nobody"), 0);
    EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"AnonUserName", ""}));
    Key parent;
    ASSERT_EQ(parent.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\mixed case"), 0);
    EXPECT_EQ(parent.subkeys(), std::vector<std::string>{"/docs/private"});
}

TEST_F(Registry, ValuesAreRawBytesWithTheirTypeAndSizeRules) {
    Key k;
    ASSERT_EQ(k.create(HKEY_CURRENT_USER, "Software\\T"), 0);
    const BYTE bin[] = {0, 1, 2, 255};
    const char multi[] = "a\0bc\0";
    ASSERT_EQ(k.set("bin", REG_BINARY, bin, sizeof bin), 0);
    ASSERT_EQ(k.set("multi", REG_MULTI_SZ, multi, sizeof multi), 0);
    ASSERT_EQ(k.set("exp", REG_EXPAND_SZ, "%HOME%", 7), 0);
    ASSERT_EQ(k.setDword("dw", 0x12345678), 0);
    ASSERT_EQ(k.set("nul", REG_SZ, "no terminator", 13), 0);
    struct Case { const char* name; DWORD type; std::size_t size; };
    for (const Case& c : {Case{"bin", REG_BINARY, 4}, Case{"multi", REG_MULTI_SZ, sizeof multi},
                          Case{"exp", REG_EXPAND_SZ, 7}, Case{"dw", REG_DWORD, 4},
                          Case{"nul", REG_SZ, 13}}) {
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueEx(k.get(), c.name, nullptr, &type, nullptr, &size), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
    }
    BYTE small[2];
    DWORD size = sizeof small;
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
    EXPECT_EQ(k.subkeys(), (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
    EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"zulu", "alpha", "Mike"}));

    // A walk by index goes on after a delete between calls.
    char name[64];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(RegDeleteKey(k.get(), name), 0);
    cch = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "beta");
    cch = 2;
    EXPECT_EQ(RegEnumKeyEx(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(k.get(), 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD subs = 0, vals = 0, maxName = 0;
    ASSERT_EQ(RegQueryInfoKey(k.get(), nullptr, nullptr, nullptr, &subs, nullptr, nullptr, &vals,
                              &maxName, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(subs, 3u);
    EXPECT_EQ(vals, 3u);
    EXPECT_EQ(maxName, 5u);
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
    EXPECT_EQ(RegCloseKey(remote), 0);
    EXPECT_EQ(RegCloseKey(remote), ERROR_INVALID_HANDLE);

    HKEY none = nullptr;
    EXPECT_EQ(RegConnectRegistry("exec:/nonexistent/agent", HKEY_LOCAL_MACHINE, &none), ERROR_BAD_NETPATH);
}

}  // namespace
