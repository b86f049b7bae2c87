// The access-log formats, the error log, cycling and the error replies of die.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/temp_dir.h"
#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/tempname.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access_log.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"
#include "server/net/hostnames.h"
#include "server/net/netio.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/tcb_pair.h"

namespace {

using talvern::test::ReadFile;
using testsupport::split;

// The shared temporary folder, as these tests name its path and files.
struct TempDir : talvern::test::TempDir {
    const std::string path = talvern::test::TempDir::path();
    std::string operator/(const std::string& name) const { return file(name); }
};

// A control block wired to one end of a socket pair; the test reads the other.
struct Conn {
    std::unique_ptr<TCB> tcb = std::make_unique<TCB>();
    int peer = -1;
    char empty_range[1] = "";
    Conn() {
        memset(tcb.get(), 0, sizeof(TCB));
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        tcb->socket = sv[0];
        peer = sv[1];
        tcb->file_handle = -1;
        tcb->access_log = -1;
        tcb->server_name = "www.example";
        tcb->server_admin = "admin@example";
        tcb->remote_host = const_cast<char*>("10.1.2.3");
        tcb->range = empty_range;
        tcb->content_length = -1;
        tcb->ims_length = -1;
        reset_buffers(tcb.get());
        strcpy(tcb->method, "GET");
        strcpy(tcb->url, "/missing.html");
        strcpy(tcb->request_line, "GET /missing.html HTTP/1.0");
    }
    ~Conn() {
        if (tcb->socket >= 0) close(tcb->socket);
        close(peer);
    }
    // Runs die and returns what the client received.
    std::string die_reply(int status, const char* text) {
        try {
            die(status, text, tcb.get());
        } catch (const ServerException& e) {
            EXPECT_EQ(e.code(), kTransactionEnd);
        }
        return testsupport::finish_and_read(tcb->socket, peer);
    }
};

struct ConfigGuard {
    Config saved = g_config;
    ~ConfigGuard() {
        close_logs();
        g_config = saved;
    }
};

TEST(LogAccessLine, CommonCombinedAndWindows) {
    ConfigGuard guard;
    setenv("TZ", "UTC0", 1);
    tzset();
    Conn c;
    TCB* t = c.tcb.get();
    t->status = 200;
    t->bytes_sent = 1234;
    strcpy(t->referer, "http://ref.example/a b");
    strcpy(t->user_agent, "curl/8");
    strcpy(t->query_string, "q=1");
    strcpy(t->from, "me@example");
    char line[16384];

    g_config.win_log_format = 0;
    format_access_line(t, line, sizeof line);
    std::string common = line;
    ASSERT_GE(common.size(), 2u);
    EXPECT_EQ(common.substr(common.size() - 2), "\r\n");
    EXPECT_EQ(common.rfind("10.1.2.3 www.example - [", 0), 0u) << common;
    EXPECT_NE(common.find("] \"GET /missing.html HTTP/1.0\" 200 1234\r\n"), std::string::npos) << common;
    EXPECT_NE(common.find(" +0000]"), std::string::npos) << common;

    g_config.win_log_format = 2;
    format_access_line(t, line, sizeof line);
    EXPECT_EQ(std::string(line),
              common.substr(0, common.size() - 2) + " \"http://ref.example/a b\" \"curl/8\"\r\n");

    g_config.win_log_format = 1;
    g_config.win_log_system_date = 1;
    strcpy(t->auth_user, "joe");
    format_access_line(t, line, sizeof line);
    std::string win = line;
    ASSERT_EQ(win.substr(win.size() - 2), "\r\n");
    auto f = split(win.substr(0, win.size() - 2), '\t');
    ASSERT_EQ(f.size(), 13u) << win;
    EXPECT_EQ(f[0].size(), 19u);  // MM/dd/yyyy HH:mm:ss
    EXPECT_EQ(f[1], "10.1.2.3");
    EXPECT_EQ(f[2], "www.example");
    EXPECT_EQ(f[3], "");
    EXPECT_EQ(f[4], "joe");
    EXPECT_EQ(f[5], "GET");
    EXPECT_EQ(f[6], "/missing.html");
    EXPECT_EQ(f[7], "http://ref.example/a b");
    EXPECT_EQ(f[8], "me@example");
    EXPECT_EQ(f[9], "curl/8");
    EXPECT_EQ(f[10], "200");
    EXPECT_EQ(f[11], "1234");

    g_config.win_log_format = 0x11;
    format_access_line(t, line, sizeof line);
    f = split(line, '\t');
    ASSERT_EQ(f.size(), 13u);
    EXPECT_EQ(f[6], "/missing.html?q=1");

    // A request that could not be read has no path: the field holds "-".
    const std::string url = t->url;
    t->url[0] = 0;
    g_config.win_log_format = 1;
    format_access_line(t, line, sizeof line);
    f = split(line, '\t');
    ASSERT_EQ(f.size(), 13u);
    EXPECT_EQ(f[6], "-");
    copy_text(t->url, sizeof t->url, url.c_str());

    // No body for HEAD: "0".
    t->bytes_sent = -1;
    g_config.win_log_format = 0;
    format_access_line(t, line, sizeof line);
    EXPECT_NE(std::string(line).find("\" 200 0\r\n"), std::string::npos) << line;
    unsetenv("TZ");
    tzset();
}

TEST(LogAccessLine, DecodedControlCharactersNeverBreakTheLine) {
    ConfigGuard guard;
    Conn c;
    TCB* t = c.tcb.get();
    t->status = 404;
    strcpy(t->url, "/a\r\nforged line\t/b");
    strcpy(t->referer, "http://x/\r\n\t");
    strcpy(t->user_agent, "ua\tx");
    char line[16384];
    for (unsigned format : {1u, 2u}) {
        g_config.win_log_format = format;
        format_access_line(t, line, sizeof line);
        std::string s = line;
        EXPECT_EQ(s.find('\n'), s.size() - 1) << s;
        EXPECT_EQ(s.find('\r'), s.size() - 2) << s;
        if (format == 1) {
            EXPECT_EQ(split(s, '\t').size(), 13u) << s;
            EXPECT_NE(s.find("/a%0d%0aforged line%09/b"), std::string::npos) << s;
        } else {
            EXPECT_NE(s.find("\"http://x/%0d%0a%09\" \"ua%09x\""), std::string::npos) << s;
        }
    }
}

TEST(LogAccessFile, WritesOnlyLoggedTransactionsAndCyclesBySize) {
    ConfigGuard guard;
    TempDir dir;
    g_config.transfer_log = dir / "access.log";
    g_config.error_log = dir / "error.log";
    g_config.cycle_size = 1;  // kilobytes
    g_config.win_log_format = 0;
    open_logs();
    Conn c;
    TCB* t = c.tcb.get();
    t->access_log = main_access_log();
    ASSERT_GE(t->access_log, 0);
    t->status = 200;
    t->bytes_sent = 10;

    t->log_it = 0;
    log_transaction(t);
    EXPECT_EQ(ReadFile(dir / "access.log"), "");  // no reply, no line

    t->log_it = 1;
    const uint64_t before = g_counters->bytes_written.value();
    log_transaction(t);
    EXPECT_EQ(g_counters->bytes_written.value(), before + 10);
    const std::string one = ReadFile(dir / "access.log");
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 1);

    // Past 1 KB the file is cycled and the same handle goes on in a new file.
    for (int i = 0; i < 30; ++i) log_transaction(t);
    char cycled[4096];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    snprintf(cycled, sizeof cycled, "%s/access-%04d%02d%02d-1.log", dir.path.c_str(), tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday);
    struct stat st;
    ASSERT_EQ(stat(cycled, &st), 0);
    EXPECT_GE(st.st_size, 1024);
    EXPECT_LT(st.st_size, 1024 + 200);
    EXPECT_EQ(t->access_log, main_access_log());
    const std::string rest = ReadFile(dir / "access.log");
    EXPECT_GT(rest.size(), 0u);
    EXPECT_LT(rest.size(), 1024u);
}

// A reload while requests run drops an identity's log from the list, but its
// handle stays that file's until a reload with none running.
TEST(LogAccessFile, ALogDroppedWhileRequestsRunKeepsItsHandle) {
    ConfigGuard guard;
    TempDir dir;
    g_config.transfer_log = dir / "access.log";
    g_config.cycle_size = 0;
    g_config.identities.access_logs = {{dir / "beta.log", "V_00000001"}};
    open_logs();
    const int held = access_log_handle((dir / "beta.log").c_str());
    ASSERT_GE(held, 0);
    g_config.identities.access_logs.clear();
    reopen_logs(true);
    EXPECT_EQ(access_log_handle((dir / "beta.log").c_str()), -1);
    // A file opened now cannot take the held number.
    const int other = open((dir / "other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_NE(other, held);
    write_access_line(held, "late line\n", 10);
    EXPECT_EQ(ReadFile(dir / "beta.log"), "late line\n");
    // Named again, the same handle is taken back.
    g_config.identities.access_logs = {{dir / "beta.log", "V_00000001"}};
    reopen_logs(true);
    EXPECT_EQ(access_log_handle((dir / "beta.log").c_str()), held);
    g_config.identities.access_logs.clear();
    reopen_logs(true);
    reopen_logs(false);
    EXPECT_EQ(fcntl(held, F_GETFD), -1);
    close(other);
}

// An open log appends; a handle that is not one (a block's access_log is the
// extensions' to change) is written where it stands, not over its start.
TEST(LogAccessFile, LinesGoWhereEachHandleWrites) {
    ConfigGuard guard;
    TempDir dir;
    g_config.transfer_log = dir / "access.log";
    g_config.cycle_size = 0;
    open_logs();
    const std::string other = dir / "other.log";
    const int fd = open(other.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "kept\n", 5), 5);
    write_access_line(fd, "one\n", 4);
    write_access_line(fd, "two\n", 4);
    EXPECT_EQ(ReadFile(other), "kept\none\ntwo\n");
    close(fd);

    write_access_line(main_access_log(), "a\n", 2);
    lseek(main_access_log(), 0, SEEK_SET);
    write_access_line(main_access_log(), "b\n", 2);
    EXPECT_EQ(ReadFile(dir / "access.log"), "a\nb\n");
}

TEST(LogErrorLine, LineFormatAndAccessFailure) {
    ConfigGuard guard;
    TempDir dir;
    g_config.error_log = dir / "error.log";
    open_logs();
    Conn c;
    strcpy(c.tcb->referer, "http://r/");
    const uint32_t errors = g_counters->logged_errors;
    log_error("plain text");
    log_access_failure("file does not exist", "/srv/x\r\ninjected", c.tcb.get());
    EXPECT_EQ(g_counters->logged_errors, errors + 2);
    auto lines = split(ReadFile(dir / "error.log"), '\n');
    ASSERT_EQ(lines.size(), 3u);  // two lines and the empty rest
    EXPECT_EQ(lines[0].front(), '[');
    EXPECT_EQ(lines[0].substr(lines[0].size() - 13), "] plain text\r");
    EXPECT_NE(lines[1].find("] Access to /srv/x%0d%0ainjected failed for 10.1.2.3, reason: file does "
                            "not exist, referer: http://r/\r"),
              std::string::npos)
        << lines[1];
}

TEST(LogCycling, ByCommandPicksTheNextFreeNumber) {
    ConfigGuard guard;
    TempDir dir;
    g_config.transfer_log = dir / "access.log";
    g_config.error_log = dir / "error.log";
    const std::string own = dir / "beta.log";
    g_config.identities.access_logs = {{own, "V_00000001"}};
    open_logs();
    const int own_fd = access_log_handle(own.c_str());
    ASSERT_GE(own_fd, 0);
    EXPECT_EQ(access_log_handle((dir / "none.log").c_str()), -1);
    write(main_access_log(), "a\n", 2);
    write(own_fd, "b\n", 2);
    log_error("e");

    char first[4096];
    cycled_log_name(g_config.transfer_log.c_str(), first, sizeof first);
    EXPECT_NE(std::string(first).find("-1.log"), std::string::npos);
    {
        std::ofstream taken(first);  // today's number 1 already exists
    }
    char second[4096];
    cycled_log_name(g_config.transfer_log.c_str(), second, sizeof second);
    EXPECT_NE(std::string(second).find("-2.log"), std::string::npos) << second;

    cycle_logs(1);  // access logs only
    EXPECT_EQ(ReadFile(second), "a\n");
    EXPECT_EQ(ReadFile(dir / "access.log"), "");
    EXPECT_EQ(ReadFile(dir / "beta.log"), "");
    EXPECT_NE(ReadFile(dir / "error.log"), "");
    // The handles go on writing to the new files.
    write(main_access_log(), "c\n", 2);
    EXPECT_EQ(ReadFile(dir / "access.log"), "c\n");

    cycle_logs(2);
    EXPECT_EQ(ReadFile(dir / "error.log"), "");

    char noext[4096];
    cycled_log_name((dir / "plainlog").c_str(), noext, sizeof noext);
    EXPECT_EQ(std::string(noext).find(dir / "plainlog-"), 0u);
    EXPECT_EQ(std::string(noext).substr(std::string(noext).size() - 2), "-1");
}

// LogKeepCycles keeps the newest cycled files of each log; a log that
// logrotate moved away is reopened in place, the moved file left to it.
TEST(LogCycling, KeepsLogKeepCyclesAndReopensALogMovedAway) {
    ConfigGuard guard;
    TempDir dir;
    g_config.transfer_log = dir / "access.log";
    g_config.error_log = dir / "error.log";
    g_config.log_keep_cycles = 2;
    // Older cycles of this log and of another one with a like name.
    for (const char* old : {"access-20200101-1.log", "access-20200101-2.log", "access-20191231-9.log",
                            "access-extra-20200101-1.log", "access-2020-1.log"})
        std::ofstream(dir / old) << "old\n";
    open_logs();
    write(main_access_log(), "a\n", 2);
    char cycled[4096];
    cycled_log_name(g_config.transfer_log.c_str(), cycled, sizeof cycled);
    cycle_logs(1);
    EXPECT_EQ(ReadFile(cycled), "a\n");
    struct stat st {};
    EXPECT_EQ(stat((dir / "access-20200101-2.log").c_str(), &st), 0) << "the newest old cycle stays";
    for (const char* gone : {"access-20200101-1.log", "access-20191231-9.log"})
        EXPECT_NE(stat((dir / gone).c_str(), &st), 0) << gone;
    for (const char* other : {"access-extra-20200101-1.log", "access-2020-1.log", "error.log"})
        EXPECT_EQ(stat((dir / other).c_str(), &st), 0) << other;

    write(main_access_log(), "b\n", 2);
    ASSERT_EQ(rename((dir / "access.log").c_str(), (dir / "access.log.1").c_str()), 0);
    write(main_access_log(), "c\n", 2);
    cycle_logs(1);
    write(main_access_log(), "d\n", 2);
    EXPECT_EQ(ReadFile(dir / "access.log.1"), "b\nc\n");
    EXPECT_EQ(ReadFile(dir / "access.log"), "d\n");
    EXPECT_EQ(stat((dir / "access-20200101-2.log").c_str(), &st), 0) << "a reopen prunes nothing";
}

TEST(LogCycling, NextCycleTimeByInterval) {
    setenv("TZ", "UTC0", 1);
    tzset();
    // Wednesday 2026-12-16 21:30:00 UTC
    const int64_t now = 1797456600;
    struct Case {
        int interval;
        int64_t expect;
    } cases[] = {
        {1, 1797465600},               // tomorrow 00:00
        {23, 1797458400},              // today 22:00
        {22, 1797465600 + 21 * 3600},  // 21:00 has passed: tomorrow
        {25, 1797465600 + 3 * 86400},  // next Sunday 00:00
        {26, 1798761600},              // 2027-01-01 00:00
        {0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(next_cycle_time(c.interval, now), c.expect) << c.interval;
    // On a Sunday the weekly cycle is a week later.
    EXPECT_EQ(next_cycle_time(25, 1797465600 + 3 * 86400 + 3600), 1797465600 + 10 * 86400);
    unsetenv("TZ");
    tzset();
}

TEST(DieReply, NotFoundPageEscapesItsTexts) {
    Conn c;
    strcpy(c.tcb->referer, "http://x/<script>");
    strcpy(c.tcb->url, "/<b>");
    c.tcb->keep_alive = 1;
    const std::string r = c.die_reply(404, "/<b>");
    EXPECT_EQ(r.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("Server: TalvernPro/2.3.7\r\n"), std::string::npos);
    EXPECT_NE(r.find("Content-type: text/html\r\n"), std::string::npos);
    EXPECT_EQ(r.find("Connection: Keep-Alive"), std::string::npos);  // errors close
    EXPECT_EQ(c.tcb->keep_alive, 0);
    EXPECT_NE(r.find("<CODE>/&lt;b&gt;</CODE>"), std::string::npos) << r;
    EXPECT_NE(r.find("<A HREF=\"http://x/&lt;script&gt;\">referring document</A>"), std::string::npos);
    EXPECT_EQ(r.find("<script>"), std::string::npos);
    const size_t body = r.find("\r\n\r\n") + 4;
    char cl[64];
    snprintf(cl, sizeof cl, "Content-length: %zu\r\n", r.size() - body);
    EXPECT_NE(r.find(cl), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 15), "</BODY></HTML>\n");
    EXPECT_EQ(c.tcb->status, 404);
    EXPECT_EQ(c.tcb->log_it, 1);
}

TEST(DieReply, HeadAndHttp09) {
    {
        Conn c;
        c.tcb->head_only = 1;
        const std::string r = c.die_reply(404, "/x");
        EXPECT_EQ(r.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
        EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n");  // headers only
        EXPECT_NE(r.find("Content-length: "), std::string::npos);
        EXPECT_EQ(c.tcb->bytes_sent, -1);
    }
    {
        Conn c;
        c.tcb->http09 = 1;
        const std::string r = c.die_reply(404, "/nope");
        EXPECT_EQ(r.rfind("<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n", 0), 0u) << r;
        EXPECT_EQ(r.find("HTTP/"), std::string::npos);
        EXPECT_EQ(r.find("Content-length"), std::string::npos);
        EXPECT_EQ(static_cast<size_t>(c.tcb->bytes_sent), r.size());
    }
}

TEST(DieReply, StatusReplies) {
    struct Case {
        int status;
        const char* text;
        int keep_alive;
        std::vector<const char*> present;
        std::vector<const char*> absent;
        int kept;
    } cases[] = {
        {204,
         "",
         1,
         {"HTTP/1.0 204 No Content\r\n", "Connection: Keep-Alive\r\n", "Content-length: 0\r\n\r\n"},
         {"Date:", "<HTML>"},
         1},
        {302,
         "http://h/new\r\nSet-Cookie: x=1",
         0,
         {"HTTP/1.0 302 Moved Temporarily\r\n", "Date: ", "Location: http://h/new\r\n",
          "This document has moved <A HREF=\"http://h/new\">here</A>"},
         {"Set-Cookie"},
         0},
        {302,
         "http://h/new",
         1,
         {"Location: http://h/new\r\n", "Content-length: 0\r\n\r\n"},
         {"<HTML>", "Date:"},
         1},
        // 304: the date, no body and no length, kept or not.
        {304,
         "",
         1,
         {"HTTP/1.0 304 Not modified\r\n", "Date: ", "Connection: Keep-Alive\r\n"},
         {"<HTML>", "Content-length", "Content-type"},
         1},
        {304,
         "",
         0,
         {"HTTP/1.0 304 Not modified\r\n", "Date: "},
         {"<HTML>", "Content-length", "Content-type"},
         0},
        {400,
         "bad <input>",
         1,
         {"HTTP/1.0 400 Bad Request\r\n", "Reason: bad &lt;input&gt;<P>"},
         {"<input>"},
         0},
        {401,
         "",
         1,
         {"HTTP/1.0 401 Access Denied\r\n", "<H2>Access Denied</H2>", "Authentication failed"},
         {"Date:"},
         1},
        {403, "Forbidden & gone", 0, {"HTTP/1.0 403 Forbidden\r\n", "Forbidden &amp; gone<P>"}, {}, 0},
        {500,
         "boom",
         0,
         {"HTTP/1.0 500 Server Error\r\n", "Message: <CODE>boom</CODE>",
          "<A HREF=\"mailto:admin@example\"><CODE>admin@example</CODE></A>"},
         {},
         0},
        {501,
         "POST",
         0,
         {"HTTP/1.0 501 Not Implemented\r\n", "Cannot do POST with this URL <code>/missing.html</code>"},
         {},
         0},
        {1401,
         "TlRMTVNTUAAC",
         1,
         {"HTTP/1.0 401 Access Denied\r\n", "WWW-Authenticate: NTLM TlRMTVNTUAAC\r\n"},
         {"<HTML>"},
         1},
    };
    for (const Case& cs : cases) {
        Conn c;
        c.tcb->keep_alive = cs.keep_alive;
        const std::string r = c.die_reply(cs.status, cs.text);
        for (const char* p : cs.present)
            EXPECT_NE(r.find(p), std::string::npos) << cs.status << ": " << p << "\n" << r;
        for (const char* a : cs.absent)
            EXPECT_EQ(r.find(a), std::string::npos) << cs.status << ": " << a << "\n" << r;
        EXPECT_EQ(c.tcb->keep_alive, cs.kept) << cs.status;
        EXPECT_EQ(c.tcb->status, cs.status == 1401 ? 401 : cs.status);
    }
}

TEST(DieReply, ErrorHookMaySendTheReply) {
    Conn c;
    set_error_hook([](TCB* t) -> int {
        EXPECT_EQ(t->status, 403);
        EXPECT_STREQ(t->work_buffer, "no");
        nputs("custom", t);
        return 1;
    });
    const std::string r = c.die_reply(403, "no");
    set_error_hook(nullptr);
    EXPECT_EQ(r, "custom");
    EXPECT_EQ(c.tcb->log_it, 1);
}

TEST(DieReply, FileNotFoundShowsEscapedPathBelowTheDocumentRootOnly) {
    ConfigGuard guard;
    g_config.doc_root = "/srv/www";
    struct Case {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/srv/www/x/a&b", "<CODE>/a&amp;b<P>(/x/a&amp;b)</CODE>"},
        {"/srv/other/a&b", "<CODE>/a&amp;b</CODE>"},
        {"/srv/wwwx/a&b", "<CODE>/a&amp;b</CODE>"},
    };
    for (const Case& k : cases) {
        Conn c;
        strcpy(c.tcb->url, "/a&b");
        std::string r;
        try {
            die_file_not_found(k.path, c.tcb.get());
        } catch (const ServerException&) {
        }
        shutdown(c.tcb->socket, SHUT_WR);
        char buf[8192];
        ssize_t n;
        while ((n = read(c.peer, buf, sizeof buf)) > 0) r.append(buf, static_cast<size_t>(n));
        EXPECT_NE(r.find(k.shown), std::string::npos) << r;
        EXPECT_EQ(r.find("/srv/"), std::string::npos) << r;
    }
}

}  // namespace
