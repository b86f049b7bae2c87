// Pages under another account, against wrapped account and PAM databases
// (pam_wrapper, nss_wrapper): the machine's own stay untouched. Run by ctest
// with the wrappers preloaded; needs root to change a thread's ids.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "engine/core/memory.h"
#include "engine/core/requests.h"
#include "engine/core/services.h"
#include "engine/core/tags.h"
#include "engine/tags-net/sys/tests/sys_support.h"

namespace vexil::sys {
namespace {

using namespace vexil::sys::test;
using vexil::test::TempDir;

constexpr uid_t kAlice = 4321;

struct Proxy : SysTest {
    TempDir dir;
    std::string aliceFile, rootFile;
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to change a thread's ids";
        if (!std::getenv("PAM_WRAPPER")) GTEST_SKIP() << "runs with pam_wrapper and nss_wrapper preloaded";
        SysTest::SetUp();
        ::chmod(dir.path.c_str(), 0711);
        aliceFile = dir.file("alice.txt");
        rootFile = dir.file("root.txt");
        for (const std::string& f : {aliceFile, rootFile}) {
            std::ofstream(f) << "for " << (f == aliceFile ? "alice" : "root");
            ::chmod(f.c_str(), 0600);
        }
        ASSERT_EQ(::chown(aliceFile.c_str(), kAlice, kAlice), 0);
    }
    // The file's text as the calling thread may read it, or "denied".
    std::string Read(const std::string& path) {
        char* buffer = nullptr;
        int count = 0;
        std::string text = iReadFile(store, path.c_str(), 0, &count, &buffer, 1) ? buffer : "denied";
        MemFree(buffer);
        return text;
    }
};

TEST_F(Proxy, APageRunsUnderTheAccountOnItsThreadOnly) {
    EXPECT_EQ(Read(aliceFile), "for alice");
    EXPECT_EQ(Output(ProxyTag, "iProxy USER=alice PWORD=secret"), "");
    EXPECT_EQ(Read(aliceFile), "for alice");
    EXPECT_EQ(Read(rootFile), "denied");
    // A concurrent request on another thread, under another account: its
    // rights are its own, and this thread's stay as they are.
    std::string other = std::async(std::launch::async, [&] {
                            vexil::test::Store otherStore;
                            int ok =
                                RunTag(ProxyTag, otherStore, "iProxy USER=bob PWORD=builder DOMAIN=.").result;
                            std::string seen = std::to_string(ok) + " " + Read(aliceFile);
                            RunTag(ProxyEndTag, otherStore, "/iProxy");
                            return seen + " " + Read(rootFile);
                        }).get();
    EXPECT_EQ(other, "1 denied for root");
    EXPECT_EQ(Read(rootFile), "denied");
    // A child takes the account's ids before exec.
    EXPECT_EQ(Output(CgiTag, "icgi PATH=\"/usr/bin/id -u\""), "4321\n");
    EXPECT_EQ(Output(CgiTag, "icgi PATH=\"/usr/bin/id -G\""), "4321 4400\n");
    EXPECT_EQ(Output(ProxyEndTag, "/iProxy"), "");
    EXPECT_EQ(Read(rootFile), "for root");
    EXPECT_EQ(Output(CgiTag, "icgi PATH=\"/usr/bin/id -u\""), "0\n");
    EXPECT_EQ(Output(ProxyEndTag, "/iProxy"), "");
}

TEST_F(Proxy, RefusedLogonsLeaveTheThreadAsItWas) {
    EXPECT_EQ(Fails(ProxyTag, "iProxy USER=alice PWORD=wrong"), "5000");
    EXPECT_EQ(Fails(ProxyTag, "iProxy USER=nobody-here PWORD=secret"), "5000");
    EXPECT_EQ(Fails(ProxyTag, "iProxy USER=alice PWORD=secret DOMAIN=ELSEWHERE"), "5000");
    EXPECT_EQ(Fails(ProxyTag, "iProxy"), "5000");
    EXPECT_EQ(Read(rootFile), "for root");
    EXPECT_EQ(Output(ProxyTag, "iProxy USER=alice PWORD=secret"), "");
    EXPECT_EQ(Fails(ProxyTag, "iProxy USER=bob PWORD=wrong"), "5000");
    EXPECT_EQ(Output(CgiTag, "icgi PATH=\"/usr/bin/id -u\""), "4321\n");
    // A second logon replaces the first.
    EXPECT_EQ(Output(ProxyTag, "iProxy USER=bob PWORD=builder"), "");
    EXPECT_EQ(Output(CgiTag, "icgi PATH=\"/usr/bin/id -u\""), "4322\n");
    EXPECT_EQ(Output(ProxyEndTag, "/iProxy"), "");
    EXPECT_EQ(Read(rootFile), "for root");
}

// A page that leaves its account in force is put back at its request's end,
// before the thread serves another.
TEST_F(Proxy, TheRequestEndReverts) {
    SetPassThroughHandler(PassThroughHandler);
    InitTagTable();
    InstallCoreHandlers();
    RegisterSysTags();
    RegisterBuildTags();
    std::ofstream(dir.file("as-alice.vx"))
        << "<!vexil>\n<iProxy USER=alice PWORD=secret><icgi PATH=\"/usr/bin/id -u\">";
    vexil::test::ScopedSettings settings{[](EngineSettings& s) { s.logHits = false; }};
    block_revise(store, "i_path", dir.file("as-alice.vx").c_str());
    char* head = nullptr;
    char* body = nullptr;
    unsigned long length = 0;
    EXPECT_EQ(CommonRequestEntry(store, &head, &body, &length), 1);
    EXPECT_NE(std::string(body ? body : "").find("4321"), std::string::npos) << (body ? body : "");
    MemFree(head);
    MemFree(body);
    EXPECT_EQ(Read(rootFile), "for root");
}

}  // namespace
}  // namespace vexil::sys
