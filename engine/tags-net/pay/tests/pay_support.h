// The payment tests' fixture: a temp registry, the error tables, the tag in
// its slot, the payment locks; stand-in processors started on loopback ports
// and stand-in modules held loaded so that the test can read what they got.
#pragma once

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "engine/tags-net/pay/pay_tags.h"
#include "engine/tags-net/pay/payment.h"
#include "platform/registry/registry.h"
#include "platform/testsupport/child.h"

namespace vexil::net::test {

using vexil::test::ErrorTables;
using vexil::test::ReadFile;
using vexil::test::ScopedSettings;
using vexil::test::Store;
using vexil::test::TempDir;

inline std::string PayPeers() { return std::string(VEXIL_PAY_TEST_DIR) + "/pay_peers.py"; }

// A process the test started, stopped at the end of its scope.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) : pid_(talvern::test::StartChild(argv)) {}
    ~Child() { talvern::test::StopChild(pid_); }

private:
    pid_t pid_ = -1;
};

// A module loaded for the test's scope, its controls looked up by name.
class Module {
public:
    explicit Module(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (handle_) ::dlclose(handle_);
    }
    template <typename F>
    F entry(const char* name) const {
        return reinterpret_cast<F>(handle_ ? ::dlsym(handle_, name) : nullptr);
    }

private:
    void* handle_;
};

struct PayTest : ::testing::Test {
    TempDir dir;
    ErrorTables tables;
    std::shared_ptr<const EngineSettings> saved = CurrentSettings();
    std::chrono::milliseconds savedWait = ReadWait();

    void SetUp() override {
        ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1);
        PublishSettings(std::make_shared<const EngineSettings>());
        SetPassThroughHandler(PassThroughHandler);
        InitTagTable();
        RegisterBuildTags();
        RegisterPayTags();
        ASSERT_EQ(PaymentLocksCreate(), 1);
    }
    void TearDown() override {
        PaymentLocksClose();
        SetReadWait(savedWait);
        SetIcverPollWait(std::chrono::milliseconds(1000));
        PublishSettings(saved);
        ::unsetenv("TALVERN_REGISTRY");
    }
    static void Change(const std::function<void(EngineSettings&)>& change) { UpdateSettings(change); }
    void setContext(const std::string& store, const char* kind, const char* name, const std::string& value) {
        winreg::Key key;
        std::string path = "SOFTWARE\\Dravik\\Vexil\\CurrentVersion\\Contexts\\" + store + "\\" + kind;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, path), winreg::ERROR_SUCCESS);
        ASSERT_EQ(key.setString(name, value), winreg::ERROR_SUCCESS);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    }
    // A merchant server answering every post with the reply.
    std::unique_ptr<Peer> cyber(const std::string& reply, bool split = false) {
        int port = ClosedLoopbackPort();
        std::vector<std::string> argv{
            "/usr/bin/python3",          PayPeers(),       "cyber", std::to_string(port),
            write("cyber-reply", reply), dir.file("cyber")};
        if (split) argv.push_back("split");
        return std::make_unique<Peer>(argv, port);
    }
    std::unique_ptr<Peer> pcauth(const std::string& reply) {
        int port = ClosedLoopbackPort();
        return std::make_unique<Peer>(
            std::vector<std::string>{"/usr/bin/python3", PayPeers(), "pcauth", std::to_string(port),
                                     write("pca-reply", reply), dir.file("pca")},
            port);
    }
    // What the n-th connection to the named stand-in server sent.
    std::string got(const char* peer, int n = 1) {
        return ReadFile(dir.file(peer) + "." + std::to_string(n));
    }
    bool gotAny(const char* peer) { return std::filesystem::exists(dir.file(peer) + ".1"); }

    // Resolves a page and gives its output.
    std::string page(Block* store, const std::string& text) {
        char* output = nullptr;
        ResolveVexil(store, text.c_str(), &output);
        std::string result = output ? output : "";
        MemFree(output);
        return result;
    }
};

}  // namespace vexil::net::test
