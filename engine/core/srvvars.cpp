#include "engine/core/srvvars.h"

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/query_text.h"
#include "engine/core/settings.h"
#include "platform/text/ascii.h"

extern char** environ;

namespace vexil {
namespace {

std::atomic<ServerVariableReader> g_readers[8];
std::atomic<ClientWriter> g_writers[8];
std::atomic<ClientProbe> g_probes[8];

// The record of a request whose host is reached through installed calls.
ServerBlock* HostedServer(Block* store) {
    ServerBlock* server = block_find_server(store, "i_priv_srv");
    return server && server->kind >= 0 && server->kind < 8 && server->kind != kServerCGI ? server : nullptr;
}

// Environment names are compared without case, as the CGI hosts pages were
// written for did; an exact match wins.
const char* EnvironmentValue(const char* name) {
    if (const char* exact = std::getenv(name)) return exact;
    std::string_view wanted(name);
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* eq = std::strchr(*entry, '=');
        if (eq &&
            ascii::equalsNoCase(std::string_view(*entry, static_cast<std::size_t>(eq - *entry)), wanted))
            return eq + 1;
    }
    return nullptr;
}

// The request's input could not be taken whole: the entry answers with the
// error page rather than run the page on part of it.
constexpr const char kInputRefused[] = "i_priv_input_refused";

int Fail110(Block* store) {
    SetError(store, 110);
    block_revise(store, kInputRefused, "true");
    return 0;
}

// The bytes [from, to) of a block searched for a pattern.
const char* FindBetween(const char* from, const char* to, std::string_view pattern) {
    if (!from || from >= to || pattern.empty()) return nullptr;
    const void* at = memmem(from, static_cast<std::size_t>(to - from), pattern.data(), pattern.size());
    return static_cast<const char*>(at);
}

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    return folded;
}

// The fields one text of request input adds, each counted against
// MaxFormFields and the request's time. Whether a name is there already is
// asked of the store while the text's fields are few (a name it lacks is
// answered without a walk); past them, a set of the store's names, made
// once, keeps each further field's cost constant.
class InputFields {
public:
    explicit InputFields(Block* store) : store_(store), limit_(CurrentSettings()->maxFormFields) {}
    // Whether `count` more fields stay within the bound; else error 110.
    bool Within(std::size_t count) {
        if (limit_ <= 0 || count <= static_cast<std::size_t>(limit_)) return true;
        Refuse("Request refused: it has more form fields than MaxFormFields allows");
        return false;
    }
    // The first value of a name wins; 0 after error 110.
    int Add(const char* name, const char* value) {
        if (!Counted()) return 0;
        if (!*name || IsReservedName(name) || Known(name)) return 1;
        return block_add_absent(store_, name, value) ? 1 : Fail110(store_);
    }
    // A later value goes first, a non-empty earlier one after it; 0 after error 110.
    int Merge(const std::string& name, std::string value) {
        if (!Counted()) return 0;
        if (name.empty() || IsReservedName(name.c_str())) return 1;
        if (!Known(name.c_str()))
            return block_add_absent(store_, name.c_str(), value.c_str()) ? 1 : Fail110(store_);
        const char* old = block_find(store_, name.c_str());
        if (old && *old) {
            value += ',';
            value += old;
        }
        return block_revise(store_, name.c_str(), value.c_str()) ? 1 : Fail110(store_);
    }

private:
    bool Counted() {
        if (!Within(++count_)) return false;
        // The clock is read now and then: a read costs more than a field.
        if (count_ % 256 == 0 && RequestTimeSpent()) {
            Refuse("Request stopped: its form fields ran past its time limit");
            return false;
        }
        return true;
    }
    void Refuse(const char* why) {
        Fail110(store_);
        DiagLog(why, true);
    }

    // Whether the store has the name; a name not there counts as added.
    bool Known(const char* name) {
        static constexpr std::size_t kAskedOfTheStore = 16;
        if (!named_ && count_ <= kAskedOfTheStore) return IsBlock(store_, name) != 0;
        if (!named_) {
            named_ = true;
            Block* cursor = store_;
            char* stored = nullptr;
            char* value = nullptr;
            while (block_next(&cursor, &stored, &value))
                if (stored) names_.insert(Folded(stored));
        }
        return !names_.insert(Folded(name)).second;
    }

    Block* store_;
    long limit_;
    std::size_t count_ = 0;
    bool named_ = false;
    std::unordered_set<std::string> names_;
};

int ParseMultipart(Block* store, const char* body, std::string_view boundary) {
    InputFields fields(store);
    // The stored size may include the terminator and slack; the search covers it all.
    const char* end = body + MemSize(body);
    const char* at = FindBetween(body, end, boundary);
    while (at) {
        const char* partStart = at + boundary.size();
        const char* next = FindBetween(partStart, end, boundary);
        const char* partEnd = next ? next : end;
        static constexpr std::string_view kDisposition = "Content-Disposition: ";
        static constexpr std::string_view kFormData = "form-data;";
        const char* disposition = FindBetween(partStart, partEnd, kDisposition);
        const char* kind = disposition ? disposition + kDisposition.size() : nullptr;
        if (kind && partEnd - kind >= static_cast<std::ptrdiff_t>(kFormData.size()) &&
            std::memcmp(kind, kFormData.data(), kFormData.size()) == 0) {
            const char* nameAt = FindBetween(kind + kFormData.size(), partEnd, "name=");
            const char* nameStart = nameAt ? nameAt + 6 : nullptr;
            const char* nameEnd = nameStart && nameStart < partEnd
                                      ? static_cast<const char*>(std::memchr(
                                            nameStart, '"', static_cast<std::size_t>(partEnd - nameStart)))
                                      : nullptr;
            if (nameEnd) {
                std::string name(nameStart, nameEnd);
                std::string value;
                bool wellFormed = true;
                const char* p = nameEnd + 1;
                if (p < partEnd && *p == '\r' && partEnd - p > 2) {
                    p = nameEnd + 4;
                    if (p < partEnd && *p == '\n' && partEnd - p > 1) {
                        const char* valueStart = p + 1;
                        const char* valueEnd = next ? next - 4 : end;
                        if (valueEnd < valueStart) {
                            wellFormed = false;
                        } else {
                            std::size_t n =
                                strnlen(valueStart, static_cast<std::size_t>(valueEnd - valueStart));
                            value.assign(valueStart, n);
                        }
                    }
                }
                if (wellFormed && !fields.Merge(name, std::move(value))) return 0;
            }
        }
        at = next;
    }
    return 1;
}

}  // namespace

bool InputRefused(Block* store) { return IsBlock(store, kInputRefused); }

bool IsReservedName(const char* name) {
    if (!name) return false;
    std::string_view n(name);
    // The page's cookie scope is the page's to set, never a visitor's.
    return ascii::equalsNoCase(n, "i_path") || ascii::equalsNoCase(n, "i_vpath") ||
           ascii::equalsNoCase(n, "i_query_string") || ascii::equalsNoCase(n, "i_cookie_life") ||
           ascii::equalsNoCase(n, "i_cookie_path") || ascii::startsWithNoCase(n, "i_priv_");
}

void SetServerVariableReader(std::int32_t serverKind, ServerVariableReader reader) {
    if (serverKind >= 0 && serverKind < 8) g_readers[serverKind].store(reader);
}

void SetClientAccess(std::int32_t serverKind, ClientWriter writer, ClientProbe probe) {
    if (serverKind < 0 || serverKind >= 8) return;
    g_writers[serverKind].store(writer);
    g_probes[serverKind].store(probe);
}

int WriteToClient(Block* store, char** head, const char* body, int sendHead, unsigned long length) {
    ServerBlock* server = block_find_server(store, "i_priv_srv");
    if (!server || server->kind == kServerCGI) return 1;
    ServerBlock* hosted = HostedServer(store);
    ClientWriter writer = hosted ? g_writers[hosted->kind].load() : nullptr;
    return writer ? writer(*hosted, head, body, sendHead, length) : 0;
}

int ClientThere(Block* store) {
    ServerBlock* server = block_find_server(store, "i_priv_srv");
    if (!server || server->kind == kServerCGI) return 1;
    ServerBlock* hosted = HostedServer(store);
    ClientProbe probe = hosted ? g_probes[hosted->kind].load() : nullptr;
    return probe ? probe(*hosted) : -1;
}

const char* ServerVariableText(Block* store, const char* name, int selector, char* buffer) {
    buffer[0] = '\0';
    if (!store || !name) return nullptr;
    DiagLog("Inside GetSRVVar", true);
    ServerBlock* server = block_find_server(store, "i_priv_srv");
    if (server) {
        switch (server->kind) {
            case kServerCGI: {
                DiagLog("Inside GetSRVVar GCIAPI", true);
                const char* value = EnvironmentValue(name);
                if (!value) return nullptr;
                // The environment is read at its full length: a query or a
                // cookie header is not cut at the buffer hosts answer into.
                if (*value) return value;
                break;
            }
            case kServerNSAPI:
            case kServerISAPI:
            case kServerTVAPI:
            case kServerAdminHook: {
                if (server->kind == kServerNSAPI) DiagLog("Inside GetSRVVar NSAPI", true);
                ServerVariableReader reader = g_readers[server->kind].load();
                if (!reader) return nullptr;
                std::memset(buffer, 0, kServerVariableLimit + 1);
                int found = reader(*server, selector, name, buffer, kServerVariableLimit);
                buffer[kServerVariableLimit] = '\0';
                if (server->kind == kServerNSAPI && !found && ascii::equalsNoCase(name, "port"))
                    std::strcpy(buffer, "80");
                break;
            }
            default:
                return nullptr;
        }
    }
    if (!*buffer && ascii::equalsNoCase(name, "HTTP_PORT")) std::strcpy(buffer, "80");
    return buffer;
}

int GetSRVVar(Block* store, char** handle, const char* name, int selector) {
    if (!handle) return 0;
    char buffer[kServerVariableLimit + 1];
    const char* value = ServerVariableText(store, name, selector, buffer);
    if (!value) return 0;
    std::size_t len = std::strlen(value);
    if (!MakeRoom(store, handle, len + 4)) return 0;
    std::memcpy(*handle, value, len + 1);
    return 1;
}

std::vector<std::string_view> QueryFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

namespace {

// Each field of QueryFields, in order, without the list.
template <typename Each>
void EachQueryField(std::string_view text, Each each) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        if (!each(text.substr(start, end - start))) return;
        start = end + 1;
    }
}

// Whether merging would change the text: a field named as the one before it,
// or a last "&" (the rewrite drops it).
bool MergeChanges(std::string_view text) {
    if (!text.empty() && text.back() == '&') return true;
    bool found = false, first = true;
    std::string_view previous;
    EachQueryField(text, [&](std::string_view field) {
        std::string_view name = field.substr(0, field.find('='));
        found = !first && ascii::equalsNoCase(name, previous);
        previous = name;
        first = false;
        return !found;
    });
    return found;
}

}  // namespace

void MergeDuplicateFields(char* text) {
    if (!text || !*text) return;
    // Most queries have nothing to merge: no rewrite then.
    if (!MergeChanges(text)) return;
    std::string out;
    std::string previous;
    bool first = true;
    for (std::string_view field : QueryFields(text)) {
        std::size_t eq = field.find('=');
        std::string_view name = field.substr(0, eq);
        if (!first && ascii::equalsNoCase(name, previous)) {
            out += ',';
            if (eq != std::string_view::npos) out += field.substr(eq + 1);
        } else {
            if (!first) out += '&';
            out += field;
            previous.assign(name);
        }
        first = false;
    }
    // Merging only ever removes text, so the result fits where the old one was.
    std::memcpy(text, out.c_str(), out.size() + 1);
}

void AmpersandsToBlanks(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p) {
        if (p[0] == '=' && p[1] == '&') {
            p[0] = p[1] = ' ';
            ++p;
        } else if (*p == '&') {
            *p = ' ';
        }
    }
}

int ParseQueryText(Block* store, const char* text) {
    if (!store || !text) return 0;
    InputFields fields(store);
    // Counted before any work: a text of too many fields costs one pass.
    std::size_t count = 0;
    EachQueryField(text, [&count](std::string_view field) {
        count += !field.empty();
        return true;
    });
    if (!fields.Within(count)) return 0;
    char* work = MemDup(text);
    if (!work) return Fail110(store);
    MergeDuplicateFields(work);
    AmpersandsToBlanks(work);
    char* save = nullptr;
    for (char* piece = strtok_r(work, " ", &save); piece; piece = strtok_r(nullptr, " ", &save)) {
        char* value = SplitQueryField(piece);
        if (!fields.Add(piece, value)) {
            MemFree(work);
            return 0;
        }
    }
    MemFree(work);
    return 1;
}

int ParseFormInput(Block* store, const char* body) {
    if (!store || !body || !*body) return 0;
    char* type = nullptr;
    if (!GetSRVVar(store, &type, "content_type", 1)) {
        MemFree(type);
        return 0;
    }
    std::string contentType(type ? type : "");
    MemFree(type);
    if (!ascii::startsWithNoCase(contentType, "multipart/form-data")) return ParseQueryText(store, body);
    std::size_t at = std::string::npos;
    for (std::size_t i = 0; i + 9 <= contentType.size(); ++i)
        if (ascii::startsWithNoCase(std::string_view(contentType).substr(i), "boundary=")) {
            at = i + 9;
            break;
        }
    // An empty boundary would match everywhere: treated as none.
    if (at == std::string::npos || at == contentType.size()) return 0;
    return ParseMultipart(store, body, std::string_view(contentType).substr(at));
}

}  // namespace vexil
