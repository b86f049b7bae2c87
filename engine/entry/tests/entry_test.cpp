// The library loaded as the server loads it, its ISAPI entries called with a
// filled control block.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "isapi_ecb.h"
#include "platform/registry/registry.h"

namespace {

using namespace vexil::isapi;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Fake {
    std::map<std::string, std::string> vars;
    std::string written;
    std::string body;
    std::size_t bodyFed = 0;
    std::vector<DWORD> reads;
    bool refuseReads = false;
};

Fake* FakeOf(HCONN c) { return static_cast<Fake*>(c); }

BOOL GetVar(HCONN c, char* name, void* buffer, DWORD* size) {
    auto it = FakeOf(c)->vars.find(name);
    if (it == FakeOf(c)->vars.end()) return 0;
    if (it->second.size() + 1 > *size) {
        *size = static_cast<DWORD>(it->second.size() + 1);
        return 0;
    }
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    *size = static_cast<DWORD>(it->second.size() + 1);
    return 1;
}

BOOL Write(HCONN c, void* data, DWORD* bytes, DWORD) {
    FakeOf(c)->written.append(static_cast<char*>(data), *bytes);
    return 1;
}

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

class Engine : public ::testing::Test {
protected:
    std::string registry;
    std::string docs;
    void* lib = nullptr;
    // A copy of the library per test, so that its boot log beside it is the test's own.
    std::string library;
    std::string bootLog;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexil-entry-XXXXXX").string();
        registry = ::mkdtemp(pattern.data());
        docs = registry + "/docs";
        std::filesystem::create_directory(docs);
        ::setenv("TALVERN_REGISTRY", registry.c_str(), 1);
        library = registry + "/Vexil.so";
        bootLog = registry + "/Vexil.log";
        std::filesystem::copy_file(VEXIL_SO, library);
    }
    void TearDown() override {
        Unload();
        ::unsetenv("TALVERN_REGISTRY");
        std::filesystem::remove_all(registry);
    }

    // The library stays mapped once loaded, so each load gets a process of
    // its own; the child's exit runs the library's stop.
    void InChild(const std::function<void()>& body) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            body();
            std::exit(HasFailure() ? 1 : 0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
    }

    void Settings(const std::map<std::string, std::string>& values) {
        winreg::HKEY key = nullptr;
        ASSERT_EQ(winreg::RegCreateKeyEx(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion", 0,
                                         nullptr, 0, winreg::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        for (const auto& [name, value] : values)
            winreg::RegSetValueEx(key, name.c_str(), 0, winreg::REG_SZ,
                                  reinterpret_cast<const winreg::BYTE*>(value.c_str()),
                                  static_cast<winreg::DWORD>(value.size() + 1));
        winreg::RegCloseKey(key);
    }

    void Load() {
        lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
    }
    void Unload() {
        if (lib) dlclose(lib);
        lib = nullptr;
    }
    template <typename F>
    F* fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(lib, name));
    }

    std::string Page(const std::string& name, const std::string& text) {
        std::ofstream(docs + "/" + name, std::ios::binary) << text;
        return docs + "/" + name;
    }

    DWORD Serve(Fake& fake, EXTENSION_CONTROL_BLOCK* given = nullptr) {
        EXTENSION_CONTROL_BLOCK local{};
        EXTENSION_CONTROL_BLOCK& ecb = given ? *given : local;
        ecb.cbSize = sizeof ecb;
        ecb.ConnID = &fake;
        ecb.GetServerVariable = GetVar;
        ecb.WriteClient = Write;
        ecb.ReadClient = Read;
        fake.vars.emplace("SERVER_PROTOCOL", "HTTP/1.0");
        fake.vars.emplace("SERVER_SOFTWARE", "test");
        auto proc = fn<DWORD(EXTENSION_CONTROL_BLOCK*)>("HttpExtensionProc");
        return proc(&ecb);
    }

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

TEST_F(Engine, WithoutApiTheLoadFails) {
    InChild([&] {
        Settings({{"LogHits", "no"}});
        Load();
        HSE_VERSION_INFO info{};
        EXPECT_EQ(fn<BOOL(HSE_VERSION_INFO*)>("GetExtensionVersion")(&info), 0);
        Fake fake;
        EXPECT_EQ(Serve(fake), HSE_STATUS_ERROR);
        EXPECT_NE(ReadAll(bootLog).find("Missing API specifier"), std::string::npos);
    });
}

TEST_F(Engine, ARequestThroughTheEntry) {
    InChild([&] {
        StartIsapi();
        Fake fake;
        fake.vars["PATH_TRANSLATED"] = Page("h.vx", "<!vexil>Hello :name :a:b");
        fake.vars["QUERY_STRING"] = "name=World";
        fake.vars["ALL_HTTP"] = "HTTP_COOKIE:a=1; b=0\r\nHTTP_COOKIE:b=2\nHTTP_CONNECTION:keep-alive \r\n";
        EXPECT_EQ(Serve(fake), HSE_STATUS_SUCCESS);
        EXPECT_EQ(fake.written.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << fake.written;
        EXPECT_NE(fake.written.find("Content-length: 14\r\n"), std::string::npos) << fake.written;
        EXPECT_NE(fake.written.find("Keep-Alive"), std::string::npos) << fake.written;
        std::string tail = "\r\n\r\nHello World 12";
        EXPECT_EQ(fake.written.substr(fake.written.size() - tail.size()), tail) << fake.written;
        EXPECT_TRUE(fake.reads.empty());

        std::string log = ReadAll(bootLog);
        for (const char* line : {"Sessions Initialized", "Blocks Built", "Math Parser Initialized",
                                 "Vexil Initialized Successfully.", "API Init Completed", "ISAPI Hit Entered."})
            EXPECT_NE(log.find(line), std::string::npos) << line;
    });
    // Records carry the writing thread's id: "(1234)text".
    std::string log = std::regex_replace(ReadAll(bootLog), std::regex("\\([0-9]+\\)"), "");
    std::string end = "The staff of Dravikware \r\nthank you for using Vexil!\r\n\r\n"
                      "The end of the day is an excellent time to hunt for Easter Eggs.\r\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

TEST_F(Engine, ALargeBodyIsReadInPieces) {
    InChild([&] {
        StartIsapi();
        std::string body = "x=" + std::string(39998, 'a');
        Fake fake;
        fake.vars["PATH_TRANSLATED"] = Page("p.vx", "<!vexil>:x");
        fake.vars["CONTENT_LENGTH"] = std::to_string(body.size());
        fake.body = body.substr(1000);
        EXTENSION_CONTROL_BLOCK ecb{};
        ecb.cbTotalBytes = static_cast<DWORD>(body.size());
        ecb.cbAvailable = 1000;
        ecb.lpbData = reinterpret_cast<unsigned char*>(body.data());
        EXPECT_EQ(Serve(fake, &ecb), HSE_STATUS_SUCCESS);
        EXPECT_EQ(fake.reads, (std::vector<DWORD>{16384, 16384, 39000 - 2 * 16384}));
        EXPECT_NE(fake.written.find("\r\n\r\n" + std::string(39998, 'a')), std::string::npos);

        Fake refused;
        refused.refuseReads = true;
        refused.vars["PATH_TRANSLATED"] = docs + "/p.vx";
        refused.vars["CONTENT_LENGTH"] = std::to_string(body.size());
        EXPECT_EQ(Serve(refused, &ecb), HSE_STATUS_SUCCESS);
        EXPECT_NE(refused.written.find("\r\n\r\n" + std::string(998, 'a')), std::string::npos);
    });
}

TEST_F(Engine, ErrorsLeaveTheirLogText) {
    InChild([&] {
        StartIsapi();
        Fake fake;
        std::string path = Page("e.vx", "<!vexil>x<foo");
        fake.vars["PATH_TRANSLATED"] = path;
        EXTENSION_CONTROL_BLOCK ecb{};
        EXPECT_EQ(Serve(fake, &ecb), HSE_STATUS_SUCCESS);
        EXPECT_EQ(std::string(ecb.lpszLogData), path + " 720");
    });
}

TEST_F(Engine, TheFilterCompletesDirectoryPaths) {
    InChild([&] {
        Settings({{"API", "ISAPI"}});
        Load();
        auto filter = fn<DWORD(void*, DWORD, void*)>("HttpFilterProc");
        HTTP_FILTER_VERSION version{};
        ASSERT_EQ(fn<BOOL(HTTP_FILTER_VERSION*)>("GetFilterVersion")(&version), 1);
        EXPECT_EQ(version.dwFlags, 0x00087000u);
        struct Case {
            const char* in;
            const char* out;
        } cases[] = {{"/srv/d/", "/srv/d/index.htm"}, {"/srv/d", "/srv/d/index.htm"}, {"/srv/a.b/c", "/srv/a.b/c"},
                     {"/srv/p.vx", "/srv/p.vx"}};
        for (const Case& c : cases) {
            char buffer[64];
            std::strcpy(buffer, c.in);
            HTTP_FILTER_URL_MAP map{"/", buffer, sizeof buffer};
            EXPECT_EQ(filter(nullptr, 0x1000, &map), 0x08000003u);
            EXPECT_STREQ(buffer, c.out);
        }
        char small[10] = "/srv/d";
        HTTP_FILTER_URL_MAP tight{"/", small, sizeof small};
        filter(nullptr, 0x1000, &tight);
        EXPECT_STREQ(small, "/srv/d/in");
        EXPECT_EQ(filter(nullptr, 0x4000, &tight), 0x08000002u);
    });
}

TEST_F(Engine, TheBootPageIsFetched) {
    InChild([&] {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        ::listen(listener, 4);
        StartIsapi({{"BootPage", "/b.vx"}, {"BootPort", std::to_string(ntohs(address.sin_port))}});
        timeval limit{20, 0};
        ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        int client = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(client, 0);
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string got;
        char buffer[256];
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(client);
        ::close(listener);
        EXPECT_EQ(got.rfind("GET /b.vx HTTP/1.0\r\n", 0), 0u) << got;
    });
}

}  // namespace
