// The library loaded as the server loads it, its ISAPI entries called with a
// filled control block.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/isapi_ecb.h"
#include "engine/core/srvvars.h"
#include "engine/entry/tests/in_child.h"
#include "engine/entry/tests/library_copy.h"
#include "engine/entry/tests/one_request_listener.h"
#include "platform/registry/registry.h"
#include "platform/testsupport/files.h"

namespace {

using namespace vexil::isapi;

using talvern::test::ReadFile;

// Plays the web server for one request: its address travels as the ConnID, the callbacks below
// answer from it, and the test then reads back what the engine asked for and wrote.
struct Fake {
    std::map<std::string, std::string> vars;
    std::set<std::string> unknown;  // names the host does not know, even where vars has them
    std::string written;
    std::string body;
    // How much of body Read has handed out so far; the next call goes on from there.
    std::size_t bodyFed = 0;
    // The size asked for in each ReadClient call, in order, refused calls included.
    std::vector<DWORD> reads;
    bool refuseReads = false;
    std::atomic<bool> asked{false};  // the engine read a server variable
    // Runs before the written bytes are recorded, so that a test can hold the engine inside
    // WriteClient.
    std::function<void()> onWrite;
};

Fake* FakeOf(HCONN c) { return static_cast<Fake*>(c); }

// Sizes count the terminator, so "test" needs 5. A buffer that is too small gets 0 with the needed
// size in *size; an unknown name gets 0 with *size unchanged.
BOOL GetVar(HCONN c, char* name, void* buffer, DWORD* size) {
    // Set before the lookup, so that a question about an unknown name counts too.
    FakeOf(c)->asked = true;
    auto it = FakeOf(c)->vars.find(name);
    if (it == FakeOf(c)->vars.end() || FakeOf(c)->unknown.count(name)) return 0;
    if (it->second.size() + 1 > *size) {
        *size = static_cast<DWORD>(it->second.size() + 1);
        return 0;
    }
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    *size = static_cast<DWORD>(it->second.size() + 1);
    return 1;
}

// Takes all the bytes at once and leaves *bytes as it is, which reports a complete write.
BOOL Write(HCONN c, void* data, DWORD* bytes, DWORD) {
    if (FakeOf(c)->onWrite) FakeOf(c)->onWrite();
    FakeOf(c)->written.append(static_cast<char*>(data), *bytes);
    return 1;
}

// Hands out the next part of body. Once it is used up the call still succeeds, with a size of 0.
BOOL Read(HCONN c, void* buffer, DWORD* size) {
    Fake* f = FakeOf(c);
    f->reads.push_back(*size);
    if (f->refuseReads) return 0;
    std::size_t n = std::min<std::size_t>(*size, f->body.size() - f->bodyFed);
    std::memcpy(buffer, f->body.data() + f->bodyFed, n);
    f->bodyFed += n;
    *size = static_cast<DWORD>(n);
    return 1;
}

// Drives a copy of the real library. The order matters: Settings first, then Load, because the
// engine reads its settings while it is being loaded; after that the exports can be called.
class Engine : public vexil::test::LibraryCopy {
protected:
    void TearDown() override {
        // Unloading comes first, so that the engine's stop runs before the base class clears up.
        Unload();
        LibraryCopy::TearDown();
    }

    // Writes string values under the engine's key. The size passed includes the terminator.
    void Settings(const std::map<std::string, std::string>& values) {
        winreg::HKEY key = nullptr;
        ASSERT_EQ(
            winreg::RegCreateKeyEx(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion", 0,
                                   nullptr, 0, winreg::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
        for (const auto& [name, value] : values)
            winreg::RegSetValueEx(key, name.c_str(), 0, winreg::REG_SZ,
                                  reinterpret_cast<const winreg::BYTE*>(value.c_str()),
                                  static_cast<winreg::DWORD>(value.size() + 1));
        winreg::RegCloseKey(key);
    }

    // dlopen runs the library's static constructors, so the whole engine start happens inside this
    // call. An engine that fails to start still gives a handle; the failure shows in what the
    // entries return.
    void Load() {
        lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
    }
    // Clears the handle, so that a test may unload by itself and TearDown can call this again.
    void Unload() {
        if (lib) dlclose(lib);
        lib = nullptr;
    }

    // Makes one request through HttpExtensionProc. A test passes its own control block when it has
    // to preset the body fields or read the block afterwards; the callbacks and the ConnID are
    // filled in either way, so one block can serve several fakes.
    DWORD Serve(Fake& fake, EXTENSION_CONTROL_BLOCK* given = nullptr) {
        EXTENSION_CONTROL_BLOCK local{};
        EXTENSION_CONTROL_BLOCK& ecb = given ? *given : local;
        ecb.cbSize = sizeof ecb;
        ecb.ConnID = &fake;
        ecb.GetServerVariable = GetVar;
        ecb.WriteClient = Write;
        ecb.ReadClient = Read;
        // emplace leaves a value the test has already set; these are only defaults.
        fake.vars.emplace("SERVER_PROTOCOL", "HTTP/1.0");
        fake.vars.emplace("SERVER_SOFTWARE", "test");
        auto proc = fn<DWORD(EXTENSION_CONTROL_BLOCK*)>("HttpExtensionProc");
        return proc(&ecb);
    }

    // The usual beginning of a test: settings, load, and the version call that an ISAPI host makes
    // first. API and LogHits are assigned last, so they win over the same names in extra.
    void StartIsapi(std::map<std::string, std::string> extra = {}) {
        extra["API"] = "ISAPI";
        extra["LogHits"] = "no";
        Settings(extra);
        Load();
        HSE_VERSION_INFO info{};
        ASSERT_EQ(fn<BOOL(HSE_VERSION_INFO*)>("GetExtensionVersion")(&info), 1);
        EXPECT_STREQ(info.lpszExtensionDesc, "Dravikware Inc., Vexil Web Server Extension");
        EXPECT_EQ(info.dwExtensionVersion, 0x00010000u);
    }
};

// Without the API setting the library can still be opened, but the version call reports failure, a
// request gets an error, and the boot log names the reason.
TEST_F(Engine, WithoutApiTheLoadFails) {
    RunInChild([&] {
        Settings({{"LogHits", "no"}});
        Load();
        HSE_VERSION_INFO info{};
        EXPECT_EQ(fn<BOOL(HSE_VERSION_INFO*)>("GetExtensionVersion")(&info), 0);
        Fake fake;
        EXPECT_EQ(Serve(fake), HSE_STATUS_ERROR);
        EXPECT_NE(ReadFile(bootLog).find("Missing API specifier"), std::string::npos);
    });
}

// The boot log goes beside the logs of the server its store names, unless
// that server root is another account's: a scratch store that imported the
// default tree names the installed server's root, and a run by root would
// leave a root-owned file in that server's logs. It then stays in the store.
TEST_F(Engine, TheBootLogStaysInTheStoreWhenTheServerRootIsAnotherAccounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
    // The library in a folder of its own, so that "beside the module" is no answer.
    std::filesystem::create_directory(registry + "/lib");
    std::filesystem::rename(library, registry + "/lib/Vexil.so");
    library = registry + "/lib/Vexil.so";
    struct Case {
        const char* name;
        uid_t owner;
        bool inStore;
    };
    // The same steps with two owners: the caller's own id, where the log must move to the server's
    // folder, and another id, where it must stay in the store.
    for (const Case& c : {Case{"own", ::geteuid(), false}, Case{"other", 65534, true}}) {
        SCOPED_TRACE(c.name);
        const std::string root = registry + "/" + c.name;
        std::filesystem::create_directories(root + "/logs");
        // Open to everyone, so that the ownership of the root decides the outcome and not a folder
        // that cannot be written.
        std::filesystem::permissions(root + "/logs", std::filesystem::perms::all);
        // Only the root changes hands, since that is the folder whose owner the engine compares
        // with its own user.
        ASSERT_EQ(::chown(root.c_str(), c.owner, c.owner), 0);
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion"), 0);
        ASSERT_EQ(key.setString("ServerRoot", root), 0);
        // Removes the log of the round before, so that the check below speaks of this round alone.
        std::filesystem::remove(bootLog);
        // Each case loads the library in a child, so the second starts without the state of the
        // first.
        RunInChild([&] {
            Settings({{"LogHits", "no"}});
            Load();
            Unload();
        });
        EXPECT_EQ(std::filesystem::exists(bootLog), c.inStore);
        // No LogDir is set here, so the engine falls back on the folder logs under the root, and
        // the file takes the library's name.
        EXPECT_EQ(std::filesystem::exists(root + "/logs/Vexil.log"), !c.inStore);
        EXPECT_FALSE(std::filesystem::exists(registry + "/lib/Vexil.log"));
    }
}

TEST_F(Engine, ARequestThroughTheEntry) {
    RunInChild([&] {
        StartIsapi();
        Fake fake;
        // name comes from the query, a and b from the cookies, which makes "Hello World 12": 14
        // characters, the length expected in the head below.
        fake.vars["PATH_TRANSLATED"] = Page("h.vx", "<!vexil>Hello :name :a:b");
        fake.vars["QUERY_STRING"] = "name=World";
        // Mixes both line endings, a trailing space and two cookie headers. b is sent twice, as 0
        // and then as 2, and the later value must win.
        fake.vars["ALL_HTTP"] = "HTTP_COOKIE:a=1; b=0\r\nHTTP_COOKIE:b=2\nHTTP_CONNECTION:keep-alive \r\n";
        // Asked to keep the connection, with a head that says so and frames the body.
        EXPECT_EQ(Serve(fake), HSE_STATUS_SUCCESS_AND_KEEP_CONN);
        // rfind with a start of 0 can match only at the beginning, so this checks how the reply
        // starts.
        EXPECT_EQ(fake.written.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << fake.written;
        EXPECT_NE(fake.written.find("Content-length: 14\r\n"), std::string::npos) << fake.written;
        EXPECT_NE(fake.written.find("Keep-Alive"), std::string::npos) << fake.written;
        std::string tail = "\r\n\r\nHello World 12";
        EXPECT_EQ(fake.written.substr(fake.written.size() - tail.size()), tail) << fake.written;
        // A request without a body must not lead to a ReadClient call.
        EXPECT_TRUE(fake.reads.empty());

        std::string log = ReadFile(bootLog);
        for (const char* line :
             {"Sessions Initialized", "Blocks Built", "Math Parser Initialized",
              "Vexil Initialized Successfully.", "API Init Completed", "ISAPI Hit Entered."})
            EXPECT_NE(log.find(line), std::string::npos) << line;
    });
    // Records carry the writing thread's id: "(1234)text".
    std::string log = std::regex_replace(ReadFile(bootLog), std::regex("\\([0-9]+\\)"), "");
    // The last records of EngineUnload; the empty one makes the blank line. The log is read after
    // the child has ended, because the stop has run only then.
    std::string end =
        "The staff of Dravikware \r\nthank you for using Vexil!\r\n\r\n"
        "The end of the day is an excellent time to hunt for Easter Eggs.\r\n";
    // Checked first because the subtraction below would wrap round for a log shorter than the
    // text.
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

// The reply's status line and Server header carry what the page reads as
// :i_server_protocol and :i_server_software, however the host answers: a
// protocol that is more than one is replaced, a value longer than the
// engine's buffer is cut where the page's is, an unknown one is empty.
TEST_F(Engine, TheReplyHeadSaysWhatThePageReadsOfTheHost) {
    // Exactly as long as the engine keeps; the cases use one character less, this length, four
    // more, and 3000 characters.
    const std::string longest(vexil::kServerVariableLimit, 's');
    struct Case {
        const char* protocol;  // null: unknown to the host
        std::string software;  // empty: unknown to the host
        const char* statusLine;
    } cases[] = {
        {"HTTP/1.1", "test", "HTTP/1.1 200 OK"},
        {"HTTP/1.1 204 No Content", "TalvernPro/9", "HTTP/1.0 200 OK"},
        {"HTTP/2", "x", "HTTP/1.0 200 OK"},
        {nullptr, "", "HTTP/1.0 200 OK"},
        {"HTTP/1.0", longest.substr(1), "HTTP/1.0 200 OK"},
        {"HTTP/1.0", longest, "HTTP/1.0 200 OK"},
        {"HTTP/1.0", longest + "tail", "HTTP/1.0 200 OK"},
        {"HTTP/1.0", std::string(3000, 'w'), "HTTP/1.0 200 OK"},
    };
    RunInChild([&] {
        StartIsapi();
        // The brackets mark where each value begins and ends, so that an empty one can be told
        // from a missing one.
        const std::string page = Page("facts.vx", "<!vexil>[:i_server_protocol][:i_server_software]");
        for (const Case& c : cases) {
            Fake fake;
            fake.vars["PATH_TRANSLATED"] = page;
            fake.vars["QUERY_STRING"] = "";
            fake.vars["ALL_HTTP"] = "";
            // Set even for an unknown value, because Serve would otherwise add its default; the
            // unknown set below then makes GetVar refuse the name.
            fake.vars["SERVER_PROTOCOL"] = c.protocol ? c.protocol : "";
            fake.vars["SERVER_SOFTWARE"] = c.software;
            if (!c.protocol) fake.unknown.insert("SERVER_PROTOCOL");
            if (c.software.empty()) fake.unknown.insert("SERVER_SOFTWARE");
            Serve(fake);
            const std::string& out = fake.written;
            // Finds the blank line before the page's first bracket, which is where the head ends.
            const std::size_t open = out.rfind("\r\n\r\n[");
            ASSERT_NE(open, std::string::npos) << out;
            const std::string body = out.substr(open + 4);
            const std::size_t middle = body.find("][");
            ASSERT_NE(middle, std::string::npos) << body;
            // For "[HTTP/1.1][test]" the size is 16 and middle is 9, so the value starts at 11 and
            // is 16 - 9 - 3 = 4 long.
            const std::string software = body.substr(middle + 2, body.size() - middle - 3);
            // The page must see the host's own value even where the status line does not use it:
            // for HTTP/2 the page shows HTTP/2 and the reply starts with HTTP/1.0.
            EXPECT_EQ(body.substr(1, middle - 1), c.protocol ? c.protocol : "") << c.statusLine;
            EXPECT_EQ(software, c.software.substr(0, vexil::kServerVariableLimit));
            EXPECT_EQ(out.rfind(std::string(c.statusLine) + "\r\n", 0), 0u) << out.substr(0, 40);
            EXPECT_NE(out.find("\r\nServer: " + software + "\r\n"), std::string::npos)
                << c.software.size() << " " << out.substr(0, 200);
        }
    });
}

// The headers reach the page as variables, and the trace (when on) lists them
// with the secret ones hidden; a value longer than the first buffer arrives whole.
TEST_F(Engine, HeadersReachThePageAndTheTraceHidesSecrets) {
    RunInChild([&] {
        const std::string trace = registry + "/trace.log";
        StartIsapi({{"diaglog", "yes"}, {"diaglogpath", trace}});
        Fake fake;
        fake.vars["PATH_TRANSLATED"] =
            Page("t.vx", "<!vexil>:i_http_HTTP_HOST|:i_http_HTTP_AUTHORIZATION|:q");
        // With "q=" and the terminator the value needs 3003 bytes. GetVar answers a smaller buffer
        // with that size, so the engine has to ask again.
        std::string longQuery(3000, 'x');
        fake.vars["QUERY_STRING"] = "q=" + longQuery;
        fake.vars["ALL_HTTP"] =
            "HTTP_HOST:example.test\r\nHTTP_AUTHORIZATION:Basic c2VjcmV0\nHTTP_COOKIE:token=s3cr3t\r\n";
        EXPECT_EQ(Serve(fake), HSE_STATUS_SUCCESS);
        // The page itself still gets the authorization value; the hiding applies to the trace.
        std::string tail = "\r\n\r\nexample.test|Basic c2VjcmV0|" + longQuery;
        ASSERT_GE(fake.written.size(), tail.size());
        EXPECT_EQ(fake.written.substr(fake.written.size() - tail.size()), tail);
        std::string log = ReadFile(trace);
        for (const char* line :
             // One record: the lines inside it are written as escapes.
             {"HTTP_HOST:example.test\\n", "HTTP_AUTHORIZATION:(hidden)\\n", "HTTP_COOKIE:(hidden)\n",
              "Found - example.test", "Found Cookie (hidden)", "Found - (hidden)"})
            EXPECT_NE(log.find(line), std::string::npos) << line;
        // Searches the whole trace, so that a secret repeated in some other record fails the test
        // as well.
        EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos);
        EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
    });
}

// True once the thread sleeps in a futex wait (a semaphore or lock), as the
// kernel reports it.
bool WaitsInFutex(pid_t tid) {
    // wchan names the kernel function the thread sleeps in. If the thread has ended the file
    // cannot be read, the name stays empty and the answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string where;
    in >> where;
    return where.find("futex") != std::string::npos;
}

// Parks one request inside WriteClient, starts a second, and shows that it sleeps before asking
// the host for anything. Both must finish once the first is let go.
TEST_F(Engine, SingleRequestsWaitForTheOneInWriteClient) {
    RunInChild([&] {
        StartIsapi({{"SingleT", "yes"}});
        std::string page = Page("s.vx", "<!vexil>one at a time");
        std::mutex lock;
        std::condition_variable changed;
        bool writing = false, released = false;
        Fake first;
        first.vars["PATH_TRANSLATED"] = page;
        first.onWrite = [&] {
            std::unique_lock<std::mutex> hold(lock);
            writing = true;
            changed.notify_all();
            changed.wait(hold, [&] { return released; });
        };
        std::thread a([&] { EXPECT_EQ(Serve(first), HSE_STATUS_SUCCESS); });
        {
            std::unique_lock<std::mutex> hold(lock);
            // The second request starts only after the first is known to be writing, so the order
            // at the gate is fixed.
            changed.wait(hold, [&] { return writing; });
        }
        Fake second;
        second.vars["PATH_TRANSLATED"] = page;
        std::atomic<pid_t> secondTid{0};
        std::thread b([&] {
            // /proc lists threads by the kernel's id, which std::thread does not give, so the
            // thread reports its own. Until then the value is 0 and the loop below does not count.
            secondTid = static_cast<pid_t>(::syscall(SYS_gettid));
            EXPECT_EQ(Serve(second), HSE_STATUS_SUCCESS);
        });
        // The second request reads nothing of its own before the gate.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int asleep = 0;
        while (asleep < 20 && std::chrono::steady_clock::now() < limit) {
            pid_t tid = secondTid;
            // Twenty sleeping samples in a row, about 100 ms, are needed. One sample that is awake
            // starts the count again, so a short wait on some other lock does not pass for the
            // gate.
            asleep = tid && WaitsInFutex(tid) ? asleep + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(asleep, 20) << "the second request never waited";
        EXPECT_FALSE(second.asked.load()) << "the second request passed the gate";
        EXPECT_TRUE(second.written.empty());
        {
            std::lock_guard<std::mutex> hold(lock);
            // Changed under the lock, so that the first request cannot miss it between testing the
            // flag and going to sleep.
            released = true;
        }
        changed.notify_all();
        a.join();
        b.join();
        EXPECT_NE(first.written.find("one at a time"), std::string::npos);
        EXPECT_NE(second.written.find("one at a time"), std::string::npos);
        // Each released what it took: a third passes at once.
        Fake third;
        third.vars["PATH_TRANSLATED"] = page;
        EXPECT_EQ(Serve(third), HSE_STATUS_SUCCESS);
        EXPECT_NE(third.written.find("one at a time"), std::string::npos);
    });
}

TEST_F(Engine, UnloadedOnAThreadThatNeverServed) {
    RunInChild([&] {
        // Loaded and used on a thread that has ended, unloaded on another:
        // the library stays mapped for the per-thread state it left, and
        // its stop runs when the process ends.
        std::thread([&] {
            StartIsapi();
            Fake fake;
            fake.vars["PATH_TRANSLATED"] = Page("h.vx", "<!vexil>Hello");
            EXPECT_EQ(Serve(fake), HSE_STATUS_SUCCESS);
        }).join();
        std::thread([&] { Unload(); }).join();
        // RTLD_NOLOAD gives a handle only for a library that is still mapped, so a non-null result
        // shows that the dlclose did not remove it.
        EXPECT_NE(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    });
    EXPECT_NE(ReadFile(bootLog).find("thank you for using Vexil!"), std::string::npos);
}

TEST_F(Engine, ALargeBodyIsReadInPieces) {
    RunInChild([&] {
        StartIsapi();
        // 2 + 39998 makes 40000 bytes. The control block brings the first 1000 and the fake holds
        // the other 39000 for ReadClient.
        std::string body = "x=" + std::string(39998, 'a');
        Fake fake;
        fake.vars["PATH_TRANSLATED"] = Page("p.vx", "<!vexil>:x");
        fake.vars["CONTENT_LENGTH"] = std::to_string(body.size());
        fake.body = body.substr(1000);
        EXTENSION_CONTROL_BLOCK ecb{};
        ecb.cbTotalBytes = static_cast<DWORD>(body.size());
        ecb.cbAvailable = 1000;
        // Points into body, which therefore has to outlive both calls that use this block.
        ecb.lpbData = reinterpret_cast<unsigned char*>(body.data());
        EXPECT_EQ(Serve(fake, &ecb), HSE_STATUS_SUCCESS);
        // The remainder must be asked for in pieces of at most 16384: 16384, 16384 and 6232.
        EXPECT_EQ(fake.reads, (std::vector<DWORD>{16384, 16384, 39000 - 2 * 16384}));
        EXPECT_NE(fake.written.find("\r\n\r\n" + std::string(39998, 'a')), std::string::npos);

        Fake refused;
        // When the host refuses to read, the request goes on with the 1000 bytes that came in the
        // block: "x=" and 998 letters.
        refused.refuseReads = true;
        refused.vars["PATH_TRANSLATED"] = docs + "/p.vx";
        refused.vars["CONTENT_LENGTH"] = std::to_string(body.size());
        EXPECT_EQ(Serve(refused, &ecb), HSE_STATUS_SUCCESS);
        EXPECT_NE(refused.written.find("\r\n\r\n" + std::string(998, 'a')), std::string::npos);
    });
}

TEST_F(Engine, ErrorsLeaveTheirLogText) {
    RunInChild([&] {
        StartIsapi();
        Fake fake;
        std::string path = Page("e.vx", "<!vexil>x<foo");
        fake.vars["PATH_TRANSLATED"] = path;
        // Passed in by the test so that the log text left in the block can be read after the call.
        EXTENSION_CONTROL_BLOCK ecb{};
        EXPECT_EQ(Serve(fake, &ecb), HSE_STATUS_SUCCESS);
        EXPECT_EQ(std::string(ecb.lpszLogData), path + " 720");
    });
}

// Calls the filter's exports without the extension's version call. A path with no dot gets
// index.htm, with a slash put in where it is missing; the third case expects a dot in a folder
// name to be enough to leave the path alone.
TEST_F(Engine, TheFilterCompletesDirectoryPaths) {
    RunInChild([&] {
        Settings({{"API", "ISAPI"}});
        Load();
        auto filter = fn<DWORD(void*, DWORD, void*)>("HttpFilterProc");
        HTTP_FILTER_VERSION version{};
        ASSERT_EQ(fn<BOOL(HTTP_FILTER_VERSION*)>("GetFilterVersion")(&version), 1);
        EXPECT_EQ(version.dwFlags, 0x00087000u);
        struct Case {
            const char* in;
            const char* out;
        } cases[] = {{"/srv/d/", "/srv/d/index.htm"},
                     {"/srv/d", "/srv/d/index.htm"},
                     {"/srv/a.b/c", "/srv/a.b/c"},
                     {"/srv/p.vx", "/srv/p.vx"}};
        for (const Case& c : cases) {
            char buffer[64];
            std::strcpy(buffer, c.in);
            HTTP_FILTER_URL_MAP map{"/", buffer, sizeof buffer};
            EXPECT_EQ(filter(nullptr, 0x1000, &map), 0x08000003u);
            EXPECT_STREQ(buffer, c.out);
        }
        // Ten bytes hold nine characters and the terminator, so the completed path must be cut to
        // "/srv/d/in" and not run past the buffer.
        char small[10] = "/srv/d";
        HTTP_FILTER_URL_MAP tight{"/", small, sizeof small};
        filter(nullptr, 0x1000, &tight);
        EXPECT_STREQ(small, "/srv/d/in");
        EXPECT_EQ(filter(nullptr, 0x4000, &tight), 0x08000002u);
    });
}

TEST_F(Engine, TheBootPageIsFetched) {
    RunInChild([&] {
        // Opened before the library is loaded, because its port goes into the settings and the
        // fetch is started during the load.
        vexil::test::OneRequestListener listener;
        StartIsapi({{"BootPage", "/b.vx"}, {"BootPort", std::to_string(listener.port())}});
        std::string got = listener.Received();
        // The engine gives no request text of its own for the boot page, so this is the line
        // FetchOnce builds from the path.
        EXPECT_EQ(got.rfind("GET /b.vx HTTP/1.0\r\n", 0), 0u) << got;
    });
}

}  // namespace
