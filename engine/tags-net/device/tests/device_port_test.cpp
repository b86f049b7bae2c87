/*
 * Drives the serial port tags over a pseudo-terminal, so real reads and writes happen without
 * hardware. Open ties the alias p to COM1 in a store, and the tags under test then act on that
 * alias while FarEndReads and FarEndSends play the device at the other end. The tests follow a
 * port through its life: bytes out, bytes in, refused requests, and closing by tag, by the end of
 * the store or by a hang-up.
 */
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "engine/core/block.h"
#include "engine/tags-net/device/tests/device_support.h"

namespace vexil::device::test {
namespace {

// COM1 is one end of a pseudo-terminal; the test holds the other.
struct Ports : DeviceTest {
    // A master of -1 means that the test has closed it already.
    int master = -1, slave = -1;
    void SetUp() override {
        DeviceTest::SetUp();
        char name[128];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        Set("Ports", "COM1", name);
        // COM2 names a path that does not exist, which gives a port that is set up but cannot be
        // opened.
        Set("Ports", "COM2", dir.file("no-such-device"));
    }
    void TearDown() override {
        // The read bound outlives the fixture, so a test that shortened it must not affect the
        // next one.
        SetPortReadBound(std::chrono::milliseconds(30000));
        if (master >= 0) ::close(master);
        ::close(slave);
        DeviceTest::TearDown();
    }
    std::string FarEndReads(std::size_t count) {
        std::string got;
        char buffer[64];
        // One read may return only part of the bytes, so collect until count is reached. The read
        // blocks, so count must not exceed what the tag has sent.
        while (got.size() < count) {
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // The far end's bytes, once they wait at the port.
    void FarEndSends(const std::string& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(WaitFor([&] {
            int waiting = 0;
            // Counts the bytes unread at the slave side. Waiting here keeps a tag that reads at
            // once from finding only part of the text.
            return ::ioctl(slave, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(bytes.size());
        }));
    }
    static TagRun Open(Block* store, const std::string& more = "") {
        return RunTag(PortTag, store, "iPort MODE=9600,n,8,1 PORT=1 ALIAS=p" + more);
    }
};

TEST_F(Ports, SendWritesOneBitByteAndWriteTheText) {
    Store store;
    ASSERT_EQ(Open(store).result, 1) << Error(store);
    // send delivers one byte holding 1 or 0: DATA=65 arrives as the byte 1, not as 65 or the
    // letter A. Write delivers the text itself. The explicit length of 1 is needed because a
    // string built from a bare "\0" would be empty.
    struct Case {
        const char* tag;
        std::string delivered;
    } const cases[] = {
        {"iPortAction ALIAS=p OP=send DATA=65", std::string("\x01", 1)},
        {"iPortAction ALIAS=p OP=sending DATA=0", std::string("\0", 1)},
        {"iPortAction ALIAS=p OP=Write DATA=AT", "AT"},
    };
    for (const Case& c : cases) {
        TagRun run = RunTag(PortActionTag, store, c.tag);
        ASSERT_EQ(run.result, 1) << c.tag << " " << Error(store);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(FarEndReads(c.delivered.size()), c.delivered) << c.tag;
    }
}

TEST_F(Ports, ReadsCountsAndUpToATerminator) {
    Store store;
    ASSERT_EQ(Open(store).result, 1) << Error(store);
    FarEndSends("OK\rmore");
    // A negative DATA names the terminator: -13 reads up to and including byte 13, the carriage
    // return. That takes 3 bytes and leaves "more" for the reads below.
    TagRun line = RunTag(PortActionTag, store, "iPortAction ALIAS=p DATA=-13 READ=n");
    ASSERT_EQ(line.result, 1) << Error(store);
    EXPECT_EQ(line.output, "OK\r");
    EXPECT_EQ(Var(store, "n"), "3");
    // A positive DATA is a byte count, so "mo" is taken and "re" remains.
    TagRun two = RunTag(PortActionTag, store, "iPortAction ALIAS=p OP=read DATA=2 READ=n");
    EXPECT_EQ(two.output, "mo");
    EXPECT_EQ(Var(store, "n"), "2");
    // Without DATA the tag takes whatever is waiting.
    TagRun rest = RunTag(PortActionTag, store, "iPortAction ALIAS=p READ=n");
    EXPECT_EQ(rest.output, "re");
    // An empty port is a success with no text and a count of 0, not an error.
    TagRun none = RunTag(PortActionTag, store, "iPortAction ALIAS=p READ=n");
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(Var(store, "n"), "0");

    // A far end that never sends the terminator: what arrived, after the bound.
    SetPortReadBound(std::chrono::milliseconds(100));
    FarEndSends("AT");
    TagRun partial = RunTag(PortActionTag, store, "iPortAction ALIAS=p DATA=-13 READ=n");
    EXPECT_EQ(partial.result, 1);
    EXPECT_EQ(partial.output, "AT");
    EXPECT_EQ(Var(store, "n"), "2");
    TagRun silent = RunTag(PortActionTag, store, "iPortAction ALIAS=p DATA=-13 READ=n");
    EXPECT_EQ(silent.result, 1);
    EXPECT_EQ(silent.output, "");
    EXPECT_EQ(Var(store, "n"), "0");
}

TEST_F(Ports, RefusalsAndTheirCodes) {
    Store store;
    // Ports 0 and 10 are out of range (970), and a port whose device cannot be opened gives 900. A
    // mode that cannot be understood gives 980, while 12345 is well formed but not an accepted
    // speed, so it gives 990.
    struct Case {
        const char* tag;
        const char* error;
    } const cases[] = {
        {"iPort PORT=10 ALIAS=q", "970"},
        {"iPort PORT=0 ALIAS=q", "970"},
        {"iPort PORT=1", "710"},
        {"iPort ALIAS=q", "710"},
        {"iPort PORT=2 ALIAS=q", "900"},
        {"iPort PORT=1 ALIAS=q MODE=fast", "980"},
        {"iPort PORT=1 ALIAS=q MODE=\"baud=9600 parity=z\"", "980"},
        {"iPort PORT=1 ALIAS=q MODE=12345,n,8,1", "990"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunTag(PortTag, store, c.tag).result, 0) << c.tag;
        EXPECT_EQ(Error(store), c.error) << c.tag;
        EXPECT_FALSE(IsBlock(store, "q")) << c.tag;
    }
    // The refused modes left the port closed, so it opens now.
    ASSERT_EQ(Open(store).result, 1) << Error(store);
    Store other;
    // The first store holds COM1, so a second one is refused until that port closes.
    EXPECT_EQ(Open(other).result, 0);
    EXPECT_EQ(Error(other), "900");
    EXPECT_EQ(RunTag(PortActionTag, store, "iPortAction ALIAS=nothing").result, 0);
    EXPECT_EQ(Error(store), "750");
    EXPECT_EQ(RunTag(PortActionTag, store, "iPortAction").result, 0);
    EXPECT_EQ(Error(store), "710");
    // A failing action closes the port and forgets it.
    EXPECT_EQ(RunTag(PortActionTag, store, "iPortAction ALIAS=p OP=send").result, 0);
    EXPECT_EQ(Error(store), "710");
    EXPECT_FALSE(IsBlock(store, "p"));
    // That this opens now shows the port itself was released, not just the alias.
    EXPECT_EQ(Open(other).result, 1) << Error(other);
}

TEST_F(Ports, ClosedByTagByRequestEndAndByAHungUpFarEnd) {
    {
        Store store;
        ASSERT_EQ(Open(store).result, 1) << Error(store);
        ASSERT_EQ(RunTag(PortCloseTag, store, "/iPort ALIAS=p").result, 1);
        // The first close removed the alias, so a second one finds nothing to close.
        EXPECT_EQ(RunTag(PortCloseTag, store, "/iPort ALIAS=p").result, 0);
        EXPECT_EQ(Error(store), "750");
        EXPECT_EQ(RunTag(PortCloseTag, store, "/iPort").result, 0);
        EXPECT_EQ(Error(store), "710");
        // Left open: the request's end closes it.
        ASSERT_EQ(Open(store).result, 1) << Error(store);
    }
    Store next;
    // This succeeds only because the store above gave the port up when its scope ended.
    ASSERT_EQ(Open(next).result, 1) << Error(next);
    ::close(master);
    // Keeps TearDown from closing the same descriptor number twice.
    master = -1;
    EXPECT_EQ(RunTag(PortActionTag, next, "iPortAction ALIAS=p").result, 0);
    EXPECT_EQ(Error(next), "920");
    EXPECT_FALSE(IsBlock(next, "p"));
}

}  // namespace
}  // namespace vexil::device::test
