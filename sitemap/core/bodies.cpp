/*
 * Supplies what a fetched body needs around it: a time from its date header, a file extension from
 * its content type, a writable directory, and a newly created file. ServerTempDir reads the
 * server's settings and leaves the choice of directory to GetTempDir, whose result suits
 * MakeCrawlTempName as its directory, just as ExtensionForType's suits it as the extension. The
 * lookups end in a fallback value and report no error; only creating the file can fail visibly,
 * with a null result.
 */
#include "sitemap/core/bodies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/config/server_tree.h"
#include "platform/text/ascii.h"

namespace lorvish {

namespace {

// A reader of the three date forms, field by field as scanf would, but with
// every number bounded.
class Scan {
public:
    // Keeps a view and copies nothing, so the text must outlive the scanner and the words taken
    // from it. A failed read does not rewind the position, so each date form starts with a new
    // Scan.
    explicit Scan(std::string_view t) : t_(t) {}
    void blanks() {
        while (i_ < t_.size() && ascii::isSpace(t_[i_])) ++i_;
    }
    bool word(std::string_view& out) {
        blanks();
        const std::size_t start = i_;
        while (i_ < t_.size() && !ascii::isSpace(t_[i_])) ++i_;
        out = t_.substr(start, i_ - start);
        return !out.empty();
    }
    // Takes at most nine digits, which keeps the sum within a long; a tenth digit stays unread for
    // the next step. The output is untouched on failure.
    bool number(int& out, int low, int high) {
        blanks();
        std::size_t start = i_;
        long v = 0;
        while (i_ < t_.size() && ascii::isDigit(t_[i_]) && i_ - start < 9) v = v * 10 + (t_[i_++] - '0');
        if (i_ == start || v < low || v > high) return false;
        out = static_cast<int>(v);
        return true;
    }
    // Unlike word and number, this skips no blanks, so "08 :49" does not pass as a time.
    bool literal(char c) {
        if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
        return false;
    }
    bool chars(std::string_view& out, std::size_t n) {
        if (t_.size() - i_ < n) return false;
        out = t_.substr(i_, n);
        i_ += n;
        return true;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
};

int monthOf(std::string_view text) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Matching by prefix accepts both "Nov" and "November" as 10, counted from zero as tm_mon
    // expects.
    for (int m = 0; m < 12; ++m)
        if (ascii::startsWithNoCase(text, kMonths[m])) return m;
    return 0;
}

}  // namespace

// Tries the three forms in turn; each sets every field when it succeeds, so leftovers of a failed
// attempt don't matter. Text after the last field, such as "GMT", is not examined.
std::time_t ParseHttpDate(std::string_view text) {
    std::tm tm{};
    int day = 1, year = 1900, hour = 0, minute = 0, second = 0;
    std::string_view weekday, month;
    bool ok = false;
    {  // Sunday, 06-Nov-94 08:49:37 GMT
        Scan s(text);
        ok = s.word(weekday) && s.number(day, 1, 31) && s.literal('-') && s.chars(month, 3) &&
             s.literal('-') && s.number(year, 0, 9999) && s.number(hour, 0, 23) && s.literal(':') &&
             s.number(minute, 0, 59) && s.literal(':') && s.number(second, 0, 60);
        // The dashed form carries a two-digit year: 94 becomes 1994, and tm_year ends up as 94
        // again.
        if (ok && year < 1900) year += 1900;
    }
    if (!ok) {  // Sun, 06 Nov 1994 08:49:37 GMT
        // The weekday word ends at its blank, so "06-Nov-94" never reaches here as a day.
        Scan s(text);
        ok = s.word(weekday) && s.number(day, 1, 31) && s.word(month) && s.number(year, 0, 9999) &&
             s.number(hour, 0, 23) && s.literal(':') && s.number(minute, 0, 59) && s.literal(':') &&
             s.number(second, 0, 60);
    }
    if (!ok) {  // Sun Nov  6 08:49:37 1994
        Scan s(text);
        ok = s.word(weekday) && s.word(month) && s.number(day, 1, 31) && s.number(hour, 0, 23) &&
             s.literal(':') && s.number(minute, 0, 59) && s.literal(':') && s.number(second, 0, 60) &&
             s.number(year, 0, 9999);
    }
    if (ok) {
        tm.tm_mday = day, tm.tm_mon = monthOf(month), tm.tm_year = year - 1900;
        tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
    } else {
        tm.tm_mday = 1, tm.tm_year = 0;
    }
    // timegm reads the fields as UTC, so the machine's time zone has no effect; mktime would shift
    // the result.
    return timegm(&tm);
}

std::string ExtensionForType(winreg::HKEY server, std::string_view type) {
    if (type.empty() || ascii::equalsNoCase(type, "text/plain") || !server) return ".txt";
    winreg::Key map;
    if (map.open(server, servertree::list("TypeMap").key) != winreg::ERROR_SUCCESS) return ".txt";
    // The map runs from extension to type, so this searches by data and returns the name: "htm"
    // holding "text/html" gives ".htm". An unusable name does not end the search.
    for (const std::string& name : map.valueNames()) {
        std::string data;
        if (name.empty() || map.queryString(name, data) != winreg::ERROR_SUCCESS) continue;
        if (!ascii::equalsNoCase(data, type)) continue;
        // A name of anything but a plain extension would put a path in the body's name.
        if (name.find('/') != std::string::npos || name.size() > 32) continue;
        return name[0] == '.' ? name : "." + name;
    }
    return ".txt";
}

std::string GetTempDir(const std::string& serverRoot, const std::string& tempDir) {
    if (!tempDir.empty()) {
        // A relative directory is joined to the server root; with no root known it is used as it
        // stands, relative to the working directory.
        std::string dir = tempDir[0] == '/' || serverRoot.empty() ? tempDir : serverRoot + "/" + tempDir;
        // Creating a file in a directory takes both write and search permission on it.
        if (::access(dir.c_str(), W_OK | X_OK) == 0) return dir;
    }
    const char* env = std::getenv("TMPDIR");
    if (env && *env == '/' && ::access(env, W_OK | X_OK) == 0) return env;
    // This last resort is returned unchecked, so an unusable /tmp shows only when a file is
    // created there.
    return "/tmp";
}

std::string ServerTempDir(winreg::HKEY server) {
    std::string root, temp;
    if (server) {
        winreg::Key key;
        if (key.open(server, "") == winreg::ERROR_SUCCESS) {
            key.queryString("ServerRoot", root);
            key.queryString("TempDir", temp);
        }
    }
    // With a null server or a key that won't open, both texts are empty and the choice falls to
    // TMPDIR or /tmp.
    return GetTempDir(root, temp);
}

std::shared_ptr<BodyFile> MakeCrawlTempName(const std::string& dir, const std::string& extension, int* fd) {
    // A random name made by an exclusive create: names left by another run,
    // or by one that was killed, cost a retry at most, never the fetch.
    std::string path = dir + "/lkXXXXXX" + extension;
    // The call replaces the six X's inside path itself, and the suffix length tells it where they
    // end. O_CLOEXEC keeps the descriptor from leaking into programs started later.
    const int f = ::mkostemps(path.data(), static_cast<int>(extension.size()), O_CLOEXEC);
    if (f < 0) return nullptr;
    *fd = f;
    // By now path holds the real name. The open descriptor goes to the caller through fd, which is
    // left unset on failure.
    return std::make_shared<BodyFile>(path);
}

}  // namespace lorvish
