/*
 * Makes handlers and closers write through null on purpose and checks that the guard turns each
 * fault into a failure result while the thread carries on. The fixture rebuilds the tag and
 * handler tables before each test and clears handlers and closers afterwards, since those
 * registrations are shared between tests. Call takes a name through LookupTag into CallTagHandler,
 * and a failure shows twice: as a 0 result and as a number under i_error in the store.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "block.h"
#include "closers.h"
#include "guard.h"
#include "memory.h"
#include "support.h"
#include "tags.h"

namespace vexil {
namespace {

// Dereferences null on purpose; the sanitizer's null check would stop first.
__attribute__((no_sanitize("undefined"), noinline)) void Crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// The return of 1 is not reached, so the 0 seen by the tests comes from the guard and not from
// this handler.
int FaultingHandler(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) {
    Crash();
    return 1;
}

int Writes(const char*, Block*, char** output, const char*, std::size_t*, std::size_t*) {
    *output = MemDup("ok");
    return 1;
}

int PassThrough(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) { return 1; }

struct Guard : ::testing::Test {
    test::ErrorTables tables;
    void SetUp() override {
        // The pass-through is what a slot without a handler of its own yields, as the check on
        // slot 34 below relies on.
        SetPassThroughHandler(PassThrough);
        InitTagTable();
        ClearHandlers();
        ASSERT_EQ(RegisterBuildTags(), 1);
    }
    void TearDown() override {
        ClearHandlers();
        ClearClosers();
    }
    int Call(const char* name, char** out, Block* store) {
        // LookupTag takes a writable buffer, so the constant name is copied first.
        std::string copy = name;
        std::size_t page = 0, pos = 0;
        return CallTagHandler(LookupTag(copy.data()), "tag", store, out, "", &page, &pos);
    }
};

TEST_F(Guard, AFaultingHandlerIsError90AndTheThreadGoesOn) {
    ASSERT_EQ(RegisterHandler("iStrLen", FaultingHandler), 1);
    ASSERT_EQ(RegisterHandler("iStrRev", Writes), 1);
    test::Store store;
    char* out = nullptr;
    EXPECT_EQ(Call("ISTRLEN", &out, store), 0);
    EXPECT_STREQ(block_find(store, "i_error"), "90");
    // The same thread runs the next tag, and a second fault is caught as well.
    EXPECT_EQ(Call("istrrev", &out, store), 1);
    EXPECT_STREQ(out, "ok");
    // Writes hands over a MemDup copy, so the caller must release it before the pointer is used
    // again.
    EmptyE(&out);
    EXPECT_EQ(Call("iStrLen", &out, store), 0);
    // Other threads have guards of their own.
    std::vector<std::thread> threads;
    // Starting at -1 tells a thread that stored no result from one whose call failed with 0. Each
    // thread writes just its own element, so no lock is needed.
    std::vector<int> results(4, -1);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            test::Store own;
            char* o = nullptr;
            results[i] = Call("istrlen", &o, own);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(results, std::vector<int>(4, 0));
}

TEST_F(Guard, ADisabledTagIsError140AndTheGuardNests) {
    ASSERT_EQ(RegisterHandler("iDir", Writes), 1);
    std::string dir = "idir";
    DisableTag(dir.data());
    test::Store store;
    char* out = nullptr;
    EXPECT_EQ(Call("iDir", &out, store), 0);
    EXPECT_STREQ(block_find(store, "i_error"), "140");
    bool inner = true;
    // The fault ends the inner call alone: inner becomes false, the outer lambda runs to its end,
    // and outer is true.
    bool outer = Guarded([&] { inner = Guarded([] { Crash(); }); });
    EXPECT_TRUE(outer);
    EXPECT_FALSE(inner);
}

int g_closed = 0;
void FaultingCloser(void*) { Crash(); }
void CountingCloser(void*) { ++g_closed; }

TEST_F(Guard, AFaultingCloserDoesNotStopTheRelease) {
    RegisterCloser(ValueKind::Image, FaultingCloser);
    RegisterCloser(ValueKind::Pop, CountingCloser);
    Block* s = block_create();
    // The address only has to be a non-null pointer, because FaultingCloser ignores its argument.
    int image = 0;
    block_add_image(s, "a", &image);
    PopBlock pop{};
    block_add_pop(s, "p", &pop);
    block_add(s, "text", "value");
    EXPECT_EQ(block_free(s), 1);  // the leak checker sees any node left behind
    EXPECT_EQ(g_closed, 1);
}

TEST_F(Guard, HandlersAreRegisteredByNameForEverySlotOfTheName) {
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
    // A name this build lacks fills no slot.
    ASSERT_EQ(RegisterHandler("ILOG", FaultingHandler), 1);
    EXPECT_EQ(HandlerOf(34), &PassThrough);
    // An unknown name such as ILOG is accepted, but null and a 40-character name are refused with
    // 0.
    EXPECT_EQ(RegisterHandler(nullptr, Writes), 0);
    EXPECT_EQ(RegisterHandler(std::string(40, 'x').c_str(), Writes), 0);
}

}  // namespace
}  // namespace vexil
