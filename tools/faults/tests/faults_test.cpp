// Writes that fail part-way, as on a full disk or a failing device: the
// registry's batches and the key ring's save land whole or not at all, and
// report the failure.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/keyring.h"
#include "platform/registry/regfile.h"
#include "platform/registry/registry.h"
#include "tools/faults/faults.h"

namespace fs = std::filesystem;
using talvern::faults::Op;
using namespace winreg;

namespace {

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/faults-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("TALVERN_REGISTRY", (dir + "/store").c_str(), 1);
    }
    void TearDown() override {
        talvern::faults::disarm_all();
        fs::remove_all(dir);
    }
    std::string dir;
};

HKEY same(HKEY h) { return h; }

std::string exported() {
    std::string out;
    if (regfile::exportTree("HKEY_LOCAL_MACHINE\\SOFTWARE\\Faults", same, out) != ERROR_SUCCESS)
        return "(none)";
    return out;
}

LONG import(const std::string& text, std::string& error) {
    std::vector<regfile::Entry> entries;
    if (!regfile::parse(text, entries, error)) return ERROR_INVALID_PARAMETER;
    return regfile::apply(entries, same, error);
}

std::string tree(int values, const char* tag) {
    std::string t = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Faults]\n";
    for (int i = 0; i < values; ++i)
        t += "\"v" + std::to_string(i) + "\"=\"" + tag + std::string(200, 'x') + "\"\n";
    t += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Faults\\Sub]\n\"n\"=dword:00000007\n";
    return t;
}

std::vector<std::string> files_in(const std::string& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Every failing write or sync of an import leaves the tree as it was and
// reports an error; the import that meets no failure lands whole.
TEST_F(Faults, RegistryImportLandsWholeOrNotAtAll) {
    std::string error;
    ASSERT_EQ(import(tree(50, "old"), error), ERROR_SUCCESS) << error;
    const std::string before = exported();
    std::string expected_after;
    for (Op op : {Op::write, Op::fsync}) {
        const long failures = talvern::faults::each_failure(op, [&](long n) {
            std::string why;
            const LONG rc = import(tree(80, "new"), why);
            if (talvern::faults::fired(op)) {
                EXPECT_NE(rc, ERROR_SUCCESS) << "failure " << n << " reported as success";
                EXPECT_EQ(exported(), before) << "failure " << n << " left a part of the import";
            } else {
                EXPECT_EQ(rc, ERROR_SUCCESS) << why;
                expected_after = exported();
            }
        });
        // The import reached the disk: there was something to fail.
        if (op == Op::write) {
            EXPECT_GT(failures, 0);
        }
        // Back to the old tree for the next kind of fault.
        ASSERT_EQ(import("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Faults]\n", error), ERROR_SUCCESS);
        ASSERT_EQ(import(tree(50, "old"), error), ERROR_SUCCESS) << error;
        ASSERT_EQ(exported(), before);
    }
    EXPECT_NE(expected_after.find("\"v79\""), std::string::npos);
}

// A writer kept out by another process's write lock past the store's wait
// gets an error, never a silent success.
TEST_F(Faults, RegistryWriteUnderAHeldLockFails) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Faults", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &k, nullptr),
              ERROR_SUCCESS);
    const std::string db = dir + "/store/machine.db";
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(done[1]);
        sqlite3* h = nullptr;
        if (sqlite3_open(db.c_str(), &h) != SQLITE_OK ||
            sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        // Holds the lock until the parent is done with it.
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const DWORD v = 5;
    const LONG rc = RegSetValueEx(k, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    close(done[1]);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    EXPECT_NE(rc, ERROR_SUCCESS);
    DWORD type = 0, got = 0, size = sizeof got;
    EXPECT_NE(RegQueryValueEx(k, "n", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
    RegCloseKey(k);
}

keyring::Ring ring_of(const char* name) {
    keyring::Ring ring;
    ring.pairs.push_back({name, keyring::own(EVP_EC_gen("P-256")), nullptr});
    return ring;
}

// A save that fails in any write, sync or rename keeps the old ring readable
// under its name, reports the failure and leaves no temporary file behind.
TEST_F(Faults, KeyRingSaveKeepsTheOldRing) {
    const std::string path = dir + "/Talvern.Key";
    std::string error;
    // Twice, so that the previous ring is kept beside it as a save keeps it.
    ASSERT_TRUE(keyring::write_ring(path, "pw", ring_of("older pair"), &error)) << error;
    ASSERT_TRUE(keyring::write_ring(path, "pw", ring_of("old pair"), &error)) << error;
    const auto files_before = files_in(dir);
    for (Op op : {Op::write, Op::fsync, Op::rename}) {
        const long failures = talvern::faults::each_failure(op, [&](long n) {
            std::string why;
            const bool ok = keyring::write_ring(path, "pw", ring_of("new pair"), &why);
            const bool hit = talvern::faults::fired(op);
            keyring::Ring back;
            ASSERT_EQ(keyring::read_ring(path, "pw", back, &why), keyring::Status::kOk) << why;
            ASSERT_EQ(back.pairs.size(), 1u);
            if (hit) {
                EXPECT_FALSE(ok) << "failure " << n << " reported as success";
                EXPECT_EQ(back.pairs[0].name, "old pair");
                EXPECT_EQ(files_in(dir), files_before) << "failure " << n << " left a file behind";
            } else {
                EXPECT_TRUE(ok) << why;
                EXPECT_EQ(back.pairs[0].name, "new pair");
                // Back to the old ring for the next kind of fault, outside the count.
                talvern::faults::disarm_all();
                ASSERT_TRUE(keyring::write_ring(path, "pw", ring_of("old pair"), &why)) << why;
                talvern::faults::arm(op, n);
            }
        });
        EXPECT_GT(failures, 0) << "no call to fail";
    }
}

// The switch itself: the Nth call fails, the calls before and after pass, and
// a filter limits the count to the paths named.
TEST_F(Faults, TheNthCallFailsAndOnlyOnTheFilesNamed) {
    const std::string a = dir + "/a.log", b = dir + "/b.txt";
    talvern::faults::arm(Op::write, 2, "/b.txt");
    std::ofstream(a) << "1";
    std::ofstream fa(a, std::ios::app), fb(b, std::ios::app);
    auto put = [](std::ofstream& f) {
        f << "x";
        f.flush();
        return f.good();
    };
    EXPECT_TRUE(put(fa));
    EXPECT_TRUE(put(fb));
    EXPECT_TRUE(put(fa));
    EXPECT_FALSE(put(fb));
    EXPECT_TRUE(talvern::faults::fired(Op::write));
    talvern::faults::arm(Op::alloc, 1);
    EXPECT_THROW((void)new std::vector<int>(10), std::bad_alloc);
    EXPECT_TRUE(talvern::faults::fired(Op::alloc));
}

}  // namespace
