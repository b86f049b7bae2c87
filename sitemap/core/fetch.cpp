/*
 * Runs link checks over http and writes their outcome onto the node. HttpFetch repeats fetchOnce,
 * which builds a request and gives readReply an exchange to run; the head and body callbacks of
 * readReply work during that exchange, and the flags and status text are settled after it. A
 * redirect overwrites the node's own URL, and the next turn builds its request from there.
 * FetchReply puts a connected socket through the same readReply, so both ways judge a reply alike.
 */
#include "sitemap/core/fetch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/text/ascii.h"
#include "sitemap/core/bodies.h"

namespace lorvish {

namespace {

std::string statusText(int status) {
    return "Server returned a " + std::to_string(status) + " status response";
}

bool isHttp(const CNode& node) { return ascii::equalsNoCase(node.scheme(), "http"); }

// Reading stops at the first non-digit or once n reaches 2^40, so the sum cannot overflow 64 bits.
// "120 bytes" gives 120, and text without a leading digit gives 0.
std::uint64_t leadingNumber(std::string_view v) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < v.size() && ascii::isDigit(v[i]) && n < (1ull << 40); ++i)
        n = n * 10 + (v[i] - '0');
    return n;
}

// Whether a Location names the node's own document.
bool namesItself(const CNode& node, const std::string& value) {
    const std::string path = node.GetPath();
    std::string full = "http://" + node.host();
    if (node.port() != 80) full += ":" + std::to_string(node.port());
    full += path;
    for (const std::string& own : {node.linkText(), node.url(), full, path})
        if (ascii::equalsNoCase(value, own)) return true;
    return false;
}

httpclient::Request requestOf(const CNode& node, const FetchSettings& s) {
    httpclient::Request r;
    r.method = node.formMethod().value_or("GET");
    const bool proxy = !s.proxyHost.empty();
    r.host = proxy ? s.proxyHost : node.host();
    r.port = proxy ? s.proxyPort : node.port();
    r.target = proxy ? "http://" + node.host() + ":" + std::to_string(node.port()) : std::string();
    r.target += node.GetPath();
    if (node.query()) r.target += "?" + *node.query();
    // The peer sees these bytes exactly: Host third and without the port.
    r.addHeaders = false;
    r.headers = {{"User-Agent", "Brannock-Ostrel-Lorvish/2.0"},
                 {"Accept", "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"},
                 {"Host", node.host()}};
    if (ascii::equalsNoCase(r.method, "POST")) {
        // The 20 bytes are the form text without its closing line break, so a change to the text
        // below needs a new length here.
        r.headers.emplace_back("Content-length", "20");
        r.headers.emplace_back("Content-type", "application/x-www-form-urlencoded");
        r.body = "Link-Check=Test-Post\r\n";
    }
    r.resolver = s.resolver;
    return r;
}

httpclient::Limits limitsOf(const FetchSettings& s) {
    httpclient::Limits l;
    l.lookup = s.lookup;
    l.connect = s.connect;
    l.read = s.receive;
    l.overall = std::chrono::milliseconds(0);
    l.maxBytes = SIZE_MAX;  // the body is cut at kMaxBody as it is written
    l.maxHead = kMaxHead;
    l.maxHeadLine = kMaxHeadLine;
    return l;
}

struct File {
    int fd = -1;
    // Closes the body file on every way out of readReply; -1 means none was opened.
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

// Why no reply came, in the node's status text: the host and port are the
// ones the client tried (the proxy's, when there is one).
std::string failureText(const httpclient::Result& result, const httpclient::Request& request,
                        const std::string& storeError) {
    using httpclient::Error;
    const std::string peer = request.host + ":" + std::to_string(request.port);
    // The system's own words win when there is an error number; the fallback serves failures
    // without one.
    const auto reason = [&](const char* otherwise) {
        return result.systemError ? std::string(std::strerror(result.systemError)) : std::string(otherwise);
    };
    switch (result.error) {
        case Error::Resolve:
            return "Host not found: " + request.host;
        case Error::ResolveTimeout:
            return "Timed out while looking up " + request.host;
        case Error::Connect:
            if (result.systemError == ECONNREFUSED) return "Connection refused by " + peer;
            return "Could not connect to " + peer + ": " + reason("no address to connect to");
        case Error::ConnectTimeout:
            return "Timed out while connecting to " + peer;
        case Error::ReadTimeout:
        case Error::Timeout:
            return "Timed out while waiting for a reply from " + peer;
        case Error::Reset:
            return "Connection reset by " + peer;
        case Error::Send:
            if (result.systemError == ECONNRESET || result.systemError == EPIPE)
                return "Connection reset by " + peer;
            return "Could not send the request to " + peer + ": " + reason("connection closed");
        case Error::BadRequest:
            return "The URL holds a line break or control character";
        case Error::TooLarge:
            return "The reply from " + peer + " is too large";
        default:
            break;
    }
    if (!storeError.empty()) return storeError;
    return "No reply from " + peer;
}

enum class Step { Finished, Stopped, Again };

using Exchange = std::function<httpclient::Result(const httpclient::Receiver&)>;

// What a reply's head tells of the document: its type, date and size (and
// so how much of it to read), and where a redirect sends the node.
struct Moves {
    bool self = false;   // back to the page itself
    bool moved = false;  // elsewhere: the node now names that place
};
Moves readHead(CNode& node, const httpclient::Response& head, std::uint64_t& want) {
    Moves m;
    // A 204 ends the head at its status line.
    for (std::size_t i = 0; head.status != 204 && i < head.headers.size(); ++i) {
        const auto& [name, value] = head.headers[i];
        if (value.empty()) continue;
        if (ascii::equalsNoCase(name, "Content-type")) {
            node.setContentType(value);
        } else if (ascii::equalsNoCase(name, "Last-modified")) {
            // The status is copied, changed in one field and set back, so that size and date
            // headers do not wipe out each other's values.
            FileStatus fs = node.fileStatus();
            fs.modified = ParseHttpDate(value);
            node.setFileStatus(fs);
        } else if (ascii::equalsNoCase(name, "Content-length")) {
            FileStatus fs = node.fileStatus();
            fs.size = leadingNumber(value);
            // A length of 0, or one that is no number, leaves `want` at kMaxBody. A length of 500
            // lowers it to 500, and one above 64 MiB is held to 64 MiB.
            if (fs.size) want = std::min<std::uint64_t>(fs.size, kMaxBody);
            node.setFileStatus(fs);
        } else if (ascii::equalsNoCase(name, "Redirect") || ascii::equalsNoCase(name, "uri") ||
                   ascii::equalsNoCase(name, "location")) {
            // This comparison has to come before the node is reparsed, since the lines below
            // overwrite the URL it compares against.
            if (namesItself(node, value)) m.self = true;
            node.clearPath();
            node.ParseUrl(value, nullptr);
            node.ComposeUrl();
            m.moved = true;
        }
    }
    return m;
}

// A reply other than 2xx: the node's state, or another go at where it moved.
Step settle(CNode& node, int status, const Moves& m) {
    // Tested before the status, so that a 301 pointing at its own page ends as an error and is not
    // requested again.
    if (m.self) {
        // A page that sends the client back to itself never answers.
        node.addFlags(kError);
        node.setStatusText(kTooManyRedirections);
    } else if (status == 301 || status == 302) {
        // Only a 301 or 302 that named a new place leads to another fetch; without a usable header
        // it is an error like other failed statuses.
        if (m.moved) return Step::Again;
        node.addFlags(kError);
        node.setStatusText(statusText(status));
    } else if (status == 401) {
        node.addFlags(kAuthRequired);
        node.setStatusText(statusText(status));
    } else if (status == 403) {
        node.addFlags(kForbidden);
        node.setStatusText(statusText(status));
    } else {
        node.addFlags(kError);
        node.setStatusText(statusText(status));
    }
    return Step::Finished;
}

// One request and its reply, run by `exchange`, onto the node.
Step readReply(CNode& node, const FetchSettings& s, const httpclient::Request& request,
               const Exchange& exchange) {
    // The callbacks below capture these locals by reference and fill them while the exchange runs;
    // the code after it reads them to decide the outcome.
    int status = 0;
    bool headRead = false, failed = false;
    Moves moves;
    std::uint64_t want = kMaxBody, written = 0;
    std::shared_ptr<BodyFile> body;
    File file;
    std::string storeError;

    httpclient::Receiver receiver;
    receiver.partialHead = true;  // a lost connection ends the head where it stopped
    receiver.head = [&](const httpclient::Response& head) {
        headRead = true;
        status = head.status;
        moves = readHead(node, head, want);
        // Other statuses are judged by the head alone, so no temporary file is made for them.
        // `failed` stays false here, which lets the node reach settle.
        if (status < 200 || status > 299) return false;
        body = MakeCrawlTempName(s.tempDir, ExtensionForType(s.server, node.contentType().value_or("")),
                                 &file.fd);
        if (!body) storeError = "Could not store the document in " + s.tempDir + ": " + std::strerror(errno);
        failed = !body;
        return !failed;
    };
    receiver.body = [&](std::string_view piece) {
        // Cuts the piece to what is still wanted: with want 100, written 90 and a piece of 30
        // bytes, 10 are stored and the return value then asks for no more. As `written` never
        // passes `want`, the subtraction cannot wrap.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), want - written));
        if (n && ::write(file.fd, piece.data(), n) != static_cast<ssize_t>(n)) {
            // A short write need not set errno, so a zero there is reported as a full disk.
            storeError =
                "Could not store the document in " + s.tempDir + ": " + std::strerror(errno ? errno : ENOSPC);
            failed = true;
            return false;
        }
        written += n;
        return written < want;
    };

    const httpclient::Result result = exchange(receiver);
    // Comes first, so that a stopped fetch gets no flag or status text that would read as a
    // verdict on the link.
    if (result.error == httpclient::Error::Stopped) return Step::Stopped;
    if (!headRead && result.error == httpclient::Error::BadResponse) {
        // Nothing that reads as a status line: status 0.
        node.addFlags(kError);
        node.setStatusText(statusText(0));
        return Step::Finished;
    }
    if (!headRead || failed) {
        if ((result.error == httpclient::Error::Resolve ||
             result.error == httpclient::Error::ResolveTimeout) &&
            s.lookupFailed)
            s.lookupFailed(node.host());
        // No reply, or a body that could not be stored, says nothing about the link itself, hence
        // kNotVerified and not kError.
        node.addFlags(kNotVerified);
        node.setStatusText(failed ? storeError : failureText(result, request, storeError));
        return Step::Finished;
    }

    if (status >= 200 && status <= 299) {
        // A time-out in the body ends it: what was read counts.
        node.clearFlags(kError);
        node.setStatusText({});
        FileStatus fs = node.fileStatus();
        // The count of bytes stored replaces the announced length: a reply that promised 500 bytes
        // and broke off after 300 has size 300.
        fs.size = written;
        fs.regular = true;
        node.setFileStatus(fs);
        // The node takes over the body file here; the descriptor it was written through closes
        // when `file` goes out of scope.
        node.setBody(std::move(body));
        return Step::Finished;
    }
    return settle(node, status, moves);
}

Step fetchOnce(CNode& node, const FetchSettings& s, const std::atomic<bool>& stop) {
    // The method goes out as the node spells it, so "post" is made "POST" on the node before the
    // request is built.
    if (node.formMethod()) node.setFormMethod(ascii::toUpper(*node.formMethod()));
    // No TLS here: such links stay unchecked rather than go out in the clear.
    if (!isHttp(node)) {
        node.addFlags(kNotVerified);
        node.setStatusText(kNotFetched);
        return Step::Finished;
    }
    // Built once before the exchange, so the failure text still names the peer that was tried even
    // if the head has since changed the node's URL.
    const httpclient::Request request = requestOf(node, s);
    return readReply(node, s, request, [&](const httpclient::Receiver& receiver) {
        return httpclient::fetch(request, limitsOf(s), &stop, &receiver);
    });
}

}  // namespace

std::string RequestText(const CNode& node, const FetchSettings& s) {
    return httpclient::requestText(requestOf(node, s));
}

// False only for a stop. After a 301 or 302 that moved the node it returns true with the node
// naming the new place, which has not been fetched.
bool FetchReply(CNode& node, int fd, const FetchSettings& settings, const std::atomic<bool>& stop) {
    return readReply(node, settings, requestOf(node, settings), [&](const httpclient::Receiver& receiver) {
               return httpclient::receive(fd, limitsOf(settings), &stop, &receiver);
           }) != Step::Stopped;
}

// Makes at most kMaxFetches requests. For A to B to A, the chain holds A and B when the node names
// A again, so the loop ends after two requests. A redirect to another scheme ends in fetchOnce as
// not verified.
bool HttpFetch(CNode& node, const FetchSettings& settings, const std::atomic<bool>& stop) {
    std::vector<std::string> chain;
    for (int fetches = 0; fetches < kMaxFetches; ++fetches) {
        // Noted before the fetch, because a redirect replaces the node's URL. The normal form lets
        // two spellings of one URL count as the same.
        chain.push_back(NormalUrl(node.url()));
        const Step step = fetchOnce(node, settings, stop);
        if (step == Step::Stopped) return false;
        if (step == Step::Finished) return true;
        // Back to a URL of the chain: a loop, however long the bound.
        if (std::find(chain.begin(), chain.end(), NormalUrl(node.url())) != chain.end()) break;
    }
    // Reached both from a loop in the chain and from running out of fetches.
    node.addFlags(kError);
    node.setStatusText(kTooManyRedirections);
    return true;
}

}  // namespace lorvish
