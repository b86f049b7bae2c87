// Base64 and PEM blocks: certificate requests written for a certification
// authority, certificates exported, and certificates and roots read back.
// Every failure throws StrError with the text the operator sees.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "admin/core/reglayer.h"

namespace pelgrant {

// Lines of 64 characters for 48 bytes each, "\n" after every line.
class Base64Encoder {
public:
    Base64Encoder();
    ~Base64Encoder();
    Base64Encoder(const Base64Encoder&) = delete;
    Base64Encoder& operator=(const Base64Encoder&) = delete;
    void update(const unsigned char* in, std::size_t n, std::string& out);
    // The shorter last line with its "=" padding; nothing when none is pending.
    void final(std::string& out);

private:
    EVP_ENCODE_CTX* ctx_;
};

class Base64Decoder {
public:
    // Appends the bytes of each whole line of `in`; a line that begins with
    // "-" or follows the last line of the data is not read.
    void update(const char* in, std::size_t n, std::vector<unsigned char>& out);
    void final(std::vector<unsigned char>& out);
    bool ended() const { return ended_; }

private:
    void decodeLine(std::vector<unsigned char>& out);
    std::string line_;
    std::size_t longest_ = 44;
    bool ended_ = false;
};

std::string Base64Encode(const unsigned char* in, std::size_t n);
std::vector<unsigned char> Base64Decode(const std::string& text);

struct PemBlock {
    std::string label;
    std::string header;
    std::vector<unsigned char> data;
};

void WritePemBlock(std::FILE* file, const std::string& label, const unsigned char* data, std::size_t n);
PemBlock ReadPemBlock(std::FILE* file);
// The first block of a file opened for reading, which is closed whether the
// block reads or not.
PemBlock ReadPemFile(std::FILE* file);

// "what: <the C library's text for errno>\n"
std::string SystemErrorText(const std::string& what);

}  // namespace pelgrant
