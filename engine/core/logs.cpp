/*
 * Builds log records and appends them to the diagnostic, boot and error logs. Text passes through
 * Record, which adds the thread prefix and has HideSecrets blank out secret values, and then
 * AppendRecord opens, writes and closes the file. OpenBootLog is the exception: it starts its file
 * anew, so it has to run before the boot records that are to be kept. The list of secret names and
 * the boot path are shared between threads under their own locks. The error log's limit is counted
 * per thread, between ErrorLogRequestBegin and ErrorLogRequestEnd.
 */
#include "engine/core/logs.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/core/engine_settings.h"
#include "engine/core/profile.h"
#include "engine/core/system.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

// Only the diagnostic log is serialised; boot and error log records are each
// one append.
std::mutex g_diagLock;

// Guards the override below, which SetBootLogPath may change while another thread asks for the
// path.
std::mutex g_bootPathLock;
std::string g_bootPathOverride;

// Where the calling thread's stack stands, as a number for the trace.
unsigned long StackMark() {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
}

bool AppendRecord(const std::string& path, const std::string& record) {
    // An empty path means the log is not in use; the callers report that as 0.
    if (path.empty()) return false;
    // Append mode puts each write at the current end of the file, and "e" keeps the descriptor
    // from programs the process starts.
    std::FILE* file = std::fopen(path.c_str(), "abe");
    if (!file) return false;
    bool ok = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    // Buffered bytes may reach the disk only at the close, so its result counts too. It stands
    // first in the condition so that the file is closed even after a failed write.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

std::string Prefix(bool stackMark) {
    char prefix[64];
    if (stackMark)
        std::snprintf(prefix, sizeof prefix, "(%lu @ %lu)", ThreadId(), StackMark());
    else
        std::snprintf(prefix, sizeof prefix, "(%lu)", ThreadId());
    return prefix;
}

std::mutex g_secretLock;
// Never destroyed: the exit handlers' last disconnects may still log.
std::vector<std::string>& SecretNames() {
    static auto* names =
        new std::vector<std::string>{"CCNUM", "CCMEXP", "CCYEXP", "CVV", "SECRET", "PWORD", "PASSWORD"};
    return *names;
}

bool IsNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The lengths must agree, so "CVV2" doesn't match "CVV". The size also bounds the comparison, as a
// view has no closing NUL.
bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii::compareNoCaseN(a.data(), b.data(), a.size()) == 0;
}

// The Luhn check every payment card number passes.
bool LuhnValid(const std::string& digits) {
    int sum = 0;
    bool twice = false;
    for (auto c = digits.rbegin(); c != digits.rend(); ++c) {
        int d = *c - '0';
        // From the right, every second digit is doubled, less 9 when that exceeds 9. For 59 this
        // gives 9 and 10 - 9 = 1, a sum of 10, which passes.
        if (twice && (d *= 2) > 9) d -= 9;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// Card numbers (13 to 19 digits, blanks or dashes between them allowed)
// keep their last four digits.
void MaskCardNumbers(std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        // A digit that follows a letter, a digit or an underscore is inside a longer word and
        // can't begin a card number. A dash before it is allowed.
        if (!IsDigit(text[i]) || (i > 0 && (IsNameByte(text[i - 1]) && text[i - 1] != '-'))) {
            ++i;
            continue;
        }
        // The positions are kept and not only the digits, so masking leaves the blanks and dashes
        // between them in place.
        std::vector<std::size_t> at;
        std::size_t k = i;
        while (k < text.size()) {
            if (IsDigit(text[k])) {
                // Just one blank or dash may stand between two digits; a second one ends the run.
                at.push_back(k++);
            } else if ((text[k] == ' ' || text[k] == '-') && k + 1 < text.size() && IsDigit(text[k + 1]) &&
                       IsDigit(text[k - 1])) {
                ++k;
            } else {
                break;
            }
        }
        // A run that goes straight on into a letter or underscore is part of a name and stays as
        // it is.
        bool alone = k == text.size() || !IsNameByte(text[k]) || text[k] == '-';
        std::string digits;
        for (std::size_t p : at) digits += text[p];
        // The Luhn check spares most other long numbers. Of 16 digits the first 12 become stars.
        if (alone && at.size() >= 13 && at.size() <= 19 && LuhnValid(digits))
            for (std::size_t n = 0; n + 4 < at.size(); ++n) text[at[n]] = '*';
        i = k;
    }
}

}  // namespace

// Copies the text word by word and looks for a secret name followed by "=". For PWORD=abc&X=1 it
// copies "PWORD=", writes "(hidden)" for abc and goes on at "&", giving PWORD=(hidden)&X=1.
std::string HideSecrets(const char* source) {
    std::string text = source ? source : "";
    std::vector<std::string> names;
    {
        // The names are copied so that the lock isn't held during the scan.
        std::lock_guard lock(g_secretLock);
        names = SecretNames();
    }
    // LOGIN joins only this copy, because just a part of its value is hidden; IsSecretAttribute
    // doesn't find it in the built-in list.
    names.emplace_back("LOGIN");
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size() && IsNameByte(text[end])) ++end;
        if (end == i || (i > 0 && IsNameByte(text[i - 1]))) {
            out += text[i++];
            continue;
        }
        std::string_view word(text.data() + i, end - i);
        std::size_t sign = end;
        while (sign < text.size() && (text[sign] == ' ' || text[sign] == '\t')) ++sign;
        bool secret = false, login = false;
        for (const std::string& name : names)
            if (SameWord(word, name)) secret = true, login = name == "LOGIN";
        // A secret name without "=" after it, blanks aside, is ordinary text and is copied.
        if (!secret || sign >= text.size() || text[sign] != '=') {
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        std::size_t v = sign + 1;
        // A comparison written with "==" gives its value away as well, so the second sign is
        // skipped.
        if (v < text.size() && text[v] == '=') ++v;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
        char quote = v < text.size() && (text[v] == '"' || text[v] == '\'' || text[v] == '`') ? text[v] : 0;
        std::size_t from = quote ? v + 1 : v;
        std::size_t stop = from;
        if (quote) {
            stop = text.find(quote, from);
            // Without a closing quote the value runs to the end of the text, which hides too much
            // rather than too little.
            if (stop == std::string::npos) stop = text.size();
        } else {
            while (stop < text.size() && text[stop] != ' ' && text[stop] != '\t' && text[stop] != '\r' &&
                   text[stop] != '\n' && text[stop] != '>' && text[stop] != '&')
                ++stop;
        }
        if (login) {
            // The account stays readable; the password after "/" does not.
            std::size_t slash = text.find('/', from);
            // The slash counts only inside the value. LOGIN="web/abc" becomes
            // LOGIN="web/(hidden)"; with no slash the whole value stays, since from then equals
            // stop.
            from = slash != std::string::npos && slash < stop ? slash + 1 : stop;
        }
        // This copies the name, the sign, an opening quote and the readable part. An empty value
        // gets no "(hidden)".
        out.append(text, i, from - i);
        if (from < stop) out += "(hidden)";
        i = stop;
    }
    // Runs last, on the finished text, to catch card numbers that no secret name announced.
    MaskCardNumbers(out);
    return out;
}

void MarkSecretAttribute(const char* name) {
    // IsSecretAttribute takes the same lock, so it has to return before the lock is taken here; a
    // thread can't lock a std::mutex twice.
    if (!name || !*name || IsSecretAttribute(name)) return;
    std::lock_guard lock(g_secretLock);
    SecretNames().emplace_back(name);
}

bool IsSecretAttribute(const char* name) {
    std::string_view word = name ? name : "";
    std::lock_guard lock(g_secretLock);
    for (const std::string& secret : SecretNames())
        if (SameWord(word, secret)) return true;
    return false;
}

namespace {

// A record of the error or diagnostic log is one line: a line break inside
// its text (a visitor's value, most often) is written as "\r" or "\n", so no
// value forges an entry. A text's own closing breaks stay.
std::string OneRecordLine(std::string text) {
    // Only breaks before this position are rewritten. In "a\nb\r\n" the first one becomes a
    // backslash and an n, and the final CR LF stays. A text of nothing but breaks is left
    // unchanged.
    std::size_t end = text.find_last_not_of("\r\n");
    end = end == std::string::npos ? 0 : end + 1;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i < end && c == '\r')
            out += "\\r";
        else if (i < end && c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Record(bool stackMark, const char* text, bool lineEnd, bool oneLine = true) {
    std::string record = Prefix(stackMark);
    if (!text)
        record += "(NULL)";
    else if (oneLine && std::strpbrk(text, "\r\n"))
        record += OneRecordLine(HideSecrets(text));
    else
        record += HideSecrets(text);
    if (lineEnd) record += "\r\n";
    return record;
}

std::string StampRecord() {
    char when[128];
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::size_t n = std::strftime(when, sizeof when, "- %x %X -", &local);
    // strftime returns 0 when the result doesn't fit, which leaves an empty stamp. The stamp has
    // no line end, so the next record continues on its line.
    when[n] = '\0';
    return Prefix(false) + when;
}

int WriteDiag(bool stackMark, const char* text, bool lineEnd) {
    // A log that is switched off counts as success, but an empty text does not.
    if (!DiagLogOn()) return 1;
    if (!text || !*text) return 0;
    auto settings = CurrentSettings();
    // The record is finished before the lock is taken, so threads wait for each other only during
    // the write.
    std::string record = Record(stackMark, text, lineEnd);
    std::lock_guard lock(g_diagLock);
    return AppendRecord(settings->diaglogpath, record) ? 1 : 0;
}

std::string ErrorLogPath() { return CurrentSettings()->errorLogPath; }

}  // namespace

int DiagLogWrite(const char* text, bool lineEnd) { return WriteDiag(true, text, lineEnd); }
int DiagLogPlain(const char* text, bool lineEnd) { return WriteDiag(false, text, lineEnd); }

std::string BootLogPath() {
    {
        std::lock_guard lock(g_bootPathLock);
        if (!g_bootPathOverride.empty()) return g_bootPathOverride;
    }
    // The address of this function lies in the engine library and so leads to that library's file.
    std::string path = ModulePathOf(reinterpret_cast<const void*>(&BootLogPath));
    return path.empty() ? std::string() : BootLogPathFor(path);
}

std::string BootLogPathFor(const std::string& modulePath) {
    std::string path = modulePath;
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot counts only after the last slash: "/opt/lib.so" gives "/opt/lib.log", while
    // "/opt/v1.2/engine" keeps its directory and gives "/opt/v1.2/engine.log".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
    return path + ".log";
}

void SetBootLogPath(const std::string& path) {
    std::lock_guard lock(g_bootPathLock);
    g_bootPathOverride = path;
}

int OpenBootLog() {
    std::string path = BootLogPath();
    if (path.empty()) return 0;
    const BuildProfile& profile = Profile();
    struct utsname system {};
    int major = 0, minor = 0, build = 0;
    // The numbers come from the kernel release, so "6.1.0-13" gives 6, 1 and 0. They stay 0 if
    // uname fails.
    if (::uname(&system) == 0) std::sscanf(system.release, "%d.%d.%d", &major, &minor, &build);
    char platform[96];
    std::snprintf(platform, sizeof platform, "Windows NT Version %d.%d Build %d", major, minor, build);
    std::string header = std::string(profile.bootVendorLine) + "\r\n" + profile.bootVersionLine + "\r\n\r\n" +
                         profile.bootStampLabel + profile.buildStamp + "\r\n" + "OS Platform = " + platform +
                         "\r\n\r\n";
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) return 0;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    ok = std::fclose(file) == 0 && ok;
    return ok ? 1 : 0;
}

int BootLog(const char* text, bool lineEnd) {
    // The boot log holds the engine's own texts, some of several lines.
    return AppendRecord(BootLogPath(), Record(false, text, lineEnd, false)) ? 1 : 0;
}

int BootLogStamp() { return AppendRecord(BootLogPath(), StampRecord()) ? 1 : 0; }

namespace {

// The entries (each begun by a stamp) one request has written to the error
// log; past the bound the rest are counted, not written.
struct RequestEntries {
    // False outside a request, where entries are neither counted nor limited.
    bool active = false;
    // Set by the stamp of a left-out entry, so that the lines belonging to it are left out too.
    bool dropping = false;
    long written = 0;
    long dropped = 0;
};
// Kept per thread, so a request has to begin, log and end on the same thread.
thread_local RequestEntries t_entries;

}  // namespace

void ErrorLogRequestBegin() { t_entries = RequestEntries{true}; }

void ErrorLogRequestEnd() {
    RequestEntries ended = t_entries;
    // Cleared at once, so that later entries on this thread don't count towards the ended request.
    // With 130 stamps, 100 entries were written and the line below reports 30.
    t_entries = RequestEntries{};
    if (ended.dropped == 0) return;
    AppendRecord(ErrorLogPath(), StampRecord());
    AppendRecord(
        ErrorLogPath(),
        Record(true, (std::to_string(ended.dropped) + " more entries of this request left out").c_str(),
               true));
}

int ErrorLogLine(const char* text, bool lineEnd) {
    // A left-out line still reports success, as the caller has nothing to handle.
    if (t_entries.dropping) return 1;
    return AppendRecord(ErrorLogPath(), Record(true, text, lineEnd)) ? 1 : 0;
}

int ErrorLogNumber(long number, bool lineEnd) {
    if (t_entries.dropping) return 1;
    std::string digits = std::to_string(number);
    return AppendRecord(ErrorLogPath(), Record(false, digits.c_str(), lineEnd)) ? 1 : 0;
}

int ErrorLogStamp() {
    RequestEntries& e = t_entries;
    if (e.active) {
        // The 101st stamp is the first to be dropped. The written count then stands still, so the
        // rest of the request is dropped as well.
        e.dropping = e.written >= kErrorLogEntriesPerRequest;
        if (e.dropping) {
            ++e.dropped;
            return 1;
        }
        ++e.written;
    }
    return AppendRecord(ErrorLogPath(), StampRecord()) ? 1 : 0;
}

}  // namespace vexil
