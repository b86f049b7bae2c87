#include "platform/publish/publish.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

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

// What one transfer tells its callbacks and learns from them.
struct Transfer {
    const std::atomic<bool>* cancel = nullptr;
    const ProgressFn* progress = nullptr;
    Progress at;
    std::string status;  // the last HTTP status line
    int keyMatch = -1;   // how the SSH host key compared, when asked
};

int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(data);
    if (t->cancel->load()) return 1;
    const uint64_t now = sent < 0 ? 0 : static_cast<uint64_t>(sent);
    if (now != t->at.sent) {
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
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            r.outcome = cancel.load() ? Outcome::cancelled : Outcome::failed;
            r.detail = "the transfer was cancelled";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            r.outcome = Outcome::unreachable;
            if (t.keyMatch == CURLKHMATCH_MISMATCH)
                r.detail = "the server's host key does not match the one known for it in " + KnownHosts(site);
            else if (t.keyMatch == CURLKHMATCH_MISSING)
                r.detail = "the server's host key is not among the known hosts in " + KnownHosts(site) +
                           " (connect once with sftp or ssh to add it)";
            else
                r.detail = "the server's identity could not be verified: " + said;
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
    Easy curl(curl_easy_init());
    if (!curl) {
        result.outcome = Outcome::failed;
        result.detail = "the transfer library could not start";
        return result;
    }
    std::string scheme;
    {
        std::string ignored;
        Url u = ParseSite(site.url, &ignored);
        scheme = Part(u.get(), CURLUPART_SCHEME);
    }
    const bool http = scheme == "http" || scheme == "https";
    CURL* c = curl.get();
    char errors[CURL_ERROR_SIZE];
    Transfer t;
    t.cancel = &cancel;
    t.progress = &progress;
    t.at.files = files.size();
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,sftp");
    // A redirect would carry the password to another place: none is followed.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, site.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, site.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (!site.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, site.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, site.password.c_str());
    }
    curl_slist* headers = nullptr;
    if (http) {
        // Sent with the first request, so the body goes once.
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    } else if (scheme == "ftp") {
        // TLS when the server offers it, so the password need not cross in the clear.
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    } else {
        curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES,
                         static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, KnownHosts(site).c_str());
        curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, OnHostKey);
        curl_easy_setopt(c, CURLOPT_SSH_KEYDATA, &t);
    }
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
        if (!in || fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
            result.outcome = Outcome::failed;
            result.detail = in ? std::string("it is not a file")
                               : std::string("it cannot be read: ") + std::strerror(errno);
            break;
        }
        const std::string target = TargetURL(site.url, file);
        t.at.file = i;
        t.at.sent = 0;
        t.at.size = static_cast<uint64_t>(st.st_size);
        t.status.clear();
        t.keyMatch = -1;
        errors[0] = 0;
        if (progress) progress(t.at);
        curl_easy_setopt(c, CURLOPT_URL, target.c_str());
        curl_easy_setopt(c, CURLOPT_READDATA, in.get());
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
        const CURLcode code = curl_easy_perform(c);
        Result one = Classify(c, code, errors, t, site, cancel, http);
        if (one.outcome != Outcome::published) {
            result.outcome = one.outcome;
            result.detail = one.detail;
            break;
        }
        ++result.published;
    }
    if (result.outcome == Outcome::published) result.file.clear();
    curl_slist_free_all(headers);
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
