#include "platform/publish/publish.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

namespace talvern::publish {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Part(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
    std::string out = text;
    curl_free(text);
    return out;
}

bool Has(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    const bool has = curl_url_get(u, part, &text, 0) == CURLUE_OK && text;
    curl_free(text);
    return has;
}

// The parsed site address, or null with the reason in `why`.
Url ParseSite(const std::string& url, std::string* why) {
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f || c == ' ') {
            *why = "The site address may not hold blanks or control characters.";
            return nullptr;
        }
    Url u(curl_url());
    if (!u || url.empty() || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        *why = "The site address is not a valid URL (such as http://www.example.com/folder/).";
        return nullptr;
    }
    const std::string scheme = Part(u.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "sftp") {
        *why = "The site address must begin with http://, https://, ftp:// or sftp://.";
        return nullptr;
    }
    // The server's name follows "scheme://" at once ("http:///pub" names none).
    const size_t mark = url.find("://");
    if (mark == std::string::npos || mark + 3 >= url.size() || url[mark + 3] == '/') {
        *why = "The site address names no server.";
        return nullptr;
    }
    if (Part(u.get(), CURLUPART_HOST).empty()) {
        *why = "The site address names no server.";
        return nullptr;
    }
    // A password in the address would show wherever the address does.
    if (Has(u.get(), CURLUPART_USER) || Has(u.get(), CURLUPART_PASSWORD)) {
        *why = "Put the user name and password in their own fields, not in the site address.";
        return nullptr;
    }
    if (Has(u.get(), CURLUPART_QUERY) || Has(u.get(), CURLUPART_FRAGMENT)) {
        *why = "The site address names a folder; it may not have a \"?\" or \"#\" part.";
        return nullptr;
    }
    // The folder's name goes into the server's commands as it decodes.
    char* path = nullptr;
    if (curl_url_get(u.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) {
        *why = "The site address's folder is not a valid path.";
        return nullptr;
    }
    const std::string decoded = path ? path : "";
    curl_free(path);
    for (unsigned char c : decoded)
        if (c < 0x20 || c == 0x7f) {
            *why = "The site address's folder may not hold control characters.";
            return nullptr;
        }
    return u;
}

// The name as one path segment: curl keeps the unreserved letters alone.
std::string Escape(const std::string& name) {
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size())), &curl_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Trimmed(std::string text) {
    while (!text.empty() &&
           (text.back() == '.' || text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The sockets of a run. A cancel cuts them from another thread, so the
// transfer ends at once rather than at libcurl's next look at the flag
// (once a second while it waits for a server's answer); and the bytes still
// queued in a socket tell how much of what was handed over the server has
// acknowledged.
class Connections {
public:
    static curl_socket_t Open(void* data, curlsocktype, curl_sockaddr* addr) {
        auto* self = static_cast<Connections*>(data);
        const int fd = socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        int port = 0;
        if (addr->family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr->addr)->sin_port);
        else if (addr->family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr->addr)->sin6_port);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->open_.push_back({fd, port, false});
        return fd;
    }
    // An FTP data connection is closed once its last byte is queued, long
    // before a slow server has it: it is only shut for writing (which sends
    // the same end) and kept until the transfer ends, so its queue still
    // tells how far the server has come.
    static int Close(void* data, curl_socket_t fd) {
        auto* self = static_cast<Connections*>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        const auto it = std::find_if(self->open_.begin(), self->open_.end(),
                                     [fd](const Socket& s) { return s.fd == fd; });
        if (it == self->open_.end()) return close(fd);
        if (self->cut_) {
            self->open_.erase(it);
            return close(fd);
        }
        it->closing = true;
        shutdown(fd, SHUT_WR);
        return 0;
    }
    // Closes the connections libcurl is done with.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = open_.begin(); it != open_.end();) {
            if (it->closing) {
                close(it->fd);
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
    }
    ~Connections() { Release(); }
    // Bytes not yet acknowledged by the peer in the newest socket that does
    // not go to `skipPort` (an FTP server's control port), or -1 when there
    // is none.
    long Unacked(int skipPort) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            if (it->port == skipPort) continue;
            int queued = 0;
            if (ioctl(it->fd, SIOCOUTQ, &queued) != 0) return -1;
            // A shut connection's end takes a place in the queue too.
            return it->closing && queued > 0 ? queued - 1 : queued;
        }
        return -1;
    }
    // While a file is renamed into place a cancel waits, so the count of
    // published files stays exact.
    void Shield(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        shielded_ = on;
    }
    bool Shielded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shielded_;
    }
    // Ends every connection at once, dropping what is still queued.
    void Cut() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shielded_) return;
        cut_ = true;
        for (const Socket& s : open_) {
            const linger drop{1, 0};
            setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
            shutdown(s.fd, SHUT_RDWR);
        }
    }

private:
    struct Socket {
        int fd;
        int port;
        bool closing = false;  // libcurl has closed it
    };
    std::mutex mutex_;
    std::vector<Socket> open_;
    bool shielded_ = false;
    bool cut_ = false;
};

// Calls `tick` on a thread of its own every `period` until it returns false
// or the thread is asked to stop; the ask ends a wait at once, so the owner's
// going is not held up by a period.
std::jthread Every(std::chrono::milliseconds period, std::function<bool()> tick) {
    return std::jthread([period, tick = std::move(tick)](const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait_for(lock, stop, period, [] { return false; });
            if (stop.stop_requested() || !tick()) return;
        }
    });
}

void Configure(CURL* c, const Site& site, const std::string& scheme, char* errors);

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// How much of the file an FTP server has written, asked on a connection of
// its own twice a second while the file goes up: what the server has taken
// into its socket's buffer but not yet written does not count. -1 while
// unknown (a server that refuses a second connection is not asked again).
class SizeProbe {
public:
    // Its connection is among `connections`, so a cancel cuts it too.
    SizeProbe(const Site& site, const std::string& target, Connections& connections)
        : curl_(curl_easy_init()) {
        if (!curl_) return;
        CURL* c = curl_.get();
        Configure(c, site, "ftp", errors_);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Connections::Open);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &connections);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Connections::Close);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &connections);
        curl_easy_setopt(c, CURLOPT_URL, target.c_str());
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Discard);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 5L);
        asking_ = Every(std::chrono::milliseconds(500), [this] { return Ask(); });
    }
    long long Size() const { return size_.load(); }

private:
    bool Ask() {
        CURL* c = curl_.get();
        const CURLcode code = curl_easy_perform(c);
        curl_off_t length = -1;
        if (code == CURLE_OK) curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) size_ = length;
        // Not yet there is expected; a refused log-on or connection is final.
        return code != CURLE_LOGIN_DENIED && code != CURLE_COULDNT_CONNECT &&
               code != CURLE_OPERATION_TIMEDOUT && code != CURLE_WEIRD_SERVER_REPLY;
    }

    Easy curl_;
    char errors_[CURL_ERROR_SIZE] = {};
    std::atomic<long long> size_{-1};
    std::jthread asking_;  // last, so it is stopped and joined before the rest goes
};

// What one transfer tells its callbacks and learns from them.
struct Transfer {
    const std::atomic<bool>* cancel = nullptr;
    const ProgressFn* progress = nullptr;
    Connections* connections = nullptr;
    // Which socket's queue to subtract from the bytes handed over: none for
    // SFTP, whose writes are counted as the server acknowledges them.
    bool queued = false;
    int controlPort = -1;
    const SizeProbe* probe = nullptr;  // FTP's
    bool counting = true;              // off while a file is renamed
    Progress at;
    std::string status;  // the last HTTP status line
    int keyMatch = -1;   // how the SSH host key compared, when asked
};

int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(data);
    if (t->cancel->load() && !t->connections->Shielded()) return 1;
    if (!t->counting) return 0;
    uint64_t now = sent < 0 ? 0 : static_cast<uint64_t>(sent);
    if (t->queued) {
        // Once the data connection has closed, what is known holds until
        // the server's answer says the file is whole.
        const long unacked = t->connections->Unacked(t->controlPort);
        if (unacked < 0) return 0;
        now = now > static_cast<uint64_t>(unacked) ? now - static_cast<uint64_t>(unacked) : 0;
    }
    if (t->probe) {
        const long long written = t->probe->Size();
        now = written < 0 ? 0 : std::min(now, static_cast<uint64_t>(written));
    }
    now = std::min(now, t->at.size);
    if (now > t->at.sent) {
        t->at.sent = now;
        if (*t->progress) (*t->progress)(t->at);
    }
    return 0;
}

size_t OnHeader(char* buffer, size_t size, size_t count, void* data) {
    auto* t = static_cast<Transfer*>(data);
    const size_t n = size * count;
    if (n > 5 && std::memcmp(buffer, "HTTP/", 5) == 0) t->status = Trimmed(std::string(buffer, n));
    return n;
}

int OnHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* data) {
    static_cast<Transfer*>(data)->keyMatch = match;
    return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

std::string KnownHosts(const Site& site) {
    if (!site.knownHosts.empty()) return site.knownHosts;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.ssh/known_hosts";
}

// The status line's code and words ("401 Unauthorized").
std::string StatusWords(const std::string& line) {
    const size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

Result Classify(CURL* curl, CURLcode code, const char* errors, const Transfer& t, const Site& site,
                const std::atomic<bool>& cancel, bool http) {
    Result r;
    const std::string said = Trimmed(errors[0] ? errors : curl_easy_strerror(code));
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (!http || (status >= 200 && status < 300)) return r;
        const std::string words = t.status.empty() ? std::to_string(status) : StatusWords(t.status);
        if (status == 401) {
            r.outcome = Outcome::refused;
            r.detail = "the user name or password was not accepted (" + words + ")";
        } else if (status == 403 || status == 405) {
            r.outcome = Outcome::refused;
            r.detail = "the site does not allow publishing there (" + words + ")";
        } else {
            r.outcome = Outcome::failed;
            r.detail = "the server answered " + words;
        }
        return r;
    }
    // A cut connection fails in many ways; a cancel is what ended it.
    if (cancel.load()) {
        r.outcome = Outcome::cancelled;
        r.detail = "the transfer was cancelled";
        return r;
    }
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            r.outcome = Outcome::failed;
            r.detail = "the transfer was cancelled";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            if (t.keyMatch == CURLKHMATCH_MISMATCH) {
                r.outcome = Outcome::untrusted;
                r.detail = "its host key has changed: it does not match the one recorded for it in " +
                           KnownHosts(site);
            } else if (t.keyMatch == CURLKHMATCH_MISSING) {
                r.outcome = Outcome::untrusted;
                r.detail = "its host key is unknown: it is not among the known hosts in " + KnownHosts(site);
            } else {
                r.outcome = Outcome::unreachable;
                r.detail = "the server's identity could not be verified: " + said;
            }
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_WEIRD_SERVER_REPLY:
            r.outcome = Outcome::unreachable;
            r.detail = said;
            break;
        case CURLE_LOGIN_DENIED:
        case CURLE_AUTH_ERROR:
            r.outcome = Outcome::refused;
            r.detail = "the user name or password was not accepted (" + said + ")";
            break;
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_UPLOAD_FAILED:
        case CURLE_REMOTE_DISK_FULL:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_QUOTE_ERROR:
            r.outcome = Outcome::refused;
            r.detail = "the site does not allow publishing there (" + said + ")";
            break;
        default:
            // A time-out or an SSH failure before any connection stood: not reached.
            r.outcome = connected == 0 && (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SSH)
                            ? Outcome::unreachable
                            : Outcome::failed;
            r.detail = said;
            break;
    }
    return r;
}

}  // namespace

std::string CheckSiteURL(const std::string& url) {
    std::string why;
    return ParseSite(url, &why) ? std::string() : why;
}

std::string TargetURL(const std::string& siteUrl, const std::string& localFile) {
    std::string why;
    Url u = ParseSite(siteUrl, &why);
    const std::string name = BaseName(localFile);
    if (!u || name.empty()) return {};
    std::string path = Part(u.get(), CURLUPART_PATH);
    if (path.empty() || path.back() != '/') path += '/';
    const std::string segment = Escape(name);
    if (segment.empty()) return {};
    path += segment;
    if (curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return {};
    return Part(u.get(), CURLUPART_URL);
}

namespace {

// The scheme of a usable site address.
std::string SchemeOf(const std::string& url) {
    std::string ignored;
    Url u = ParseSite(url, &ignored);
    return u ? Part(u.get(), CURLUPART_SCHEME) : std::string();
}

// The folder's path as the server reads it, ending in "/"; SFTP's "/~/"
// (the home folder) becomes a path relative to where the session starts.
std::string FolderPath(const std::string& url, bool sftp) {
    std::string ignored;
    Url u = ParseSite(url, &ignored);
    if (!u) return {};
    char* text = nullptr;
    std::string path;
    if (curl_url_get(u.get(), CURLUPART_PATH, &text, CURLU_URLDECODE) == CURLUE_OK && text) path = text;
    curl_free(text);
    if (path.empty() || path.back() != '/') path += '/';
    if (sftp && path.rfind("/~/", 0) == 0) path = path.substr(3);
    return path;
}

bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The hidden name a file goes up under beside its own.
std::string TemporaryName(const std::string& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += kLetters[seed() % (sizeof kLetters - 1)];
    return "." + name.substr(0, 200) + "." + tag + ".part";
}

// A path as one word of libcurl's SFTP commands.
std::string Quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

List Commands(std::initializer_list<std::string> commands) {
    curl_slist* list = nullptr;
    for (const std::string& c : commands) list = curl_slist_append(list, c.c_str());
    return List(list);
}

// What every request of a run shares: the log-on, the limits, the checks.
void Configure(CURL* c, const Site& site, const std::string& scheme, char* errors) {
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,sftp");
    // A redirect would carry the password to another place: none is followed.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, site.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, site.timeoutSeconds);
    if (!site.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, site.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, site.password.c_str());
    }
    if (scheme == "http" || scheme == "https") {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    } else if (scheme == "ftp") {
        // TLS when the server offers it, so the password need not cross in the clear.
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    } else {
        curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES,
                         static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, KnownHosts(site).c_str());
    }
}

// The folder URL with commands run in it and nothing sent: FTP's after the
// change into the folder, SFTP's (which has none) before.
CURLcode RunCommands(CURL* c, const Site& site, const std::string& scheme, const curl_slist* commands) {
    curl_easy_setopt(c, CURLOPT_URL, site.url.c_str());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, scheme == "ftp" ? CURLOPT_POSTQUOTE : CURLOPT_QUOTE, commands);
    const CURLcode code = curl_easy_perform(c);
    curl_easy_setopt(c, scheme == "ftp" ? CURLOPT_POSTQUOTE : CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    return code;
}

// Best effort, on a connection of its own and briefly: the part of a file
// that never became whole is removed.
void RemoveLeftover(const Site& site, const std::string& scheme, const std::string& temp) {
    Easy curl(curl_easy_init());
    if (!curl) return;
    char errors[CURL_ERROR_SIZE];
    Configure(curl.get(), site, scheme, errors);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, Discard);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 3L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 3L);
    const List commands = scheme == "ftp" ? Commands({"DELE " + temp}) : Commands({"rm " + Quoted(temp)});
    RunCommands(curl.get(), site, scheme, commands.get());
}

// One run over a list of files: the handle and what its transfers share.
class Run {
public:
    Run(const Site& site, const ProgressFn& progress, const std::atomic<bool>& cancel,
        Connections& connections, CURL* c)
        : site_(site),
          progress_(progress),
          cancel_(cancel),
          connections_(connections),
          c_(c),
          scheme_(SchemeOf(site.url)),
          http_(scheme_ == "http" || scheme_ == "https"),
          sftp_(scheme_ == "sftp"),
          folder_(FolderPath(site.url, sftp_)) {}

    void SetUp(size_t files) {
        t_.cancel = &cancel_;
        t_.progress = &progress_;
        t_.connections = &connections_;
        t_.queued = !sftp_;
        if (scheme_ == "ftp") {
            std::string ignored;
            Url u = ParseSite(site_.url, &ignored);
            const std::string port = Part(u.get(), CURLUPART_PORT);
            t_.controlPort = port.empty() ? 21 : std::atoi(port.c_str());
        }
        t_.at.files = files;
        Configure(c_, site_, scheme_, errors_);
        curl_easy_setopt(c_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c_, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(c_, CURLOPT_XFERINFODATA, &t_);
        curl_easy_setopt(c_, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(c_, CURLOPT_HEADERDATA, &t_);
        curl_easy_setopt(c_, CURLOPT_OPENSOCKETFUNCTION, &Connections::Open);
        curl_easy_setopt(c_, CURLOPT_OPENSOCKETDATA, &connections_);
        curl_easy_setopt(c_, CURLOPT_CLOSESOCKETFUNCTION, &Connections::Close);
        curl_easy_setopt(c_, CURLOPT_CLOSESOCKETDATA, &connections_);
        if (http_) {
            // Sent with the first request, so the body goes once.
            headers_ = Commands({"Expect:"});
            curl_easy_setopt(c_, CURLOPT_HTTPHEADER, headers_.get());
        } else if (sftp_) {
            curl_easy_setopt(c_, CURLOPT_SSH_KEYFUNCTION, OnHostKey);
            curl_easy_setopt(c_, CURLOPT_SSH_KEYDATA, &t_);
        }
    }

    // Sends the list's file `index`, open as `in`, and for FTP and SFTP
    // renames it into place; its outcome.
    Result Send(size_t index, const std::string& file, FILE* in, uint64_t size) {
        const std::string name = BaseName(file);
        // HTTP's PUT replaces a page only once the whole body has arrived;
        // FTP and SFTP write as they receive, so the file goes up beside.
        const std::string temp = http_ ? std::string() : TemporaryName(name);
        const std::string target = TargetURL(site_.url, http_ ? file : temp);
        t_.at.file = index;
        t_.at.sent = 0;
        t_.at.size = size;
        t_.at.whole = false;
        t_.counting = true;
        t_.status.clear();
        t_.keyMatch = -1;
        errors_[0] = 0;
        if (progress_) progress_(t_.at);
        curl_easy_setopt(c_, CURLOPT_URL, target.c_str());
        curl_easy_setopt(c_, CURLOPT_READDATA, in);
        curl_easy_setopt(c_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        CURLcode code;
        {
            std::optional<SizeProbe> probe;
            if (scheme_ == "ftp") probe.emplace(site_, target, connections_);
            t_.probe = probe ? &*probe : nullptr;
            code = curl_easy_perform(c_);
            t_.probe = nullptr;
        }
        connections_.Release();
        Result one = Classify(c_, code, errors_, t_, site_, cancel_, http_);
        if (one.outcome == Outcome::published && !http_) one = Rename(temp, name);
        if (one.outcome != Outcome::published) {
            if (!http_) RemoveLeftover(site_, scheme_, sftp_ ? folder_ + temp : temp);
            return one;
        }
        t_.at.sent = t_.at.size;
        t_.at.whole = true;
        if (progress_) progress_(t_.at);
        return one;
    }

private:
    Result Rename(const std::string& temp, const std::string& name) {
        const List commands =
            sftp_ ? Commands({"*rm " + Quoted(folder_ + name),
                              "rename " + Quoted(folder_ + temp) + " " + Quoted(folder_ + name)})
                  : Commands({"RNFR " + temp, "RNTO " + name});
        connections_.Shield(true);
        t_.counting = false;
        errors_[0] = 0;
        const CURLcode code = RunCommands(c_, site_, scheme_, commands.get());
        connections_.Release();
        connections_.Shield(false);
        const std::atomic<bool> renaming{false};
        return Classify(c_, code, errors_, t_, site_, renaming, false);
    }

    const Site& site_;
    const ProgressFn& progress_;
    const std::atomic<bool>& cancel_;
    Connections& connections_;
    CURL* c_;
    const std::string scheme_;
    const bool http_, sftp_;
    const std::string folder_;
    char errors_[CURL_ERROR_SIZE] = {};
    Transfer t_;
    List headers_;
};

// Why a file of the list cannot be sent; empty when it can.
std::string Unsendable(const std::string& file, FILE* in, struct stat& st) {
    if (!in) return std::string("it cannot be read: ") + std::strerror(errno);
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a file";
    // A line end in a name would end the server's command early.
    if (HasControl(BaseName(file))) return "its name holds a control character, which a site cannot take";
    return {};
}

}  // namespace

Result PublishFiles(const Site& site, const std::vector<std::string>& files, const ProgressFn& progress,
                    const std::atomic<bool>& cancel) {
    Result result;
    const std::string why = CheckSiteURL(site.url);
    if (!why.empty()) {
        result.outcome = Outcome::unreachable;
        result.detail = Trimmed(why);
        return result;
    }
    InitCurl();
    // Before the handle: its clean-up closes the sockets through it.
    Connections connections;
    Easy curl(curl_easy_init());
    if (!curl) {
        result.outcome = Outcome::failed;
        result.detail = "the transfer library could not start";
        return result;
    }
    Run run(site, progress, cancel, connections, curl.get());
    run.SetUp(files.size());
    // Watches the cancel flag while the run lasts and cuts its connections.
    const std::jthread watch = Every(std::chrono::milliseconds(50), [&cancel, &connections] {
        if (cancel.load()) connections.Cut();
        return true;
    });
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        result.file = file;
        if (cancel.load()) {
            result.outcome = Outcome::cancelled;
            result.detail = "the transfer was cancelled";
            break;
        }
        std::unique_ptr<FILE, FileCloser> in(std::fopen(file.c_str(), "rbe"));
        struct stat st {};
        if (std::string refused = Unsendable(file, in.get(), st); !refused.empty()) {
            result.outcome = Outcome::failed;
            result.detail = std::move(refused);
            break;
        }
        const Result one = run.Send(i, file, in.get(), static_cast<uint64_t>(st.st_size));
        if (one.outcome != Outcome::published) {
            result.outcome = one.outcome;
            result.detail = one.detail;
            break;
        }
        ++result.published;
    }
    if (result.outcome == Outcome::published) result.file.clear();
    return result;
}

std::string Describe(const Result& result, const Site& site, size_t files) {
    const std::string count = std::to_string(result.published) + " of " + std::to_string(files);
    const std::string name = BaseName(result.file);
    switch (result.outcome) {
        case Outcome::published:
            return result.published == 1
                       ? "1 file was published to " + site.url + "."
                       : std::to_string(result.published) + " files were published to " + site.url + ".";
        case Outcome::unreachable:
            return "The site " + site.url + " could not be reached: " + result.detail +
                   ".\r\n\r\nCheck the site's address and that its server is running; " + count +
                   " files were published.";
        case Outcome::untrusted:
            return "The server of " + site.url +
                   " was not trusted, so nothing was sent to it: " + result.detail +
                   ".\r\n\r\nConnect to it once with sftp or ssh, check the key it shows and accept it; " +
                   count + " files were published.";
        case Outcome::refused:
            return "The site " + site.url + " refused " + name + ": " + result.detail + ".\r\n\r\n" + count +
                   " files were published.";
        case Outcome::failed:
            return "Publishing " + name + " to " + site.url + " failed: " + result.detail + ".\r\n\r\n" +
                   count + " files were published.";
        case Outcome::cancelled:
            return "Publishing was cancelled; " + count + " files were published.";
    }
    return {};
}

}  // namespace talvern::publish
