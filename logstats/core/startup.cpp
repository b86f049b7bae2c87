/*
 * Settles what to scan before any log is read. ParseCommandLine sorts the arguments into machine,
 * identity and URL filter; ChooseIdentityList reads the identities and their own logs from the
 * registry into a table. FindIdentity searches that table, and GetStatsLogPath uses it to pick an
 * identity's log or fall back to the main one. The functions share no state beyond the table the
 * caller passes on.
 */
#include "logstats/core/startup.h"

#include <algorithm>

#include "platform/accesslog/log_reader.h"
#include "platform/text/ascii.h"

namespace morvat {

// An error ends the loop but keeps what was read before it: "-i a -i" returns identity "a" and the
// error. A cancelled dialog returns at once.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>()>& askMachine) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& t = args[i];
        // Must be tested before "-r", which is a prefix of it.
        if (t.compare(0, 3, "-r-") == 0) {
            std::optional<std::string> m = askMachine ? askMachine() : std::nullopt;
            // A null askMachine counts as cancelled too; an empty answer is an error instead.
            if (!m) {
                cl.cancelled = true;
                return cl;
            }
            if (m->empty()) {
                cl.error = "No remote server registry supplied for -r- switch";
                break;
            }
            cl.machine = *m;
        } else if (t.compare(0, 2, "-r") == 0 || t == "/r") {
            // "/r" only as a word of its own: paths such as /robots.txt stay paths.
            if (i + 1 >= args.size()) {
                cl.error = "No remote server registry supplied for -r switch";
                break;
            }
            // The value is the next argument; text stuck to the option is ignored, so "-rhost2
            // host3" gives host3.
            cl.machine = args[++i];
        } else if (t.compare(0, 2, "-i") == 0) {
            if (i + 1 >= args.size()) {
                cl.error = "No hostname supplied for -i switch";
                break;
            }
            cl.identity = args[++i];
        } else {
            // Words left over form one filter joined by single blanks: "/my" and "page.html"
            // become "/my page.html".
            if (!cl.urlFilter.empty()) cl.urlFilter += ' ';
            cl.urlFilter += t;
        }
    }
    std::string& f = cl.urlFilter;
    if (!f.empty() && f.front() == '"') {
        f.erase(0, 1);
        // The closing quote goes only if an opening one went. A filter of one quote is empty by
        // now, hence the check before back().
        if (!f.empty() && f.back() == '"') f.pop_back();
    }
    return cl;
}

namespace {

// Every value of a key as (name, string data), in the registry's order.
std::vector<std::pair<std::string, std::string>> StringValues(winreg::HKEY root, const std::string& subkey,
                                                              std::size_t limit, bool* opened) {
    std::vector<std::pair<std::string, std::string>> out;
    winreg::Key key;
    *opened = key.open(root, subkey) == winreg::ERROR_SUCCESS;
    if (!*opened) return out;
    for (const std::string& name : key.valueNames()) {
        if (out.size() >= limit) break;
        std::string data;
        key.queryString(name, data);
        out.emplace_back(name, data);
    }
    return out;
}

}  // namespace

IdentityTable ChooseIdentityList(winreg::HKEY root) {
    IdentityTable table;
    bool opened = false;
    for (auto& [name, host] :
         StringValues(root, servertree::keyPath("MultiHome\\HostName"), kMaxIdentities, &opened))
        table.push_back({name, host, std::nullopt});
    // An empty first host name ends the work here, with no logs attached.
    if (table.empty() || table.front().hostName.empty()) return table;
    // Read without a limit, as a listed identity's log may stand behind any number of others. An
    // identity without a value here keeps nullopt.
    for (auto& [name, log] :
         StringValues(root, servertree::keyPath("MultiHome\\TransferLog"), SIZE_MAX, &opened)) {
        for (IdentityEntry& e : table)
            if (e.valueName == name) e.transferLog = log;
    }
    return table;
}

// Exact, case-sensitive match on either name; the first entry in table order wins. An empty name
// matches nothing, even an entry with an empty host name.
int FindIdentity(const IdentityTable& table, const std::string& name) {
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].hostName == name || table[i].valueName == name) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> SortedIdentityNames(const IdentityTable& table) {
    std::vector<std::string> names;
    for (const IdentityEntry& e : table) names.push_back(e.hostName);
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Names that differ only in case compare equal here and fall back to byte order, so the
        // list has one fixed order.
        const int c = ascii::compareNoCase(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

std::string GetStatsLogPath(winreg::HKEY root, const std::string& identity, const IdentityTable* table) {
    const std::string folder = accesslog::MachineLogFolder(root);
    const std::string mainLog = accesslog::MachineMainLog(root);
    if (!table) return mainLog;
    const int i = FindIdentity(*table, identity);
    if (i < 0) return mainLog;
    const std::optional<std::string>& own = (*table)[static_cast<std::size_t>(i)].transferLog;
    // A missing and an empty TransferLog both mean that the identity writes to the main log.
    if (!own || own->empty()) return mainLog;
    return accesslog::LogFile(folder, *own);
}

}  // namespace morvat
