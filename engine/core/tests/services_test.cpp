/*
 * Checks the services that the tags rest on: the guard that turns hardware faults into a false
 * result, file paths and the roots they must stay in, file reading, URL encoding and the log text
 * of an ISAPI request. The path tests share a fixture whose store supplies the page path and
 * receives the error code of a failed call. File roots live in the settings, so the Roots helper
 * replaces them for a scope and restores them on the way out.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/errors.h"
#include "engine/core/fault_guard.h"
#include "engine/core/isapi_ecb.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tests/page_support.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

using test::Store;

// Guarded answers false for a fault but lets a C++ exception pass to its caller. Shielded answers
// false for both, so it suits callers that must not let an exception out.
TEST(FaultGuard, TurnsFaultsIntoFailures) {
    EXPECT_TRUE(Guarded([] {}));
    EXPECT_FALSE(Guarded([] { test::ReadUnmapped(); }));
    EXPECT_FALSE(Guarded([] { std::raise(SIGFPE); }));
    EXPECT_THROW(Guarded([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_FALSE(Shielded([] { throw std::runtime_error("x"); }));
    EXPECT_FALSE(Shielded([] { test::ReadUnmapped(); }));
    EXPECT_TRUE(Shielded([] {}));
    // The inner guard catches; the outer one goes on.
    bool outerFinished = Guarded([] { EXPECT_FALSE(Guarded([] { std::raise(SIGSEGV); })); });
    EXPECT_TRUE(outerFinished);
    // The signal is not left blocked: a second fault is caught as well.
    EXPECT_FALSE(Guarded([] { std::raise(SIGSEGV); }));
}

// The library carries its own copy of the guard and installs it over ours
// when it first frees a store: faults it does not own must come back here.
TEST(FaultGuard, ALaterCopyOfTheGuardHandsFaultsBack) {
    // This runs before the library is loaded, so that our guard has already been used when the
    // library installs its own.
    EXPECT_FALSE(Guarded([] { std::raise(SIGFPE); }));
    // RTLD_LOCAL keeps the library's symbols out of the global lookup, so its functions are
    // fetched by name below, and they run on its own copy of the code.
    void* lib = dlopen(VEXIL_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto create = reinterpret_cast<void* (*)()>(dlsym(lib, "block_create"));
    auto add = reinterpret_cast<int (*)(void*, const char*, const char*)>(dlsym(lib, "block_add"));
    auto release = reinterpret_cast<int (*)(void*)>(dlsym(lib, "block_free"));
    ASSERT_TRUE(create && add && release);
    void* store = create();
    add(store, "a", "1");
    release(store);
    // Faults of two kinds are raised, and the first kind again at the end, to show that handing
    // one back does not use up the handler for the next.
    EXPECT_FALSE(Guarded([] { std::raise(SIGFPE); }));
    EXPECT_FALSE(Guarded([] { test::ReadUnmapped(); }));
    EXPECT_FALSE(Guarded([] { std::raise(SIGFPE); }));
    dlclose(lib);
}

struct Paths : ::testing::Test {
    test::ErrorTables tables;
    Store s;
    // Returns the full path, or on failure the code left in i_error between angle brackets, such
    // as "<915>". This lets a table hold paths and errors in one column. The result starts as
    // null, so the free below has a defined pointer even when the call sets nothing.
    std::string abs(const char* name) {
        char* result = nullptr;
        int ok = GetAbsPath(s, name, &result);
        std::string text = ok ? std::string(result) : "<" + std::string(block_find(s, "i_error")) + ">";
        MemFree(result);
        return text;
    }
};

// Sets FileRoots for one test and puts the old roots back.
struct Roots {
    // Member initializers run before the constructor's body, so this copy is taken before the new
    // roots replace the old ones.
    std::vector<std::string> saved = CurrentSettings()->fileRoots;
    explicit Roots(std::vector<std::string> roots) {
        UpdateSettings([&](EngineSettings& s) { s.fileRoots = std::move(roots); });
    }
    ~Roots() {
        UpdateSettings([&](EngineSettings& s) { s.fileRoots = saved; });
        ClearFileRoots();
    }
};

TEST_F(Paths, NamesJoinAndFoldAgainstThePageFolder) {
    // With the root folder allowed, no absolute path is refused for its place, and the cases show
    // joining and folding alone.
    Roots everything({"/"});
    block_add(s, "i_path", "/web/shop/order.vx");
    // Relative names start at /web/shop, the folder of the page: "../data/x.txt" drops shop and
    // gives /web/data/x.txt. Going up from the top stays at the top, a trailing slash is dropped,
    // and the wildcards * and ? give error 915.
    struct Case {
        const char* name;
        const char* full;
    } cases[] = {
        {"", ""},
        {"x.txt", "/web/shop/x.txt"},
        {"../data/x.txt", "/web/data/x.txt"},
        {"./a//b/./c", "/web/shop/a/b/c"},
        {"/tmp/a", "/tmp/a"},
        {"/../../etc", "/etc"},
        {"sub/", "/web/shop/sub"},
        {"*.txt", "<915>"},
        {"a?b", "<915>"},
    };
    for (const Case& c : cases) EXPECT_EQ(abs(c.name), c.full) << c.name;
    // A name of 301 characters, the slash included, is refused with 940 even though the root would
    // allow it.
    EXPECT_EQ(abs(("/" + std::string(300, 'a')).c_str()), "<940>");
}

TEST_F(Paths, NamesStayInsideTheFileRoots) {
    block_add(s, "i_path", "/web/shop/order.vx");
    {
        Roots none({});
        // Without FileRoots or a document root, the page's folder is the root.
        const char* cases[][2] = {
            {"x.txt", "/web/shop/x.txt"}, {"sub/../y", "/web/shop/y"},      {".", "/web/shop"},
            {"../data/x.txt", "<940>"},   {"../../../etc/passwd", "<940>"}, {"/etc/passwd", "<940>"},
            {"/web/shopping/x", "<940>"},
        };
        for (auto& c : cases) EXPECT_EQ(abs(c[0]), c[1]) << c[0];
        // The trailing slashes do not count, and the root matches only as a whole folder name, so
        // vexil-10 is not let in by vexil-1.
        AddFileRoot("/var/tmp/vexil-1//");
        EXPECT_EQ(abs("/var/tmp/vexil-1/a"), "/var/tmp/vexil-1/a");
        EXPECT_EQ(abs("/var/tmp/vexil-10/a"), "<940>");
        // No page, no page folder to stay in.
        block_delete(s, "i_path");
        EXPECT_EQ(abs("x.txt"), "<940>");
        block_add(s, "i_path", "/web/shop/order.vx");
    }
    {
        // FileRoots replaces the page's folder; relative entries count for nothing.
        Roots web({"/web/", "data"});
        // The page's folder is /web/shop, so this name leaves it, but it stays inside the root
        // /web. The root itself is allowed as well, with or without its closing slash.
        EXPECT_EQ(abs("../data/x.txt"), "/web/data/x.txt");
        EXPECT_EQ(abs("/web"), "/web");
        EXPECT_EQ(abs("/webs/x"), "<940>");
        EXPECT_EQ(abs("../../etc/passwd"), "<940>");
    }
}

TEST_F(Paths, TheDocumentRootStandsInForFileRoots) {
    Roots none({});
    ServerBlock server{};
    std::memcpy(server.tag, "SBLOCK", 7);
    server.kind = kServerCGI;
    block_add_server(s, "i_priv_srv", &server);
    block_add(s, "i_path", "/web/shop/order.vx");
    ::setenv("DOCUMENT_ROOT", "/web", 1);
    EXPECT_EQ(abs("../data/x.txt"), "/web/data/x.txt");
    EXPECT_EQ(abs("/etc/passwd"), "<940>");
    ::unsetenv("DOCUMENT_ROOT");
    // Without the variable the page's folder is the root again, and the name that passed above is
    // refused.
    EXPECT_EQ(abs("../data/x.txt"), "<940>");
}

TEST_F(Paths, FilesAndFolders) {
    test::TempDir dir;
    std::string file = dir.file("a.txt");
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("ab\0", f);
        std::fclose(f);
    }
    ::mkfifo(dir.file("pipe").c_str(), 0600);
    EXPECT_EQ(FileExists(file.c_str()), 1);
    // A folder is there but is not a file, so the answer is 0.
    EXPECT_EQ(FileExists(dir.path.c_str()), 0);
    EXPECT_EQ(FileExists(dir.file("missing").c_str()), 0);
    // The page is placed in the temporary folder, so that "." and "a.txt" are looked up there.
    block_add(s, "i_path", (dir.path + "/page.vx").c_str());
    EXPECT_EQ(direxists(s, "."), 1);
    EXPECT_EQ(direxists(s, "a.txt"), 0);
    EXPECT_EQ(direxists(s, "nothere"), 0);
    // The top folder and the parent both exist, yet the answer is 0, because they lie outside the
    // page's folder.
    EXPECT_EQ(direxists(s, "/"), 0);
    EXPECT_EQ(direxists(s, ".."), 0);
}

TEST_F(Paths, ReadWholeFilesAndParts) {
    test::TempDir dir;
    std::string file = dir.file("data.bin");
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        // The length is given because the data has a zero byte in the middle, where a string
        // function would stop.
        std::fwrite("ab\0cd", 1, 5, f);
        std::fclose(f);
    }
    char* buffer = nullptr;
    int count = 0;
    // A count of 0 asks for the whole file, and the call stores the number of bytes read. The
    // sixth byte compared below is a terminator added after the data.
    ASSERT_EQ(iReadFile(s, file.c_str(), 0, &count, &buffer, 1), 1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0cd\0", 6));
    count = 2;
    // Two bytes from offset 3 skip "ab" and the zero byte.
    ASSERT_EQ(iReadFile(s, file.c_str(), 3, &count, &buffer, 1), 1);
    EXPECT_STREQ(buffer, "cd");
    count = 9;
    // Asking for 9 bytes of a 5-byte file fails with 920, and count then tells how many there are.
    EXPECT_EQ(iReadFile(s, file.c_str(), 0, &count, &buffer, 0), 0);
    EXPECT_STREQ(block_find(s, "i_error"), "920");
    EXPECT_EQ(count, 5);
    std::string empty = dir.file("empty");
    {
        std::FILE* f = std::fopen(empty.c_str(), "w");
        std::fclose(f);
    }
    // The count may be null, and an empty file is a success with an empty text, not an error.
    ASSERT_EQ(iReadFile(s, empty.c_str(), 0, nullptr, &buffer, 1), 1);
    EXPECT_STREQ(buffer, "");
    ::mkfifo(dir.file("pipe").c_str(), 0600);
    // The pipe has no writer, so an ordinary blocking open for reading would hang here; it has to
    // be refused like a missing file or a folder.
    for (std::string bad : {dir.file("missing"), dir.path, dir.file("pipe")}) {
        // Removed so that the code checked below comes from this pass and not from the one before.
        block_delete(s, "i_error");
        EXPECT_EQ(iReadFile(s, bad.c_str(), 0, nullptr, &buffer, 1), 0) << bad;
        EXPECT_STREQ(block_find(s, "i_error"), "900") << bad;
    }
    EXPECT_FALSE(test::ReadFile(dir.file("missing")).size());
    EXPECT_NE(::access(dir.file("missing").c_str(), F_OK), 0);
    MemFree(buffer);
}

TEST_F(Paths, UrlEncoding) {
    // A space becomes %20 and not a plus sign, while a plus sign in the text becomes %2B, so the
    // two stay apart.
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"a b+c/d", "a%20b%2Bc%2Fd"},
        {"x=1&y=~z", "x=1%26y=~z"},
        {"", ""},
        {" !#$%&'()+,/:;<>?[]^{|}", "%20%21%23%24%25%26%27%28%29%2B%2C%2F%3A%3B%3C%3E%3F%5B%5D%5E%7B%7C%7D"},
        {"*-.=@\\_`~", "*-.=@\\_`~"},
        // Safe in an attribute and a Location line: quote, CR, LF, controls, bytes from 127.
        {"\"\r\n\t\x7f\xe9", "%22%0D%0A%09%7F%E9"},
    };
    // The same pointer goes through all the cases, so each result has to replace the text before
    // it, even when it is shorter.
    char* buffer = MemDup("previous text that is long");
    for (const Case& c : cases) {
        ASSERT_EQ(URLEncode(s, &buffer, c.text), 1);
        EXPECT_STREQ(buffer, c.encoded) << c.text;
    }
    EXPECT_EQ(URLEncode(nullptr, &buffer, "a"), 0);
    MemFree(buffer);
}

TEST(IsapiLog, PathAndCodeCutTo79Characters) {
    test::ErrorTables tables;
    Store s;
    isapi::EXTENSION_CONTROL_BLOCK ecb{};
    // Filled with a letter so that a missing terminator would show as a tail of z in the
    // comparisons.
    std::memset(ecb.lpszLogData, 'z', sizeof ecb.lpszLogData);
    ServerBlock server{};
    std::memcpy(server.tag, "SBLOCK", 7);
    server.kind = kServerISAPI;
    server.ecb = &ecb;
    block_add_server(s, "i_priv_srv", &server);
    block_add(s, "i_path", "/web/p.vx");
    SetError(s, 720);
    EXPECT_STREQ(ecb.lpszLogData, "/web/p.vx 720");
    std::string sql(200, 'q');
    block_add(s, "i_sqlerrortext", sql.c_str());
    SetError(s, 350);
    // The path, the code and their two spaces take 14 characters, so 65 of the 200 letters fit
    // before the cut at 79.
    EXPECT_EQ(std::string(ecb.lpszLogData), ("/web/p.vx 350 " + sql).substr(0, 79));
    // For another server kind the log field must not be touched. The path is changed too, so a
    // write would begin with /other instead of the old text.
    server.kind = kServerCGI;
    block_revise(s, "i_path", "/other");
    // Removed and added again after the change, so that the store has the new kind whether it
    // keeps a copy or the pointer.
    block_delete(s, "i_priv_srv");
    block_add_server(s, "i_priv_srv", &server);
    SetError(s, 720);
    EXPECT_EQ(std::string(ecb.lpszLogData).substr(0, 9), "/web/p.vx");
}

}  // namespace
}  // namespace vexil
