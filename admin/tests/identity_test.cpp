// The identity set-up engine and the identity lists, on a temporary store
// with the server's default tree and a temporary folder for the roots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/core/identity.h"
#include "admin/core/reglayer.h"
#include "admin/tests/test_store.h"
#include "platform/crypto/secret.h"
#include "platform/testsupport/files.h"

using namespace pelgrant;
using namespace winreg;
using pelgrant_test::Store;
namespace fs = std::filesystem;

namespace {

std::string Value(HKEY root, const std::string& key, const std::string& name) {
    Key k;
    std::string v;
    if (k.open(root, key) != ERROR_SUCCESS || k.queryString(name, v) != ERROR_SUCCESS) return "<none>";
    return v;
}

// Members are initialised in the order they are declared, so store has to stay before t, which
// asks it for its folder. The hooks capture this, so a copy would go on counting into the original
// object.
struct SetupRun {
    Store store;
    fs::path t = fs::path(store.folder()) / "roots";
    int steps = 0;
    std::vector<std::string> accounts, removed;
    IdentitySetupHooks hooks{[this] { ++steps; },
                             [this](const std::string& a, const std::string&) {
                                 // The first string is the account with its password, as in
                                 // "guest:abcdefgh"; the second is not recorded.
                                 accounts.push_back(a);
                                 return 1;
                             },
                             [this](const std::string& a) { removed.push_back(a); }};
    SetupRun() { fs::create_directories(t); }
    // Null stands for the store's own root. A test can pass another key instead, such as the
    // server root opened through an agent.
    IdentitySetupResult run(const IdentitySetupRequest& r, HKEY root = nullptr) {
        return RunIdentitySetup(root ? root : store.root(), "/srv/talvern", r, hooks);
    }
};

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& dir) {
    // directory_iterator gives no fixed order, so without the sort the names could not be compared
    // with a list.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

IdentitySetupRequest Sales(const fs::path& root) {
    IdentitySetupRequest r;
    r.host = "sales.example";
    r.identityName = "127.0.0.2";
    r.nickname = "sales";
    r.root = root.string();
    r.privateCgi = r.sharedCgi = true;
    r.anonAccount = "guest:abcdefgh";
    return r;
}

TEST(IdentitySetup, PrivateAndSharedCgiMakeEverything) {
    SetupRun f;
    const IdentitySetupRequest r = Sales(f.t / "sales");
    const IdentitySetupResult result = f.run(r);
    ASSERT_TRUE(result.ok) << result.error;
    // The hook counts the steps as they happen and IdentitySetupSteps foretells them, so the two
    // have to be changed together.
    EXPECT_EQ(IdentitySetupSteps(r), f.steps);
    const std::string root = (f.t / "sales").string();
    for (const char* d : {"htdocs", "cgi-src", "cgi-shl", "cgi-shl-prot", "cgi-win"})
        EXPECT_TRUE(fs::is_directory(f.t / "sales" / d)) << d;
    HKEY s = f.store.root();
    // Private URLs lead below the identity's own root, while those with "shr-" lead below
    // "/srv/talvern", the server folder that run passes in. cgi-shl and cgi-bin are two URLs for
    // one folder.
    EXPECT_EQ(root + "/htdocs/", Value(s, "DocMap", "/sales/"));
    EXPECT_EQ(root + "/cgi-shl/", Value(s, "ShellExeMap", "/sales/cgi-shl/"));
    EXPECT_EQ(root + "/cgi-shl/", Value(s, "ShellExeMap", "/sales/cgi-bin/"));
    EXPECT_EQ(root + "/cgi-shl-prot/", Value(s, "ShellExeMap", "/sales/auth/"));
    EXPECT_EQ("/srv/talvern/cgi-shl/", Value(s, "ShellExeMap", "/sales/shr-cgi-shl/"));
    EXPECT_EQ("/srv/talvern/cgi-shl/", Value(s, "ShellExeMap", "/sales/shr-cgi-bin/"));
    EXPECT_EQ("/srv/talvern/cgi-shl-prot/", Value(s, "ShellExeMap", "/sales/shr-auth/"));
    EXPECT_EQ(root + "/cgi-win/", Value(s, "WinExeMap", "/sales/cgi-win/"));
    EXPECT_EQ("/srv/talvern/cgi-win/", Value(s, "WinExeMap", "/sales/shr-cgi-win/"));
    // Only the backslash separates registry keys, so "/sales/auth" with its slashes is the name of
    // a single key.
    EXPECT_EQ("all", Value(s, "Access\\Basic\\/sales\\*allow", "0001"));
    EXPECT_EQ("group Administrators", Value(s, "Access\\Basic\\/sales/auth\\Web Server", "0001"));
    Key publish;
    EXPECT_EQ(ERROR_SUCCESS, publish.open(s, "Access\\Publish\\/sales\\Web Server"));
    EXPECT_EQ("sales.example", Value(s, "MultiHome\\HostName", "127.0.0.2"));
    EXPECT_EQ("/sales", Value(s, "MultiHome\\URLPrefix", "127.0.0.2"));
    EXPECT_EQ("", Value(s, "MultiHome\\TransferLog", "127.0.0.2"));
    EXPECT_EQ("webmaster@localhost", Value(s, "MultiHome\\AdminEmail", "127.0.0.2"));
    // The account's password is sealed in the store and never in the transcript.
    const std::string anon = Value(s, "MultiHome\\AnonAccount", "127.0.0.2");
    EXPECT_EQ(0u, anon.rfind("guest:", 0)) << anon;
    EXPECT_EQ(std::string::npos, anon.find("abcdefgh"));
    // "guest:" is six characters long, so the sealed password starts at index 6.
    EXPECT_EQ("abcdefgh", talvern::RevealSecret(anon.substr(6)));
    EXPECT_EQ(std::vector<std::string>{"guest:abcdefgh"}, f.accounts);
    const std::string report = talvern::test::ReadFile(f.t / "sales" / kReportName);
    // rfind with position 0 can match only at the very start. The title is 53 characters long, and
    // so is the row of equals signs below it.
    EXPECT_EQ(0u,
              report.rfind("Talvern Identity Wizard - Setup Transcript and Report\n" + std::string(53, '=')));
    EXPECT_NE(std::string::npos, report.find("Identity setup for sales.example [127.0.0.2]\nperformed at "));
    EXPECT_NE(std::string::npos,
              report.find("Mapped URL http://sales.example/cgi-win/\n  to " + root + "/cgi-win/\n"));
    EXPECT_NE(std::string::npos, report.find("Set anonymous account for NT native operation to guest\n"));
    EXPECT_NE(std::string::npos, report.find("* The assigned anonymous account guest did not exist"));
    EXPECT_EQ(std::string::npos, report.find("abcdefgh"));
    // The closing line has 19 characters and a line break on each side, 21 in all. The size is
    // tested first because in a shorter report size() - 21 would wrap round and substr would
    // throw.
    EXPECT_TRUE(report.size() > 21 && report.substr(report.size() - 21) == "\n-- end of report --\n");
}

TEST(IdentitySetup, EmptyNicknameIplessAndNestedRoot) {
    SetupRun f;
    IdentitySetupRequest r;
    r.host = "plain.example";
    // None of the three folders is there yet, so the run has to make the parents too.
    r.root = (f.t / "a" / "b" / "c").string();
    // No identity name: the run counts a new IP-less one.
    ASSERT_TRUE(f.run(r).ok);
    EXPECT_EQ("plain.example", Value(f.store.root(), "MultiHome\\HostName", "V_00000000"));
    // The first number, 0, went into V_00000000, and the counter now stands at 1 for the next
    // identity.
    EXPECT_EQ(1u, f.store.number(OpenKeyOrThrow(f.store.root(), "MultiHome").get(), "NextVirtIndex"));
    r.identityName = "V_00000000";
    EXPECT_TRUE(fs::is_directory(f.t / "a" / "b" / "c" / "htdocs"));
    // Without a nickname there is no prefix: the documents are mapped at "/" itself, where the
    // nickname sales gives "/sales/", and URLPrefix is written empty.
    EXPECT_EQ(r.root + "/htdocs/", Value(f.store.root(), "DocMap", "/"));
    EXPECT_EQ("", Value(f.store.root(), "MultiHome\\URLPrefix", "V_00000000"));
    EXPECT_EQ("", Value(f.store.root(), "MultiHome\\AnonAccount", "V_00000000"));
    const std::string report = talvern::test::ReadFile(f.t / "a" / "b" / "c" / kReportName);
    for (const char* line :
         {"Identity setup for plain.example [virtual]", "Host name plain.example does not use a URL prefix.",
          "Created empty access control for URL http://plain.example\n",
          "* plain.example is an IP-less identity."})
        EXPECT_NE(std::string::npos, report.find(line)) << line;
    EXPECT_TRUE(f.accounts.empty());
}

TEST(IdentitySetup, HtdocsThatIsAFileStopsTheRunAndTakesBackWhatItMade) {
    SetupRun f;
    fs::create_directories(f.t / "sales");
    // A file already has the name the run needs for a folder, so the run has to stop there. The
    // sales folder was made by the test and is not the run's to remove.
    std::ofstream(f.t / "sales" / "htdocs") << "not a folder";
    const IdentitySetupResult result = f.run(Sales(f.t / "sales"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(0u,
              result.error.rfind("Failed to create directory " + (f.t / "sales" / "htdocs").string() + "\n"))
        << result.error;
    EXPECT_NE(std::string::npos, result.error.find("\n\nThe wizard took back what it had made."))
        << result.error;
    // The folder and the file that were there stay; no transcript, no values.
    EXPECT_EQ(std::vector<std::string>{"htdocs"}, Names(f.t / "sales"));
    EXPECT_EQ("not a folder", talvern::test::ReadFile(f.t / "sales" / "htdocs"));
    EXPECT_EQ("<none>", Value(f.store.root(), "MultiHome\\HostName", "127.0.0.2"));
}

// A store that refuses the run's values at the end, through its agent: none
// of them stay, and neither do the folders, the transcript nor the account
// the run made; what was there before stays as it was.
TEST(IdentitySetup, StoreThatRefusesTheValuesLeavesNothingTheRunMade) {
    // Without the root, the run makes both new and new/sales and has to remove both. With it, the
    // older transcript must have its old text afterwards, and index.html beside it must stay.
    for (const bool rootThere : {false, true}) {
        SetupRun f;
        const fs::path root = f.t / "new" / "sales";
        if (rootThere) {
            fs::create_directories(root);
            std::ofstream(root / kReportName) << "an older run";
            std::ofstream(root / "index.html") << "the operator's";
        }
        // The agent refuses at the COMMIT line, so the folders, the transcript and the account
        // have been made by the time the store says no.
        const std::string agent = pelgrant_test::RefusingAgent(f.store, "line.startswith(b'COMMIT ')", 1013,
                                                               REGTOOL_BIN, f.store.registry());
        HKEY machine = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegConnectRegistry(agent.c_str(), HKEY_LOCAL_MACHINE, &machine));
        Key remote(machine);
        Key server = OpenKeyOrThrow(machine, kServerRootPath);
        IdentitySetupRequest r = Sales(root);
        r.identityName.clear();  // IP-less: the counter is the run's too
        const IdentitySetupResult result = f.run(r, server.get());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(
            "The new identity cannot be written: cannot write the store.\n\nThe wizard took back what it "
            "had made.",
            result.error);
        // The full count shows that the failure came at the end; a run that stopped earlier would
        // test less of the taking back.
        EXPECT_EQ(IdentitySetupSteps(r), f.steps) << "the run did not reach its end";
        EXPECT_EQ(std::vector<std::string>{"guest:abcdefgh"}, f.removed);
        if (rootThere) {
            EXPECT_EQ((std::vector<std::string>{"idwizard-report.txt", "index.html"}), Names(root));
            EXPECT_EQ("an older run", talvern::test::ReadFile(root / kReportName));
        } else {
            EXPECT_FALSE(fs::exists(f.t / "new"));
        }
        HKEY s = f.store.root();
        EXPECT_EQ("<none>", Value(s, "DocMap", "/sales/"));
        EXPECT_EQ("<none>", Value(s, "MultiHome\\HostName", "V_00000000"));
        Key control;
        EXPECT_NE(ERROR_SUCCESS, control.open(s, "Access\\Basic\\/sales"));
        Key multi;
        // Either the key is absent or it is there without the counter; both will do. With its
        // output pointers null, RegQueryValueEx only tells whether the value exists.
        EXPECT_TRUE(multi.open(s, "MultiHome") != ERROR_SUCCESS ||
                    RegQueryValueEx(multi.get(), "NextVirtIndex", nullptr, nullptr, nullptr, nullptr) ==
                        ERROR_FILE_NOT_FOUND);
    }
}

TEST(IdentitySetup, SharedNicknameWritesOnlyItsValues) {
    SetupRun f;
    ASSERT_TRUE(f.run(Sales(f.t / "sales")).ok);
    // The nickname was given as "sales", so the search has to disregard case.
    EXPECT_EQ(std::vector<std::string>{"sales.example"}, IdentitiesUsingNickname(f.store.root(), "SALES"));
    IdentitySetupRequest r;
    r.host = "shop.example";
    r.identityName = "127.0.0.3";
    r.nickname = "sales";
    r.sharedNickname = true;
    // The result is the first identity's htdocs folder, without the slash that its DocMap value
    // ends in. The second transcript therefore lands in htdocs, not in sales.
    r.root = SharedNicknameRoot(f.store.root(), "/srv/talvern", "sales");
    EXPECT_EQ((f.t / "sales" / "htdocs").string(), r.root);
    ASSERT_TRUE(f.run(r).ok);
    // steps runs on across both runs, so the first run's count is taken off and the second's 5
    // remain. Only the number of steps matters here, not the root given to Sales.
    EXPECT_EQ(5, f.steps - IdentitySetupSteps(Sales(f.t)));
    const std::string report = talvern::test::ReadFile(f.t / "sales" / "htdocs" / kReportName);
    for (const char* text :
         {"Talvern Identity Wizard - Setup Transcript and Report",
          "This identity shares the same mappings as other identities using \nthe URL prefix "
          "(nickname) \"sales\".",
          "\nSTEP 1: IDENTITY ASSIGNMENTS\n", "\nNOTES\n=====\n", "-- end of report --"})
        EXPECT_NE(std::string::npos, report.find(text)) << text;
    EXPECT_EQ(std::string::npos, report.find("DIRECTORY CREATION"));
    EXPECT_EQ("/sales", Value(f.store.root(), "MultiHome\\URLPrefix", "127.0.0.3"));
}

TEST(IdentitySetup, AddressesAndAccounts) {
    Store store;  // the machine key lives beside the store
    struct Case {
        const char* text;
        bool dotted;
    } cases[] = {{"127.0.0.2", true},     {"10.1.2.3", true}, {"010.1.2.3", false}, {"1.2.3", false},
                 {"host.example", false}, {"", false},        {"256.1.1.1", false}};
    for (const auto& c : cases) EXPECT_EQ(c.dotted, IsDottedAddress(c.text)) << c.text;
    EXPECT_EQ("guest", StoredAnonAccount("guest"));
    EXPECT_EQ("guest", AnonUserPart("guest:secret12"));
    const std::string sealed = StoredAnonAccount("guest:secret12");
    // An account that is already sealed comes back unchanged, so storing it again does not seal it
    // twice.
    EXPECT_EQ(sealed, StoredAnonAccount(sealed));
}

}  // namespace
