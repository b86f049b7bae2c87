/*
 * Turns bytes into Base64 text and back, and wraps that text in PEM blocks on a stdio file.
 * Encoder and decoder keep state between update calls, so data may arrive in pieces, and final
 * must come last to bring out what is still pending. Writing passes the data through one encoder
 * piece by piece. Reading finds the BEGIN line, collects header and body text, and hands the body
 * to a decoder only once the END label has matched.
 */
#include "admin/core/pem.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/text/ascii.h"

namespace pelgrant {

namespace {

constexpr std::size_t kMaxLine = 80;
// 5120 is 106 lines of 48 bytes and 32 bytes over, so the first piece ends inside a line; the
// encoder keeps those bytes for the next piece, and the lines stay 64 characters long.
constexpr std::size_t kPiece = 5120;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// One line of the file with its line end as "\n" (CR LF reads as LF); at
// most 255 characters, as a longer line comes in pieces. False at the end.
bool readLine(std::FILE* file, std::string& line) {
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, file)) return false;
    line = buffer;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
    return true;
}

void put(std::FILE* file, const std::string& text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size())
        throw StrError(SystemErrorText("Writing PEM block"));
}

}  // namespace

std::string SystemErrorText(const std::string& what) { return what + ": " + std::strerror(errno) + "\n"; }

Base64Encoder::Base64Encoder() : ctx_(EVP_ENCODE_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
    EVP_EncodeInit(ctx_);
}

Base64Encoder::~Base64Encoder() { EVP_ENCODE_CTX_free(ctx_); }

void Base64Encoder::update(const unsigned char* in, std::size_t n, std::string& out) {
    while (n > 0) {
        const int take = static_cast<int>(n < kPiece ? n : kPiece);
        // 65 characters for each 48 bytes, with room for what was pending.
        std::string chunk(static_cast<std::size_t>((take / 48 + 2) * 65), '\0');
        // A full piece gets (106 + 2) * 65 = 7020 characters; with 47 bytes pending, 5167 bytes
        // make 107 lines, or 6955.
        int written = 0;
        if (!EVP_EncodeUpdate(ctx_, reinterpret_cast<unsigned char*>(chunk.data()), &written, in, take))
            throw StrError("Base64 encoding failed");
        out.append(chunk.data(), static_cast<std::size_t>(written));
        in += take;
        n -= static_cast<std::size_t>(take);
    }
}

void Base64Encoder::final(std::string& out) {
    unsigned char last[80];
    int written = 0;
    EVP_EncodeFinal(ctx_, last, &written);
    out.append(reinterpret_cast<char*>(last), static_cast<std::size_t>(written));
}

void Base64Decoder::update(const char* in, std::size_t n, std::vector<unsigned char>& out) {
    for (std::size_t i = 0; i < n && !ended_; ++i) {
        line_ += in[i];
        if (in[i] == '\n') {
            decodeLine(out);
            line_.clear();
        } else if (line_.size() > kMaxLine) {
            throw StrError("n > 79 in Base64 update");
        }
    }
}

void Base64Decoder::final(std::vector<unsigned char>& out) {
    // The last line may lack its line feed. Setting ended_ afterwards makes the decoder
    // single-use: later updates read nothing.
    if (!ended_ && !line_.empty()) decodeLine(out);
    line_.clear();
    ended_ = true;
}

// Checks the whole stripped line before decoding it, so a line with a bad character adds nothing
// to out; earlier lines are already there.
void Base64Decoder::decodeLine(std::vector<unsigned char>& out) {
    if (!line_.empty() && line_[0] == '-') {
        ended_ = true;
        return;
    }
    std::size_t begin = 0;
    while (begin < line_.size() && blank(line_[begin])) ++begin;
    std::size_t end = line_.size();
    while (end > begin && (blank(line_[end - 1]) || line_[end - 1] == '\r' || line_[end - 1] == '\n' ||
                           line_[end - 1] == '-'))
        --end;
    const std::string text = line_.substr(begin, end - begin);
    if (text.empty()) return;
    if (text.size() % 4 != 0) throw StrError("Base64 line not multiple of 4 chars in length");
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i < text.size() - pad; ++i)
        if (ascii::base64Value(text[i]) < 0) throw StrError("Bad character in Base64");
    // A line such as "====" leaves the loop above no character to look at and is stopped here; the
    // limit also keeps 3 - pad at 1 or more.
    if (pad > 2) throw StrError("Bad character in Base64");
    std::size_t made = 0;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int v = text[i + k] == '=' ? 0 : ascii::base64Value(text[i + k]);
            if (v < 0) throw StrError("internal error in Base64_DecodeUpdate()");
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        const unsigned char bytes[3] = {static_cast<unsigned char>(group >> 16),
                                        static_cast<unsigned char>(group >> 8),
                                        static_cast<unsigned char>(group)};
        // "TQ==" gives 19 and 16, then two zeros: group is 0x4D0000, and with pad 2 only the byte
        // 0x4D is kept.
        const std::size_t take = i + 4 < text.size() ? 3 : 3 - pad;
        out.insert(out.end(), bytes, bytes + take);
        made += take;
    }
    // Padding, or a line shorter than the longest so far, marks the last line. After a 48-byte
    // line, one of 45 bytes ends the data even without "="; as longest_ starts at 44, a first line
    // of 42 bytes does too.
    if (pad > 0 || made < longest_) ended_ = true;
    if (made > longest_) longest_ = made;
}

std::string Base64Encode(const unsigned char* in, std::size_t n) {
    Base64Encoder encoder;
    std::string out;
    encoder.update(in, n, out);
    encoder.final(out);
    return out;
}

std::vector<unsigned char> Base64Decode(const std::string& text) {
    Base64Decoder decoder;
    std::vector<unsigned char> out;
    decoder.update(text.data(), text.size(), out);
    decoder.final(out);
    return out;
}

void WritePemBlock(std::FILE* file, const std::string& label, const unsigned char* data, std::size_t n) {
    put(file, "-----BEGIN " + label + "-----\n");
    Base64Encoder encoder;
    for (std::size_t at = 0; at < n; at += kPiece) {
        std::string piece;
        encoder.update(data + at, n - at < kPiece ? n - at : kPiece, piece);
        put(file, piece);
    }
    std::string last;
    encoder.final(last);
    put(file, last + "-----END " + label + "-----\n");
    // fwrite may only have filled the stream's buffer; flushing makes a full disk show up here and
    // not at a later close.
    if (std::fflush(file) != 0) throw StrError(SystemErrorText("Writing PEM block"));
}

PemBlock ReadPemFile(std::FILE* file) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closed(file, std::fclose);
    return ReadPemBlock(file);
}

PemBlock ReadPemBlock(std::FILE* file) {
    PemBlock block;
    std::string line;
    for (;;) {
        if (!readLine(file, line)) throw StrError("No PEM start line in file");
        // 17 is the 11 characters of "-----BEGIN " plus the 6 of "-----\n"; "-----BEGIN
        // CERTIFICATE-----\n" has 28, which leaves 11 for the label.
        if (startsWith(line, "-----BEGIN ") && line.size() >= 17 &&
            line.compare(line.size() - 6, 6, "-----\n") == 0)
            break;
    }
    block.label = line.substr(11, line.size() - 17);
    const std::string endLine = "-----END " + block.label + "-----";
    const auto badEnd = [] { return StrError("Bad/missing PEM end line in file"); };

    std::string body;
    std::string end;
    bool headed = false;
    // Whether these lines are header or body is not known until the loop ends: a blank line makes
    // them the header, an END line first makes them the body.
    for (;;) {
        if (!readLine(file, line)) {
            // A missing END line is what the operator needs to hear of; a
            // read error keeps the system's own text.
            if (std::ferror(file)) throw StrError(SystemErrorText("Reading PEM data"));
            throw badEnd();
        }
        if (line == "\n") {
            headed = true;
            break;
        }
        if (startsWith(line, "-----END ")) {
            end = line;
            break;
        }
        block.header += line;
    }
    if (!headed) {
        body.swap(block.header);
    } else {
        while (readLine(file, line)) {
            // After a header, 64 characters and a line feed make a full line, and more may follow;
            // a shorter line is the last, and the one after it must be END.
            if (line.size() == 65 && line.back() == '\n' && !startsWith(line, "-----END ")) {
                body += line;
                continue;
            }
            if (startsWith(line, "-----END ") || line.size() > 65 ||
                (line.size() == 65 && line.back() != '\n')) {
                end = line;
                break;
            }
            body += line;
            if (!readLine(file, end)) end.clear();
            break;
        }
    }
    // Only the beginning is compared, so a line feed or other text may follow the dashes. An empty
    // end, left when the file ran out, fails here too.
    if (end.compare(0, endLine.size(), endLine) != 0) throw badEnd();
    Base64Decoder decoder;
    decoder.update(body.data(), body.size(), block.data);
    decoder.final(block.data);
    if (block.data.empty()) throw StrError("no data in Base 64 block");
    return block;
}

}  // namespace pelgrant
