// Handlers registered by name, and closers under the fault guard.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/closers.h"
#include "engine/core/fault_guard.h"
#include "engine/core/memory.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

// Dereferences null on purpose; the sanitizer's null check would stop first.
__attribute__((no_sanitize("undefined"), noinline)) void Crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

int Writes(const char*, Block*, char** output, const char*, std::size_t*, std::size_t*) {
    *output = MemDup("ok");
    return 1;
}

int Other(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) { return 2; }

int PassThrough(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) { return 1; }

struct Handlers : ::testing::Test {
    void SetUp() override {
        SetPassThroughHandler(PassThrough);
        InitTagTable();
        ClearHandlers();
        ASSERT_EQ(RegisterBuildTags(), 1);
    }
    void TearDown() override {
        ClearHandlers();
        ClearClosers();
    }
};

int g_closed = 0;
void FaultingCloser(void*) { Crash(); }
void CountingCloser(void*) { ++g_closed; }

TEST_F(Handlers, AFaultingCloserDoesNotStopTheRelease) {
    RegisterCloser(ValueKind::Image, FaultingCloser);
    RegisterCloser(ValueKind::Pop, CountingCloser);
    Block* s = block_create();
    int image = 0;
    block_add_image(s, "a", &image);
    PopBlock pop{};
    block_add_pop(s, "p", &pop);
    block_add(s, "text", "value");
    EXPECT_EQ(block_free(s), 1);  // the leak checker sees any node left behind
    EXPECT_EQ(g_closed, 1);
}

TEST_F(Handlers, AreRegisteredByNameForEverySlotOfTheName) {
    // Registered before or after the table is built, by any case.
    InitTagTable();
    ASSERT_EQ(RegisterHandler("ISTRLEN", Writes), 1);
    ASSERT_EQ(RegisterBuildTags(), 1);
    std::string name = "istrlen";
    EXPECT_EQ(HandlerOf(LookupTag(name.data())), &Writes);
    ASSERT_EQ(RegisterHandler("!VEXIL", Writes), 1);
    EXPECT_EQ(HandlerOf(kPageDirectiveIndex), &Writes);
    EXPECT_EQ(HandlerByName("#vexil"), nullptr);
    EXPECT_EQ(HandlerByName("IStrLen"), &Writes);
    // A later registration of a name wins.
    ASSERT_EQ(RegisterHandler("iStrLen", Other), 1);
    EXPECT_EQ(HandlerOf(LookupTag(name.data())), &Other);
    // A name this build lacks fills no slot.
    ASSERT_EQ(RegisterHandler("ILOG", Writes), 1);
    EXPECT_EQ(HandlerOf(34), &PassThrough);
    EXPECT_EQ(RegisterHandler(nullptr, Writes), 0);
    EXPECT_EQ(RegisterHandler(std::string(40, 'x').c_str(), Writes), 0);
}

}  // namespace
}  // namespace vexil
