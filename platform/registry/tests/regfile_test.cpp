#include "regfile.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace winreg;

namespace {

struct Result {
    int status;
    std::string out;
};

// Runs regtool with the given arguments, capturing standard output and error.
Result regtool(const std::string& args) {
    std::string cmd = std::string(REGTOOL_BIN) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    Result r{-1, ""};
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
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
    struct Case { std::string body; int line; };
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
        EXPECT_NE(regtool("get 'HKLM\\A' x").status, 0) << "imported something: " << c.body;
    }
    EXPECT_NE(regtool("import " + write("nohead.reg", "[HKLM\\A]\n")).status, 0);
}

TEST_F(RegFile, DeletionLinesRemoveKeysAndValues) {
    ASSERT_EQ(regtool("import " + write("a.reg", "REGEDIT4\n\n[HKLM\\A\\B]\n\"v\"=\"1\"\n\"w\"=\"2\"\n"
                                                 "[HKLM\\C]\n")).status, 0);
    ASSERT_EQ(regtool("import " + write("b.reg", "REGEDIT4\n\n[-HKLM\\A]\n[-HKLM\\Missing]\n"
                                                 "[HKLM\\C]\n\"gone\"=-\n")).status, 0);
    EXPECT_NE(regtool("list 'HKLM\\A'").status, 0);
    EXPECT_EQ(regtool("list 'HKLM\\C'").status, 0);
}

TEST_F(RegFile, CommandLineSetGetListDelete) {
    struct Case { std::string set; std::string got; };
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
    EXPECT_EQ(regtool("list 'HKLM\\K'").out, "Sub\\\n\"Text\"=hex(2):25,48,4f,4d,45,25,00\n");
    EXPECT_NE(regtool("delete 'HKLM\\K'").status, 0);
    EXPECT_EQ(regtool("delete 'HKLM\\K' Text").status, 0);
    EXPECT_EQ(regtool("delete -r 'HKLM\\K'").status, 0);
    EXPECT_NE(regtool("get 'HKLM\\K\\Sub'").status, 0);
    EXPECT_EQ(regtool("bogus").status, 2);
}

TEST_F(RegFile, MachineOptionWorksThroughTheAgent) {
    std::string machine = std::string("--machine 'exec:") + REGTOOL_BIN + " --stdio'";
    std::string file = write("tree.reg", kTree);
    ASSERT_EQ(regtool(machine + " import " + file).status, 0);
    EXPECT_EQ(regtool(machine + " export 'HKLM\\SOFTWARE\\Falmer\\WebServer'").out, kTree);
    EXPECT_EQ(regtool("export 'HKLM\\SOFTWARE\\Falmer\\WebServer'").out, kTree);
    EXPECT_EQ(regtool(machine + " get 'HKLM\\SOFTWARE\\Falmer\\WebServer' number").out, "31\n");
    EXPECT_NE(regtool("--machine exec:/nonexistent get 'HKLM\\X'").status, 0);
}

}  // namespace
