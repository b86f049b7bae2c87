// The library's ISAPI exports: one request from the control block into a
// store, through the common request entry, and back through the callbacks.
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/gate.h"
#include "engine/core/heads.h"
#include "engine/core/isapi_ecb.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/requests.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/entry/entry_common.h"
#include "engine/entry/startup.h"

using namespace vexil;
using namespace vexil::isapi;

namespace {

// A boot-log line of this entry, led by the build's own word for it.
std::string Traced(const std::string& text) { return std::string(Profile().isapiTraceWord) + " " + text; }

constexpr const char kDescription[] = "Dravikware Inc., Vexil Web Server Extension";
constexpr std::size_t kPiece = 16384;

// A server variable; a value longer than the first buffer is asked for again
// with the size the server reports.
std::string ServerVariable(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
    // Most values fit the first buffer, which lives on the stack; it is not
    // cleared (six asks a page), only ended where the host stopped.
    char first[kServerVariableLimit];
    first[0] = '\0';
    DWORD size = static_cast<DWORD>(sizeof first);
    std::string copy = name;
    BOOL ok = ecb->GetServerVariable(ecb->ConnID, copy.data(), first, &size);
    if (ok || size <= sizeof first) {
        if (ok && size < sizeof first) first[size] = '\0';
        first[sizeof first - 1] = '\0';
        return first;
    }
    std::vector<char> buffer(size + 1, '\0');
    size = static_cast<DWORD>(buffer.size());
    ecb->GetServerVariable(ecb->ConnID, copy.data(), buffer.data(), &size);
    buffer.back() = '\0';
    return buffer.data();
}

int ReadIsapiVariable(const ServerBlock& server, int, const char* name, char* buffer, std::size_t size) {
    auto* ecb = static_cast<EXTENSION_CONTROL_BLOCK*>(server.ecb);
    if (!ecb || !ecb->GetServerVariable) return 0;
    // Straight into the caller's buffer when the value fits it; a longer one
    // is read whole and cut, as before.
    char asked[64];
    const std::size_t length = std::strlen(name);
    if (length < sizeof asked) {
        std::memcpy(asked, name, length + 1);
        DWORD room = static_cast<DWORD>(size + 1);
        const BOOL ok = ecb->GetServerVariable(ecb->ConnID, asked, buffer, &room);
        if (ok || room <= size + 1) {
            if (ok && room <= size) buffer[room] = '\0';
            buffer[size] = '\0';
            return 1;
        }
        buffer[0] = '\0';
    }
    std::string value = ServerVariable(ecb, name);
    std::size_t n = value.size() < size ? value.size() : size;
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return 1;
}

bool Sensitive(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    return upper.find("AUTHORIZATION") != std::string::npos || upper.find("COOKIE") != std::string::npos;
}

// The header lines of ALL_HTTP ("NAME:value"), each handed over as name and
// value; a name is kept to 100 characters.
template <typename Each>
void ForEachHeader(const std::string& all, Each each) {
    std::size_t i = 0;
    while (i < all.size()) {
        // A plain loop: find_first_of tests each character with a call.
        std::size_t end = i;
        while (end < all.size() && all[end] != '\r' && all[end] != '\n') ++end;
        std::string_view line(all.data() + i, end - i);
        i = end + 1;
        if (line.empty()) continue;
        std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon == std::string_view::npos ? line.size() : colon);
        if (name.size() > 100) name = name.substr(0, 100);
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        each(name, value);
    }
}

void AddHeaders(Block* store, const std::string& all) {
    // The trace's texts are made only when the trace is on: this runs on
    // every request.
    const bool tracing = DiagLogOn();
    if (tracing) {
        std::string logged;
        ForEachHeader(all, [&](std::string_view name, std::string_view value) {
            logged.append(name).append(":");
            logged.append(Sensitive(std::string(name)) ? std::string_view("(hidden)") : value).append("\n");
        });
        DiagLog("Here is the rest of the HTTP header :", true);
        DiagLog(logged.c_str(), true);
    }
    std::string variable = "i_http_";
    std::string value;
    ForEachHeader(all, [&](std::string_view name, std::string_view text) {
        value.assign(text);
        if (name.find("COOKIE") != std::string_view::npos) {
            DiagLog("Found Cookie (hidden)", true);
            ParseCookies(store, value.c_str());
            DiagLog("Cookie Crumbled", true);
        }
        if (name.find("CONNECTION") != std::string_view::npos && AsksKeepAlive(value))
            block_add(store, "i_priv_ka", "true");
        if (!name.empty()) {
            if (tracing) {
                std::string shown =
                    "Found - " + (Sensitive(std::string(name)) ? std::string("(hidden)") : value);
                DiagLog(shown.c_str(), true);
            }
            variable.resize(7);
            variable.append(name);
            block_revise(store, variable.c_str(), value.c_str());
        }
    });
}

// 0 when memory ran out; otherwise the body is in the store.
int AddBody(Block* store, EXTENSION_CONTROL_BLOCK* ecb) {
    std::string lengthText = ServerVariable(ecb, "CONTENT_LENGTH");
    long long length = BodyLength(lengthText.c_str());
    if (length < 1) return block_add(store, "i_priv_post", ""), 1;
    char* buffer = BodyBuffer(length);
    if (!buffer) {
        DiagLog("server out of memory", true);
        return 0;
    }
    std::size_t want = static_cast<std::size_t>(length);
    std::size_t held = ecb->cbAvailable < want ? ecb->cbAvailable : want;
    if (held && ecb->lpbData)
        std::memcpy(buffer, ecb->lpbData, held);
    else
        held = 0;
    std::size_t total = ecb->cbTotalBytes;
    while (held < want && held < total && ecb->ReadClient) {
        std::size_t piece = total - held;
        if (piece > kPiece) piece = kPiece;
        if (piece > want - held) piece = want - held;
        DWORD got = static_cast<DWORD>(piece);
        if (!ecb->ReadClient(ecb->ConnID, buffer + held, &got) || got == 0) break;
        held += got < piece ? got : piece;
    }
    // The stored value is as long as the bytes received.
    char* data = MemRealloc(buffer, held);
    if (data) buffer = data;
    int ok = block_add_data(store, "i_priv_post", buffer);
    MemFree(buffer);
    return ok ? 1 : 0;
}

}  // namespace

namespace vexil {

int WriteOutputISAPI(char** head, const char* body, EXTENSION_CONTROL_BLOCK* ecb, int sendHead,
                     unsigned long length) {
    if (!head || !*head) return 0;
    if (!EndHead(head)) return 0;
    if (sendHead) {
        DWORD n = static_cast<DWORD>(std::strlen(*head));
        if (!ecb->WriteClient(ecb->ConnID, *head, &n, 0)) return 0;
    }
    if (!body) return 1;
    DWORD n = static_cast<DWORD>(length);
    return ecb->WriteClient(ecb->ConnID, const_cast<char*>(body), &n, 0) ? 1 : 0;
}

}  // namespace vexil

namespace {

int WriteIsapiClient(const ServerBlock& server, char** head, const char* body, int sendHead,
                     unsigned long length) {
    auto* ecb = static_cast<EXTENSION_CONTROL_BLOCK*>(server.ecb);
    return ecb && ecb->WriteClient ? WriteOutputISAPI(head, body, ecb, sendHead, length) : 0;
}

// The control block has no question for it: a blank line that reaches the client says it is there.
int IsapiClientThere(const ServerBlock& server) {
    auto* ecb = static_cast<EXTENSION_CONTROL_BLOCK*>(server.ecb);
    char probe[] = " \r\n";
    DWORD n = 3;
    return ecb && ecb->WriteClient && ecb->WriteClient(ecb->ConnID, probe, &n, 0) ? 1 : 0;
}

}  // namespace

extern "C" {

VEXIL_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
    if (!EngineStarted() || !version) return 0;
    version->dwExtensionVersion = 0x00010000;
    std::strncpy(version->lpszExtensionDesc, kDescription, sizeof version->lpszExtensionDesc - 1);
    version->lpszExtensionDesc[sizeof version->lpszExtensionDesc - 1] = '\0';
    return 1;
}

VEXIL_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
    if (!EngineStarted() || !ecb) return HSE_STATUS_ERROR;
    SetServerVariableReader(kServerISAPI, ReadIsapiVariable);
    SetClientAccess(kServerISAPI, WriteIsapiClient, IsapiClientThere);
    DiagLog("About to loop till done init", true);
    if (EarlyRequest()) BootLog(Traced("Hit Entered.").c_str(), true);
    GateTicket ticket;
    Block* store = nullptr;
    char* head = nullptr;
    char* body = nullptr;
    DWORD result = HSE_STATUS_ERROR;
    try {
        bool admitted = RequestGateEnter(&ticket, true);
        DiagLog("ISAPI Request Entry Point", true);
        store = block_create();
        if (!store) throw std::bad_alloc();
        ServerBlock server = ServerRecord(kServerISAPI);
        server.ecb = ecb;
        block_add_server(store, "i_priv_srv", &server);
        if (!admitted) {
            // The engine's share of the server's workers is taken: a busy
            // reply now, instead of one more worker held by a page.
            unsigned long length = 0;
            int sent =
                BusyResponse(store, &head, &body, &length) && WriteOutputISAPI(&head, body, ecb, 1, length);
            block_free(store);
            MemFree(head);
            MemFree(body);
            return sent ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
        }
        std::string path = ServerVariable(ecb, "PATH_TRANSLATED");
        if (EarlyRequest()) BootLog(Traced("Request Path = " + path).c_str(), true);
        // The host's open file of the page, where it lends one: no second
        // open, and the page read is the file the host checked.
        OpenedPage page;
        DocumentLoan loan{-1, -1};
        if (ecb->ServerSupportFunction &&
            ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_LEND_DOCUMENT_FILE, &loan, nullptr, nullptr) &&
            loan.fd >= 0) {
            page.fd = loan.fd;
            page.lent = true;
            page.size = loan.size;
            page.path = path;
        }
        block_add(store, "i_path", path.c_str());
        block_add(store, "i_query_string", ServerVariable(ecb, "QUERY_STRING").c_str());
        AddHeaders(store, ServerVariable(ecb, "ALL_HTTP"));
        if (EarlyRequest()) BootLog(Traced("Environment Setup.").c_str(), true);
        DiagLog("Getting POST Data", true);
        if (!AddBody(store, ecb)) {
            block_free(store);
            RequestGateLeave(&ticket);
            return HSE_STATUS_ERROR;
        }
        if (EarlyRequest()) BootLog(Traced("POST Retrieved.").c_str(), true);
        DiagLog("ISAPI Server variables all setup", true);
        SessionBegin(store);
        unsigned long length = 0;
        CommonRequestEntry(store, &head, &body, &length, &page);
        if (EarlyRequest()) BootLog(Traced("Sending Request Results.").c_str(), true);
        int sent = WriteOutputISAPI(&head, body, ecb, !IsBlock(store, "i_priv_pushed"), length);
        SessionEnd(store, sent);
        const bool keep = IsBlock(store, "i_priv_ka") && !IsBlock(store, "i_priv_pushed");
        block_free(store);
        store = nullptr;
        DiagLog("ISAPI block freed", true);
        MemFree(head);
        head = nullptr;
        DiagLog("ISAPI head emptied", true);
        MemFree(body);
        body = nullptr;
        DiagLog("ISAPI body emptied", true);
        RequestGateLeave(&ticket);
        if (EarlyRequest()) BootLog(Traced("request complete.").c_str(), true);
        // A head that says Keep-Alive frames its body with a length: the
        // host may keep the connection.
        result = !sent ? HSE_STATUS_ERROR : keep ? HSE_STATUS_SUCCESS_AND_KEEP_CONN : HSE_STATUS_SUCCESS;
    } catch (...) {
        BootLogStamp();
        std::string line = Traced("exception occured in request. ");
        if (store) line += std::string(block_find(store, "i_path")) + block_find(store, "i_priv_tcall");
        BootLog(line.c_str(), true);
        DiagLog("Exception in ISAPI", true);
        if (store) {
            SessionEnd(store, 0);
            try {
                block_free(store);
            } catch (...) {
            }
        }
        MemFree(head);
        MemFree(body);
        RequestGateLeave(&ticket);
        result = HSE_STATUS_ERROR;
    }
    return result;
}

VEXIL_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version) {
    if (!version) return 0;
    version->dwFilterVersion = 0x00010000;
    std::strncpy(version->lpszFilterDesc, kDescription, 255);
    version->lpszFilterDesc[255] = '\0';
    version->dwFlags = 0x00087000;
    return 1;
}

VEXIL_EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT*, DWORD notification, void* record) {
    if (notification != SF_NOTIFY_URL_MAP || !record) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    auto* map = static_cast<HTTP_FILTER_URL_MAP*>(record);
    char* path = map->pszPhysicalPath;
    if (!path || map->cbPathBuff == 0) return SF_STATUS_REQ_HANDLED_NOTIFICATION;
    BootLog(path, true);
    std::size_t n = strnlen(path, map->cbPathBuff - 1);
    const char* tail = nullptr;
    if (n && (path[n - 1] == '/' || path[n - 1] == '\\'))
        tail = "index.htm";
    else if (!std::memchr(path, '.', n))
        tail = "/index.htm";
    if (tail) {
        std::size_t room = map->cbPathBuff - 1 - n;
        std::size_t add = std::strlen(tail) < room ? std::strlen(tail) : room;
        std::memcpy(path + n, tail, add);
        path[n + add] = '\0';
    }
    BootLog(path, true);
    return SF_STATUS_REQ_HANDLED_NOTIFICATION;
}

}  // extern "C"
