/*
 * Checks the engine's growing text buffers, the per-request memory budget, the small text and file
 * helpers, and the per-thread cache of freed blocks beneath them. A buffer is a char pointer
 * passed by address: the calls allocate or move the block and update the pointer, and MemSize
 * tells the block's length. Failures come back as 0 with an error code in the store, so many tests
 * check both. The cache tests start by emptying the cache, since blocks kept by an earlier test on
 * the same thread would change what they measure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/memory.h"
#include "engine/core/query_text.h"
#include "engine/core/settings.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

using test::Store;

// Supplies the store that receives error codes and one buffer handle shared by the calls of a
// test.
struct Buffers : ::testing::Test {
    Store store;
    test::ErrorTables tables;
    char* buf = nullptr;
    // Runs after a failed assertion too. Some tests end with buf null, so MemFree gets null here.
    void TearDown() override { MemFree(buf); }
};

TEST_F(Buffers, CapacityRule) {
    ASSERT_EQ(BufSet(store, &buf, "abc"), 1);
    // Three characters, the closing NUL and a step of 128 make 132.
    EXPECT_EQ(MemSize(buf), 132u);
    ASSERT_EQ(BufAppend(store, &buf, std::string(126, 'x').c_str()), 1);
    // The text is now 129 characters, 130 with its NUL. 130 + 2 is not below 132, so the block
    // grows to 130 + 128 = 258.
    EXPECT_EQ(MemSize(buf), 258u);
    EXPECT_EQ(std::strlen(buf), 129u);
    // One less appended stays in the first block: 129 + 2 is below 132.
    char* other = nullptr;
    BufSet(store, &other, "abc");
    BufAppend(store, &other, std::string(125, 'x').c_str());
    EXPECT_EQ(MemSize(other), 132u);
    MemFree(other);
}

TEST_F(Buffers, AllocGranSettingAndItsFloor) {
    {
        // The inner block ends this setting before the next one is made.
        test::ScopedSettings s([](EngineSettings& e) { e.allocGran = 16; });
        ASSERT_EQ(BufSet(store, &buf, "abc"), 1);
        // The same sum with the smaller step: 3 + 1 + 16 = 20.
        EXPECT_EQ(MemSize(buf), 20u);
    }
    // A negative step gives the same size as the default. The 20-byte buffer already had room for
    // abc, so the 132 below also shows that setting a text sizes the block by the current step.
    test::ScopedSettings s([](EngineSettings& e) { e.allocGran = -5; });
    ASSERT_EQ(BufSet(store, &buf, "abc"), 1);
    EXPECT_EQ(MemSize(buf), 132u);
}

TEST_F(Buffers, NullStoreAndNullText) {
    // Without a store the calls fail with 0 and leave the null handle as it was.
    EXPECT_EQ(BufSet(nullptr, &buf, "abc"), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(MakeRoom(nullptr, &buf, 10), 0);
    EXPECT_EQ(buf, nullptr);
    ASSERT_EQ(BufSet(store, &buf, "abc"), 1);
    // A null text counts as nothing to add: the call succeeds and the buffer keeps its text.
    EXPECT_EQ(BufAppend(store, &buf, nullptr), 1);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(Buffers, ShortMemoryIsError110) {
    // One tebibyte. The size_t operand matters, since shifting a plain int by 40 is undefined.
    EXPECT_EQ(MakeRoom(store, &buf, std::size_t{1} << 40), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_STREQ(block_find(store, "i_error"), "110");
    EXPECT_STREQ(block_find(store, "i_errortext"), "Low Server Resources");
}

TEST_F(Buffers, ARequestsBlocksStopAtItsBudget) {
    // A budget of 4 MiB, set before the budget object below is made.
    test::ScopedSettings small([](EngineSettings& s) { s.requestMemory = 4 << 20; });
    char* kept = nullptr;
    {
        RequestBudget budget;
        RequestBudget nested;  // an inner request keeps the outer budget
        ASSERT_EQ(MakeRoom(store, &buf, 3 << 20), 1);
        // One more large block would pass the budget: refused with 110.
        EXPECT_EQ(MakeRoom(store, &kept, 2 << 20), 0);
        EXPECT_STREQ(block_find(store, "i_error"), "110");
        // Small blocks still get room, so the error can be recorded and shown.
        char* small = MemAlloc(1000);
        EXPECT_NE(small, nullptr);
        MemFree(small);
        // Growing counts what is added; a failed growth drops the buffer
        // (as every failed MakeRoom does), which gives its bytes back.
        ASSERT_EQ(MakeRoom(store, &buf, (3 << 20) + 200 * 1024), 1);
        // 3072 + 1200 = 4272 KiB, above the 4096 of the budget; the growth by 200 KiB just before
        // still fitted.
        EXPECT_EQ(MakeRoom(store, &buf, (3 << 20) + 1200 * 1024), 0);
        EXPECT_EQ(buf, nullptr);
        // Fits only if the dropped buffer's bytes were given back, as 3 + 3 MiB would pass the
        // budget.
        EXPECT_EQ(MakeRoom(store, &kept, 3 << 20), 1);
        EXPECT_LT(RequestMemoryLeft(), std::size_t{4} << 20);
        MemFree(kept);
        // Cleared because the handle is used again below, and MakeRoom must not be given a freed
        // block.
        kept = nullptr;
    }
    // Outside a request nothing is limited.
    EXPECT_EQ(RequestMemoryLeft(), SIZE_MAX);
    // Twice the request's former budget, and granted once both budget objects are gone.
    EXPECT_EQ(MakeRoom(store, &kept, 8 << 20), 1);
    MemFree(kept);
}

TEST_F(Buffers, CountedForms) {
    ASSERT_EQ(BufSetN(store, &buf, "abcdef", 3), 1);
    EXPECT_STREQ(buf, "abc");
    ASSERT_EQ(BufAppendN(store, &buf, "xyz", 2), 1);
    EXPECT_STREQ(buf, "abcxy");
    ASSERT_EQ(BufSetBytes(store, &buf, "a\0b", 3), 1);
    // Compared by bytes, because a string comparison would stop at the NUL in the middle.
    EXPECT_EQ(std::memcmp(buf, "a\0b", 3), 0);
    ASSERT_EQ(BufSetWide(store, &buf, "hello"), 1);
    // The wide text lives in the same char buffer, so it has to be read through a cast.
    EXPECT_STREQ(reinterpret_cast<wchar_t*>(buf), L"hello");
    ASSERT_EQ(BufSetNarrow(store, &buf, L"back"), 1);
    EXPECT_STREQ(buf, "back");
}

TEST_F(Buffers, CountsBeyondTheTextOrThatWrapAreSafe) {
    // The largest size_t: adding 1 for the closing NUL would wrap to 0, so a size computed from
    // the raw count would come out tiny.
    const std::size_t huge = static_cast<std::size_t>(-1);
    ASSERT_EQ(BufSetN(store, &buf, "short", huge), 1);
    EXPECT_STREQ(buf, "short");
    // The block is sized by the five characters found and not by the count given.
    EXPECT_LT(MemSize(buf), 1000u);
    ASSERT_EQ(BufAppendN(store, &buf, "er", huge), 1);
    EXPECT_STREQ(buf, "shorter");
    // Copying a buffer's own tail into itself survives its growth.
    ASSERT_EQ(BufAppendN(store, &buf, buf + 5, huge), 1);
    // Before the call the text was shorter, so buf + 5 pointed at er, which now stands there
    // twice.
    EXPECT_STREQ(buf, "shorterer");
    // For raw bytes a NUL does not end the text, so the count cannot be cut down and the call has
    // to be refused.
    EXPECT_EQ(BufSetBytes(store, &buf, "x", huge), 0);
    EXPECT_STREQ(block_find(store, "i_error"), "110");
    // Adding the step of 128 to this size would wrap round to 126.
    EXPECT_EQ(MakeRoom(store, &buf, huge - 1), 0);
}

// A handle whose block must grow, given a text inside that block or
// elsewhere, ends with the text; the block's old size is read before it moves.
TEST_F(Buffers, GrowingCopiesFromInsideAndOutsideTheBlock) {
    // Long enough that neither a set nor an append can fit it into the small starting block.
    const std::string longer(300, 'y');
    struct Case {
        bool append;
        bool fromInside;
        std::string start;
        std::string expected;
    };
    const Case cases[] = {
        {false, false, "ab", longer},
        {false, true, "abcdefgh", "cdefgh"},
        {true, false, "ab", "ab" + longer},
        {true, true, "abcdefgh", "abcdefghcdefgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.append ? "append " : "set ") + (c.fromInside ? "inside" : "outside"));
        // Drops the previous round's buffer, so that this round starts from a block of exactly
        // known size.
        MemFree(buf);
        // A block just big enough for its text: any copy grows it.
        buf = MemAlloc(c.start.size() + 1);
        ASSERT_NE(buf, nullptr);
        std::memcpy(buf, c.start.c_str(), c.start.size() + 1);
        // For abcdefgh this points at cdefgh, inside the block that is about to be replaced.
        const char* text = c.fromInside ? buf + 2 : longer.c_str();
        const std::size_t all = static_cast<std::size_t>(-1);
        int ok = c.append ? BufAppendN(store, &buf, text, all) : BufSetN(store, &buf, text, all);
        ASSERT_EQ(ok, 1);
        // Compared with a string of its own, because text may point into the old block once buf
        // has moved.
        EXPECT_EQ(std::string(buf), c.expected);
    }
}

TEST_F(Buffers, DoubleChar) {
    ASSERT_EQ(DoubleChar(store, "O'Neil'", &buf, "'"), 1);
    EXPECT_STREQ(buf, "O''Neil''");
    ASSERT_EQ(DoubleChar(store, "plain", &buf, "'"), 1);
    EXPECT_STREQ(buf, "plain");
    // The result has spare room even when nothing was doubled: with a step of 128 at least 128 + 5
    // + 100 = 233 bytes.
    EXPECT_GE(MemSize(buf), AllocGran() + 5 + 100);
}

// Width 6 for abc leaves three pads; centre puts one on the left and two on the right, so the odd
// one goes right. A width below the length cuts the text, and the mode is matched in either case.
TEST_F(Buffers, JustifyText) {
    struct Case {
        const char* mode;
        const char* width;
        const char* pad;
        const char* want;
    } cases[] = {
        {"RIGHT", "6", ".", "...abc"}, {"left", "6", ".", "abc..."}, {"centre", "6", ".", ".abc.."},
        {"LEFT", "2", ".", "ab"},      {"RIGHT", "0", ".", ""},      {"RIGHT", "6", "", "abc"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(JustifyText(store, "abc", &buf, c.width, c.mode, c.pad), 1);
        EXPECT_STREQ(buf, c.want) << c.mode << " " << c.width;
    }
}

TEST(TextHelpers, TrimKeepAndUnderscores) {
    // The helpers change the text in place, so they get arrays and not literals. TrimLeft below
    // works on what TrimRight has already shortened.
    char a[] = "  ab  ";
    EXPECT_STREQ(TrimRight(a), "  ab");
    EXPECT_STREQ(TrimLeft(a), "ab");
    char empty[] = "";
    EXPECT_STREQ(TrimRight(empty), "");
    // With nothing but blanks the scan from the right has to stop at the start of the text.
    char blanks[] = "   ";
    EXPECT_STREQ(TrimRight(blanks), "");
    char k1[] = "abcdef";
    EXPECT_STREQ(KeepRight(k1, 2), "ef");
    char k2[] = "abcdef";
    // Asking for more characters than there are gives the whole text.
    EXPECT_STREQ(KeepRight(k2, 7), "abcdef");
    char k3[] = "abcdef";
    EXPECT_STREQ(KeepLeft(k3, 2), "ab");
    char u[] = "a b\tc\nd\re";
    EXPECT_STREQ(BlanksToUnderscores(u), "a_b_c_d_e");
}

// A doubled percent sign gives one, and %41 gives A. An escape cut short by the end of the text,
// such as %4, stays as written.
TEST(TextHelpers, URLDecodeInPlace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a%41%%b%", "aA%b"},
                 {"%4", "%4"},
                 {"%3c%<%22", "<<\""},
                 {"x%zzy", "x%zzy"},
                 {"%4a", "J"},
                 // A NUL is never decoded: it would cut the value.
                 {"a%00b", "a%00b"},
                 {"a%0gb", "a%00b"}};
    for (const Case& c : cases) {
        // Decoding writes into the text, so each case works on its own copy.
        std::string text = c.in;
        ASSERT_EQ(URLDecodeInPlace(text.data()), 1);
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
    EXPECT_EQ(URLDecodeInPlace(nullptr), 0);
}

TEST_F(Buffers, FindInBufferSeesPastNulBytes) {
    char* body = MemAlloc(16);
    // 4 + 1 + 7 + 1 + 3 = 16 bytes fill the block exactly, and the literal's closing NUL is not
    // copied. The search therefore has to take its end from the block's size.
    std::memcpy(body, "head\0--bound\0end", 16);
    EXPECT_EQ(FindInBuffer(body, "--bound", 0), body + 5);
    EXPECT_EQ(FindInBufferAt(body, "end", body + 6), body + 13);
    EXPECT_EQ(FindInBuffer(body, "nope", 0), nullptr);
    EXPECT_EQ(FindInBuffer(body, "", 3), body);
    // The first three characters match at offset 13, but the fourth would lie at offset 16, just
    // outside the block.
    EXPECT_EQ(FindInBuffer(body, "endx", 0), nullptr) << "no match past the block end";
    MemFree(body);
}

TEST_F(Buffers, FindNoCase) {
    char text[] = "Hello World";
    // The result points into the caller's own text, not into a copy with changed case.
    EXPECT_EQ(FindNoCase(store, text, "WORLD"), text + 6);
    EXPECT_EQ(FindNoCase(store, text, "xyz"), nullptr);
    EXPECT_EQ(FindNoCase(store, nullptr, "a"), nullptr);
}

TEST_F(Buffers, CheckVarName) {
    EXPECT_EQ(CheckVarName(store, "name"), 1);
    EXPECT_EQ(CheckVarName(store, "$x"), 1);
    EXPECT_EQ(CheckVarName(store, ":x"), 0);
    EXPECT_STREQ(block_find(store, "i_error"), "760");
    // With the check switched off the same name is accepted.
    test::ScopedSettings off([](EngineSettings& e) { e.checkVarNames = false; });
    EXPECT_EQ(CheckVarName(store, ":x"), 1);
}

TEST_F(Buffers, ReadPageFile) {
    test::TempDir dir;
    EXPECT_EQ(ReadPageFile(store, dir.file("missing.html").c_str(), &buf), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_STREQ(block_find(store, "i_priv_protocol_status"), "PROTOCOL_NOT_FOUND");
    { std::ofstream(dir.file("page.html")) << "<html>page</html>"; }
    ASSERT_EQ(ReadPageFile(store, dir.file("page.html").c_str(), &buf), 1);
    EXPECT_STREQ(buf, "<html>page</html>");
    // A folder or a named pipe is not a page, and neither holds the request.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const std::string& path : {dir.path, dir.file("pipe")}) {
        // Removes any error left by an earlier step, so that the check below speaks for this call
        // alone.
        block_delete(store, "i_error");
        // A plain open of a named pipe for reading waits for a writer, and here there is none, so
        // such an open would hang the test.
        EXPECT_EQ(ReadPageFile(store, path.c_str(), &buf), 0) << path;
        EXPECT_STREQ(block_find(store, "i_priv_protocol_status"), "PROTOCOL_NOT_FOUND");
        // A missing page is reported through the protocol status and not as an error code.
        EXPECT_EQ(IsBlock(store, "i_error"), 0) << path;
    }
}

TEST(Files, OpenOrCreate) {
    test::TempDir dir;
    std::string path = dir.file("new.txt");
    // Reading does not create the file; the write mode below does.
    EXPECT_EQ(OpenOrCreateFile(path.c_str(), OpenMode::Read), -1);
    EXPECT_FALSE(CheckFileExists(path.c_str()));
    int fd = OpenOrCreateFile(path.c_str(), OpenMode::Write);
    // Stops here on failure, so that close is not called with -1.
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(CheckFileExists(path.c_str()));
}

// The thread's cache of freed blocks must not show: a page sees the same
// sizes, counts and budget errors whether a block is fresh or kept.
std::vector<std::string> RunSteps(bool uncached) {
    // A store of its own: its error variables are counted too.
    Store store;
    // The record that the runs are compared by: the result and size of each allocation, the memory
    // left after each step, and the last error.
    std::vector<std::string> seen;
    std::vector<char*> live;
    // A size allocates and a 0 frees the newest live block. 2 MiB are asked for while 3 are held
    // and are refused at a budget of 4; after the next 0 frees the 3 MiB, the same request fits.
    const std::size_t sizes[] = {40, 100, 0, 90, 1400, 0, 1350, 3 << 20, 2 << 20, 0, 2 << 20, 130, 0, 0, 0};
    RequestBudget budget;
    for (std::size_t size : sizes) {
        if (size == 0 && !live.empty()) {
            MemFree(live.back());
            live.pop_back();
        } else if (size) {
            char* block = nullptr;
            const int ok = MakeRoom(store, &block, size);
            if (ok) live.push_back(block);
            // A refused request leaves block null, so the size recorded for it is that of a null
            // pointer.
            seen.push_back(std::to_string(ok) + " " + std::to_string(MemSize(block)));
        }
        // Emptied after each step, so in this mode no freed block is there to be used again.
        if (uncached) DropCachedBlocks();
        seen.push_back(std::to_string(RequestMemoryLeft()));
    }
    // Blocks of 40 and 90 bytes are still live after the last step and are freed here.
    for (char* block : live) MemFree(block);
    // The large block past the budget was refused.
    const char* error = block_find(store, "i_error");
    seen.push_back(error ? error : "");
    return seen;
}

TEST(BlockCache, KeptBlocksCountAndFailAsFreshOnes) {
    test::ScopedSettings small([](EngineSettings& s) { s.requestMemory = 4 << 20; });
    // The reference run, with the cache kept empty; its last entry shows that the budget error
    // really occurred.
    const std::vector<std::string> fresh = RunSteps(true);
    EXPECT_EQ(fresh.back(), "110");
    // A second run takes the blocks the first one left in the cache.
    const std::vector<std::string> first = RunSteps(false);
    EXPECT_GT(CachedBlockBytes(), 0u);
    const std::vector<std::string> kept = RunSteps(false);
    EXPECT_EQ(fresh, first);
    EXPECT_EQ(fresh, kept);
}

TEST(BlockCache, AFreedBlockIsTakenAgainWithItsNewSize) {
    DropCachedBlocks();
    char* first = MemAlloc(104);
    ASSERT_NE(first, nullptr);
    MemFree(first);
    EXPECT_GT(CachedBlockBytes(), 0u);
    // A request of another size class does not take it...
    char* other = MemAlloc(40);
    // A fair comparison of addresses, because first still belongs to the cache and its memory
    // cannot be handed out elsewhere.
    EXPECT_NE(other, first);
    // ...one of its class does, with the new length.
    char* again = MemAlloc(100);
    EXPECT_EQ(again, first);
    // 104 and 100 share a size class; the reused block reports the length now asked for and not
    // its old one.
    EXPECT_EQ(MemSize(again), 100u);
    // The single kept block has been taken out, and the 40-byte one is still in use.
    EXPECT_EQ(CachedBlockBytes(), 0u);
    std::memset(again, 'b', 100);
    char* grown = MemRealloc(again, 5000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(MemSize(grown), 5000u);
    // Index 99 is the last byte of the old text, so the growth copied all of it.
    EXPECT_EQ(grown[99], 'b');
    MemFree(grown);
    MemFree(other);
    DropCachedBlocks();
    EXPECT_EQ(CachedBlockBytes(), 0u);
}

// A block grown past its room takes a kept block of the new size, as a new
// one would, with its text; its own block is kept for the next of its size.
TEST(BlockCache, AGrownBlockTakesAKeptOneAndIsKeptItself) {
    DropCachedBlocks();
    test::Store store;
    RequestBudget budget;
    char* spare = MemAlloc(1400);
    ASSERT_NE(spare, nullptr);
    MemFree(spare);
    char* block = MemAlloc(104);
    ASSERT_NE(block, nullptr);
    std::memset(block, 'g', 104);
    // Measured with the 104-byte block already counted, so the later difference is the growth
    // alone.
    const std::size_t left = RequestMemoryLeft();
    char* grown = MemRealloc(block, 1400);
    EXPECT_EQ(grown, spare);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(MemSize(grown), 1400u);
    EXPECT_EQ(std::string(grown, 104), std::string(104, 'g'));
    // The budget counts what was asked for: 1400 - 104 = 1296, though the memory itself came from
    // the cache.
    EXPECT_EQ(left - RequestMemoryLeft(), 1400u - 104u);
    char* again = MemAlloc(100);
    EXPECT_EQ(again, block);
    MemFree(again);
    MemFree(grown);
    // Everything is freed by now, including the 104 bytes that were in use when left was taken.
    EXPECT_EQ(RequestMemoryLeft(), left + 104u);
    DropCachedBlocks();
}

// Whether a 90-byte request gets a kept block or a new one, growing it in place has to succeed or
// fail alike; otherwise a page could behave differently depending on earlier requests.
TEST(BlockCache, AKeptBlockGrowsInPlaceAsAFreshOneWould) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's blocks are as large as asked, not rounded";
#endif
    for (std::size_t before : {20, 90, 97, 120}) {
        for (std::size_t after : {90, 100, 104, 112, 150, 200}) {
            SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(after));
            DropCachedBlocks();
            char* fresh = MemAlloc(90);
            // The answer of a new block serves as the reference for this pair of sizes.
            const bool freshGrows = MemResizeInPlace(fresh, after);
            MemFree(fresh);
            DropCachedBlocks();
            // Leaves one freed block of the earlier size, which the next request takes if the size
            // class fits.
            MemFree(MemAlloc(before));
            char* kept = MemAlloc(90);
            EXPECT_EQ(MemResizeInPlace(kept, after), freshGrows);
            MemFree(kept);
        }
    }
    DropCachedBlocks();
}

TEST(BlockCache, KeepsABoundedAmount) {
    DropCachedBlocks();
    std::vector<char*> blocks;
    // All 100 are held at once before the first is freed, so the cache is offered 100 separate
    // blocks.
    for (int i = 0; i < 100; ++i) blocks.push_back(MemAlloc(200));
    for (char* b : blocks) MemFree(b);
    const std::size_t oneClass = CachedBlockBytes();
    EXPECT_GT(oneClass, 0u);
    // A class keeps a few dozen (the C library may hand out some a step
    // larger, which go to the next class).
    EXPECT_LT(oneClass, 100u * 216);
    blocks.clear();
    // 167 sizes from 16 to 7984, eight of each, about 5.3 million bytes in all, of which the cache
    // may keep at most 65536.
    for (std::size_t size = 16; size < 8000; size += 48)
        for (int i = 0; i < 8; ++i) blocks.push_back(MemAlloc(size));
    for (char* b : blocks) MemFree(b);
    EXPECT_LE(CachedBlockBytes(), 64u * 1024);
    DropCachedBlocks();
}

TEST(BlockCache, AThreadsEndGivesItsCacheBack) {
    DropCachedBlocks();
    // Counted after this thread has emptied its own cache, so the worker accounts for the
    // difference of one.
    const std::size_t before = ThreadsWithCachedBlocks();
    char* fromHere = MemAlloc(300);
    std::size_t during = 0;
    std::thread worker([&] {
        // The cache belongs to the thread, so a new thread starts with none.
        EXPECT_EQ(CachedBlockBytes(), 0u);
        // A block taken by another thread may be freed here.
        MemFree(fromHere);
        MemFree(MemAlloc(64));
        EXPECT_GT(CachedBlockBytes(), 0u);
        // A plain variable is enough, as the main thread reads it only after the join.
        during = ThreadsWithCachedBlocks();
    });
    worker.join();
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(ThreadsWithCachedBlocks(), before);
    // The block taken here was freed in the worker, so it did not land in this thread's cache.
    EXPECT_EQ(CachedBlockBytes(), 0u);
}

TEST(BlockCacheDeathTest, AKeptBlockFreedTwiceStopsTheProcess) {
    DropCachedBlocks();
    // The statement runs in a child process, which has to die with this text in its error output;
    // the test process goes on unharmed.
    EXPECT_DEATH(
        {
            char* block = MemAlloc(50);
            MemFree(block);
            MemFree(block);
        },
        "freed twice");
}

#ifdef __SANITIZE_ADDRESS__
// Needs the address sanitizer. The block still belongs to the cache and has not gone back to the C
// library, so the report names poisoned memory and not a heap use after free.
TEST(BlockCacheDeathTest, AKeptBlockStillReportsItsUseAfterFree) {
    DropCachedBlocks();
    EXPECT_DEATH(
        {
            volatile char* block = MemAlloc(50);
            MemFree(const_cast<char*>(block));
            block[10] = 'x';
        },
        "use-after-poison");
}
#endif

// Leading blanks and a sign are read, digits are taken up to the first other character, and a text
// without digits or a null pointer gives 0.
TEST(Numbers, DecimalValue) {
    EXPECT_EQ(DecimalValue("  -12abc"), -12);
    EXPECT_EQ(DecimalValue("abc"), 0);
    EXPECT_EQ(DecimalValue("+7"), 7);
    EXPECT_EQ(DecimalValue(nullptr), 0);
}

}  // namespace
}  // namespace vexil
