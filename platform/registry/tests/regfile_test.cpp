/*
 * Drives the regtool program as a child process and judges it by its exit status and the text it
 * prints, so the command line, the .reg format and the store are checked together. The fixture
 * gives every test a temporary folder and points TALVERN_REGISTRY at a store inside it, which does
 * not exist at first. A test writes input files there, runs the tool and relies on the store to
 * carry state from one run to the next. The restore test also keeps a key open in this process, to
 * have a second connection to the same store.
 */
#include "platform/registry/regfile.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>
#include <wordexp.h>

#include "platform/testsupport/run.h"

using namespace winreg;

namespace {

using Result = talvern::test::RunResult;

// Runs regtool (after the programs of prefix, if any) with arguments written
// as on a command line: split and unquoted as a shell would, but no shell runs
// and nothing is substituted. Captures standard output and error.
Result regtool(const std::string& args, std::vector<std::string> prefix = {},
               const std::vector<std::string>& env = {}) {
    // WRDE_NOCMD and WRDE_UNDEF turn a command substitution or an unset variable into an error,
    // which fails the test here. Key paths need their single quotes: without them the word
    // splitting eats the backslash, and HKLM\A arrives as HKLMA.
    wordexp_t words;
    if (wordexp(args.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF) != 0) {
        ADD_FAILURE() << "cannot split the arguments " << args;
        return {};
    }
    prefix.push_back(REGTOOL_BIN);
    prefix.insert(prefix.end(), words.we_wordv, words.we_wordv + words.we_wordc);
    wordfree(&words);
    return talvern::test::Run(prefix, true, env);
}

class RegFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/regfile.XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("TALVERN_REGISTRY", (dir_ + "/store").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the file is complete when
        // its path is handed to a child. The path holds no blanks as long as the name has none, so
        // callers append it to an argument text without quotes.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

// Every value type, the default value, names with '/', '*', blanks and mixed
// case, a wrapped hex value: in the exact form export writes.
const char* const kTree =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer]\n"
    "@=\"default value\"\n"
    "\"Text\"=\"a \\\"quoted\\\" \\\\ back\"\n"
    "\"Number\"=dword:0000001f\n"
    "\"Bytes\"=hex:00,01,fe,ff\n"
    "\"Expand\"=hex(2):25,48,4f,4d,45,25,00\n"
    "\"Multi\"=hex(7):61,00,62,63,00,00\n"
    "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\n"
    "  15,16,17,18,19,1a,1b,1c,1d,1e,1f\n"
    "\"NoNul\"=hex(1):61,62\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\/docs/private]\n"
    "\"*allow\"=\"Mixed Case Value\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\My Key.With Dots]\n"
    "\n";

TEST_F(RegFile, ImportThenExportGivesTheSameBytes) {
    std::string file = write("tree.reg", kTree);
    Result imp = regtool("import " + file);
    ASSERT_EQ(imp.status, 0) << imp.out;
    Result exp = regtool("export 'HKLM\\software\\FALMER\\webserver'");
    ASSERT_EQ(exp.status, 0) << exp.out;
    EXPECT_EQ(exp.out, kTree);
    // CRLF line ends read the same.
    std::string crlf;
    for (char c : std::string(kTree)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(regtool("delete -r 'HKLM\\SOFTWARE'").status, 0);
    ASSERT_EQ(regtool("import " + write("crlf.reg", crlf)).status, 0);
    EXPECT_EQ(regtool("export 'HKLM\\SOFTWARE\\Falmer\\WebServer'").out, kTree);
}

TEST_F(RegFile, AMalformedLineNamesItsNumberAndImportsNothing) {
    struct Case {
        std::string body;
        int line;
    };
    const Case cases[] = {
        {"[HKLM\\A]\n\"x\"=\"1\"\n\"y\"=dword:xyz\n", 5},
        {"[HKLM\\A]\n\"x\"=hex:0g\n", 4},
        {"\"x\"=\"outside\"\n", 3},
        {"[HKEY_NOWHERE\\A]\n", 3},
        {"[HKLM\\A]\n\"x\"=\"unterminated\n", 4},
        {"[HKLM\\A]\n\"x\"\"1\"\n", 4},
    };
    for (const Case& c : cases) {
        std::string file = write("bad.reg", "REGEDIT4\n\n" + c.body);
        Result r = regtool("import " + file);
        EXPECT_NE(r.status, 0) << c.body;
        EXPECT_NE(r.out.find("line " + std::to_string(c.line) + ":"), std::string::npos)
            << c.body << " -> " << r.out;
        // The first body has a good x before its bad line, so this fails if the import stores
        // values as it reads them. The cases share one store, so what one of them left behind
        // could show up in the later ones too.
        EXPECT_NE(regtool("get 'HKLM\\A' x").status, 0) << "imported something: " << c.body;
    }
    EXPECT_NE(regtool("import " + write("nohead.reg", "[HKLM\\A]\n")).status, 0);
}

TEST_F(RegFile, DeletionLinesRemoveKeysAndValues) {
    ASSERT_EQ(regtool("import " + write("a.reg",
                                        "REGEDIT4\n\n[HKLM\\A\\B]\n\"v\"=\"1\"\n\"w\"=\"2\"\n"
                                        "[HKLM\\C]\n"))
                  .status,
              0);
    // HKLM\A goes with its subkey B and both values, unlike a plain delete on the command line,
    // which refuses a key with subkeys. Removing a key or value that does not exist, here Missing
    // and gone, is no error, so the import still ends with status 0.
    ASSERT_EQ(regtool("import " + write("b.reg",
                                        "REGEDIT4\n\n[-HKLM\\A]\n[-HKLM\\Missing]\n"
                                        "[HKLM\\C]\n\"gone\"=-\n"))
                  .status,
              0);
    EXPECT_NE(regtool("list 'HKLM\\A'").status, 0);
    EXPECT_EQ(regtool("list 'HKLM\\C'").status, 0);
}

TEST_F(RegFile, CommandLineSetGetListDelete) {
    struct Case {
        std::string set;
        std::string got;
    };
    // Each case writes the same value again, so a set has to replace the old type along with the
    // data: 0x10 as a dword reads back as 16 and not as text. The last case leaves an expand_sz
    // behind, which the list check further down depends on.
    const Case cases[] = {
        {"set 'HKLM\\K' Text 'hello world'", "hello world\n"},
        {"set -t dword 'HKLM\\K' Text 0x10", "16\n"},
        {"set -t binary 'HKLM\\K' Text 00ff", "00ff\n"},
        {"set -t multi_sz 'HKLM\\K' Text one two", "one\ntwo\n"},
        {"set -t expand_sz 'HKLM\\K' Text '%HOME%'", "%HOME%\n"},
    };
    for (const Case& c : cases) {
        Result s = regtool(c.set);
        ASSERT_EQ(s.status, 0) << c.set << ": " << s.out;
        EXPECT_EQ(regtool("get 'hklm\\k' text").out, c.got) << c.set;
    }
    EXPECT_NE(regtool("set -t dword 'HKLM\\K' N -1").status, 0);
    EXPECT_NE(regtool("set -t dword 'HKLM\\K' N 4294967296").status, 0);
    EXPECT_EQ(regtool("set 'HKLM\\K\\Sub' '' dflt").status, 0);
    // The subkey comes first, with a backslash at its end, then the value in the form export uses.
    // The six characters of %HOME% and the closing zero byte make the seven hex bytes. N is absent
    // because both numbers above were out of range.
    EXPECT_EQ(regtool("list 'HKLM\\K'").out, "Sub\\\n\"Text\"=hex(2):25,48,4f,4d,45,25,00\n");
    EXPECT_NE(regtool("delete 'HKLM\\K'").status, 0);
    EXPECT_EQ(regtool("delete 'HKLM\\K' Text").status, 0);
    EXPECT_EQ(regtool("delete -r 'HKLM\\K'").status, 0);
    EXPECT_NE(regtool("get 'HKLM\\K\\Sub'").status, 0);
    EXPECT_EQ(regtool("bogus").status, 2);
}

// The store belongs to the service account (65534 here) and its group: root
// writes it as an operator does, the owner reads and writes, a member of the
// group reads, anyone else reads nothing, and only root and the owner see a
// sealed secret in the clear.
TEST_F(RegFile, TheStoreAndItsSecretsStayWithTheServiceAccountAndItsGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write as one user and read as another";
    const std::string store = dir_ + "/store";
    // mkdtemp makes the folder with mode 0700. Left so, the other accounts would be stopped here
    // and the checks would say nothing about the store's own modes.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_TRUE(std::filesystem::create_directory(store));
    ASSERT_EQ(chown(store.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(store.c_str(), 0750), 0);
    const std::vector<std::string> owner{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::vector<std::string> member{"setpriv", "--reuid=65533", "--regid=65533", "--groups=65534"};
    const std::vector<std::string> other{"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups"};
    auto as = [&](const std::vector<std::string>& who, const std::string& args) {
        return regtool(args, who, {"TALVERN_REGISTRY=" + store});
    };
    if (as(other, "--version").status != 0) GTEST_SKIP() << "another account cannot run " << REGTOOL_BIN;
    std::string secret = write("secret.txt", "s3cret pass\n");
    ASSERT_EQ(chmod(secret.c_str(), 0644), 0);
    // who... sh -c 'exec "$@" <secret' sh regtool set --secret ...
    auto sealAs = [&](std::vector<std::string> who) {
        // The sh after the script is its $0, so regtool and its arguments become "$@". The
        // redirection is opened by the shell after setpriv has changed the account, which is why
        // the secret file has to be readable for others.
        who.insert(who.end(), {"sh", "-c", "exec \"$@\" <" + secret, "sh"});
        return regtool("set --secret 'HKLM\\S' KeyPassword", who, {"TALVERN_REGISTRY=" + store});
    };
    ASSERT_EQ(regtool("set 'HKLM\\S' v first").status, 0);
    Result sealed = sealAs({});
    ASSERT_EQ(sealed.status, 0) << sealed.out;
    // Root made these files, yet they must belong to the account that owns the folder. The -wal
    // and -shm files must still exist after the tool has ended: a group member who may not write
    // needs them to read a database in WAL mode.
    for (const char* suffix : {"/machine.db", "/machine.db-wal", "/machine.db-shm", "/machine.key"}) {
        struct stat st {};
        ASSERT_EQ(stat((store + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_uid, 65534u) << suffix;
        EXPECT_EQ(st.st_gid, 65534u) << suffix;
        EXPECT_EQ(st.st_mode & 0777, std::string(suffix) == "/machine.key" ? 0400u : 0640u) << suffix;
    }
    EXPECT_EQ(regtool("list 'HKLM\\S'").out.find("s3cret"), std::string::npos);
    EXPECT_EQ(regtool("get 'HKLM\\S' KeyPassword").out, "(sealed)\n");
    EXPECT_EQ(regtool("get --reveal 'HKLM\\S' KeyPassword").out, "s3cret pass\n");

    struct Case {
        const char* who;
        const std::vector<std::string>& as;
        int get, reveal, set;       // exit statuses
        bool readsStore, readsKey;  // the files themselves, past the tool
    };
    // The group can read the database (0640) but not the key file (0400), so a member gets plain
    // values with status 0 while revealing a secret ends with 3. Writing ends with 3 for both
    // accounts that are not the owner.
    const Case cases[] = {
        {"owner", owner, 0, 0, 0, true, true},
        {"member", member, 0, 3, 3, true, false},
        {"other", other, 3, 3, 3, false, false},
    };
    for (const Case& c : cases) {
        Result r = as(c.as, "get 'HKLM\\S' v");
        EXPECT_EQ(r.status, c.get) << c.who << ": " << r.out;
        r = as(c.as, "get --reveal 'HKLM\\S' KeyPassword");
        EXPECT_EQ(r.status, c.reveal) << c.who << ": " << r.out;
        EXPECT_EQ(r.out.find("s3cret") != std::string::npos, c.reveal == 0) << c.who << ": " << r.out;
        // Only the owner's row succeeds, and the value stays changed: the last member read below
        // expects mine, not first.
        r = as(c.as, "set 'HKLM\\S' v mine");
        EXPECT_EQ(r.status, c.set) << c.who << ": " << r.out;
        for (const char* file : {"/machine.db", "/machine.key"}) {
            std::vector<std::string> cat = c.as;
            cat.insert(cat.end(), {"cat", store + file});
            EXPECT_EQ(talvern::test::Run(cat, false).status == 0,
                      std::string(file) == "/machine.db" ? c.readsStore : c.readsKey)
                << c.who << " " << file;
        }
    }
    EXPECT_EQ(as(member, "get 'HKLM\\S' KeyPassword").out, "(sealed)\n");
    // The owner seals too, and what root sealed opens for the owner.
    Result owned = sealAs(owner);
    EXPECT_EQ(owned.status, 0) << owned.out;
    EXPECT_EQ(as(owner, "get --reveal 'HKLM\\S' KeyPassword").out, "s3cret pass\n");
    EXPECT_EQ(as(member, "get 'HKLM\\S' v").out, "mine\n");
    EXPECT_EQ(regtool("set --secret 'HKLM\\S' Empty", {"sh", "-c", "exec \"$@\" </dev/null", "sh"}).status,
              1);
}

TEST_F(RegFile, CommandLineLimitsTypesAndHelp) {
    // A leading zero does not mean octal: 010 is ten, not eight. Hex needs 0x, and a text such as
    // 1e3 counts as wrong usage (2), not as a failed write (1).
    EXPECT_EQ(regtool("set -t dword 'HKLM\\K' N 010").status, 0);
    EXPECT_EQ(regtool("get 'HKLM\\K' N").out, "10\n");
    EXPECT_EQ(regtool("set -t REG_DWORD 'HKLM\\K' N 0x1F").status, 0);
    EXPECT_EQ(regtool("get 'HKLM\\K' N").out, "31\n");
    EXPECT_EQ(regtool("set -t REG_SZ 'HKLM\\K' S text").status, 0);
    EXPECT_EQ(regtool("set -t reg_multi_sz 'HKLM\\K' M a b").status, 0);
    EXPECT_EQ(regtool("set -t dword 'HKLM\\K' N 1e3").status, 2);
    // A value name of the longest kind lists and exports; one longer is refused.
    std::string longName(16383, 'n');
    EXPECT_EQ(regtool("set 'HKLM\\K' " + longName + " x").status, 0);
    Result list = regtool("list 'HKLM\\K'");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\"" + longName + "\"=\"x\""), std::string::npos);
    Result tooLong = regtool("set 'HKLM\\K' " + longName + "n x");
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.out.find("16,383"), std::string::npos) << tooLong.out;
    // The limit of 255 holds for one name, not for the whole path: two such names in a row are
    // accepted, while 256 characters in one name fail.
    std::string longKey(255, 'k');
    ASSERT_EQ(regtool("set 'HKLM\\K\\" + longKey + "\\" + longKey + "' v x").status, 0);
    Result exp = regtool("export 'HKLM\\K'");
    EXPECT_EQ(exp.status, 0) << exp.out.substr(0, 200);
    EXPECT_NE(exp.out.find(longKey + "\\" + longKey + "]"), std::string::npos);
    EXPECT_EQ(regtool("set 'HKLM\\K\\" + longKey + "k' v x").status, 1);
    // Help, version and the exit status of a miss.
    for (const char* args : {"--help", "get --help", "--version", "--machine x --help"}) {
        Result r = regtool(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_FALSE(r.out.empty()) << args;
    }
    EXPECT_NE(regtool("--help").out.find("Exit status"), std::string::npos);
    EXPECT_EQ(regtool("get 'HKLM\\Nowhere' v").status, 1);
    EXPECT_EQ(regtool("get").status, 2);
    // After -- nothing is an option, so --help is taken as the value name and the VALUE is
    // missing. The next two lines store v under that name and read it back.
    EXPECT_EQ(regtool("set 'HKLM\\K' -- --help").status, 2) << "one VALUE is missing";
    EXPECT_EQ(regtool("set -- 'HKLM\\K' --help v").status, 0);
    EXPECT_EQ(regtool("get 'HKLM\\K' -- --help").out, "v\n");
}

TEST_F(RegFile, ImportSkipsAByteOrderMarkAndNamesTheLineOfAContinuedError) {
    std::string file = write("bom.reg", "\xEF\xBB\xBFREGEDIT4\n\n[HKLM\\B]\n\"v\"=\"1\"\n");
    Result r = regtool("import " + file);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(regtool("get 'HKLM\\B' v").out, "1\n");
    file = write("cont.reg", "REGEDIT4\n\n[HKLM\\C]\n\"h\"=hex:00,01,\\\n  02,03,\\\n  0x,05\n");
    r = regtool("import " + file);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("line 6:"), std::string::npos) << r.out;
    file = write("name.reg", "REGEDIT4\n\n[HKLM\\C\\" + std::string(256, 'k') + "]\n");
    r = regtool("import " + file);
    EXPECT_NE(r.out.find("line 3:"), std::string::npos) << r.out;
}

TEST_F(RegFile, MachineOptionWorksThroughTheAgent) {
    // The inner quotes keep the agent command with its --stdio in one argument. The agent works on
    // the same TALVERN_REGISTRY folder, so the export without --machine has to show what was
    // imported through it.
    std::string machine = std::string("--machine 'exec:") + REGTOOL_BIN + " --stdio'";
    std::string file = write("tree.reg", kTree);
    ASSERT_EQ(regtool(machine + " import " + file).status, 0);
    EXPECT_EQ(regtool(machine + " export 'HKLM\\SOFTWARE\\Falmer\\WebServer'").out, kTree);
    EXPECT_EQ(regtool("export 'HKLM\\SOFTWARE\\Falmer\\WebServer'").out, kTree);
    EXPECT_EQ(regtool(machine + " get 'HKLM\\SOFTWARE\\Falmer\\WebServer' number").out, "31\n");
    EXPECT_NE(regtool("--machine exec:/nonexistent get 'HKLM\\X'").status, 0);
}

}  // namespace

// A backup brings back an older port although the newer one still sits in
// the WAL of a store another connection (this process) keeps open.
TEST_F(RegFile, RestoreBringsBackTheBackedUpStore) {
    const std::string port = "'HKLM\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion' 'TCP Port'";
    ASSERT_EQ(regtool("set -t dword " + port + " 8080").status, 0);
    Key live;
    ASSERT_EQ(live.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion"), ERROR_SUCCESS);
    DWORD value = 0;
    ASSERT_EQ(live.queryDword("TCP Port", value), ERROR_SUCCESS);
    const std::string saved = dir_ + "/saved.db";
    Result r = regtool("backup " + saved);
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat st {};
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(regtool("set -t dword " + port + " 9090").status, 0);
    ASSERT_EQ(regtool("set 'HKLM\\Later' v x").status, 0);
    ASSERT_EQ(live.queryDword("TCP Port", value), ERROR_SUCCESS);
    ASSERT_EQ(value, 9090u);

    r = regtool("restore " + saved);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(regtool("get " + port).out, "8080\n");
    // Later was added after the backup. Its absence shows that a restore replaces the whole store
    // and does not merge.
    EXPECT_EQ(regtool("get 'HKLM\\Later' v").status, 1);
    // The key opened before the restore is still usable and reads the restored value without being
    // opened again.
    ASSERT_EQ(live.queryDword("TCP Port", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 8080u);

    // What is not a backup is refused and leaves the store as it was.
    struct Bad {
        std::string file, says;
    };
    const Bad bad[] = {
        {write("text.db", "not a store at all"), "no registry backup"},
        {dir_ + "/missing.db", "cannot read"},
    };
    for (const Bad& b : bad) {
        r = regtool("restore " + b.file);
        EXPECT_NE(r.status, 0) << b.file;
        EXPECT_NE(r.out.find(b.says), std::string::npos) << r.out;
    }
    // An intact SQLite file without the registry's tables is the harder case: it opens as a
    // database but must still be refused. The port is read again afterwards to show that the store
    // was not touched.
    Result other = talvern::test::Run({"sqlite3", dir_ + "/other.db", "create table t(x)"});
    ASSERT_EQ(other.status, 0) << other.out;
    EXPECT_NE(regtool("restore " + dir_ + "/other.db").status, 0);
    EXPECT_EQ(regtool("get " + port).out, "8080\n");
    EXPECT_EQ(regtool("backup " + dir_ + "/x.db", {}, {"TALVERN_REGISTRY=" + dir_ + "/none"}).status, 1);
}
