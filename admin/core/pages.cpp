/*
 * Moves the Server and Logging settings between registry rows and editable fields, and checks them
 * on the way. Each model's load() fills the fields and keeps some values as read, which later tell
 * whether something was edited or stand in for a value the page cannot show. The write() methods
 * convert the texts again without looking at the outcome, so ServerModel::check() and
 * LoggingModel::leave() have to pass first. Folder checks need the registry handle, because they
 * ask about the server's machine, and are separate from check().
 */
#include "admin/core/pages.h"

#include <cstdio>

#include "admin/core/reglayer.h"
#include "platform/crypto/secret.h"
#include "platform/text/ascii.h"
#include "platform/urlmap/site_files.h"

namespace pelgrant {

using namespace winreg;
using servertree::row;

// The list is not in mode order: mode 3 is position 0, mode 0 is position 1, and an unlisted mode
// such as 7 gives -1.
int runModeIndex(std::uint32_t mode) {
    for (std::size_t i = 0; i < kRunModes.size(); ++i)
        if (kRunModes[i].mode == mode) return static_cast<int>(i);
    return -1;
}

void ServerModel::load(HKEY root, bool remoteMachine) {
    remote = remoteMachine;
    workingDir = ReadRowText(root, row("", "ServerRoot"));
    tempDir = ReadRowText(root, row("", "TempDir"));
    // checkFolders() compares against these copies, so folders that were not edited are not
    // checked.
    storedWorkingDir = workingDir;
    storedTempDir = tempDir;
    normalPort = std::to_string(ReadRowNumber(root, row("", "TCP Port")));
    sslPort = std::to_string(ReadRowNumber(root, row("", "SSL Port")));
    recv = std::to_string(ReadRowNumber(root, row("", "RecvTimeout")));
    send = std::to_string(ReadRowNumber(root, row("", "SendTimeout")));
    maxConnects = std::to_string(ReadRowNumber(root, row("", "MaxConnects")));
    // The server reads no run mode of its own when the value is missing:
    // that is its first mode.
    const servertree::Value& mode = row("", "ServiceMode");
    storedMode = HasRow(root, mode) ? ReadRowNumber(root, mode) : 0;
    runMode = runModeIndex(storedMode);
    keepAlive = ReadRowNumber(root, row("", "KeepAlive")) != 0;
    portsChanged = false;
}

std::optional<CheckFailure> folderFailure(HKEY root, const std::string& folder, const std::string& field) {
    // Trailing slashes go, but a lone "/" stays the root folder instead of becoming empty.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string account;
    switch (RegCheckServerFolder(root, path, account)) {
        case ERROR_SUCCESS:
            return std::nullopt;
        case ERROR_PATH_NOT_FOUND:
            return CheckFailure{field + ": the folder " + path + " does not exist on the server's machine.",
                                field};
        case ERROR_DIRECTORY:
            return CheckFailure{field + ": " + path + " is not a folder.", field};
        case ERROR_ACCESS_DENIED:
            return CheckFailure{field + ": the server's account " + account +
                                    " cannot make files in the folder " + path + ".",
                                field};
        // Other codes mean that no answer was obtained, not that the folder is bad, so they do not
        // block the page.
        default:
            return std::nullopt;
    }
}

std::optional<CheckFailure> logNameFailure(const std::string& name, const std::string& field) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    // The added slashes let one search find ".." at either end as well: "../x" becomes "/../x/",
    // while "a..b" does not match.
    const bool dotdot = ("/" + n + "/").find("/../") != std::string::npos;
    // "a.log" and "/var/a.log" pass; "logs/a.log" is refused because it has a folder part but does
    // not start at the root.
    if (dotdot || (!n.empty() && n[0] != '/' && n.find('/') != std::string::npos))
        return CheckFailure{field +
                                ": give a file name alone (it is kept in the log folder) or a full path "
                                "beginning with \"/\", without \"..\".",
                            field};
    return std::nullopt;
}

std::string logFolderOf(HKEY root, const std::string& name) {
    std::string base = ReadRowText(root, row("", "ServerRoot"));
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    const std::string logDir = urlmap::configPath(ReadRowText(root, row("Logs", "LogDir")), base);
    const std::string file = urlmap::configPath(name, logDir);
    // Cuts at the last slash, so "/var/log/a.log" gives "/var/log"; the minimum of 1 makes
    // "/a.log" give "/" rather than an empty folder.
    return file.substr(0, std::max<std::size_t>(file.rfind('/'), 1));
}

std::optional<CheckFailure> logFieldFailure(HKEY root, const std::string& name, const std::string& field) {
    if (name.empty()) return std::nullopt;
    // The name goes first, so that no folder is worked out from a name that is itself refused.
    if (auto bad = logNameFailure(name, field)) return bad;
    return folderFailure(root, logFolderOf(root, name), field);
}

std::optional<CheckFailure> ServerModel::checkFolders(HKEY root) const {
    if (workingDir == storedWorkingDir && tempDir == storedTempDir) return std::nullopt;
    // A relative server root is taken from the server's own working folder, which is not known here.
    if (!workingDir.empty() && workingDir[0] == '/')
        if (auto bad = folderFailure(root, workingDir, "Working Dir")) return bad;
    // An empty base stands for a server root that is not a full path. A relative Temp Dir then has
    // no known place and goes unchecked, while a full one is still checked.
    const std::string base = workingDir.empty() || workingDir[0] != '/' ? std::string() : workingDir;
    const bool full = !tempDir.empty() && (tempDir[0] == '/' || tempDir[0] == '\\');
    if (full || !base.empty()) return folderFailure(root, urlmap::configPath(tempDir, base), "Temp Dir");
    return std::nullopt;
}

std::optional<CheckFailure> anonAccountFailure(const std::string& account, const std::string& field) {
    if (account.empty()) return std::nullopt;
    // The first colon splits the text, so a password may itself contain colons. Without a colon,
    // substr takes the whole text as the user name.
    const std::size_t colon = account.find(':');
    const std::string user = account.substr(0, colon);
    bool fits = !user.empty();
    if (fits && colon != std::string::npos) {
        const std::string password = account.substr(colon + 1);
        std::size_t chars = 0;
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "pässword" is 9
        // bytes but 8 characters, and so just long enough.
        for (unsigned char c : password) chars += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
        // A sealed password passes at whatever length, as its stored form says nothing about the
        // length of the password inside.
        fits = talvern::IsProtectedSecret(password) || (chars >= 8 && chars <= 14);
    }
    if (fits) return std::nullopt;
    return CheckFailure{
        field + ": give a user name, or a user name, a colon and a password of 8 to 14 characters.", field};
}

bool unsignedField(const std::string& text, std::uint32_t& out) {
    std::string_view t = text;
    while (!t.empty() && ascii::isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && ascii::isSpace(t.back())) t.remove_suffix(1);
    // Requiring a digit first turns away signs and blank fields before the number is parsed; `out`
    // is then left untouched.
    if (t.empty() || !ascii::isDigit(t.front())) return false;
    return ascii::parseNumber(t, out);
}

namespace {

struct Numbers {
    std::uint32_t normal, ssl, recv, send, connects;
};

}  // namespace

// Works in two stages. A text that is too long, not a number or outside the connection limit
// returns at once, since the later comparisons need all five numbers. The remaining rules all run,
// and each failure replaces the one before it.
std::optional<CheckFailure> ServerModel::check() const {
    if (workingDir.size() > 255)
        return CheckFailure{"Please enter no more than 255 characters.", "Working Dir"};
    Numbers n{};
    const std::pair<const std::string*, std::pair<std::uint32_t*, const char*>> fields[] = {
        {&normalPort, {&n.normal, "Normal Port"}},
        {&sslPort, {&n.ssl, "SSL Port"}},
        {&recv, {&n.recv, "Recv"}},
        {&send, {&n.send, "Send"}},
        {&maxConnects, {&n.connects, "Max Simultaneous Connects"}}};
    for (const auto& [text, target] : fields)
        if (!unsignedField(*text, *target.first))
            return CheckFailure{"Please enter a positive integer.", target.second};
    if (n.connects < 1 || n.connects > 1024)
        return CheckFailure{"Please enter an integer between 1 and 1024.", "Max Simultaneous Connects"};

    std::optional<CheckFailure> last;
    // The order of the calls is therefore their priority: with both ports at 80, the "below 443"
    // message is set first and then replaced by the one saying that the ports must differ.
    auto rule = [&](bool fails, const char* message, const char* field) {
        if (fails) last = CheckFailure{message, field};
    };
    rule(n.normal < 80, "Port number below 80 is probably wrong.", "Normal Port");
    rule(n.ssl < 443, "Port number below 443 is probably wrong.", "SSL Port");
    rule(n.normal > 65535 || n.ssl > 65535, "Port number must be less than 65536.", "Normal Port");
    rule(n.recv < 10, "Receive timeout below 10 sec. is not a good idea.", "Recv");
    rule(n.send < 10, "Send timeout below 10 sec. is not a good idea.", "Send");
    rule(n.recv > 600, "Receive timeout over 600 sec. is not a good idea.", "Recv");
    rule(n.send > 600, "Send timeout over 600 sec. is not a good idea.", "Send");
    // Both listeners on one port: the next start cannot bind the second.
    rule(n.normal == n.ssl, "The Normal Port and the SSL Port must differ.", "SSL Port");
    return last;
}

// On a remote machine the normal port and the run mode stay as stored; the other rows are written.
bool ServerModel::write(HKEY root) {
    std::uint32_t v = 0;
    // The result of the conversion is ignored and `v` is shared between calls, so a text without a
    // number would repeat the previous field's value. check() must have passed on these same
    // texts.
    auto number = [&](const std::string& text) {
        unsignedField(text, v);
        return v;
    };
    WriteRow(root, row("", "ServerRoot"), workingDir);
    WriteRow(root, row("", "TempDir"), tempDir);
    if (!remote) WriteRow(root, row("", "TCP Port"), number(normalPort));
    WriteRow(root, row("", "SSL Port"), number(sslPort));
    WriteRow(root, row("", "RecvTimeout"), number(recv));
    WriteRow(root, row("", "SendTimeout"), number(send));
    WriteRow(root, row("", "MaxConnects"), number(maxConnects));
    // A stored mode that the list cannot show is kept as it is.
    if (!remote && runMode >= 0 && runMode < static_cast<int>(kRunModes.size()))
        WriteRow(root, row("", "ServiceMode"), kRunModes[static_cast<std::size_t>(runMode)].mode);
    // load() takes any nonzero value as on, so a stored 1 comes back as 3 after a save.
    WriteRow(root, row("", "KeepAlive"), std::uint32_t{keepAlive ? 3u : 0u});
    // Reading and clearing the flag together makes the notice due once for a change, not again at
    // the next save.
    bool notice = portsChanged;
    portsChanged = false;
    return notice;
}

// Positions 1 to 24 are the hours, one behind the position: 1 is "Daily @ 00:00" and 24 is "Daily
// @ 23:00".
std::string cycleIntervalText(int position) {
    if (position == 0) return "(none)";
    if (position == 25) return "Weekly";
    if (position == 26) return "Monthly";
    char text[32];
    std::snprintf(text, sizeof text, "Daily @ %02d:00", position - 1);
    return text;
}

void LoggingModel::load(HKEY root) {
    transferLog = storedTransferLog = ReadRowText(root, row("Logs", "TransferLog"));
    reloadDns(root);
    storedInterval = ReadRowNumber(root, row("Logs", "CycleInterval"));
    // A stored interval beyond the list selects nothing; storedInterval keeps the number for
    // write().
    cycleInterval = storedInterval < kCycleIntervals ? static_cast<int>(storedInterval) : -1;
    std::uint32_t size = ReadRowNumber(root, row("Logs", "CycleSize"));
    // Zero is shown as an empty field, which cycleSizeError() turns back into 0.
    cycleSize = size ? std::to_string(size) : std::string();
    storedFormat = ReadRowNumber(root, row("Logs", "WinLogFormat"));
    // The low four bits hold the format code and 0x10 the query string switch: 0x12 gives format 2
    // with the query string, and 0x05 gives -1.
    std::uint32_t low = storedFormat & 0xF;
    format = low <= 2 ? static_cast<int>(low) : -1;
    queryString = (storedFormat & 0x10) != 0;
    std::uint32_t flags = ReadRowNumber(root, row("Logs", "TraceFlags"));
    traceFlags = 0;
    // Bits without an entry in kTraceBits are dropped here, so the next write() clears them in the
    // tree too.
    for (const auto& t : kTraceBits) traceFlags |= flags & t.bit;
}

void LoggingModel::reloadDns(HKEY root) {
    dnsLookup = storedDns = ReadRowNumber(root, row("Logs", "DNSRevLookup")) != 0;
}

// `size` stays 0 unless the text is accepted. Accepted sizes run from 32 to 0x100000 (1048576),
// both included, and an empty text is accepted as 0.
std::optional<std::string> cycleSizeError(const std::string& text, std::uint32_t& size) {
    size = 0;
    if (text.empty()) return std::nullopt;
    // An unsigned number with its base from its start, as C reads one.
    std::size_t k = 0;
    while (k < text.size() && ascii::isSpace(text[k])) ++k;
    if (k < text.size() && text[k] == '+') ++k;
    int base = 10;
    if (k + 1 < text.size() && text[k] == '0' && (text[k + 1] == 'x' || text[k + 1] == 'X')) {
        // The prefix counts only with a hex digit after it: "0x40" is 64. A bare "0x" is read as
        // the decimal 0, with the "x" left over.
        if (k + 2 < text.size() && ascii::isXDigit(text[k + 2])) {
            base = 16;
            k += 2;
        }
    } else if (k < text.size() && text[k] == '0') {
        // A leading zero means octal, so "0100" is 64 and "010" is 8, which is below the minimum.
        base = 8;
    }
    std::uint64_t n = 0;
    std::size_t first = k;
    for (; k < text.size(); ++k) {
        int d = ascii::hexValue(text[k]);
        if (d < 0 || d >= base) break;
        n = n * base + static_cast<unsigned>(d);
        // Holding the value just past 32 bits keeps a long row of digits from wrapping around to a
        // size that looks valid.
        if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull + 1;  // saturated: only "too large" matters
    }
    if (k == first) k = 0;  // no digits: nothing was converted
    std::optional<std::string> message;
    if (k < text.size())
        message =
            "Cycle size field contains illegal characters. This field must contain only decimal or \"0x\" "
            "format hex numbers, or blank to disable timed auto-cycle";
    // The range messages replace the one about characters: "64k" reports the stray "k", but "12k"
    // reports that the size is too small.
    if (n < 32) message = "Cycle size must be greater than 32 Kbytes";
    if (n > 0x100000) message = "Cycle size must be less than 1 gigabyte";
    if (!message) size = static_cast<std::uint32_t>(n);
    return message;
}

// Writes just the DNS switch; the size is checked and then discarded, to be converted again by
// write(). On a refusal nothing is written and *changed is not set.
std::optional<CheckFailure> LoggingModel::leave(HKEY root, bool* changed) {
    std::uint32_t size = 0;
    if (auto message = cycleSizeError(cycleSize, size)) return CheckFailure{*message, "Cycle at size"};
    WriteRow(root, row("Logs", "DNSRevLookup"), std::uint32_t{dnsLookup ? 1u : 0u});
    if (changed) *changed = dnsLookup != storedDns;
    // With the copy updated, leaving the page again without a new edit reports no change.
    storedDns = dnsLookup;
    return std::nullopt;
}

void LoggingModel::write(HKEY root) {
    std::uint32_t size = 0;
    // The message is ignored here; a refused text would leave `size` at 0 and be stored as that.
    cycleSizeError(cycleSize, size);
    WriteRow(root, row("Logs", "TransferLog"), transferLog);
    WriteRow(root, row("Logs", "DNSRevLookup"), std::uint32_t{dnsLookup ? 1u : 0u});
    // A stored interval or format that no entry shows is kept as it is.
    WriteRow(root, row("Logs", "CycleInterval"),
             cycleInterval >= 0 ? static_cast<std::uint32_t>(cycleInterval) : storedInterval);
    WriteRow(root, row("Logs", "CycleSize"), size);
    // With no format selected the stored code is kept, but the query string bit still follows the
    // page: a stored 0x15 with the box off is written as 0x05.
    std::uint32_t code = format >= 0 ? static_cast<std::uint32_t>(format) : (storedFormat & 0xF);
    WriteRow(root, row("Logs", "WinLogFormat"), code | (queryString ? 0x10u : 0u));
    WriteRow(root, row("Logs", "TraceFlags"), traceFlags);
    storedDns = dnsLookup;
}

}  // namespace pelgrant
