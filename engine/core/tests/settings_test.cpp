/*
 * Checks how the engine's settings are read from the registry, published as unchanging snapshots
 * and changed while other threads read them. Each fixture test writes text values with set, calls
 * a loader such as LoadRegSettings and then looks at CurrentSettings, since a value in the
 * registry has no effect until it is loaded. Further tests walk the table of setting rows, so a
 * new row is covered without a test of its own. The rest deal with sealed passwords, disabled
 * tags, single-setting readers and the rule for yes and no.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "platform/crypto/secret.h"
#include "platform/registry/registry.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

// The engine's own key; set adds a backslash and the subkey when one is given.
constexpr const char* kKey = "SOFTWARE\\Dravik\\Vexil\\CurrentVersion";

// Every test gets its own registry store and boot log, and the defaults.
struct Settings : ::testing::Test {
    test::TempDir dir;
    // Taken when the fixture is built, before SetUp publishes the defaults, so TearDown can put
    // back what the process had.
    std::shared_ptr<const EngineSettings> saved = CurrentSettings();
    // The registry folder and the log path are set first, so that what follows works in the test's
    // own folder. The defaults are published last, so no value from an earlier test shows through.
    void SetUp() override {
        ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1);
        SetBootLogPath(dir.file("Vexil.log"));
        OpenBootLog();
        PublishSettings(std::make_shared<const EngineSettings>());
    }
    void TearDown() override {
        PublishSettings(saved);
        SetBootLogPath("");
        ::unsetenv("TALVERN_REGISTRY");
    }
    // Creates the key when it is absent, so the first call in a test also brings the engine key
    // into being. An ASSERT that fails here leaves this helper but not the test that called it.
    void set(const std::string& subkey, const char* name, const std::string& value) {
        winreg::Key key;
        std::string path = subkey.empty() ? kKey : std::string(kKey) + "\\" + subkey;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, path), winreg::ERROR_SUCCESS);
        ASSERT_EQ(key.setString(name, value), winreg::ERROR_SUCCESS);
    }
    std::string bootLog() { return test::ReadFile(dir.file("Vexil.log")); }
};

TEST_F(Settings, MissingEngineKeyStopsStartUp) {
    // Nothing has been written, so the engine key does not exist; the load fails and says why in
    // the boot log.
    EXPECT_EQ(LoadRegSettings(), 0);
    EXPECT_NE(bootLog().find("Missing API specifier\r\n"), std::string::npos) << bootLog();
}

TEST_F(Settings, ValuesDefaultsAndReplacements) {
    set("", "API", "isapi");
    set("", "MaxIteration", "0");
    set("", "AllocGran", "abc");
    set("", "tagpeek", "7");
    set("", "NoCache", "Sometimes");
    set("", "ColNumbers", "0.0");
    set("", "DSN", "orders");
    set("", "UID", "web");
    set("", "PWord", "plain-secret");
    set("", "MailHost", std::string(255, 'm'));  // too long: the default
    set("cybercash", "CreditHost", "pay.example");
    set("", "TouchLinkModule", "/opt/kit/touchlink.so");
    // Values out of range or without a number fall back: "0" iterations give 1000 and "abc" gives
    // 128. "Sometimes" counts as yes through its first letter, and "0.0" as no.
    ASSERT_EQ(LoadRegSettings(), 1);
    auto s = CurrentSettings();
    EXPECT_EQ(s->serverKind, 2);
    EXPECT_EQ(s->maxIteration, 1000);
    EXPECT_EQ(s->allocGran, 128);
    // The value 7 is too small and reads as 0; the second load below shows that 8 is accepted.
    EXPECT_EQ(s->tagPeek, 0);
    EXPECT_TRUE(s->noCache);
    EXPECT_FALSE(s->colNumbers);
    // The default login is put together from UID and PWord with a slash between them.
    EXPECT_EQ(s->defaultLogin, "web/plain-secret") << "a plain value written by hand still reads";
    EXPECT_EQ(s->mailHost, "");
    EXPECT_EQ(s->popPort, "110");
    EXPECT_EQ(s->faxextra, "WINSPOOL");
    EXPECT_EQ(s->dsWait, 100);
    EXPECT_EQ(s->creditHost, "pay.example");
    EXPECT_EQ(s->touchLinkModule, "/opt/kit/touchlink.so");
    EXPECT_EQ(s->cc3Module, "");
    EXPECT_TRUE(s->logHits);
    EXPECT_NE(bootLog().find("Hit logging turned ON."), std::string::npos);

    set("", "tagpeek", "8");
    set("", "MaxIteration", "250");
    ASSERT_EQ(LoadRegSettings(), 1);
    EXPECT_EQ(CurrentSettings()->tagPeek, 8);
    EXPECT_EQ(CurrentSettings()->maxIteration, 250);
    EXPECT_EQ(s->maxIteration, 1000) << "a reader's snapshot never changes under it";
}

TEST_F(Settings, RequestLimitsAndTheServersShare) {
    set("", "API", "isapi");
    ASSERT_EQ(LoadRegSettings(), 1);
    auto s = CurrentSettings();
    // The limit is kept in bytes: 64 shifted left by 20 is 67108864.
    EXPECT_EQ(s->requestMemory, 64ll << 20);
    EXPECT_EQ(s->requestSeconds, 60);
    EXPECT_EQ(s->netDeadlineSeconds, 120);
    EXPECT_EQ(s->ldapTimeoutSeconds, 30);
    EXPECT_EQ(s->maxEngineRequests, 0);
    EXPECT_EQ(s->serverThreads, 0) << "no server key";

    set("", "RequestMemoryLimit", "0");
    set("", "RequestTimeLimit", "-5");
    set("", "NetTagDeadline", "0");
    set("", "LDAPTimeout", "7");
    set("", "MaxEngineRequests", "3");
    {
        winreg::Key server;
        // The thread count and the busy message belong to the web server's key, not to the
        // engine's, so set cannot write them.
        ASSERT_EQ(server.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion"),
                  0);
        ASSERT_EQ(server.setDword("MaxThreads", 40), 0);
        ASSERT_EQ(server.setString("TooBusyMsg", "Later"), 0);
    }
    ASSERT_EQ(LoadRegSettings(), 1);
    // Fetched again, because the snapshot held so far keeps the values of the first load.
    s = CurrentSettings();
    EXPECT_EQ(s->requestMemory, 0) << "no limit";
    EXPECT_EQ(s->requestSeconds, 0) << "no limit";
    // Here 0 does not mean "no limit" as it does for memory and time; it brings back the default
    // of 120.
    EXPECT_EQ(s->netDeadlineSeconds, 120);
    EXPECT_EQ(s->ldapTimeoutSeconds, 7);
    EXPECT_EQ(s->maxEngineRequests, 3);
    EXPECT_EQ(s->serverThreads, 40);
    EXPECT_EQ(s->tooBusyMsg, "Later");
}

// Two rows of one value would give its readers and the reference two defaults.
TEST(SettingsTable, EachValueHasOneRow) {
    const auto rows = SettingRows();
    // Compares each pair of rows once. Case is ignored, since two spellings of one name would
    // reach the same value.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            EXPECT_FALSE(ascii::equalsNoCase(rows[i].key, rows[j].key) &&
                         ascii::equalsNoCase(rows[i].name, rows[j].name))
                << rows[i].key << "\\" << rows[i].name;
}

// Each member a row names gets that row's value: every row is given a value
// of its own, so that a row kept in another row's member, or not kept, shows.
TEST_F(Settings, EachRowsValueLandsInItsMember) {
    // Remembers what was written for a row until the load is done. The pointer refers to the
    // table's own row, so the rows must outlive the loop that collects them.
    struct Written {
        const SettingRow* row;
        std::string text;
        long number;
    };
    std::vector<Written> written;
    for (const SettingRow& row : SettingRows()) {
        // Rows that name no member have nothing to compare, and those with a texts member are left
        // out of this test.
        if (!row.into || row.into.texts) continue;
        // At or above every row's least, so that none reads as another value.
        const long n = 100 + static_cast<long>(written.size());
        // Inside the test's folder: the log paths are written to.
        std::string text = dir.file("value " + std::to_string(n));
        // The server kind is found from this value, so it has to be a known name; the other texts
        // are free.
        if (row.id == SettingId::Api) text = "TVAPI";
        // The opposite of the row's default, so that a switch which is not kept shows as a
        // difference.
        if (row.type == SettingType::Switch) text = IsTrueSetting(row.fallback) ? "no" : "yes";
        if (row.type == SettingType::Number) text = std::to_string(n);
        set(row.key, row.name, text);
        written.push_back({&row, text, n});
    }
    // Guards against a loop that skips nearly everything and then passes without checking much.
    ASSERT_GT(written.size(), 40u);
    ASSERT_EQ(LoadRegSettings(), 1);
    const EngineSettings& s = *CurrentSettings();
    for (const Written& w : written) {
        // The fields of into are pointers to members of EngineSettings, so s.*into.text reads the
        // very member that the row names. Those left unset are null and skipped.
        const SettingInto& into = w.row->into;
        if (into.text) {
            EXPECT_EQ(w.text, s.*into.text) << w.row->name;
        }
        if (into.on) {
            EXPECT_EQ(IsTrueSetting(w.text.c_str()) != 0, s.*into.on) << w.row->name;
        }
        if (into.number) {
            EXPECT_EQ(w.number, s.*into.number) << w.row->name;
        }
        if (into.wide) {
            // A wide member holds the number times the row's scale, as with a limit written in
            // larger units and kept in bytes.
            EXPECT_EQ(w.number * w.row->scale, s.*into.wide) << w.row->name;
        }
    }
    // The TVAPI written for the API row gives kind 3.
    EXPECT_EQ(3, s.serverKind);
}

// A number below its row's least reads as the row says.
TEST_F(Settings, NumbersBelowTheirLeastReadAsTheirRowSays) {
    set("", "API", "TVAPI");
    std::vector<const SettingRow*> bounded;
    for (const SettingRow& row : SettingRows()) {
        // LONG_MIN marks a row without a lower bound. Skipping it also keeps least - 1 from
        // overflowing.
        if (!row.into || row.least == LONG_MIN) continue;
        set(row.key, row.name, std::to_string(row.least - 1));
        bounded.push_back(&row);
    }
    ASSERT_FALSE(bounded.empty());
    ASSERT_EQ(LoadRegSettings(), 1);
    const EngineSettings& s = *CurrentSettings();
    for (const SettingRow* row : bounded) {
        // The row's under value is what a number below the bound turns into, and it need not be
        // the bound itself. For a wide member it is scaled like any other number.
        if (row->into.number) {
            EXPECT_EQ(row->under, s.*row->into.number) << row->name;
        }
        if (row->into.wide) {
            EXPECT_EQ(row->under * row->scale, s.*row->into.wide) << row->name;
        }
    }
}

TEST_F(Settings, LogHitsKeepsItsStateWhenEmptied) {
    set("", "API", "TVAPI");
    set("", "LogHits", "no");
    ASSERT_EQ(LoadRegSettings(), 1);
    EXPECT_FALSE(CurrentSettings()->logHits);
    set("", "LogHits", "");
    ASSERT_EQ(LoadRegSettings(), 1);
    // Hit logging is on by default, so an emptied value that meant the default would turn it on
    // again. It keeps the state of the load before.
    EXPECT_FALSE(CurrentSettings()->logHits);
    EXPECT_NE(bootLog().find("Hit logging turned OFF."), std::string::npos);
}

TEST_F(Settings, SecretsAreSealedAndNeverLogged) {
    set("", "API", "ISAPI");
    set("", "DSN", "orders");
    set("", "diaglog", "yes");
    set("", "diaglogpath", dir.file("diag.log"));
    // Written through the engine and not with set, because this is the path that seals the
    // password before it is stored.
    ASSERT_EQ(SetRegSetting(nullptr, "", "PWord", "s3cret"), 1);
    winreg::Key key;
    ASSERT_EQ(key.open(winreg::HKEY_LOCAL_MACHINE, kKey), winreg::ERROR_SUCCESS);
    std::string stored;
    ASSERT_EQ(key.queryString("PWord", stored), winreg::ERROR_SUCCESS);
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_TRUE(talvern::IsProtectedSecret(stored));

    struct stat st {};
    ASSERT_EQ(::stat(talvern::MachineKeyPath().c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits; 0400 is read for the owner and
    // nothing else.
    EXPECT_EQ(st.st_mode & 0777, 0400u) << "only the owner reads the machine key";

    ASSERT_EQ(LoadRegSettings(), 1);
    EXPECT_EQ(CurrentSettings()->pword, "s3cret");
    std::string trace = test::ReadFile(dir.file("diag.log"));
    // The data source must be in the trace. This proves that the trace was written, without which
    // the missing password would prove nothing.
    EXPECT_NE(trace.find("orders"), std::string::npos);
    EXPECT_EQ(trace.find("s3cret"), std::string::npos);
    EXPECT_EQ(bootLog().find("s3cret"), std::string::npos);

    // A sealed value from another machine (another key) does not open.
    std::string tampered = stored;
    // Changes one bit near the end of the stored text. The result must be an empty secret, not a
    // damaged one.
    tampered[tampered.size() - 3] ^= 1;
    EXPECT_EQ(talvern::RevealSecret(tampered), "");
    EXPECT_EQ(talvern::RevealSecret(talvern::ProtectSecret("")), "");
    EXPECT_EQ(talvern::RevealSecret(talvern::ProtectSecret("again")), "again");
}

TEST_F(Settings, SetRegSettingNeedsAnExistingKey) {
    // No engine key exists yet, and the call must fail instead of creating it. After set has made
    // the key, the same call succeeds, while a missing subkey still fails.
    EXPECT_EQ(SetRegSetting(nullptr, "", "DSN", "x"), 0);
    set("", "API", "ISAPI");
    EXPECT_EQ(SetRegSetting(nullptr, "", "DSN", "x"), 1);
    EXPECT_EQ(SetRegSetting(nullptr, "missing", "DSN", "x"), 0);
    // A write the store refuses is a failure.
    EXPECT_EQ(SetRegSetting(nullptr, "", std::string(16384, 'n').c_str(), "x"), 0);
}

TEST_F(Settings, ALongSealedPasswordReadsBack) {
    set("", "API", "ISAPI");
    std::string password(200, 'p');
    ASSERT_EQ(SetRegSetting(nullptr, "", "PWord", password.c_str()), 1);
    ASSERT_EQ(LoadRegSettings(), 1);
    EXPECT_EQ(CurrentSettings()->pword, password);
    // The limit is the secret's: 255 characters and more still give the default.
    ASSERT_EQ(SetRegSetting(nullptr, "", "PWord", std::string(255, 'q').c_str()), 1);
    ASSERT_EQ(LoadRegSettings(), 1);
    // The write of 255 characters succeeded, so the limit takes effect when the value is read, and
    // the password becomes the empty default.
    EXPECT_EQ(CurrentSettings()->pword, "");
}

TEST_F(Settings, UpdateChangesOneSettingAndKeepsTheRest) {
    set("", "API", "ISAPI");
    set("", "DSN", "orders");
    ASSERT_EQ(LoadRegSettings(), 1);
    // The change is made on the published settings without reading the registry, so the data
    // source loaded above must still be there. A null function is refused with 0.
    ASSERT_EQ(UpdateSettings([](EngineSettings& s) { s.maxIteration = 5; }), 1);
    EXPECT_EQ(CurrentSettings()->maxIteration, 5);
    EXPECT_EQ(CurrentSettings()->dsn, "orders");
    EXPECT_EQ(UpdateSettings(nullptr), 0);
}

TEST_F(Settings, DisableTagsSwitchesOffOnlyListedTags) {
    SetPassThroughHandler(nullptr);
    // The table is reset and the build's tags are registered before the disabled ones are read, so
    // that the switches have entries to act on.
    InitTagTable();
    RegisterBuildTags();
    set("DisableTags", "iFile", "yes");
    set("DisableTags", "iDate", "yes");  // not one that can be switched off
    set("DisableTags", "iCGI", "false");
    set("DisableTags", "iMacro", "yes");
    ASSERT_EQ(ReadDisabledTags(), 1);
    // iConfig (36) is off until the operator switches it on.
    for (int index = 0; index < kTagSlots; ++index)
        EXPECT_EQ(TagEnabled(index), index != 20 && index != 36 && index != 274) << index;
    // Started afresh, so that iMacro, switched off in the first round, does not stay off by
    // accident. The registry still holds iFile as "yes", so index 20 stays off, while 36 and 274
    // are on because iConfig and iMacro are now "no".
    InitTagTable();
    RegisterBuildTags();
    set("DisableTags", "iConfig", "no");
    set("DisableTags", "iMacro", "no");
    ASSERT_EQ(ReadDisabledTags(), 1);
    for (int index = 0; index < kTagSlots; ++index) EXPECT_EQ(TagEnabled(index), index != 20) << index;
    // Leaves the table in its starting state for later tests, with no tag still switched off by
    // this one.
    InitTagTable();
}

// Every tag the default configuration switches off is one the setting
// reaches, the debugging dump of the globals among them.
TEST_F(Settings, TheDefaultConfigurationSwitchesItsTagsOff) {
    SetPassThroughHandler(nullptr);
    InitTagTable();
    RegisterBuildTags();
    // The shipped configuration is read as plain text, line by line, and not imported, so the test
    // sees the names just as they are written there.
    std::ifstream in(std::string(TALVERN_SOURCE_DIR) + "/server/default-config.reg");
    std::vector<std::string> names;
    bool section = false;
    for (std::string line; std::getline(in, line);) {
        // The file may have CR LF line ends, and a CR left at the end would keep the section
        // heading from matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[')
            section = line.ends_with("\\DisableTags]");
        else if (section && line.size() > 2 && line[0] == '"') {
            // Takes the text between the first two quotes: in a line that starts with "iFile" in
            // quotes the closing one is at position 6, so 5 characters are copied from position 1.
            std::string name = line.substr(1, line.find('"', 1) - 1);
            set("DisableTags", name.c_str(), "yes");
            names.push_back(name);
        }
    }
    ASSERT_EQ(ReadDisabledTags(), 1);
    // Also fails when no names were found at all, in which case the loop below would pass without
    // a check.
    EXPECT_NE(std::find(names.begin(), names.end(), "iHeapDump"), names.end());
    for (const std::string& name : names) {
        // LookupTag is given a pointer to characters it may change, so it gets a copy and the name
        // stays whole for the message.
        std::string copy = name;
        EXPECT_FALSE(TagEnabled(LookupTag(copy.data()))) << name;
    }
    InitTagTable();
}

TEST_F(Settings, ErrorsSubkeyTurnsTheNameCheckOff) {
    // The Errors subkey does not exist yet; reading it still succeeds, and the check stays on.
    ASSERT_EQ(ReadErrorSettings(), 1);
    EXPECT_TRUE(CurrentSettings()->checkVarNames);
    set("Errors", "E760", "false");
    ASSERT_EQ(ReadErrorSettings(), 1);
    EXPECT_FALSE(CurrentSettings()->checkVarNames);
}

TEST_F(Settings, GetRegSettingKeepsTheKeyOpen) {
    test::Store store;
    set("", "DSN", "orders");
    char* out = nullptr;
    winreg::HKEY state = nullptr;
    // The last argument is 0, so the key is left open and handed back through state for the next
    // call.
    ASSERT_EQ(GetRegSetting(store, "", "DSN", &out, "none", &state, 0), 1);
    EXPECT_STREQ(out, "orders");
    EXPECT_NE(state, nullptr);
    EXPECT_GE(MemSize(out), AllocGran() + 256);
    // The open key in state is used, so the subkey name has no effect. The value is absent and the
    // given default is returned; with 1 as the last argument the key is closed and state is
    // cleared.
    ASSERT_EQ(GetRegSetting(store, "ignored", "UID", &out, "none", &state, 1), 1);
    EXPECT_STREQ(out, "none");
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(GetRegSetting(nullptr, "", "DSN", &out, "none", nullptr, 1), 0);
    MemFree(out);
}

TEST_F(Settings, ContextReadersFillAKilobyteBuffer) {
    set("Contexts\\shop\\CyberCash", "Host", std::string(1000, 'h'));
    set("Contexts\\shop\\PCAuth", "Port", "7000");
    ContextSettingBuffer buffer;
    // A text of 1000 characters comes back whole, well past the 255 at which the loaded settings
    // fall back to their default.
    EXPECT_EQ(std::string(GetContextCyberCashSetting("shop", "Host", buffer)), std::string(1000, 'h'));
    EXPECT_STREQ(GetContextPCAuthSetting("shop", "Port", buffer), "7000");
    // A context that does not exist gives an empty text, not null.
    EXPECT_STREQ(GetContextPCAuthSetting("none", "Port", buffer), "");
}

TEST_F(Settings, ReadersKeepTheirTextsWhileSettingsAreReRead) {
    set("", "API", "ISAPI");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&stop] {
            while (!stop) {
                // Holding the snapshot keeps its texts alive, so the reference on the next line
                // stays valid however often the main thread publishes.
                auto s = CurrentSettings();
                const std::string& dsn = s->dsn;
                // A text freed under the reader would trip the sanitizer here.
                EXPECT_TRUE(dsn.empty() || dsn.rfind("source-", 0) == 0);
                // Copied at once, so no reference into the settings is kept beyond this statement.
                const std::string looked = SettingsNow()->dsn;
                EXPECT_TRUE(looked.empty() || looked.rfind("source-", 0) == 0);
                (void)AllocGran();
            }
        });
    for (int i = 0; i < 50; ++i) {
        set("", "DSN", "source-" + std::to_string(i) + std::string(40, 'x'));
        // Each load publishes a new snapshot while the four readers are running. They may see an
        // old or a new text, but it must be whole.
        ASSERT_EQ(LoadRegSettings(), 1);
    }
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(CurrentSettings()->dsn, "source-49" + std::string(40, 'x'));
}

// Each thread keeps the settings it last saw: a publication reaches a thread
// that read them before, and one that starts afterwards.
TEST_F(Settings, APublicationReachesEveryThread) {
    // Orders the two threads: the reader sets 1 once it has seen the old settings, and the main
    // thread sets 2 once the new ones are published.
    std::atomic<int> step{0};
    // Plain variables are enough, because the main thread reads them after the join. They start
    // with values that the checks at the end would reject.
    long seen = 0, looked = 0;
    bool checks = true;
    std::thread reader([&] {
        EXPECT_EQ(CurrentSettings()->maxIteration, 1000);
        EXPECT_EQ(SettingsNow()->maxIteration, 1000);
        EXPECT_TRUE(CheckVarNamesOn());
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        // The look first: it finds the thread's copy out of date.
        looked = SettingsNow()->maxIteration;
        seen = CurrentSettings()->maxIteration;
        checks = CheckVarNamesOn();
    });
    while (step.load() != 1) std::this_thread::yield();
    ASSERT_EQ(UpdateSettings([](EngineSettings& e) {
                  e.maxIteration = 7;
                  e.checkVarNames = false;
              }),
              1);
    step = 2;
    reader.join();
    EXPECT_EQ(looked, 7);
    EXPECT_EQ(seen, 7);
    EXPECT_FALSE(checks);
    // A thread that starts after the publication has no earlier copy, so this covers the first
    // look of a new thread.
    std::thread([] {
        EXPECT_EQ(SettingsNow()->maxIteration, 7);
        EXPECT_EQ(CurrentSettings()->maxIteration, 7);
    }).join();
    EXPECT_EQ(CurrentSettings()->maxIteration, 7);
    EXPECT_EQ(SettingsNow()->maxIteration, 7);
    // The main thread has already read the settings several times, so the switch must also reach a
    // thread whose copy is its own previous one.
    ASSERT_EQ(UpdateSettings([](EngineSettings& e) { e.checkVarNames = true; }), 1);
    EXPECT_TRUE(CheckVarNamesOn());
}

TEST(TruthRule, Cases) {
    // A text counts as yes when it begins with y, t or s in either case, or is a number other than
    // zero. So "2.5" is on, while "0.0", "abc", an empty text and null are off.
    for (const char* on : {"yes", "True", "1", "Sure", "2.5", "s"}) EXPECT_EQ(IsTrueSetting(on), 1) << on;
    for (const char* off : {"no", "false", "0", "", "0.0", "abc"}) EXPECT_EQ(IsTrueSetting(off), 0) << off;
    EXPECT_EQ(IsTrueSetting(nullptr), 0);
    // The name is matched without regard to case, and an unknown one gives 0.
    EXPECT_EQ(ServerKindOf("cgiapi"), 4);
    EXPECT_EQ(ServerKindOf("zazoz"), 6);
    EXPECT_EQ(ServerKindOf("other"), 0);
}

}  // namespace
}  // namespace vexil
