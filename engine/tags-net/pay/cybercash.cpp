// The CyberCash merchant post: a form post over HTTP/1.0 on a socket of its
// own, and the form-encoded reply split into request variables.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/pay/payment.h"
#include "engine/tags-net/pay/payment_util.h"
#include "platform/text/ascii.h"

namespace vexil::net {

// Sends one card payment to a merchant server as a form post and hands the answer back as a status
// number and request variables. CyberCashTransaction filters the fields, makes a CyberCashTxn and
// drives it in a fixed order: the operation, then the attributes, then the submit. The submit
// encodes the attributes into query, has Post exchange it for reply, and has SplitReply cut that
// into pairs. The outcome is read from the MStatus pair, and pairs whose names fit become i_pay_
// variables. The txn carries all state between these steps, and whoever created it must free it.
struct CyberCashTxn {
    std::string host, port, secret, operation;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string query, reply;
    std::vector<std::pair<std::string, std::string>> pairs;
    Block* store = nullptr;
};

namespace {

constexpr const char* kDigits = "0123456789";
constexpr std::size_t kHeadPiece = 1024;
// A longer body is cut, not refused: of 5,000 bytes the first 4,095 are kept, so the last field
// may be incomplete.
constexpr std::size_t kBodyLimit = 4095;

void Trace(const char* text) { DiagLog(text, true); }

std::string Encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c == ' ') {
            out += '+';
        } else if (c == '%' || c == '&' || c == '=' || c == '+') {
            // "+" travels encoded: the server reads a bare one as a blank.
            out += '%';
            // The high four bits give the first digit and the low four the second: "&" is 0x26 and
            // becomes "%26".
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // An escape counts only with two hex digits after it: "%2B" gives 2 * 16 + 11 = 43, a
            // plus sign, while a cut "%2" at the end is kept as written.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && ascii::isXDigit(text[i + 1]) &&
                   ascii::isXDigit(text[i + 2])) {
            out += static_cast<char>(ascii::hexValue(text[i + 1]) * 16 + ascii::hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// One socket with a bound on every wait, so that a silent server cannot hold
// the request.
class Socket {
public:
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connect(const std::string& host, const std::string& port) {
        // Only a number from 1 to 65535 passes, and it is written out again as digits, so a
        // service name never reaches getaddrinfo.
        long number = DecimalValue(port.c_str());
        if (number <= 0 || number > 65535) return false;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(number).c_str(), &hints, &found) != 0) return false;
        bool connected = false;
        // The addresses are tried in the order given until one accepts. A refused socket is closed
        // and fd_ goes back to -1, so that the destructor does not close the same number twice.
        for (addrinfo* a = found; a && !connected; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd_ < 0) continue;
            if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) {
                connected = true;
            } else {
                ::close(fd_);
                fd_ = -1;
            }
        }
        ::freeaddrinfo(found);
        // One deadline is set here for the whole exchange, not for each read: the time spent
        // sending and every byte of the head use up the wait left for the body.
        deadline_ = std::chrono::steady_clock::now() + ReadWait();
        return connected;
    }
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the server into an error return; without it the SIGPIPE could
            // end the whole process.
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Up to `room` bytes; 0 at the end, the bound or a failure.
    std::size_t receive(char* into, std::size_t room) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline_ - std::chrono::steady_clock::now());
            // The time left is worked out anew on each pass, so interrupted waits do not extend
            // the deadline. Less than a whole millisecond counts as none.
            if (left.count() <= 0) return 0;
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return 0;
            ssize_t n = ::recv(fd_, into, room, 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    bool close() {
        // fd_ is cleared before the close, so the destructor finds nothing left to do whatever the
        // result.
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_ = -1;
    std::chrono::steady_clock::time_point deadline_;
};

// False means that the connection, a send or the final close failed. A reply that is cut short or
// never comes is not a failure here: it leaves reply short or empty, and the submit then finds no
// status in it.
bool Post(CyberCashTxn* txn) {
    Socket socket;
    if (!socket.connect(txn->host, txn->port)) {
        Trace("cc could not connect to the server");
        return false;
    }
    // The secret and the operation form the path, as in "POST /secret/mauthonly HTTP/1.0". Neither
    // is encoded, which is why CyberCashTransaction checks the secret's bytes first.
    std::string head = "POST /" + txn->secret + "/" + txn->operation +
                       " HTTP/1.0\nUser-Agent: CyberCashMerchant-1.1.5\n"
                       "Content-type: application/x-www-form-urlencoded\nContent-Length: " +
                       std::to_string(txn->query.size()) + "\n\n";
    // The line feed after the query is extra and is not counted in Content-Length, which covers
    // the query alone.
    if (!socket.send(head) || !socket.send(txn->query + "\n")) return false;
    // The head: byte by byte, a line ends after its LF or at 1024 bytes; an
    // empty line in either LF or CR LF form ends it.
    for (;;) {
        std::string line;
        char byte = 0;
        // Reading one byte at a time keeps the start of the body in the socket for the loop below.
        // A longer line is handled in pieces of 1024 bytes.
        while (line.size() < kHeadPiece && socket.receive(&byte, 1) == 1) {
            line += byte;
            if (byte == '\n') break;
        }
        if (line.empty() || line == "\n" || line == "\r\n") break;
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        Trace(("cc reply head: " + shown).c_str());
        // A piece with no line feed that is also shorter than the limit can only mean that receive
        // gave 0; a full piece goes on with the next one.
        if (line.back() != '\n' && line.size() < kHeadPiece) break;  // ended or failed
    }
    // The body: until the server closes, at most 4,095 bytes within the bound.
    char body[kBodyLimit];
    std::size_t length = 0;
    while (length < kBodyLimit) {
        std::size_t n = socket.receive(body + length, kBodyLimit - length);
        if (n == 0) break;
        length += n;
    }
    txn->reply.assign(body, length);
    return socket.close();
}

void SplitReply(CyberCashTxn* txn) {
    for (std::string_view field : QueryFields(txn->reply)) {
        if (field.empty()) continue;
        std::string segment = Decode(std::string(field));
        // Only the first equals sign splits, so "a=b=c" gives the name "a" and the value "b=c". A
        // segment without one becomes a name with an empty value.
        std::size_t equals = segment.find('=');
        if (equals == std::string::npos)
            txn->pairs.emplace_back(segment, "");
        else
            txn->pairs.emplace_back(segment.substr(0, equals), segment.substr(equals + 1));
    }
}

}  // namespace

// Gives null when the object cannot be allocated. The caller owns the result and ends it with
// CyberCashTxnFree; store is only borrowed, for the error the submit may set, and must outlive the
// txn.
CyberCashTxn* CyberCashTxnCreate(Block* store, const std::string& host, const std::string& port,
                                 const std::string& secret) {
    auto* txn = new (std::nothrow) CyberCashTxn;
    if (!txn) return nullptr;
    txn->host = host;
    txn->port = port;
    txn->secret = secret;
    txn->store = store;
    return txn;
}

// Choosing an operation drops the attributes gathered so far, so it must come before the first
// SetTransactionAttribute.
void CyberCashTxnSetOperation(CyberCashTxn* txn, const char* operation) {
    txn->operation = operation;
    txn->attributes.clear();
}

void SetTransactionAttribute(CyberCashTxn* txn, const char* name, const std::string& value) {
    txn->attributes.emplace_back(name, value);
}

// Returns the status number, not a success flag. A failed Post sets error 2400 and reads as a hard
// failure; a reply without a known MStatus gives kPayUnknown.
int CyberCashTxnSubmit(CyberCashTxn* txn) {
    std::string query;
    for (const auto& [name, value] : txn->attributes) {
        if (!query.empty()) query += '&';
        query += Encode(name) + "=" + Encode(value);
    }
    txn->query = std::move(query);
    if (!Post(txn)) {
        SetError(txn->store, 2400);
        txn->reply.clear();
        return kPayFailureHard;
    }
    SplitReply(txn);
    // The position in this list is the status number, so "failure-bad-money" gives 5. StatusWord
    // in the tag's code lists its words in the same order, and the two must change together.
    static const char* const words[] = {
        "success",           "failure-hard",     "failure-q-or-discard", "failure-q-or-cancel",
        "failure-swversion", "failure-bad-money"};
    for (const auto& [name, value] : txn->pairs) {
        if (name != "MStatus") continue;
        for (int i = 0; i < 6; ++i)
            if (value == words[i]) return i;
        // The first MStatus decides, even when its word is unknown; later ones are not looked at.
        break;
    }
    return kPayUnknown;
}

std::size_t CyberCashTxnPairCount(const CyberCashTxn* txn) { return txn->pairs.size(); }
// The index is not checked: it must be below CyberCashTxnPairCount. The reference points into the
// txn and ends with it.
const std::string& CyberCashTxnPairName(const CyberCashTxn* txn, std::size_t i) {
    return txn->pairs[i].first;
}
const std::string& CyberCashTxnPairValue(const CyberCashTxn* txn, std::size_t i) {
    return txn->pairs[i].second;
}
void CyberCashTxnFree(CyberCashTxn* txn) { delete txn; }

int CyberCashTransaction(Block* store, CardPayment& p, int* status) {
    // The caller's fields are overwritten with the filtered text. The expiry is joined afterwards,
    // so it holds digits around one slash, such as "04/27".
    p.id = TrimBlanks(p.id);
    p.number = KeepOnly(p.number, kDigits);
    p.year = KeepOnly(p.year, kDigits);
    p.month = KeepOnly(p.month, kDigits);
    p.amount = KeepOnly(p.amount, "0123456789.");
    std::string expiry = p.month + "/" + p.year;
    // Each return of 0 from here on comes before a connection is opened, so 0 tells the caller
    // that nothing was sent.
    if (!SettleEndpoint(p, GetContextCyberCashSetting)) return 0;
    if (p.host.empty() || p.secret.empty() || p.port.empty()) return 0;
    // The secret is a path segment of the request line: nothing that ends or
    // splits that line.
    for (char c : p.secret)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == 127) return 0;
    if (expiry.size() > 15) return 0;
    CyberCashTxn* txn = CyberCashTxnCreate(store, p.host, p.port, p.secret);
    if (!txn) return 0;
    try {
        Trace("cc initialized");
        CyberCashTxnSetOperation(txn, p.capture ? "mauthcapture" : "mauthonly");
        SetTransactionAttribute(txn, "Order-ID", p.id);
        SetTransactionAttribute(txn, "Amount", p.amount);
        SetTransactionAttribute(txn, "Card-Number", p.number);
        SetTransactionAttribute(txn, "Card-Exp", expiry);
        const std::pair<const char*, const std::string*> optional[] = {
            {"Card-Name", &p.name},   {"Card-Address", &p.address}, {"Card-City", &p.city},
            {"Card-State", &p.state}, {"Card-Zip", &p.zip},         {"Card-Country", &p.country},
        };
        // Empty optional fields are left out of the post rather than sent with no value.
        for (const auto& [name, value] : optional)
            if (!value->empty()) SetTransactionAttribute(txn, name, *value);
        *status = CyberCashTxnSubmit(txn);
        Trace("cc transaction submitted");
        // After a failed Post there are no pairs, so no variables are set. A name that is too long
        // is passed over and the rest still go in.
        for (std::size_t i = 0; i < CyberCashTxnPairCount(txn); ++i) {
            const std::string& name = CyberCashTxnPairName(txn, i);
            // "i_pay_" and the name must fit a variable name of 255.
            if (name.size() > 249) continue;
            if (!block_revise(store, ("i_pay_" + name).c_str(), CyberCashTxnPairValue(txn, i).c_str()))
                throw std::bad_alloc();
        }
        Trace("cc Variables set");
    } catch (const std::bad_alloc&) {
        // Running out of memory after the submit replaces the status already received with
        // kPayUnknown, yet the function still returns 1 and the txn is freed below.
        SetError(store, 110);
        Trace("exception in cybercash interface");
        *status = kPayUnknown;
    }
    CyberCashTxnFree(txn);
    return 1;
}

}  // namespace vexil::net
