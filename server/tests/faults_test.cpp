// The server built with fault injection: a log write or a log cycle that
// fails loses nothing else, says so in the trace, and is not reported as done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using testsupport::http_request;
using testsupport::QuendorServer;

namespace {

// The binary and the variable have to be set before start(), since the server process gets both
// when it is launched. Returns what start() returns, with the reason for a failure in *why.
bool start_with_fault(QuendorServer& s, const std::string& fault, std::string* why) {
    s.set_binary(QUENDOR_FAULTS_BIN);
    s.set_env("TALVERN_FAULT", fault);
    return s.start(why);
}

TEST(ServerFaults, AFailedAccessLogWriteLosesOnlyItsOwnLine) {
    QuendorServer s;
    s.put("docs/first.html", "1");
    s.put("docs/second.html", "2");
    std::string why;
    ASSERT_TRUE(start_with_fault(s, "write@1:access.log", &why)) << why;
    EXPECT_EQ(http_request(s.port(), "GET /first.html HTTP/1.0\r\n\r\n").status, 200);
    // The first write of the access log fails, whenever the log writes it.
    ASSERT_TRUE(s.wait_for_text("logs/server.log", "Could not write to a log file", 30000))
        << s.file("logs/server.log");
    // A second request after the reported failure shows that the log goes on being written.
    EXPECT_EQ(http_request(s.port(), "GET /second.html HTTP/1.0\r\n\r\n").status, 200);
    ASSERT_TRUE(s.wait_for_text("logs/access.log", "/second.html", 30000));
    // Read only once the second line has arrived, so a first line that was merely late cannot pass
    // for a lost one.
    const std::string log = s.file("logs/access.log");
    EXPECT_EQ(log.find("/first.html"), std::string::npos) << log;
    ASSERT_FALSE(log.empty());
    // The file must end with a whole line: the failed write may leave no fragment behind.
    EXPECT_EQ(log.back(), '\n');
}

TEST(ServerFaults, ALogThatCannotBeCycledStaysInUse) {
    QuendorServer s;
    s.put("docs/before.html", "1");
    s.put("docs/after.html", "2");
    std::string why;
    // Here it is the first rename of a path containing /logs/ that fails, so the access log cannot
    // be moved aside.
    ASSERT_TRUE(start_with_fault(s, "rename@1:/logs/", &why)) << why;
    EXPECT_EQ(http_request(s.port(), "GET /before.html HTTP/1.0\r\n\r\n").status, 200);
    ASSERT_TRUE(s.wait_for_text("logs/access.log", "/before.html", 30000));
    EXPECT_EQ(http_request(s.port(), "POST /~cycle-acc HTTP/1.0\r\n\r\n").status, 204);
    ASSERT_TRUE(s.wait_for_text("logs/server.log", "Failed to cycle log file", 30000))
        << s.file("logs/server.log");
    EXPECT_EQ(http_request(s.port(), "GET /after.html HTTP/1.0\r\n\r\n").status, 200);
    ASSERT_TRUE(s.wait_for_text("logs/access.log", "/after.html", 30000));
    // The line from before the cycle is still in the same file, so the failed cycle neither moved
    // nor emptied it.
    EXPECT_NE(s.file("logs/access.log").find("/before.html"), std::string::npos);
    // A cycle that stopped halfway could leave a file under another name, so any fourth name fails
    // the test.
    for (const auto& e : std::filesystem::directory_iterator(s.logs())) {
        const std::string name = e.path().filename();
        EXPECT_TRUE(name == "access.log" || name == "error.log" || name == "server.log")
            << "unexpected " << name;
    }
}

}  // namespace
