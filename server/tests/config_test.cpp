// The configuration loader: values, defaults, path rules and fatal texts,
// in-process against a registry of the test's own, and against the real
// program for the fatal texts it writes before it stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/config/server_tree.h"
#include "platform/registry/regfile.h"
#include "server/app/service.h"
#include "server/app/window.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/trace.h"
#include "server/http/access_log.h"
#include "server/http/reply.h"
#include "server/tests/support/fixture.h"

using namespace testsupport;

namespace {

// Builds the header line of a REGEDIT4 key. The leading newline lets bodies be joined with plus
// whatever came before, and an empty key names the configuration root itself: section("Logs")
// gives the root key followed by \Logs in brackets.
std::string section(const std::string& key) {
    return std::string("\n[") + kConfigKey + (key.empty() ? "" : "\\" + key) + "]\n";
}

// A registry and server root of the test's own, seeded with the default tree.
class LoaderTest : public ::testing::Test {
protected:
    // The order matters: the folders are there before any load, the default tree is imported
    // first, and the few values that tie it to this test's own root are imported over it. Without
    // them ServerRoot and the folders would be those of the default file.
    void SetUp() override {
        for (const char* d : {"docs", "logs", "temp", "tvdocs", "icons"})
            ASSERT_EQ(0, mkdir((root_.path() + "/" + d).c_str(), 0755));
        // The loader runs inside the test process, so the registry it opens is chosen through the
        // environment, while the import helpers are given the path directly.
        setenv("TALVERN_REGISTRY", reg_.path().c_str(), 1);
        import_reg_file(reg_.path(), std::string(SERVER_SOURCE_DIR) + "/default-config.reg");
        import(section("") + reg_sz("ServerRoot", root_.path()) + reg_sz("TempDir", "temp") +
               section("Logs") + reg_sz("LogDir", "logs") + section("DocMap") + reg_sz("/", "docs"));
        // The loader's messages go to the diagnostic stream: keep them.
        trace_path_ = root_.path() + "/trace.txt";
        // Append mode keeps what is already in the file, so trace_text() sees the messages of all
        // loads made by one test.
        ASSERT_TRUE(std::freopen(trace_path_.c_str(), "a", stderr));
        // A fatal message may ask for an answer; this one replies OK at once, so that no test
        // waits for a person.
        set_prompt_answerer([](const std::string&, const std::string&, PromptButtons) { return ANSWER_OK; });
        // The process state is a global that outlives the fixture. Without this reset, nt or an
        // option set by one test would still be set in the next.
        g_process = ProcessState();
    }

    void import(const std::string& body) { import_reg(reg_.path(), body); }
    // Changes the test's registry through the command-line tool, which can delete values and keys.
    // The assertion ends only this helper, not the calling test, but the test is still marked as
    // failed.
    void regtool(const std::vector<std::string>& args) {
        RunResult r = run_regtool(reg_.path(), args);
        ASSERT_EQ(0, r.exit_code) << r.err;
    }
    // Runs the loader; true when it finished, false when it raised the fatal exception.
    bool load() {
        try {
            init_config(false);
            return true;
        } catch (const ServerException& e) {
            // A ServerException that is not fatal fails the test here, though load() still returns
            // false. Exceptions of other types are not caught and reach the test itself.
            EXPECT_TRUE(e.fatal());
            return false;
        }
    }
    // Joins the diagnostic stream and the server log, so a test need not know which of the two a
    // message went to. The flush comes first because text still in the stream's buffer would be
    // missing from the file.
    std::string trace_text() {
        std::fflush(stderr);
        return ReadFile(trace_path_) + ReadFile(root_.path() + "/logs/server.log");
    }
    // Gives the plain key path that regtool takes, without the brackets and newlines that
    // section() adds for an import.
    std::string key(const std::string& sub = "") {
        return std::string(kConfigKey) + (sub.empty() ? "" : "\\" + sub);
    }

    // GoogleTest makes a new fixture object for each test, so each starts with an empty root and
    // registry of its own.
    TempDir root_{"cfg-root"};
    TempDir reg_{"cfg-reg"};
    std::string trace_path_;
};

TEST_F(LoaderTest, DefaultTreeLoadsWithDefaultsAndPathRules) {
    ASSERT_TRUE(load()) << trace_text();
    const Config& c = g_config;
    EXPECT_EQ(root_.path(), c.server_root);
    // TempDir is stored as "temp" only: a relative folder is joined to the server root.
    EXPECT_EQ(root_.path() + "/temp", c.temp_dir);
    EXPECT_EQ(root_.path() + "/docs", c.doc_root);
    EXPECT_EQ(root_.path() + "/logs", c.log_dir);
    // Log file names are joined to the log folder, which was itself joined to the root.
    EXPECT_EQ(root_.path() + "/logs/server.log", c.server_log);
    EXPECT_EQ(root_.path() + "/logs/access.log", c.transfer_log);
    EXPECT_EQ(8080u, c.tcp_port);
    EXPECT_EQ(8443u, c.ssl_port);
    EXPECT_EQ(60000u, c.send_timeout);  // seconds stored times 1,000
    EXPECT_EQ("text/plain", c.default_type);
    // Loading also makes the server root the current directory of the process, here the test
    // program.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(root_.path(), cwd);
    // The special folders are mapped without identities at their bare URLs.
    ASSERT_GE(c.url_maps.size(), 2u);
    EXPECT_EQ("/~tvdocs", c.url_maps[0].url);
    EXPECT_EQ(root_.path() + "/tvdocs", c.url_maps[0].folder);
    EXPECT_EQ("/~icons", c.url_maps[1].url);
    EXPECT_NE(std::string::npos, trace_text().find("Server startup: TalvernPro/2.3.7"));
}

TEST_F(LoaderTest, OptionalAndEmptyValues) {
    // StartupDelay may be absent and then reads as 0, where a missing required value would stop
    // the loader.
    regtool({"delete", key(), "StartupDelay"});
    import(section("Logs") + reg_sz("ServerLog", "") + reg_sz("ErrorLog", ""));
    // The root given with backslashes and a trailing one is kept with slashes.
    std::string back = root_.path();
    for (char& ch : back)
        if (ch == '/') ch = '\\';
    import(section("") + reg_sz("ServerRoot", back + "\\"));
    ASSERT_TRUE(load()) << trace_text();
    EXPECT_EQ(0u, g_config.startup_delay);
    // The two empty log names are treated differently: the server log becomes the null device,
    // while the error log stays empty.
    EXPECT_EQ("NUL:", g_config.server_log);
    EXPECT_EQ("", g_config.error_log);
    EXPECT_EQ(root_.path(), g_config.server_root);
}

TEST_F(LoaderTest, BinaryValuesAcceptDwordAndShortBinary) {
    import(section("") + "\"TCP Port\"=hex:90,1f\n" + "\"MaxThreads\"=dword:00000007\n");
    // The bytes 90,1f are little-endian, 0x1f90, which is 8080. Two bytes are enough for a number,
    // and a dword is taken as well as binary data.
    ASSERT_TRUE(load()) << trace_text();
    EXPECT_EQ(8080u, g_config.tcp_port);  // zero-extended
    EXPECT_EQ(7u, g_config.max_threads);
}

// One way to spoil a good tree. The import in reg, if any, comes first, then the deletion, if any;
// a row normally uses one of the two.
struct FatalCase {
    const char* name;
    std::string reg;         // REGEDIT4 body applied over the default tree
    const char* delete_key;  // key (relative) of a value to delete, or null
    // Null means nothing is deleted, and delete_key is then not looked at. With a value named
    // here, delete_key must not be null; an empty string stands for the root key.
    const char* delete_value;
    const char* text;  // expected in the trace log
};

// Takes the whole fixture over, so every case starts from a fresh default tree and spoils only its
// own copy.
class LoaderFatalTest : public LoaderTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(LoaderFatalTest, StopsWithItsMessage) {
    const FatalCase& fc = GetParam();
    if (!fc.reg.empty()) import(fc.reg);
    if (fc.delete_value) regtool({"delete", key(fc.delete_key), fc.delete_value});
    EXPECT_FALSE(load());
    EXPECT_NE(std::string::npos, trace_text().find(fc.text)) << trace_text();
}

const std::string kRoot = std::string("\n[") + kConfigKey + "]\n";
// Left without its closing bracket, so that a case can add a path, or a path and a subkey, before
// closing it.
const std::string kBasic = std::string("\n[") + kConfigKey + "\\Access\\Basic";

// The texts tell the faults apart: a string where a number belongs is a wrong type, but binary
// data of five bytes, too long for a 32-bit number, is reported as missing. MissingDocRoot names a
// folder that SetUp does not create. In TwoRealms the key "/private" appears in the message as
// "/private/", since the path is given its closing slash. The case name becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderFatalTest,
    ::testing::Values(
        FatalCase{"MissingTooBusyMsg", "", "", "TooBusyMsg",
                  "Bad or missing data \"TooBusyMsg\" in registry."},
        FatalCase{"StringPort", kRoot + "\"TCP Port\"=\"8080\"\n", nullptr, nullptr,
                  "Wrong type of registry data for \"TCP Port\".\n"},
        FatalCase{"LongBinary", kRoot + "\"MaxConnects\"=hex:01,02,03,04,05\n", nullptr, nullptr,
                  "Missing registry data for \"MaxConnects\"."},
        FatalCase{"ExpandSzIsWrongType", kRoot + "\"ServerAdmin\"=hex(2):61,00\n", nullptr, nullptr,
                  "Wrong type of data in registry for \"ServerAdmin\"."},
        FatalCase{"MissingExtPreDLL", "", "", "ExtPreDLL", "Bad or missing data \"ExtPreDLL\" in registry."},
        FatalCase{"MissingExtErrEntry", "", "", "ExtErrEntry",
                  "Bad or missing data \"ExtErrEntry\" in registry."},
        FatalCase{"MissingExtLogDLL", "", "Logs", "ExtLogDLL",
                  "Bad or missing data \"ExtLogDLL\" in registry."},
        FatalCase{"MissingExtAuthEntry", "", "Authentication", "ExtAuthEntry",
                  "Bad or missing data \"ExtAuthEntry\" in registry."},
        FatalCase{"NumberForExtPreEntry", kRoot + "\"ExtPreEntry\"=dword:1\n", nullptr, nullptr,
                  "Wrong type of data in registry for \"ExtPreEntry\"."},
        FatalCase{"MissingDefaultRealm", "", "Access\\Basic", "DefaultRealm",
                  "Bad or missing data \"DefaultRealm\" in registry."},
        FatalCase{"MissingDocRoot", std::string("\n[") + kConfigKey + "\\DocMap]\n\"/\"=\"nowhere\"\n",
                  nullptr, nullptr, "Document root directory \""},
        FatalCase{"TwoRealms",
                  kBasic + "\\/private]\n\"Access Options\"=dword:0\n\"Order\"=dword:0\n" + kBasic +
                      "\\/private\\RealmOne]\n" + kBasic + "\\/private\\RealmTwo]\n",
                  nullptr, nullptr,
                  "Illegal multiple realms for Basic path \"/private/\". Correct the registry."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, HookModuleSettingsAreRead) {
    import(section("") + reg_sz("ExtPreDLL", "pre.so") + reg_sz("ExtPreEntry", "Pre") +
           reg_sz("ExtErrDLL", "err.so") + reg_sz("ExtErrEntry", "Err") + section("Logs") +
           reg_sz("ExtLogDLL", "log.so") + reg_sz("ExtLogEntry", "Log") + section("Authentication") +
           reg_sz("ExtAuthDLL", "auth.so") + reg_sz("ExtAuthEntry", "Auth"));
    // The test makes no such modules, and loading still succeeds: the names are only stored here.
    ASSERT_TRUE(load()) << trace_text();
    const Config& c = g_config;
    // Joining the four values makes one comparison show a value that landed in another's member.
    EXPECT_EQ(c.ext_pre_dll + "," + c.ext_pre_entry + "," + c.ext_err_dll + "," + c.ext_err_entry,
              "pre.so,Pre,err.so,Err");
    EXPECT_EQ(c.ext_log_dll + "," + c.ext_log_entry + "," + c.ext_auth_dll + "," + c.ext_auth_entry,
              "log.so,Log,auth.so,Auth");
}

TEST_F(LoaderTest, MissingKeyIsFatal) {
    // The -r removes the key with all below it. Two messages are then expected, one naming the key
    // and a general one about the damaged registry.
    regtool({"delete", "-r", key("CGI")});
    EXPECT_FALSE(load());
    EXPECT_NE(std::string::npos, trace_text().find("Missing key: " + std::string(CONFIG_ROOT_KEY) + "\\CGI"));
    EXPECT_NE(std::string::npos, trace_text().find("Registry data corrupted. Run setup utility."));
}

TEST_F(LoaderTest, AccessEntriesAndLists) {
    std::string pub = std::string("\n[") + kConfigKey + "\\Access\\Publish";
    import(kBasic + "\\/private]\n\"Access Options\"=dword:00000005\n\"Order\"=dword:00000001\n" + kBasic +
           "\\/private\\*Allow]\n\"a\"=\"127.0.0.1\"\n\"b\"=\"*.example\"\n" + kBasic +
           "\\/private\\System Accounts]\n\"0000\"=\"user alice\"\n\"0001\"=\"group staff\"\n" + pub +
           "\\/upload/]\n\"Access Options\"=dword:00000100\n" + pub +
           "\\/upload/\\Alpha]\n\"0000\"=\"user bob\"\n" + pub +
           "\\/upload/\\Beta]\n\"0000\"=\"user carol\"\n" + section("DirIndex") +
           reg_sz("IndexDoc", "a.html;b.htm,c.html"));
    ASSERT_TRUE(load()) << trace_text();
    // Beside the default tree's six entries for the special URLs.
    ASSERT_EQ(8u, g_config.access_entries.size());
    // The Basic entry comes first in the list and the Publish entry last, with the default tree's
    // own between them; the checks below depend on that order.
    const access_entry& b = g_config.access_entries[0];
    EXPECT_EQ("/private/", b.path);
    EXPECT_EQ(5u, b.options);
    EXPECT_EQ(1, b.order);
    EXPECT_EQ("Basic", b.auth_type);
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "*.example"}), b.allow);
    // Of the two subkeys of /private, *Allow is read as a host list and only the other one as the
    // realm.
    EXPECT_EQ("System Accounts", b.realm);
    EXPECT_TRUE(b.nt_realm);
    EXPECT_EQ((std::vector<std::string>{"user alice", "group staff"}), b.users_groups);
    const access_entry& p = g_config.access_entries.back();
    EXPECT_EQ("/upload/", p.path);
    EXPECT_EQ(1, p.publishing);
    EXPECT_EQ("Alpha", p.realm);  // the first subkey only
    EXPECT_EQ((std::vector<std::string>{"user bob"}), p.users_groups);
    // Both the semicolon and the comma separate index documents.
    EXPECT_EQ((std::vector<std::string>{"a.html", "b.htm", "c.html"}), g_config.index_docs);
}

TEST_F(LoaderTest, IdentitiesGetTheirOwnSpecialMappings) {
    import(section("MultiHome\\URLPrefix") + reg_sz("V_00000001", "/vs1/") + reg_sz("V_00000002", "/VS1") +
           reg_sz("127.0.0.1", "/main") + section("MultiHome\\TransferLog") +
           reg_sz("V_00000001", "vs1.log") + reg_sz("V_00000002", "") + section("ShellExeMap") +
           reg_sz("/scripts/", "scripts\\bin"));
    ASSERT_TRUE(load()) << trace_text();
    const auto& ids = g_config.identities;
    ASSERT_EQ(3u, ids.url_prefixes.size());
    // The closing slash of "/vs1/" is dropped.
    EXPECT_EQ("/vs1", ids.url_prefixes[0].name);
    ASSERT_EQ(1u, ids.access_logs.size());  // the empty one adds nothing
    EXPECT_EQ(root_.path() + "/logs/vs1.log", ids.access_logs[0].name);
    // One "/~tvdocs/" mapping per distinct prefix, compared without case.
    int tvdocs = 0;
    for (const auto& m : g_config.url_maps)
        if (m.url.find("/~tvdocs") != std::string::npos) ++tvdocs;
    // Three identities but two distinct prefixes: "/vs1/" and "/VS1" count as one, "/main" is the
    // other. With identities there is no further mapping at the bare URL, or the count would be 3.
    EXPECT_EQ(2, tvdocs);
    bool cgi = false;
    for (const auto& m : g_config.url_maps)
        if (m.url == "/scripts") {
            cgi = true;
            EXPECT_EQ(KIND_SHELL_CGI, m.kind);
            // The folder is joined to the root and its backslash turned into a slash. It does not
            // exist, which stops the loader for the document root but not for a mapping like this
            // one.
            EXPECT_EQ(root_.path() + "/scripts/bin", m.folder);
        }
    EXPECT_TRUE(cgi);
}

TEST_F(LoaderTest, ExportedReadersReturnHeapCopies) {
    winreg::HKEY k = OpenRegKey(CONFIG_ROOT_KEY);
    ASSERT_NE(nullptr, k);
    char* admin = GetRegString("ServerAdmin", k);
    EXPECT_STREQ("webmaster@localhost", admin);
    // The string belongs to the caller, who releases it with free(), not delete.
    free(admin);
    EXPECT_EQ(8080u, GetRegBin("TCP Port", k));
    winreg::RegCloseKey(k);
}

// Each row of the tree's table that the loader reads stops it when missing
// (a value with its own text, a key with "Missing key"), so the table holds
// nothing the loader skips; a load that finds a value without a row fails
// the test by its exception.
TEST_F(LoaderTest, EveryRowOfTheTableIsRead) {
    g_process.nt = true;
    import(kBasic + "\\/p]\n\"Access Options\"=dword:0\n\"Order\"=dword:0\n" + kBasic +
           "\\/p\\*allow]\n\"0\"=\"all\"\n" + kBasic + "\\/p\\*deny]\n\"0\"=\"none\"\n" + std::string("\n[") +
           kConfigKey + "\\Access\\Publish\\/p]\n\"Access Options\"=dword:0\n");
    // The tree must load whole before anything is taken away, or a later failure could not be laid
    // to the row being tried.
    ASSERT_TRUE(load()) << trace_text();
    std::size_t seen = trace_text().size();
    for (const servertree::Value& v : servertree::values()) {
        // Rows for another reader and optional rows are left out, since their absence does not
        // stop the loader.
        if (v.reader != servertree::Reader::Loader || v.need == servertree::Need::Optional) continue;
        std::string key = v.key;
        const auto each = key.find(servertree::kEachSubkey);
        // A row may stand for every subkey of a key. Its placeholder is replaced by "/p", the path
        // imported above under both Basic and Publish, so that the key really exists.
        if (each != std::string::npos) key.replace(each, servertree::kEachSubkey.size(), "/p");
        winreg::Key k;
        // Write access is needed too: the value is deleted and later set again through this same
        // handle.
        ASSERT_EQ(winreg::ERROR_SUCCESS, k.open(winreg::HKEY_LOCAL_MACHINE, servertree::keyPath(key),
                                                winreg::KEY_READ | winreg::KEY_WRITE));
        std::string expected;
        // A row without a value name describes a whole key whose values form a list.
        if (!v.name) {
            // A list: its key goes, and comes back from a copy.
            std::string saved;
            ASSERT_EQ(winreg::ERROR_SUCCESS, winreg::regfile::exportTree(
                                                 "HKEY_LOCAL_MACHINE\\" + servertree::keyPath(key),
                                                 [](winreg::HKEY h) { return h; }, saved));
            // The handle is given up before the key it refers to is deleted.
            k.close();
            ASSERT_EQ(winreg::ERROR_SUCCESS,
                      winreg::RegDeleteTree(winreg::HKEY_LOCAL_MACHINE, servertree::keyPath(key).c_str()));
            EXPECT_FALSE(load()) << key;
            expected = "Missing key: " + servertree::keyPath(key);
            import(saved.substr(saved.find('\n') + 1));  // without its "REGEDIT4" line
        } else {
            std::vector<winreg::BYTE> data;
            winreg::DWORD type = 0;
            // The type is kept along with the data, so that the value goes back exactly as it was.
            ASSERT_EQ(winreg::ERROR_SUCCESS, k.query(v.name, data, &type)) << v.name;
            ASSERT_EQ(winreg::ERROR_SUCCESS, winreg::RegDeleteValue(k.get(), v.name));
            EXPECT_FALSE(load()) << v.name;
            // Texts and numbers have different messages. The closing quote is part of the search,
            // so a longer name that begins the same way does not match.
            expected = (v.type == servertree::Type::Text ? "Bad or missing data \""
                                                         : "Missing registry data for \"") +
                       std::string(v.name) + "\"";
            // Put back before the next row, so that each failed load has one cause only.
            ASSERT_EQ(winreg::ERROR_SUCCESS, k.set(v.name, type, data.data(), data.size()));
        }
        const std::string text = trace_text();
        EXPECT_NE(std::string::npos, text.find(expected, seen)) << expected;
        seen = text.size();
    }
    // Loads only if every value and key taken away above was restored.
    ASSERT_TRUE(load()) << trace_text();
}

// Each member a row names gets that row's value, a number times the row's
// scale: every row is given a value of its own, so that a row stored in
// another row's member, or not stored, shows.
TEST_F(LoaderTest, EachRowsValueLandsInItsMember) {
    g_process.nt = true;
    // Folders and log files are joined to their folders, which the path
    // rules' tests judge.
    const std::set<std::string> paths = {"ServerRoot",  "TempDir",   "LogDir",  "ServerLog", "ErrorLog",
                                         "TransferLog", "TVDocsDir", "IconDir", "/"};
    struct Written {
        // Points into the table itself, so this relies on values() giving the same lasting table
        // rather than a temporary copy.
        const servertree::Value* row;
        std::uint32_t number;
        std::string text;
    };
    std::vector<Written> written;
    std::string body;
    for (const servertree::Value& v : servertree::values()) {
        if (v.reader != servertree::Reader::Loader || !v.name || paths.count(v.name)) continue;
        // Grows with each row written and starts at 2, so that the numbers differ from a plain 0
        // or 1 and from one another, unless a row's upper limit cuts them off.
        const std::uint32_t n = static_cast<std::uint32_t>(written.size()) + 2;
        if (v.into.number) {
            // Stays within the row's range: with n = 6, a row from 1 to 3600 gets 7, and a row
            // from 0 to 1 gets 1.
            written.push_back({&v, std::min(v.high, v.low + n), ""});
            body += section(v.key) + reg_dword(v.name, written.back().number);
        } else if (v.into.text) {
            written.push_back({&v, 0, "value " + std::to_string(n)});
            body += section(v.key) + reg_sz(v.name, written.back().text);
        }
    }
    // Guards against a test that passes because the filter above left hardly any rows to compare.
    ASSERT_GT(written.size(), 50u);
    import(body);
    ASSERT_TRUE(load()) << trace_text();
    const Config& c = g_config;
    for (const Written& w : written) {
        if (w.row->into.text) {
            EXPECT_EQ(w.text, c.*w.row->into.text) << w.row->name;
        } else {
            // DNSRevLookup keeps only whether it is on.
            const std::uint32_t stored = std::string(w.row->name) == "DNSRevLookup" ? 1 : w.number;
            // The row holds a pointer to a Config member, applied to the loaded configuration.
            // With a scale of 1,000 a stored 7 must arrive as 7000.
            EXPECT_EQ(stored * w.row->scale, c.*w.row->into.number) << w.row->name;
        }
    }
    // Leaves the trace as the default tree has it.
    import(section("Logs") + reg_dword("TraceFlags", 0));
    // The registry goes away with the fixture, but loaded settings are global; the second load is
    // what puts the flags back for the tests that follow.
    ASSERT_TRUE(load()) << trace_text();
}

// An optional number that cannot be read, or is outside its range, reads as
// its default (times its scale).
TEST_F(LoaderTest, OptionalNumbersFallBackToTheirDefaults) {
    // First every optional number is given as text, then as a number just outside its range. Both
    // passes share one registry, so a row skipped in the second still holds its text; only rows
    // written in the current pass are checked.
    for (const bool wrongType : {true, false}) {
        std::string body;
        std::vector<const servertree::Value*> rows;
        for (const servertree::Value& v : servertree::values()) {
            if (v.reader != servertree::Reader::Loader || v.need != servertree::Need::Optional ||
                !v.into.number)
                continue;
            if (wrongType) {
                body += section(v.key) + reg_sz(v.name, "7");
            } else if (v.high != 0xFFFFFFFFu) {
                // One above the upper limit: a row that ends at 60 gets 61. A limit of 0xFFFFFFFF
                // is excluded because adding 1 would wrap to 0.
                body += section(v.key) + reg_dword(v.name, v.high + 1);
            } else if (v.low > 0) {
                body += section(v.key) + reg_dword(v.name, v.low - 1);
            } else {
                // The row takes every 32-bit number, so there is no value outside its range to
                // try.
                continue;
            }
            rows.push_back(&v);
        }
        // Without any rows the comparisons below would pass without checking a thing.
        ASSERT_FALSE(rows.empty());
        import(body);
        ASSERT_TRUE(load()) << trace_text();
        for (const servertree::Value* v : rows)
            EXPECT_EQ(v->number * v->scale, g_config.*v->into.number)
                << v->name << (wrongType ? " text" : "");
    }
}

}  // namespace

namespace {

struct RunModeCase {
    const char* name;
    // Written as it stands after the equals sign, so a case can choose the type as well as the
    // number.
    std::string value;  // REGEDIT4 data of ServiceMode, empty: absent
    bool service, shown, tray, quiet;
};

class RunModeTest : public LoaderTest, public ::testing::WithParamInterface<RunModeCase> {};

TEST_P(RunModeTest, ServiceModeChoosesTheRunMode) {
    const RunModeCase& rc = GetParam();
    if (!rc.value.empty()) import(section("") + "\"ServiceMode\"=" + rc.value + "\n");
    // No load() comes before this: the run mode is read from the registry without the rest of the
    // configuration.
    read_run_mode(1);
    EXPECT_EQ(rc.service, g_process.service);
    EXPECT_EQ(rc.shown, g_process.show != 0);
    EXPECT_EQ(rc.tray, g_process.tray);
    EXPECT_EQ(rc.quiet, g_process.quiet);
}

// Modes 1 to 4 each give their own set of flags, and four bytes of binary data serve as well as a
// dword. An unknown number and the string "2" give the same result as no value at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunModeTest,
    ::testing::Values(RunModeCase{"Absent", "", false, true, false, false},
                      RunModeCase{"ServiceShown", "dword:00000001", true, true, false, false},
                      RunModeCase{"ServiceHiddenQuiet", "hex:02,00,00,00", true, false, false, true},
                      RunModeCase{"DesktopTray", "dword:00000003", false, false, true, false},
                      RunModeCase{"ServiceTray", "dword:00000004", true, false, true, false},
                      RunModeCase{"OtherNumber", "dword:00000007", false, true, false, false},
                      RunModeCase{"StringType", "\"2\"", false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, OptionsAreReadUntilTheFirstWordWithoutDash) {
    struct Case {
        std::vector<std::string> words;
        bool no_dns;
        bool traced;
    } cases[] = {
        {{"httpd", "-x", "-d"}, true, true},   {{"httpd", "-xd"}, true, true},
        {{"httpd", "--", "-x"}, false, false}, {{"httpd", "file", "-x"}, false, false},
        {{"httpd", "-z"}, false, false},
    };
    for (auto& c : cases) {
        // Options add up in the global state, so each command line needs a clean start.
        g_process = ProcessState();
        std::size_t before = trace_text().size();
        std::vector<char*> argv;
        // Points at the characters of the words themselves, which is why the loop takes each case
        // by a reference that is not const. No null pointer ends the list; argc alone gives its
        // length.
        for (auto& w : c.words) argv.push_back(w.data());
        read_options(static_cast<int>(argv.size()), argv.data());
        std::string added = trace_text().substr(before);
        EXPECT_EQ(c.no_dns, g_process.no_dns) << c.words[1];
        // The unknown letter x shows how far the reading went: its message appears only if the
        // word was reached. It does not end the reading, since "-xd" still sets no_dns, while "--"
        // and "file" do.
        EXPECT_EQ(c.traced, added == "httpd: illegal option -- x\n") << added;
    }
    // The state is reset at the start of a pass, not at its end, so what "-z" set is still there
    // after the loop.
    EXPECT_TRUE(g_process.no_audio);  // the last case
}

}  // namespace
