// What PUT and DELETE do once publishing access is granted: file creation and
// replacement, the executable and folder-creation bits, and the replies.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/trace.h"
#include "server/http/access_log.h"
#include "server/http/publish.h"
#include "server/http/reply.h"
#include "server/http/transaction.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/tcb_pair.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::write_file;

// A control block on a socket pair, with a request for `url` carrying `body`.
struct Upload : testsupport::TcbPair {
    // The whole body is written into the socket before the code under test runs, on the same
    // thread. Bodies must therefore stay small enough for the socket's buffer, since nobody reads
    // until reply() starts. content_length always equals the bytes written.
    Upload(const std::string& url, const std::string& body) : TcbPair("www.example") {
        t->server_port = 8080;
        std::strcpy(t->host, "www.example");
        std::strcpy(t->method, "PUT");
        std::snprintf(t->url, sizeof t->url, "%s", url.c_str());
        t->content_length = static_cast<int32_t>(body.size());
        if (!body.empty() && write(peer, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
            ADD_FAILURE() << "short write";
    }
    // Runs f and returns what the client received.
    template <typename F>
    std::string reply(F f) {
        // A transaction may end by returning or by throwing, and both are accepted as long as a
        // ServerException carries kTransactionEnd. The reply is read after the catch, so what was
        // sent before the throw is still checked.
        try {
            f();
        } catch (const ServerException& e) {
            EXPECT_EQ(e.code(), kTransactionEnd);
        }
        return finish_and_read();
    }
};

TEST(Put, NewFileThenReplacement) {
    TempDir dir;
    std::string path = dir.path() + "/new.txt";
    {
        Upload up("/up/new.txt", "first body");
        std::string r = up.reply([&] { store_upload(path.c_str(), 0, up.t); });
        // rfind with position 0 can match only at the very start, so 0u means the reply begins
        // with this status line.
        EXPECT_EQ(r.rfind("HTTP/1.0 201 Created\r\n", 0), 0u) << r;
        // The port appears because 8080 is not the default for http. The leading line break pins
        // the match to the start of a header line.
        EXPECT_NE(r.find("\r\nLocation: http://www.example:8080/up/new.txt\r\n"), std::string::npos) << r;
        EXPECT_EQ(r.find("Content-length"), std::string::npos) << r;
        EXPECT_EQ(r.find("Connection"), std::string::npos) << r;
        EXPECT_EQ(up.t->status, 201);
        // The client did receive a reply head, so this shows that head bytes are not counted.
        EXPECT_EQ(up.t->bytes_sent, 0);
        EXPECT_EQ(ReadFile(path), "first body");
    }
    {
        Upload up("/up/new.txt", "second");
        std::string r = up.reply([&] { store_upload(path.c_str(), 0, up.t); });
        EXPECT_EQ(r.rfind("HTTP/1.0 204 No Content\r\n", 0), 0u) << r;
        // The new body is shorter on purpose: writing six bytes over "first body" without cutting
        // the file would leave "secondbody".
        EXPECT_EQ(ReadFile(path), "second");
    }
    {
        Upload up("/up/new.txt", "third");
        // With no_replace set, an existing file is refused and must keep the body from the
        // previous block.
        up.t->no_replace = 1;
        std::string r = up.reply([&] { store_upload(path.c_str(), 0, up.t); });
        EXPECT_EQ(r.rfind("HTTP/1.0 500", 0), 0u) << r;
        EXPECT_EQ(ReadFile(path), "second");
    }
}

TEST(Put, ExecutableContentAndFolderCreationNeedTheirBits) {
    TempDir dir;
    struct Case {
        std::string relative;
        int executable;
        int flags;
        int status;
        // An empty text is found in any reply, so for the 201 rows only the status and the file
        // count.
        const char* text;
    } cases[] = {
        {"/prog.cgi", 1, 0, 403, "PUT of executable content to this area is forbidden"},
        {"/prog.cgi", 1, 0x80, 201, ""},
        {"/sub/file.txt", 0, 0, 403, "Creating (sub)directories is forbidden"},
        {"/sub/file.txt", 0, 0x100, 201, ""},
        {"/one/two/file.txt", 0, 0x100, 500, "PUT: Failed to create directory."},
    };
    // The rows share one folder and depend on their order. A refused row must leave no file
    // behind, or the next row with the same path would answer 204 instead of 201. With bit 0x100
    // one missing folder is created (/sub), but two missing levels (/one/two) end in 500.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative + " flags " + std::to_string(c.flags));
        std::string path = dir.path() + c.relative;
        Upload up(c.relative, "x");
        up.t->access_flags = c.flags;
        std::string r = up.reply([&] { store_upload(path.c_str(), c.executable, up.t); });
        EXPECT_EQ(r.rfind("HTTP/1.0 " + std::to_string(c.status), 0), 0u) << r;
        EXPECT_NE(r.find(c.text), std::string::npos) << r;
        struct stat st;
        // The file must exist exactly when the row expects 201, so a refusal that still leaves a
        // file fails here.
        EXPECT_EQ(stat(path.c_str(), &st) == 0, c.status == 201);
    }
}

TEST(Put, DoesNotFollowASymbolicLink) {
    TempDir dir;
    std::string target = dir.path() + "/outside";
    write_file(target, "keep");
    std::string link = dir.path() + "/link.txt";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Upload up("/link.txt", "overwrite");
    std::string r = up.reply([&] { store_upload(link.c_str(), 0, up.t); });
    // Any status outside 2xx will do; what matters is that the link's target keeps its content.
    EXPECT_NE(r.rfind("HTTP/1.0 2", 0), 0u) << r;
    EXPECT_EQ(ReadFile(target), "keep");
}

TEST(Delete, RemovesTheFileWithABareReply) {
    TempDir dir;
    std::string path = dir.path() + "/gone.html";
    write_file(path, "x");
    {
        Upload del("/gone.html", "");
        // Keep-alive is what adds the Connection header to the reply compared in full below; the
        // PUT test leaves it off and expects none.
        del.t->keep_alive = 1;
        std::string r = del.reply([&] { remove_document(path.c_str(), del.t); });
        EXPECT_EQ(r, "HTTP/1.0 204 No Content\r\nConnection: Keep-Alive\r\n\r\n");
        EXPECT_EQ(del.t->status, 204);
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    {
        Upload del("/gone.html", "");
        std::string r = del.reply([&] { remove_document(path.c_str(), del.t); });
        // The file is already gone, and deleting it again is reported as a server failure, not as
        // 404.
        EXPECT_EQ(r.rfind("HTTP/1.0 500", 0), 0u) << r;
        EXPECT_NE(r.find("Failed to delete document file."), std::string::npos) << r;
    }
}

}  // namespace
