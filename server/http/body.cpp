/*
 * Reads a request body whole, by its Content-length or by decoding chunks, into a descriptor or a
 * string, and refuses one that is malformed, too long or of unstated length. Both readers take the
 * same path: demand a length, cap the limit, refuse a declared length over it, claim the body,
 * then read. claim_body may throw BodyWanted so that the handler runs again once the body has been
 * gathered, and two per-thread pointers carry what is known between those steps. The stored
 * Transfer-Encoding header marks an unread chunked body and is removed after decoding.
 */
#include "server/http/body.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/ascii.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/trace.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

namespace {

constexpr int kLineMax = 8192;
// Trailer lines are read and dropped, within the bound of a request head.
constexpr int64_t kTrailerMax = 64 * 1024;

int chunked_header(const TCB* tcb) {
    for (int i = 0; i < tcb->request_header_count; ++i)
        if (!ascii::compareNoCase(tcb->request_headers[i].name, kTransferEncoding)) return i;
    return -1;
}

// The body is read whole: the connection may carry another request.
void mark_read(TCB* tcb) {
    const int i = chunked_header(tcb);
    if (i < 0) return;
    // The header table owns these strings, so they are freed before the entry is overwritten.
    std::free(tcb->request_headers[i].name);
    std::free(tcb->request_headers[i].value);
    for (int k = i + 1; k < tcb->request_header_count; ++k)
        tcb->request_headers[k - 1] = tcb->request_headers[k];
    --tcb->request_header_count;
    // The vacated slot is nulled so that no string is held by two entries. With five headers and
    // the mark at index 2, entries 3 and 4 move down, slot 4 is cleared and the count becomes 4.
    tcb->request_headers[tcb->request_header_count] = {nullptr, nullptr};
}

[[noreturn]] void malformed(TCB* tcb) {
    log_access_failure("malformed chunked request body", tcb->url, tcb);
    die(400, "Malformed chunk in the request body", tcb);
}

// One line of the chunked framing; a line with a NUL or a bare CR, or one
// longer than the reader takes, is no framing line.
void framing_line(char* line, TCB* tcb) {
    // ngets_checked reports what it found wrong through `flaws`; a nonzero value is refused
    // whatever the cause.
    unsigned flaws = 0;
    ngets_checked(line, kLineMax, tcb, &flaws);
    if (flaws) malformed(tcb);
}

// The size of the next chunk; its extensions are read past.
uint64_t chunk_size(TCB* tcb, uint64_t room) {
    char line[kLineMax];
    framing_line(line, tcb);
    const char* p = line;
    // At least one digit is required; an empty line would otherwise read as size 0 and end the
    // body early.
    if (!ascii::isXDigit(*p)) malformed(tcb);
    uint64_t size = 0;
    for (; ascii::isXDigit(*p); ++p) {
        // Setting bit 0x20 folds letters to lower case, so 'B' and 'b' both give 11. The line
        // "1F4" runs through 1 and 31 to 500.
        const int digit = ascii::isDigit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10;
        size = size * 16 + static_cast<uint64_t>(digit);
        // Past what may still come (room is below 2^31, so this never
        // overflows): no need to read on to know.
        if (size > room) return size;
    }
    while (*p == ' ' || *p == '\t') ++p;
    // What follows the digits must be the end of the line or an extension, so "0x10" is refused at
    // the 'x'.
    if (*p && *p != ';') malformed(tcb);
    return size;
}

void too_large(uint64_t limit, TCB* tcb) {
    char reason[120];
    std::snprintf(reason, sizeof reason, "chunked request body exceeds the limit of %llu bytes",
                  static_cast<unsigned long long>(limit));
    refuse_body_too_large(reason, tcb);
}

// Decodes the chunked body, handing each run of data to `sink`.
template <typename Sink>
int64_t read_chunked(uint64_t limit, TCB* tcb, Sink sink) {
    uint8_t piece[TCB_IN_BUFFER_USED];
    char line[kLineMax];
    uint64_t total = 0;
    for (;;) {
        const uint64_t size = chunk_size(tcb, limit - total);
        // Tested before the chunk's data is read: with a limit of 1000 and 900 bytes taken, a
        // chunk of c8 (200) is refused. This also keeps total within limit, so the subtraction
        // cannot wrap. Earlier chunks have already reached the sink by then.
        if (size > limit - total) too_large(limit, tcb);
        // A chunk of size zero ends the data; trailer lines follow it.
        if (size == 0) break;
        for (uint64_t left = size; left > 0;) {
            const size_t n = left < sizeof piece ? static_cast<size_t>(left) : sizeof piece;
            nread(piece, n, tcb);
            sink(piece, n);
            left -= n;
        }
        total += size;
        framing_line(line, tcb);
        // The data must be followed by an empty line. If it is not, the stated size was wrong and
        // the next size would be read from the middle of data.
        if (line[0]) malformed(tcb);
    }
    // The trailer bound is measured from here, so the size of the body itself does not count
    // towards it.
    const int start = tcb->bytes_received;
    do {
        framing_line(line, tcb);
        if (tcb->bytes_received - start > kTrailerMax) malformed(tcb);
    } while (line[0]);
    // Done after the closing empty line, when nothing of this body is left on the connection.
    mark_read(tcb);
    // The cast loses nothing, as both callers cap the limit with field_limit first.
    tcb->content_length = static_cast<int32_t>(total);
    return static_cast<int64_t>(total);
}

// content_length is a signed 32-bit field, so a larger limit is cut to what it can hold.
uint64_t field_limit(uint64_t limit) { return limit < INT32_MAX ? limit : INT32_MAX; }

void check_length(uint64_t limit, TCB* tcb) {
    // A negative length means none was given, and passes.
    if (tcb->content_length < 0 || static_cast<uint64_t>(tcb->content_length) <= limit) return;
    char reason[120];
    std::snprintf(reason, sizeof reason, "request body of %ld bytes exceeds the limit of %llu bytes",
                  static_cast<long>(tcb->content_length), static_cast<unsigned long long>(limit));
    refuse_body_too_large(reason, tcb);
}

[[noreturn]] void write_failed(TCB* tcb) {
    trace("%s\n", "nreadf(): cannot write to content file");
    die(500, "nreadf(): cannot write to content file", tcb);
}

// The request whose body is in or being read, and the one whose wish for an interim reply is
// settled. Both are compared by address and not followed.
thread_local const TCB* t_body_in = nullptr;
thread_local const TCB* t_continued = nullptr;

bool expects_continue(const TCB* tcb) {
    if (tcb->http09) return false;
    for (int i = 0; i < tcb->request_header_count; ++i)
        if (!ascii::compareNoCase(tcb->request_headers[i].name, "Expect"))
            return ascii::equalsNoCase(tcb->request_headers[i].value, "100-continue");
    return false;
}

// An HTTP/1.0 client is never sent an interim reply. A request line cut
// short in its copy is taken as the later protocol.
bool interim_replies(const TCB* tcb) {
    const size_t n = std::strlen(tcb->request_line);
    // A line that fills its buffer may have lost its protocol at the end, so the last word cannot
    // be trusted to name it.
    if (n + 1 >= sizeof tcb->request_line) return true;
    const char* sp = std::strrchr(tcb->request_line, ' ');
    return sp && http11_or_later(sp + 1);
}

}  // namespace

bool body_chunked(const TCB* tcb) { return chunked_header(tcb) >= 0; }

bool http11_or_later(const char* protocol) {
    if (std::strncmp(protocol, "HTTP/", 5) != 0) return false;
    const char* p = protocol + 5;
    unsigned major = 0, minor = 0;
    if (!ascii::isDigit(*p)) return false;
    while (ascii::isDigit(*p)) major = major * 10 + static_cast<unsigned>(*p++ - '0');
    // Both numbers need at least one digit, so "HTTP/1" and "HTTP/1." are false.
    if (*p++ != '.' || !ascii::isDigit(*p)) return false;
    while (ascii::isDigit(*p) && minor < 1000) minor = minor * 10 + static_cast<unsigned>(*p++ - '0');
    // "HTTP/1.0" is false, while "HTTP/1.1", "HTTP/1.10" and "HTTP/2.0" are true. The minor number
    // stops growing at 1000, which keeps it from overflowing without changing the answer.
    return major > 1 || (major == 1 && minor >= 1);
}

void begin_body(TCB* tcb, bool gathered) {
    t_body_in = gathered ? tcb : nullptr;
    // A run after gathering keeps the mark, since the client may have been answered in the run
    // before. A fresh run clears it, or a new request in the same TCB would look answered already.
    if (!gathered) t_continued = nullptr;
}

bool continue_unanswered(const TCB* tcb) { return t_continued != tcb && expects_continue(tcb); }

void claim_body(uint64_t limit, TCB* tcb) {
    if (tcb->http09 || t_body_in == tcb) return;
    const bool chunked = body_chunked(tcb);
    const int64_t left = static_cast<int64_t>(tcb->content_length) - tcb->bytes_received;
    // Covers a request without a length too, as its negative content_length makes `left` negative.
    if (!chunked && left <= 0) return;
    // From here on it is read, gathered or as it comes.
    t_body_in = tcb;
    const int64_t buffered = tcb->in_end - tcb->in_ptr;
    // With 1000 bytes left and 300 buffered, 700 are still to come and are asked for below. With
    // all 1000 buffered the client did not wait, and no interim reply is needed.
    if (!chunked && left <= buffered) return;
    if (t_continued != tcb && expects_continue(tcb) && interim_replies(tcb)) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        plain_send(kContinue, sizeof kContinue - 1, tcb);
    }
    t_continued = tcb;
    // When the gathering call returns true the handler is unwound to be run again; on false this
    // returns, and the caller reads the body from the connection as it comes.
    if (chunked ? gather_chunked_body(tcb, field_limit(limit))
                : gather_body(tcb, static_cast<size_t>(left - buffered)))
        throw BodyWanted{};
}

void require_body_length(TCB* tcb) {
    // A stated length of 0 is enough to pass.
    if (tcb->http09 || tcb->content_length >= 0 || body_chunked(tcb)) return;
    if (ascii::compareNoCase(tcb->method, "PUT") != 0 && ascii::compareNoCase(tcb->method, "POST") != 0)
        return;
    log_access_failure("request body without a length", tcb->url, tcb);
    die(411, "A request body needs a Content-length or the chunked transfer coding.", tcb);
}

void refuse_chunked_body(TCB* tcb) {
    if (!body_chunked(tcb)) return;
    log_access_failure("chunked request body for an extension module", tcb->url, tcb);
    die(411, "This URL takes a request body with a Content-length only.", tcb);
}

int64_t receive_body(int fd, uint64_t limit, TCB* tcb) {
    require_body_length(tcb);
    limit = field_limit(limit);
    // Checked before the claim, so a declared length over the limit is refused without an interim
    // reply or any gathering.
    if (!body_chunked(tcb)) check_length(limit, tcb);
    claim_body(limit, tcb);
    if (body_chunked(tcb)) {
        return read_chunked(limit, tcb, [&](const uint8_t* p, size_t n) {
            while (n > 0) {
                const ssize_t w = write(fd, p, n);
                if (w < 0 && errno == EINTR) continue;
                // write may take part of the data, so the loop carries on from where it stopped.
                // Zero counts as failure, since retrying it could loop forever.
                if (w <= 0) write_failed(tcb);
                p += w;
                n -= static_cast<size_t>(w);
            }
        });
    }
    check_length(limit, tcb);
    // Without a body nothing is written to the descriptor.
    if (tcb->content_length <= 0) return 0;
    nreadf(fd, static_cast<size_t>(tcb->content_length), tcb);
    return tcb->content_length;
}

std::string receive_body_text(uint64_t limit, TCB* tcb) {
    require_body_length(tcb);
    limit = field_limit(limit);
    if (!body_chunked(tcb)) check_length(limit, tcb);
    claim_body(limit, tcb);
    std::string text;
    if (body_chunked(tcb)) {
        read_chunked(limit, tcb,
                     [&](const uint8_t* p, size_t n) { text.append(reinterpret_cast<const char*>(p), n); });
        return text;
    }
    check_length(limit, tcb);
    if (tcb->content_length > 0) {
        // The length has passed check_length, so the limit also bounds this allocation.
        text.resize(static_cast<size_t>(tcb->content_length));
        nread(text.data(), text.size(), tcb);
    }
    return text;
}

void refuse_body_too_large(const char* reason, TCB* tcb) {
    log_access_failure(reason, tcb->url, tcb);
    die(413, "The request body is larger than this server accepts.", tcb);
}
