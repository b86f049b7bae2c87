/*
 * Checks the line mode parser against a table of texts, and the port against a pseudo-terminal.
 * Port opens the slave side by its path, while the test keeps the master and plays the device at
 * the other end. The fixture's own slave descriptor lets a test read back the settings that Port
 * applied.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/serial/serial_port.h"

namespace serial {
namespace {

TEST(LineModeText, BothFormsAndTheirFaults) {
    struct Case {
        const char* text;
        bool ok;
        long baud;
        char parity;
        int data, stop;
    } const cases[] = {
        {"9600,n,8,1", true, 9600, 'n', 8, 1},
        {"96,E,7,2", true, 9600, 'e', 7, 2},
        {"19200", true, 19200, 'n', 8, 1},
        {" 2400 , o , 7 , 1.5 ", true, 2400, 'o', 7, 2},
        {"baud=9600 parity=n data=8 stop=1", true, 9600, 'n', 8, 1},
        {"BAUD=4800  PARITY=M", true, 4800, 'm', 8, 1},
        {"", false, 0, 0, 0, 0},
        {"fast", false, 0, 0, 0, 0},
        {"9600,x,8,1", false, 0, 0, 0, 0},
        {"9600,n,9,1", false, 0, 0, 0, 0},
        {"9600,n,8,3", false, 0, 0, 0, 0},
        {"9600,n,8,1,p,q", false, 0, 0, 0, 0},
        {"parity=n data=8", false, 0, 0, 0, 0},
        {"baud=9600 speed=1", false, 0, 0, 0, 0},
        {"baud=9600 parity", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh mode for each row, so no value carries over from the row before. Rows that must
        // fail stop after the result check, so their zeros are never compared.
        LineMode mode;
        ASSERT_EQ(ParseLineMode(c.text, &mode), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(mode.baud, c.baud) << c.text;
        EXPECT_EQ(mode.parity, c.parity) << c.text;
        EXPECT_EQ(mode.dataBits, c.data) << c.text;
        EXPECT_EQ(mode.stopBits, c.stop) << c.text;
    }
}

struct Pty : ::testing::Test {
    int master = -1, slave = -1;
    std::string path;
    void SetUp() override {
        char name[128];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }
};

TEST_F(Pty, HeldAlonePassesBytesBothWaysAndFreesOnClose) {
    Port port;
    ASSERT_EQ(port.Open(path), Port::OpenResult::Opened);
    // The same process is refused too: an flock belongs to the open file, not to the process.
    Port second;
    EXPECT_EQ(second.Open(path), Port::OpenResult::Failed);
    LineMode mode;
    ASSERT_TRUE(ParseLineMode("9600,n,8,1", &mode));
    ASSERT_TRUE(port.Apply(mode));
    // Line settings belong to the terminal, not to a descriptor, so what Apply set through the
    // port shows here.
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_lflag & ECHO, 0u);

    char buffer[16];
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 0), 0);
    ASSERT_TRUE(port.Write("AT\r", 3));
    std::string got;
    // One read may return only part of the three bytes, so they are gathered until all are in.
    while (got.size() < 3) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "AT\r");
    ASSERT_EQ(::write(master, "OK", 2), 2);
    long n = port.Read(buffer, sizeof buffer, 20000);
    ASSERT_GT(n, 0);
    // Read may return after the first byte, so "O" passes as well as "OK".
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), std::string("OK").substr(0, n));

    port.Close();
    EXPECT_EQ(second.Open(path), Port::OpenResult::Opened);
}

TEST(PortOpen, RefusesWhatIsNotATerminal) {
    Port port;
    EXPECT_EQ(port.Open("/dev/null"), Port::OpenResult::Failed);
    EXPECT_EQ(port.Open("/nonexistent/tty"), Port::OpenResult::Failed);
}

}  // namespace
}  // namespace serial
