// Base64 lines and PEM blocks as certification authorities exchange them.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "admin/core/pem.h"

namespace {

using pelgrant::PemBlock;
using pelgrant::StrError;

// A temporary file that closes itself. The functions under test take a FILE*, so the helpers below
// pass their text through one of these.
struct File {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f{std::tmpfile(), std::fclose};
    std::FILE* get() { return f.get(); }
    std::string text() {
        // Writing leaves the position at the end, and C lets a stream be read after a write only
        // once it is repositioned; without this the loop would find nothing.
        std::rewind(get());
        std::string s;
        // `c` is an int so that a byte 0xFF can be told from EOF.
        for (int c; (c = std::fgetc(get())) != EOF;) s += static_cast<char>(c);
        return s;
    }
};

// Repeatable data: 3, 10, 17 and so on, cut to a byte, so index 36 gives 255 and index 37 gives
// 262 - 256 = 6. As 7 is odd, all 256 values occur before the pattern repeats.
std::vector<unsigned char> bytes(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
    return v;
}

std::string written(const std::string& label, const std::vector<unsigned char>& data) {
    File f;
    pelgrant::WritePemBlock(f.get(), label, data.data(), data.size());
    return f.text();
}

// The block read from `text`, or the text of what it throws.
std::string readError(const std::string& text, PemBlock* block = nullptr) {
    File f;
    std::fputs(text.c_str(), f.get());
    std::rewind(f.get());
    try {
        PemBlock b = pelgrant::ReadPemBlock(f.get());
        if (block) *block = b;
        // An empty string means that the block was read, and `block` is filled only then.
        // Exceptions other than StrError pass through and fail the test.
        return {};
    } catch (const StrError& e) {
        return e.text();
    }
}

TEST(Pem, LinesOf48BytesAndPadding) {
    const std::string one = written("CERTIFICATE", bytes(48));
    // 48 bytes are 16 groups of three, so 64 characters; the encoder adds the newline itself,
    // which makes 65 and lets the END line follow directly.
    EXPECT_EQ("-----BEGIN CERTIFICATE-----\n" + pelgrant::Base64Encode(bytes(48).data(), 48) +
                  "-----END CERTIFICATE-----\n",
              one);
    EXPECT_EQ(65u, pelgrant::Base64Encode(bytes(48).data(), 48).size());

    // The 49th byte starts a second line: two characters, "==" and a newline, 5 after the first
    // 65.
    const std::string body = pelgrant::Base64Encode(bytes(49).data(), 49);
    ASSERT_EQ(65u + 5u, body.size());
    EXPECT_EQ("==\n", body.substr(body.size() - 3));
    EXPECT_EQ('\n', body[64]);
    EXPECT_EQ("", pelgrant::Base64Encode(nullptr, 0));
}

TEST(Pem, RoundTripsAcrossSizes) {
    // 1, 2 and 3 bytes take two, one and no "="; 47 to 49 lie around one full line, 96 is two full
    // lines and 12000 is 250.
    for (std::size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 96u, 5120u, 5121u, 12000u}) {
        PemBlock block;
        ASSERT_EQ("", readError(written("CERTIFICATE REQUEST", bytes(n)), &block)) << n;
        EXPECT_EQ("CERTIFICATE REQUEST", block.label);
        EXPECT_EQ("", block.header);
        EXPECT_EQ(bytes(n), block.data) << n;
    }
}

TEST(Pem, ReadsHeadersCrLfAndTextBeforeTheBlock) {
    const std::string plain = written("CERTIFICATE", bytes(100));
    std::string crlf;
    for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string begin = "-----BEGIN CERTIFICATE-----\n";
    const std::string headed = begin + "Proc-Type: 4,CRYPT\nComment: x\n\n" + plain.substr(begin.size());
    const struct {
        const char* what;
        std::string text;
        std::string header;
    } cases[] = {
        {"plain", plain, ""},
        {"CR LF", crlf, ""},
        {"headers", headed, "Proc-Type: 4,CRYPT\nComment: x\n"},
        {"text before", "Serial: 1\n-----BEGIN CERTIFICATE\n\n" + plain, ""},
    };
    for (const auto& c : cases) {
        PemBlock block;
        ASSERT_EQ("", readError(c.text, &block)) << c.what;
        EXPECT_EQ("CERTIFICATE", block.label) << c.what;
        EXPECT_EQ(c.header, block.header) << c.what;
        EXPECT_EQ(bytes(100), block.data) << c.what;
    }
}

TEST(Pem, RefusesBrokenBlocks) {
    const std::string good = written("CERTIFICATE", bytes(100));
    const std::string begin = "-----BEGIN CERTIFICATE-----\n";
    // 26 is the length of the END line: 9 for "-----END ", 11 for the label, 5 dashes and the
    // newline. What is left is the Base64 lines alone.
    const std::string body = good.substr(begin.size(), good.size() - begin.size() - 26);
    const std::string line70(70, 'A');
    const struct {
        const char* what;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", written("CERTIFICATE", {}), "no data in Base 64 block"},
        {"no BEGIN", "hello\n", "No PEM start line in file"},
        {"other END", begin + body + "-----END X509 CRL-----\n", "Bad/missing PEM end line in file"},
        {"no END", begin + body, "Bad/missing PEM end line in file"},
        {"no END after headers", begin + "A: b\n\n" + body, "Bad/missing PEM end line in file"},
        {"70 characters", begin + "A: b\n\n" + line70 + "\n" + "-----END CERTIFICATE-----\n",
         "Bad/missing PEM end line in file"},
        {"not a multiple of 4", begin + "QUJ\n-----END CERTIFICATE-----\n",
         "Base64 line not multiple of 4 chars in length"},
        {"bad character", begin + "QU*D\n-----END CERTIFICATE-----\n", "Bad character in Base64"},
        {"three pads", begin + "Q===\n-----END CERTIFICATE-----\n", "Bad character in Base64"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, readError(c.text)) << c.what;
}

// The file is closed whether its block reads or not.
TEST(Pem, ReadPemFileClosesTheFile) {
    for (const std::string& text : {written("CERTIFICATE", bytes(100)), std::string("hello\n")}) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(nullptr, f);
        std::fputs(text.c_str(), f);
        std::rewind(f);
        // Noted first, since `f` may not be used once ReadPemFile has closed it.
        const int fd = fileno(f);
        std::string error;
        PemBlock block;
        try {
            block = pelgrant::ReadPemFile(f);
        } catch (const StrError& e) {
            error = e.text();
        }
        // fcntl fails on a closed descriptor. Nothing may be opened between the read and this
        // line, or the number could be in use again and the check fail for a closed file.
        EXPECT_EQ(-1, ::fcntl(fd, F_GETFD)) << text;
        if (text == "hello\n") {
            EXPECT_EQ("No PEM start line in file", error);
        } else {
            EXPECT_EQ("", error);
            EXPECT_EQ("CERTIFICATE", block.label);
            EXPECT_EQ(bytes(100), block.data);
        }
    }
}

TEST(Pem, DecoderStopsAtTheLastLine) {
    // A shorter line, or one with "=", is the last: what follows is not data.
    EXPECT_EQ(std::vector<unsigned char>({'A', 'B', 'C'}), pelgrant::Base64Decode("QUJD\nQUJD\n"));
    EXPECT_EQ(std::vector<unsigned char>({'A', 'B'}), pelgrant::Base64Decode("QUI=\nQUJD\n"));
    EXPECT_THROW(pelgrant::Base64Decode(std::string(81, 'A')), StrError);
}

}  // namespace
