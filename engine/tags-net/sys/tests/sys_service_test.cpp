/*
 * Checks the service, extension and thread count tags, and the page directive that loads a
 * library. Services are played by a fake manager that records the commands it hears, so a test can
 * tell a refused request from one that was passed on. Extensions are real: the test library is
 * loaded from the folder set as ExtensionDir, and its functions are called. The counter test
 * changes counts of the engine itself and undoes them in the same test.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "engine/core/gate.h"
#include "engine/core/memory.h"
#include "engine/core/requests.h"
#include "engine/core/resolver.h"
#include "engine/core/tags.h"
#include "engine/tags-net/sys/tests/sys_support.h"
#include "platform/services/tests/fake_manager.h"

namespace vexil::sys {
namespace {

using namespace vexil::sys::test;

// The settings and the manager overlap only in part: web is in both, ghost only in the settings
// and other only in the manager. One allowed name is written with its .service suffix and one
// without, so both spellings are covered.
struct ServiceTags : SysTest {
    svc::test::FakeManager manager;
    void SetUp() override {
        SysTest::SetUp();
        SetMachineValue(SettingsKey() + "\\Services", "web", "");
        SetMachineValue(SettingsKey() + "\\Services", "ghost.service", "");
        manager.add("web.service", "active");
        manager.add("other.service", "active");
    }
};

TEST_F(ServiceTags, ControlsAndStatesOfAnAllowedService) {
    EXPECT_EQ(Output(ServiceTag, "iSVC name=web"), "Running");
    // Case and the .service suffix make no difference to the name.
    EXPECT_EQ(Output(ServiceTag, "iSVC name=WEB.service op=STATUS"), "Running");
    // "halt" is no control word: it only interrogates.
    EXPECT_EQ(Output(ServiceTag, "iSVC name=web op=halt"), "Running");
    EXPECT_EQ(Output(ServiceTag, "iSVC name=web op=pause"), "Paused");
    EXPECT_EQ(Output(ServiceTag, "iSVC name=web op=continue"), "Running");
    EXPECT_EQ(Output(ServiceTag, "iSVC name=web op=stop"), "Stopped");
    // A start gives no state at once; the query after it finds the service still starting.
    EXPECT_EQ(Output(ServiceTag, "iSVC name=web op=start"), "");
    EXPECT_EQ(Output(ServiceTag, "iSVC name=web"), "Starting");
    // Pause and continue reach the manager as freeze and thaw. The status queries and the unknown
    // word halt leave no entry.
    EXPECT_EQ(manager.heard(), (std::vector<std::string>{"freeze web.service", "thaw web.service",
                                                         "stop web.service", "start web.service"}));
}

TEST_F(ServiceTags, OnlyServicesTheOperatorNamed) {
    EXPECT_EQ(Fails(ServiceTag, "iSVC op=status"), "710");
    // Known to the manager but not named in Services, and named but unknown.
    EXPECT_EQ(Fails(ServiceTag, "iSVC name=other op=stop"), "1370");
    EXPECT_EQ(Fails(ServiceTag, "iSVC name=ghost"), "1370");
    EXPECT_EQ(Fails(ServiceTag, "iSVC name=ghost op=start"), "1370");
    EXPECT_EQ(Fails(ServiceTag, "iSVC name=../web"), "1370");
    // Only the start of ghost got as far as the manager. The stop of other and the path-like name
    // were refused before any command was sent.
    EXPECT_TRUE(manager.heard() == (std::vector<std::string>{"start ghost.service"}));
}

struct ExtensionTags : SysTest {
    void SetUp() override {
        SysTest::SetUp();
        std::string library = TEST_EXTENSION;
        // The folder is the library's path up to its last slash, so the tags below can give the
        // bare file name.
        SetMachineValue(SettingsKey(), "ExtensionDir", library.substr(0, library.rfind('/')));
    }
};

TEST_F(ExtensionTags, TheFunctionReadsItsOwnTag) {
    // Without FUNCTION the entry called is VexilHook. The second tag names it but has no WORD, so
    // the function falls back to its own default, nobody.
    EXPECT_EQ(Output(ExtensionTag, "iHTX DLL=greeter.so WORD=world"), "Hello, world!");
    EXPECT_EQ(Output(ExtensionTag, "iHTX DLL=greeter.so FUNCTION=VexilHook"), "Hello, nobody!");
}

TEST_F(ExtensionTags, MissingLibrariesEntriesAndFaults) {
    // 1300 stands for a library that is not given, not found or outside the folder, 1320 for an
    // entry it lacks, with case counting, and 1330 for an exception thrown inside it. The abort
    // row would end the test process if the full path were accepted.
    struct Case {
        const char* tag;
        const char* code;
    } const cases[] = {
        {"iHTX", "1300"},
        {"iHTX DLL=none.so", "1300"},
        {"iHTX DLL=../x.so", "1300"},
        {"iHTX DLL=/usr/lib/x86_64-linux-gnu/libc.so.6 FUNCTION=abort", "1300"},
        {"iHTX DLL=greeter.so FUNCTION=Nope", "1320"},
        {"iHTX DLL=greeter.so FUNCTION=vexilhook", "1320"},
        {"iHTX DLL=greeter.so FUNCTION=Throws", "1330"},
    };
    for (const Case& c : cases) EXPECT_EQ(Fails(ExtensionTag, c.tag), c.code) << c.tag;
    // Each use loaded and unloaded the library: none is left mapped.
    EXPECT_EQ(::dlopen(TEST_EXTENSION, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(SysTest, CountersAndTagsThatDoNothing) {
    ThreadAttachCount();
    // Read after the attach and not assumed to be 1, since the count belongs to the whole process.
    std::string attached = std::to_string(AttachedThreads());
    EXPECT_EQ(Output(ThreadsTag, "iThreads"), attached);
    EXPECT_EQ(Output(ThreadsTag, "iThreads BUSY=no"), attached);
    MarkEngineReady();
    GateTicket ticket;
    RequestGateEnter(&ticket);
    // The one busy request is the ticket held between enter and leave.
    EXPECT_EQ(Output(ThreadsTag, "iThreads BUSY=yes"), "1");
    RequestGateLeave(&ticket);
    ThreadDetachCount();
    for (const char* name : {"iTPut", "iuse", "idone", "icontext"})
        EXPECT_EQ(HandlerByName(name), EmptyTagHandler) << name;
}

// The page directive's unscrambling library comes from the same folder, by
// name only.
TEST_F(ExtensionTags, PageMaskLibrariesByNameOnly) {
    struct Case {
        const char* dd;
        const char* code;  // empty: loaded, and the page unscrambled
    } const cases[] = {
        {"greeter.so", ""},
        {"/usr/lib/x86_64-linux-gnu/libm.so.6", "1300"},
        {"../ext/greeter.so", "1300"},
        {"ext/../greeter.so", "1300"},
        {"none.so", "1300"},
    };
    for (const Case& c : cases) {
        // The directive's text without its angle brackets; the page holds it with them, followed
        // by the two characters to unscramble.
        std::string tag = std::string("!vexil DD=") + c.dd;
        std::string page = "<" + tag + "> b";
        std::size_t at = 0, out = 0;
        char* output = nullptr;
        // Cleared for each case: four rows expect 1300, and a code left from the row before would
        // pass for a new one.
        block_revise(store, "i_error", "");
        int ok = LoadPageDirective(tag.c_str(), store, &output, page.c_str(), &at, &out);
        MemFree(output);
        EXPECT_EQ(Var(store, "i_error"), c.code) << c.dd;
        EXPECT_EQ(ok, !*c.code) << c.dd;
        // The page is changed in place: a loaded mask turns the text after the tag from " b" into
        // "ab", and a refused library leaves it as it was.
        EXPECT_EQ(page.substr(page.find('>') + 1), *c.code ? " b" : "ab") << c.dd;
    }
}

}  // namespace
}  // namespace vexil::sys
