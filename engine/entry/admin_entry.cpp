// The library's administration-hook export: one request through the host's
// record of read, write and server-variable functions.
#include <cstring>
#include <new>
#include <string>

#include "engine/core/block.h"
#include "engine/core/fault_guard.h"
#include "engine/core/gate.h"
#include "engine/core/heads.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/requests.h"
#include "engine/core/services.h"
#include "engine/core/srvvars.h"
#include "engine/entry/entry_common.h"
#include "engine/entry/startup.h"
#include "platform/hosts/admin_hook.h"

using namespace vexil;

namespace {

// Serves one request through an AdminHookApi record, whose callbacks supply the server variables
// and the body and take the response. iZORI_Hook registers the reader and client functions, fills
// a store with path, query, cookies and body, lets CommonRequestEntry produce head and body from
// it, and writes them back. The api pointer travels in the server record's adminHook field, where
// the registered functions find it again. An EntryRequest holds the store, head, body and gate
// ticket, and is ended by Refuse, Finish or Abandon.
constexpr std::size_t kPiece = 16384;

// The buffer must hold size + 1 bytes, since the last NUL goes to buffer[size]. It is emptied
// first, so a name the host writes nothing for reads as an empty text, still with result 1; 0
// means there is no host record or no callback.
int ReadAdminVariable(const ServerBlock& server, int, const char* name, char* buffer, std::size_t size) {
    auto* api = static_cast<AdminHookApi*>(server.adminHook);
    if (!api || !api->serverVariable) return 0;
    buffer[0] = '\0';
    api->serverVariable(api, name, buffer, static_cast<unsigned long>(size));
    buffer[size] = '\0';
    return 1;
}

std::string Variable(AdminHookApi* api, const char* name) {
    char buffer[kServerVariableLimit + 1] = {};
    if (api->serverVariable) api->serverVariable(api, name, buffer, kServerVariableLimit);
    buffer[kServerVariableLimit] = '\0';
    return buffer;
}

// 0 when the body could not be held.
int AddBody(Block* store, AdminHookApi* api) {
    std::string lengthText = Variable(api, "CONTENT-LENGTH");
    long long n = BodyLength(lengthText.empty() ? "0" : lengthText.c_str());
    // A missing, zero or negative length files an empty body and lets the request go on.
    if (n < 1) return block_add(store, "i_priv_post", ""), 1;
    char* buffer = BodyBuffer(n);
    if (!buffer) {
        DiagLog("server out of memory", true);
        return 0;
    }
    std::size_t want = static_cast<std::size_t>(n), got = 0;
    while (got < want && api->readBody) {
        // A body of 40000 bytes is asked for as 16384, 16384 and 7232. Only a result of 1 counts a
        // piece as received, so after a break StoreBody cuts the value to the pieces before it.
        std::size_t piece = want - got < kPiece ? want - got : kPiece;
        if (api->readBody(api, buffer + got, static_cast<unsigned long>(piece)) != 1) break;
        got += piece;
    }
    return StoreBody(store, buffer, got);
}

}  // namespace

namespace vexil {

int WriteOutputAdmin(char** head, const char* body, AdminHookApi* api, int sendHead, unsigned long length) {
    if (!head || !*head || !api->write) return 0;
    // The blank line that ends the head is added to a copy, so the caller's head keeps its text
    // and its ownership.
    std::string text = std::string(*head) + "\r\n";
    if (sendHead && api->write(api, text.data(), static_cast<unsigned long>(text.size())) == 0) return 0;
    if (!body) return 1;
    return api->write(api, body, length) != 0 ? 1 : 0;
}

}  // namespace vexil

namespace {

int WriteAdminClient(const ServerBlock& server, char** head, const char* body, int sendHead,
                     unsigned long length) {
    auto* api = static_cast<AdminHookApi*>(server.adminHook);
    return api ? WriteOutputAdmin(head, body, api, sendHead, length) : 0;
}

int AdminClientThere(const ServerBlock& server) {
    auto* api = static_cast<AdminHookApi*>(server.adminHook);
    return api && api->connection && api->connection(api) != 0 ? 1 : 0;
}

}  // namespace

extern "C" VEXIL_EXPORT int iZORI_Hook(AdminHookApi* api) {
    if (!EngineStarted() || !api) return 0;
    SetServerVariableReader(kServerAdminHook, ReadAdminVariable);
    SetClientAccess(kServerAdminHook, WriteAdminClient, AdminClientThere);
    if (EarlyRequest()) BootLog("ADMIN Hit Entered.", true);
    EntryRequest r;
    int result = 0;
    bool finished = Shielded([&] {
        ServerBlock server = ServerRecord(kServerAdminHook);
        // Set before Begin files the record as "i_priv_srv": without the pointer the reader and
        // client functions answer 0.
        server.adminHook = api;
        Block* store = r.Begin(server);
        std::string path = Variable(api, "PATH_TRANSLATED");
        block_add(store, "i_path", path.c_str());
        if (EarlyRequest()) BootLog(("ADMIN Request Path = " + path).c_str(), true);
        block_add(store, "i_query_string", Variable(api, "QUERY_STRING").c_str());
        ParseCookies(store, Variable(api, "COOKIE").c_str());
        if (AsksKeepAlive(Variable(api, "CONNECTION"))) block_add(store, "i_priv_ka", "true");
        if (EarlyRequest()) BootLog("ADMIN Environment Setup.", true);
        // Refuse has already freed the store and left the gate, and result is still 0, so neither
        // Finish nor Abandon may follow.
        if (!AddBody(store, api)) return r.Refuse();
        if (EarlyRequest()) BootLog("ADMIN POST Retrieved.", true);
        SessionBegin(store);
        unsigned long length = 0;
        CommonRequestEntry(store, &r.head, &r.body, &length);
        if (EarlyRequest()) BootLog("ADMIN Sending Request Results.", true);
        int sent = WriteOutputAdmin(&r.head, r.body, api, !IsBlock(store, "i_priv_pushed"), length);
        // The session is ended while the store still exists; Finish frees it.
        SessionEnd(store, sent);
        r.Finish("ADMIN block freed", "ADMIN head emptied", "ADMIN body emptied");
        if (EarlyRequest()) BootLog("ADMIN request complete.", true);
        result = sent;
    });
    if (!finished) {
        BootLogStamp();
        // FaultPlace reads the path and tag marker from the store, so it must run before Abandon
        // frees it.
        BootLog(("ADMIN exception occured in request. " + FaultPlace(r.store, "\r\n")).c_str(), true);
        DiagLog("Exception in ADMIN\r\n\r\n\r\n\r\n", true);
        r.Abandon();
        result = 0;
    }
    return result;
}
