/*
 * Checks the Base64 and UU codecs with fixed cases and with a thousand generated rows. Small
 * wrappers copy the codecs' raw buffers into strings and free them, so the tests compare plain
 * values. The fixed cases pin line breaks, padding and the places where decoding stops. The last
 * test starts python3, reads its encodings as hex and checks the codecs against them, so that
 * interpreter must be on the machine.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/codecs.h"
#include "engine/core/memory.h"
#include "engine/core/tests/support.h"
#include "platform/testsupport/run.h"

namespace vexil {
namespace {

// A null result becomes "<null>", so a failed encoding cannot pass for the empty text that empty
// input gives.
std::string Encode(const std::string& bytes, bool breaks) {
    char* text = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), breaks);
    std::string out = text ? text : "<null>";
    MemFree(text);
    return out;
}

std::string Decode(Block* store, const std::string& text) {
    char* buffer = nullptr;
    // Starts at a length no fixed case expects, so one left unset cannot pass for an empty result.
    std::size_t n = 99;
    EXPECT_EQ(Base64Decode(store, text.c_str(), &buffer, &n), 1);
    EXPECT_EQ(buffer[n], '\0');
    std::string out(buffer, n);
    MemFree(buffer);
    return out;
}

struct UU {
    int ok;
    std::string bytes;
};

// UUDecode reports no length, so the bytes are read up to the terminator. That loses nothing,
// because the decoder drops zero bytes.
UU UUDec(Block* store, const std::string& text) {
    char* buffer = nullptr;
    // Braced initialisers run left to right, so the buffer is filled before the second one reads
    // it.
    UU r{UUDecode(store, text.c_str(), &buffer), buffer ? buffer : ""};
    MemFree(buffer);
    return r;
}

// A break follows each full run of 52 characters, even the last: 39 bytes make 13 groups, so 52
// characters and a break. With 40 bytes the padded group "eA==" comes after the break and gets
// none itself.
TEST(Base64, EncodesGroupsBreaksAndPadding) {
    struct Case {
        std::string in;
        bool breaks;
        std::string out;
    } cases[] = {
        {"abc", false, "YWJj"},
        {"", true, ""},
        {"a", true, "YQ=="},
        {"ab", true, "YWI="},
        {std::string(39, 'x'), true, std::string(52, 'e') + "\r\n"},
        {std::string(40, 'x'), true, std::string(52, 'e') + "\r\neA=="},
        {std::string(40, 'x'), false, std::string(52, 'e') + "eA=="},
    };
    for (Case& c : cases) {
        // 39 bytes of x encode as repeated "eHh4": rebuild the expected run.
        std::string expected = c.out;
        // Stops at the first four characters that are not "eeee", so the padded "eA==" and the
        // breaks stay as written.
        for (std::size_t i = 0; i + 4 <= expected.size() && expected.compare(i, 4, "eeee") == 0; i += 4)
            expected.replace(i, 4, "eHh4");
        EXPECT_EQ(Encode(c.in, c.breaks), expected) << c.in.size();
    }
}

TEST(Base64, DecodeSkipsBreaksAndStopsAtTheFirstBadGroup) {
    test::Store store;
    EXPECT_EQ(Decode(store, "YWJj"), "abc");
    EXPECT_EQ(Decode(store, "YWJj\r\nYWJj\r\n"), "abcabc");
    // Bytes outside the alphabet are skipped before a group but end the decoding inside one. Y and
    // W already hold the eight bits of "a", which is kept.
    EXPECT_EQ(Decode(store, " *YW Jj"), "a");
    EXPECT_EQ(Decode(store, "YQ==YWJj"), "a");
    EXPECT_EQ(Decode(store, "YWI=YWJj"), "ab");
    EXPECT_EQ(Decode(store, "Y"), "");
    EXPECT_EQ(Decode(store, ""), "");
    EXPECT_EQ(Decode(store, "AAEC"), std::string("\0\1\2", 3));
    char* buffer = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(Base64Decode(nullptr, "YWJj", &buffer, &n), 0);
}

TEST(UUDecode, LinesCountsAndLimits) {
    test::Store store;
    // The first character is the line's byte count plus 32: '#' is 35, so three bytes follow from
    // four characters. A count of zero, written as a backquote or a space, ends the text.
    EXPECT_EQ(UUDec(store, "#86)C\n").bytes, "abc");
    EXPECT_EQ(UUDec(store, "#86)C\n#86)C").bytes, "abcabc");
    EXPECT_EQ(UUDec(store, "#86)C\n`\n#86)C\n").bytes, "abc");
    EXPECT_EQ(UUDec(store, " \n#86)C\n").bytes, "");
    // A zero byte is dropped, as a one-character text adds nothing.
    EXPECT_EQ(UUDec(store, "#80!C\n").bytes, "ac");
    // 'M' announces 45 bytes, which take 60 characters. A line of 80 fails with 2700 and one of 60
    // passes; the exact limit between them is not pinned here.
    UU longLine = UUDec(store, "M" + std::string(80, 'a') + "\n");
    EXPECT_EQ(longLine.ok, 0);
    EXPECT_EQ(std::string(block_find(store, "i_error")), "2700");
    EXPECT_EQ(UUDec(store, "M" + std::string(60, '!') + "\n").ok, 1);
}

// Seeded random inputs checked against Python's own codecs.
TEST(Codecs, AgreeWithPython) {
    // The fixed seed gives the same inputs on each run. `full` leaves out a padded last group,
    // which is appended without a break. Zero bytes are removed before the UU encoding, since the
    // decoder would drop them, and "-" marks an empty field so that each row keeps five words.
    const char* script =
        "import base64,binascii,random\n"
        "r=random.Random(20)\n"
        "for _ in range(1000):\n"
        "  b=r.randbytes(r.randint(0,300))\n"
        "  e=base64.b64encode(b).decode()\n"
        "  full=len(b)//3*4\n"
        "  lines=''.join(e[i:min(i+52,full)]+('\\r\\n' if i+52<=full else '') for i in "
        "range(0,full,52))+e[full:]\n"
        "  nz=b.replace(b'\\0',b'')\n"
        "  uu=b''.join(binascii.b2a_uu(nz[i:i+45]) for i in range(0,len(nz),45))\n"
        "  print(b.hex() or '-',lines.encode().hex() or '-',e or '-',uu.hex() or '-',nz.hex() or '-')\n";
    const talvern::test::RunResult python = talvern::test::Run({"python3", "-c", script}, false);
    ASSERT_EQ(python.status, 0);
    auto unhex = [](const std::string& h) {
        std::string out;
        if (h == "-") return out;
        for (std::size_t i = 0; i + 1 < h.size(); i += 2)
            out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        return out;
    };
    test::Store store;
    std::istringstream output(python.out);
    int rows = 0;
    for (std::string line; std::getline(output, line);) {
        // The longest row fits: 300 bytes give 400 Base64 characters and 7 breaks, which is 828
        // hex digits.
        char in[700], lines[900], plain[900], uu[900], nz[700];
        ASSERT_EQ(std::sscanf(line.c_str(), "%699s %899s %899s %899s %699s", in, lines, plain, uu, nz), 5);
        std::string bytes = unhex(in);
        std::string encoded = plain[0] == '-' ? "" : plain;
        ASSERT_EQ(Encode(bytes, true), unhex(lines)) << rows;
        ASSERT_EQ(Encode(bytes, false), encoded) << rows;
        ASSERT_EQ(Decode(store, encoded), bytes) << rows;
        ASSERT_EQ(Decode(store, unhex(lines)), bytes) << rows;
        UU decoded = UUDec(store, unhex(uu));
        ASSERT_EQ(decoded.ok, 1);
        ASSERT_EQ(decoded.bytes, unhex(nz)) << rows;
        ++rows;
    }
    // Without this count an empty output would pass, the loop never having run.
    EXPECT_EQ(rows, 1000);
}

}  // namespace
}  // namespace vexil
