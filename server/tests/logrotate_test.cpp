// The package's logrotate file run twice over a live server's logs: after
// each rotation every log (the trace log on standard error too) is written to
// its new file, nothing more reaches the rotated ones, and no name but
// logrotate's own appears beside them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

#if defined(QUENDOR_CTL_BIN) && defined(TALVERN_LOGROTATE_FILE)
const char* kCtl = QUENDOR_CTL_BIN;
const char* kLogrotateFile = TALVERN_LOGROTATE_FILE;
#else
const char* kCtl = nullptr;
const char* kLogrotateFile = nullptr;
#endif

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

class LogrotateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        if (!kCtl || run_program({"logrotate", "--version"}).exit_code != 0) GTEST_SKIP() << "no logrotate";
        // Requests and control messages traced: the trace log has lines to show.
        server.set_dword("Logs", "TraceFlags", 0x1010);
        for (const char* name : {"qa1x", "qb2x", "qc3x"})
            server.put(std::string("docs/") + name + ".txt", name);
        ASSERT_TRUE(server.start(&why)) << why;
        // The package's file, pointed at this server's logs and control
        // socket; its account switch needs the package's account.
        std::string conf = ReadFile(kLogrotateFile);
        conf = replace_all(conf, "/var/log/talvern/", server.logs() + "/");
        conf =
            replace_all(conf, "/usr/lib/talvern/quendor-ctl", std::string(kCtl) + " --root " + server.root());
        conf = replace_all(conf, "\tsu talvern adm\n", "");
        ASSERT_NE(conf.find(server.logs()), std::string::npos) << conf;
        conf_ = server.temp() + "/logrotate.conf";
        write_file(conf_, conf);
        chmod(conf_.c_str(), 0644);
    }
    // Two requests whose lines each log takes: a document and a missing one.
    void ask_for(const std::string& name) {
        EXPECT_EQ(http_request(server.port(), "GET /" + name + ".txt HTTP/1.0\r\n\r\n").status, 200);
        EXPECT_EQ(http_request(server.port(), "GET /missing-" + name + " HTTP/1.0\r\n\r\n").status, 404);
    }
    void rotate() {
        const RunResult r =
            run_program({"logrotate", "-f", "-s", server.temp() + "/logrotate.state", conf_}, {}, "", 60000);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }

    QuendorServer server;
    std::string conf_;
};

TEST_F(LogrotateTest, EveryLogIsWrittenToItsNewFileAfterEachRotation) {
    ask_for("qa1x");
    ASSERT_TRUE(server.wait_for_text("logs/access.log", "/qa1x.txt"));
    ASSERT_TRUE(server.wait_for_text("logs/error.log", "missing-qa1x"));
    // Each rotation, then the round's requests: in the new files only.
    for (const char* round : {"qb2x", "qc3x"}) {
        SCOPED_TRACE(round);
        rotate();
        // The server says it reopened them in its new trace log.
        ASSERT_TRUE(server.wait_for_text("logs/server.log", "Reopened the log files", 30000))
            << server.file("logs/server.log.1");
        ask_for(round);
        const std::string missing = std::string("missing-") + round;
        EXPECT_TRUE(server.wait_for_text("logs/access.log", std::string("/") + round + ".txt"));
        EXPECT_TRUE(server.wait_for_text("logs/error.log", missing));
        EXPECT_TRUE(server.wait_for_text("logs/server.log", "u=/" + missing));
        for (const char* log : {"access", "error", "server"}) {
            const std::string old = server.file(std::string("logs/") + log + ".log.1");
            EXPECT_FALSE(old.empty()) << log;
            EXPECT_EQ(old.find(round), std::string::npos) << log << "\n" << old;
        }
    }
    // logrotate's names and the live ones, nothing of the server's own cycling.
    std::set<std::string> names;
    for (const std::string& n : names_in(server.logs())) names.insert(n);
    for (const char* log : {"access", "error", "server"})
        for (const char* suffix : {"", ".1", ".2.gz"}) {
            const std::string name = std::string(log) + ".log" + suffix;
            EXPECT_EQ(names.count(name), 1u) << name;
            names.erase(name);
        }
    // The engine's boot log, when the engine started, goes the same way.
    for (const char* suffix : {"", ".1", ".2.gz"}) names.erase(std::string("Vexil.log") + suffix);
    EXPECT_TRUE(names.empty()) << *names.begin();
}

}  // namespace
