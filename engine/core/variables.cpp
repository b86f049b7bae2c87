/*
 * Resolves variable names to text and writes the values of colon variables into a page's output.
 * GetVariable tries the server facts, the request's store, the globals, the session and last the
 * built-in names, and hands the caller a fresh copy. The colon functions read a store entry in
 * place where they can: ExpandPlannedColon takes a short way for a plain value and otherwise
 * passes the work to ParseColonVariable. Two flags live here as well, one for the engine's
 * readiness, shared by the threads, and one per thread for keeping colons.
 */
#include "engine/core/variables.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/core/block.h"
#include "engine/core/fault_guard.h"
#include "engine/core/globals.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/core/system.h"

namespace vexil {

// Tells whether a value is a record and not text to print. Five kinds settle it without a look at
// the value; for the others the value's first bytes decide, so even a Text entry that begins with
// "GBLOCK" counts as typed. The value must not be null.
bool IsTypedValue(ValueKind kind, const char* value) {
    switch (kind) {
        case ValueKind::Sql:
        case ValueKind::Pop:
        case ValueKind::Image:
        case ValueKind::Gen:
        case ValueKind::Server:
            return true;
        default:
            break;
    }
    // Each record's tag begins with one of these letters; most texts begin with none.
    if (value[0] != 'S' && value[0] != 'P' && value[0] != 'G') return false;
    // Only the start is compared, and case matters: "SQLBLOCK1" matches, while "Sales" passes the
    // letter check above and fails here.
    for (const char* kind : {"SQLBLOCK", "POPBLOCK", "GBLOCK", "GenBLOCK"})
        if (std::strncmp(value, kind, std::strlen(kind)) == 0) return true;
    return false;
}

namespace {

// A text shorter than the prefix is no match: its ending zero differs from the prefix letter,
// which stops the loop before it reads further.
bool StartsNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (AsciiLower(static_cast<unsigned char>(*text)) != AsciiLower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

bool IsTypedValue(Block* store, const char* name, const char* value) {
    return IsTypedValue(block_kind(store, name), value);
}

int Found(Block* store, char** value, const char* text) { return BufSet(store, value, text) ? 1 : 0; }

// The last-write date of the page, in UTC; the empty text when it cannot be read.
std::string PageDate(Block* store) {
    struct stat info;
    if (::stat(block_find(store, "i_path"), &info) != 0) return "";
    std::tm when;
    // The _r form fills the local struct, so threads do not share the static result of gmtime.
    if (!gmtime_r(&info.st_mtime, &when)) return "";
    char text[32];
    // Months count from 0 and years from 1900, so 5, 30 and 98 print as "06/30/1998".
    std::snprintf(text, sizeof text, "%02i/%02i/%04i", when.tm_mon + 1, when.tm_mday, when.tm_year + 1900);
    return text;
}

// Maps a built-in name, without its "i_", to the parameter and selector that GetSRVVar is asked
// for under NSAPI.
struct NsapiVariable {
    const char* name;
    int selector;  // 1 request headers, 2 client, 3 request line, 4 request variables
    const char* parameter;
};

const NsapiVariable kNsapiVariables[] = {
    {"browser", 1, "user-agent"},
    {"port", 2, "port"},
    {"ip", 2, "ip"},
    {"path", 4, "path"},
    {"auth_user", 4, "auth-user"},
    {"referer", 1, "referer"},
    {"method", 3, "method"},
    {"query_string", 3, "query"},
    {"path_info", 4, "path-info"},
    {"content_length", 1, "content-length"},
    {"content_type", 1, "content-type"},
    {"http_from", 1, "from"},
    {"auth_pass", 4, "auth-pass"},
    {"auth_type", 4, "auth-type"},
    {"server_name", 2, "server-name"},
    {"remote_host", 2, "remote-host"},
    {"server_protocol", 3, "protocol"},
};

const struct {
    const char* name;
    const char* variable;
} kServerVariables[] = {
    {"browser", "HTTP_USER_AGENT"}, {"port", "SERVER_PORT"},      {"ip", "REMOTE_ADDR"},
    {"path", "PATH_TRANSLATED"},    {"auth_user", "REMOTE_USER"}, {"referer", "HTTP_REFERER"},
    {"method", "REQUEST_METHOD"},
};

// Expects the name without its "i_". Under NSAPI an unlisted name counts as found with an empty
// text; otherwise an unlisted name is asked for in capitals, so "script_name" becomes
// "SCRIPT_NAME".
int ServerVariable(Block* store, char** value, const char* builtIn) {
    if (SameName(SettingsNow()->api.c_str(), "NSAPI")) {
        if (SameName(builtIn, "server_software")) return Found(store, value, "Netscape Commerce Server");
        for (const NsapiVariable& row : kNsapiVariables)
            if (SameName(builtIn, row.name))
                return GetSRVVar(store, value, row.parameter, row.selector) ? 1 : 0;
        return Found(store, value, "");
    }
    for (const auto& row : kServerVariables)
        if (SameName(builtIn, row.name)) return GetSRVVar(store, value, row.variable, 0) ? 1 : 0;
    std::string upper = builtIn;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return GetSRVVar(store, value, upper.c_str(), 0) ? 1 : 0;
}

// The built-in names that describe the request: the server's facts, which no
// request, global or session variable of the same name stands in for. The
// engine's own "i_path" and "i_query_string" stay variables: no visitor can
// set them.
constexpr const char* kServerFacts[] = {
    "auth_pass",
    "auth_password",
    "auth_type",
    "auth_user",
    "browser",
    "content_length",
    "content_type",
    "gateway_interface",
    "host",
    "http_from",
    "http_host",
    "http_referer",
    "http_user_agent",
    "https",
    "ip",
    "logon_user",
    "method",
    "path_info",
    "path_translated",
    "port",
    "referer",
    "remote_addr",
    "remote_host",
    "remote_user",
    "request_method",
    "script_name",
    "server_admin",
    "server_name",
    "server_port",
    "server_port_secure",
    "server_protocol",
    "server_software",
    "url",
};

// Answers names that begin with "i$" or "i_" and gives 0 for others. It does not free what the
// value pointer holds; GetVariable and GetServerFact clear it first.
int BuiltIn(Block* store, char** value, const char* name) {
    if (name[0] != 'i' && name[0] != 'I') return 0;
    if (name[1] == '$') {
        switch (AsciiLower(static_cast<unsigned char>(name[2]))) {
            case 'c':
                return Found(store, value, "\r\n");
            case 'f':
                return Found(store, value, "\f");
            case 'p':
                return Found(store, value, "3.14159265359");
            case 's':
                return Found(store, value, " ");
            case 't':
                return Found(store, value, "\t");
            // Another letter gives the escape character, and so does a bare "i$", whose third
            // character is the ending zero.
            default:
                return Found(store, value, "\x1b");
        }
    }
    if (name[1] != '_') return 0;
    const char* builtIn = name + 2;
    // Names that begin with "i_sql" or "i_error" are reported as not found instead of being asked
    // of the server.
    if (StartsNoCase(builtIn, "sql") || StartsNoCase(builtIn, "error")) return 0;
    if (SameName(builtIn, "fdate")) return Found(store, value, PageDate(store).c_str());
    if (SameName(builtIn, "currentpage")) {
        const char* path = block_find(store, "i_path");
        // The slash is kept: "/shop/cart.html" gives "/cart.html", and a path without a slash
        // gives the empty text.
        const char* slash = std::strrchr(path, '/');
        return Found(store, value, slash ? slash : "");
    }
    if (SameName(builtIn, "timestamp")) return Found(store, value, "Tue Jun 30 06:51:24 1998");
    if (SameName(builtIn, "includeroot")) return Found(store, value, CurrentSettings()->includeRoot.c_str());
    if (SameName(builtIn, "server_extension")) return Found(store, value, Profile().serverExtension);
    return ServerVariable(store, value, builtIn);
}

}  // namespace

// Starts as true, so WaitEngineReady returns at once unless BeginEngineStart has lowered the flag.
std::atomic<bool> g_engineReady{true};
constinit thread_local bool t_keepColons = false;

// The second character is read only after the first proved to be an "i", so an empty name is no
// risk. The case of prefix and name does not matter.
bool IsServerFact(const char* name) {
    if ((name[0] != 'i' && name[0] != 'I') || name[1] != '_') return false;
    for (const char* fact : kServerFacts)
        if (SameName(name + 2, fact)) return true;
    return false;
}

// Frees the caller's old value first, so the pointer must be null or hold memory that MemFree
// accepts. The name is not checked against the list of facts: other built-in names, such as "i$t",
// are answered too.
int GetServerFact(Block* store, char** value, const char* name) {
    if (!value || !name) return 0;
    MemFree(*value);
    *value = nullptr;
    return BuiltIn(store, value, name);
}

namespace {

// A getter's fresh copy as a string, the copy freed.
std::string Taken(char* value) {
    std::string text = value ? value : "";
    MemFree(value);
    return text;
}

}  // namespace

// A fact that is not found comes back as the empty string, so a caller cannot tell it from an
// empty one. VariableText does the same.
std::string ServerFactText(Block* store, const char* name) {
    char* value = nullptr;
    GetServerFact(store, &value, name);
    return Taken(value);
}

std::string VariableText(Block* store, const char* name) {
    char* value = nullptr;
    GetVariable(store, &value, name);
    return Taken(value);
}

// Returns this thread's former setting, so that a caller can put it back afterwards and nested
// uses do not disturb each other.
bool KeepColons(bool keep) {
    bool old = t_keepColons;
    t_keepColons = keep;
    return old;
}

void BeginEngineStart() { g_engineReady.store(false); }

void MarkEngineReady() {
    // The store must come before the notify: a thread woken while the flag is still false would go
    // back to sleep.
    g_engineReady.store(true);
    g_engineReady.notify_all();
}

// Checked first: a wait on a ready flag still registers with the shared
// waiter table, which every thread would then contend for on each tag.
void WaitEngineReady() {
    if (!g_engineReady.load(std::memory_order_acquire)) g_engineReady.wait(false);
}

// Gives 1 with a fresh copy in the caller's pointer, or 0. The old value is freed at the start, so
// the name must not point into it. The first place that knows the name ends the search, even when
// fetching the value fails there.
int GetVariable(Block* store, char** value, const char* name) {
    if (!value || !name) return 0;
    MemFree(*value);
    *value = nullptr;
    if (std::strlen(name) > kLongestColonName) return 0;
    if (IsServerFact(name)) return BuiltIn(store, value, name);
    if (store && IsBlock(store, name)) return Found(store, value, block_find(store, name));
    if (GlobalVars && GlobalVarsLock) {
        ReadLock(GlobalVarsLock);
        // The copy is made under the read lock, because the text belongs to the shared store. The
        // -1 means the name is no global and the search goes on, while 0 means the copy failed and
        // ends it.
        int found = IsBlock(GlobalVars, name) ? Found(store, value, block_find(GlobalVars, name)) : -1;
        ReadUnlock(GlobalVarsLock);
        if (found >= 0) return found;
    }
    if (IsSessionVar(store, name)) return GetSessionVar(store, name, value, "") ? 1 : 0;
    return BuiltIn(store, value, name);
}

// Position stands on the colon at entry. With a colon at 1 and a name end at 3, the name is the
// one character at 2. If it is found, its value is written and position becomes 3; if not, a ":"
// is written and position becomes 2, so the name is left in the source for the caller to go on
// with.
int ParseColonVariable(Block* store, const char* source, char** output, std::size_t* position,
                       std::size_t* outputPosition, const ColonSpan* known) {
    DiagLog("Entering Parse Colon Variable", true);
    std::size_t colon = *position;
    // A planned span already carries the name's end, which saves the scan here and the key
    // computation below.
    const std::size_t stop = known ? known->end : ColonNameEnd(source, colon);
    const std::size_t length = stop - colon - 1;
    if (DiagLogOn()) DiagLog(("Colon Name is : " + std::string(source + colon + 1, length)).c_str(), true);
    *position = stop;

    // A longer name is no name (GetVariable's bound): nothing to look up.
    char name[kLongestColonName + 1];
    const bool named = length <= kLongestColonName;
    if (named) {
        std::memcpy(name, source + colon + 1, length);
        name[length] = '\0';
    }

    // A variable of the request's store (GetVariable's first place) is read
    // where it is: one look-up and no copy.
    const Block* entry = named && !IsServerFact(name)
                             ? block_entry_keyed(store, name, known ? known->key : KeyOfName(name, length))
                             : nullptr;
    char* value = nullptr;
    int found = 0;
    bool typed = false;
    if (entry) {
        found = 1;
        typed = IsTypedValue(entry->kind, entry->value ? entry->value : "");
    } else if (named) {
        found = GetVariable(store, &value, name);
        typed = found && IsTypedValue(store, name, value);
    }
    // The text belongs to the store entry or to the copy from GetVariable. Just the copy is freed
    // at the end, and only after the last append has read it.
    const char* text = entry ? (entry->value ? entry->value : "") : value;
    int ok = 1;
    if (!found || typed) {
        DiagLog("Colon not in block", true);
        ok = BufAppendAt(store, output, outputPosition, ":");
        *position = colon + 1;
    } else {
        DiagLog("Colon in block", true);
        // The presence of this entry switches escaping on; its value is not read.
        if (block_has_known(store, "i_priv_escq")) {
            DiagLog("used escaping", true);
            std::string escaped;
            // A run of quotes of whatever length comes out as exactly two: "O'Brien" becomes
            // "O''Brien", "a''b" stays as it is, and three in a row shrink to two. The test for
            // the start of the text keeps p[-1] from reading before it.
            for (const char* p = text; *p; ++p) {
                if (*p != '\'')
                    escaped += *p;
                else if (p == text || p[-1] != '\'')
                    escaped += "''";
            }
            ok = BufAppendAt(store, output, outputPosition, escaped.c_str());
        } else {
            DiagLog("did not use escaping", true);
            ok = BufAppendAt(store, output, outputPosition, text);
        }
    }
    MemFree(value);
    DiagLog("Leaving Parse Colon Variable", true);
    return ok;
}

// Writes a plain store value straight to the output, using the key and end worked out beforehand.
// A missing entry, a typed value or escaping goes to ParseColonVariable instead. Written, if
// given, then stays null; on the short way it points to the store's own text, which the caller
// must not free.
int ExpandPlannedColon(Block* store, const char* source, char** output, std::size_t* position,
                       std::size_t* outputPosition, const ColonSpan& colon, int escape,
                       const char** written) {
    if (written) *written = nullptr;
    // With the trace on, ParseColonVariable writes its records.
    if (!g_diagLogInForce.load(std::memory_order_relaxed)) {
        if (const Block* entry = block_entry_keyed(store, colon.name.c_str(), colon.key)) {
            const char* text = entry->value ? entry->value : "";
            // A negative escape means the caller has not looked, so the store is asked; 0 or more
            // is taken as the answer and saves that look-up.
            if (escape < 0) escape = block_has_known(store, "i_priv_escq");
            if (!escape && !IsTypedValue(entry->kind, text)) {
                *position = colon.end;
                if (written) *written = text;
                return AppendAt(store, output, outputPosition, text, std::strlen(text));
            }
        }
    }
    return ParseColonVariable(store, source, output, position, outputPosition, &colon);
}

}  // namespace vexil
