// The library's NSAPI exports: the host's function table, reached by slot,
// and the initialisation, service and path-check functions.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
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
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/entry/entry_common.h"
#include "engine/entry/startup.h"
#include "platform/hosts/nsapi.h"

using namespace vexil;

namespace {

// The most bytes handed to the host in one body write: a body of 70000 goes out as 32000, 32000
// and 6000.
constexpr std::size_t kPiece = 32000;
// Null until InitSafTable stores the host's table. Only the pointer is kept, so the table must
// stay valid for as long as the entries can be called.
std::atomic<NsapiFunction*> g_table{nullptr};

// Casts the entry without a null check, so g_table must be known to be set before any forwarder is
// used, and F must match the function the host keeps in that slot.
template <typename F>
F Slot(int slot) {
    return reinterpret_cast<F>(g_table.load()[slot]);
}

// One forwarder per slot the engine uses.
int ReadByte(NsapiInputBuffer* input, int timeout) {
    return Slot<NsapiReadByte>(kNsapiSlotReadByte)(input, timeout);
}
int Write(NsapiSocket socket, const char* bytes, int count, intptr_t timeout) {
    return Slot<NsapiWrite>(kNsapiSlotWrite)(socket, bytes, count, timeout);
}
char* FindValue(const char* name, NsapiParameterBlock* block) {
    return Slot<NsapiFindValue>(kNsapiSlotFindValue)(name, block);
}
void InsertValue(const char* name, const char* value, NsapiParameterBlock* block) {
    Slot<NsapiInsertValue>(kNsapiSlotInsertValue)(name, value, block);
}
void Remove(const char* name, NsapiParameterBlock* block) {
    Slot<NsapiRemove>(kNsapiSlotRemove)(name, block, 1);
}
void Status(NsapiSession* sn, NsapiRequest* rq, int status) {
    Slot<NsapiStatus>(kNsapiSlotStatus)(sn, rq, status, nullptr);
}

// A null block and a name the host does not find both give an empty string, so absent and empty
// look the same to the caller.
std::string ValueOf(const char* name, NsapiParameterBlock* block) {
    const char* value = block ? FindValue(name, block) : nullptr;
    return value ? value : "";
}

// Registered by InitSafTable as the reader of server variables. An unknown selector, a null block
// or a name not found gives 0 and leaves the buffer untouched.
int ReadNsapiVariable(const ServerBlock& server, int selector, const char* name, char* buffer,
                      std::size_t size) {
    auto* sn = static_cast<NsapiSession*>(server.sn);
    auto* rq = static_cast<NsapiRequest*>(server.rq);
    if (!g_table.load() || !sn || !rq) return 0;
    NsapiParameterBlock* block = nullptr;
    switch (selector) {
        case 1:
            block = rq->headers;
            break;
        case 2:
            block = sn->client;
            break;
        case 3:
            block = rq->requestLine;
            break;
        case 4:
            block = rq->vars;
            break;
        default:
            return 0;
    }
    const char* value = block ? FindValue(name, block) : nullptr;
    if (!value) return 0;
    // Copies at most size characters and may put the terminator at index size, so the caller must
    // provide size + 1 bytes. A longer value is cut.
    std::strncpy(buffer, value, size);
    buffer[size] = '\0';
    return 1;
}

// Exactly n bytes: buffered ones first, then one at a time from the host. A
// host that reports an error (a negative byte) or faults ends the body there.
std::size_t ReadBody(NsapiInputBuffer* input, char* buffer, std::size_t n) {
    // Raised only after its byte is stored, and volatile, so that the count still holds when a
    // fault ends the guarded loop midway.
    volatile std::size_t got = 0;
    Guarded([&] {
        while (got < n) {
            int c;
            if (input->position >= input->count || !input->bytes) {
                c = ReadByte(input, 1);
                if (c < 0) break;
            } else {
                c = input->bytes[input->position++];
            }
            buffer[got] = static_cast<char>(c);
            got = got + 1;
        }
    });
    return got;
}

// 0 on failure (written nothing more), else the body is in the store.
int AddBody(Block* store, NsapiSession* sn, NsapiRequest* rq) {
    std::string lengthText = ValueOf("content-length", rq->headers);
    long long n = lengthText.empty() ? 0 : BodyLength(lengthText.c_str());
    // A request without a body is a success: the store gets an empty i_priv_post and the comma
    // expression returns 1.
    if (n < 1 || !sn->input) return block_add(store, "i_priv_post", ""), 1;
    char* buffer = BodyBuffer(n);
    if (!buffer) return 0;
    std::size_t got = ReadBody(sn->input, buffer, static_cast<std::size_t>(n));
    // The host may stop early: with a content-length of 100 and an error after 40 bytes, 40 are
    // passed on.
    return StoreBody(store, buffer, got);
}

}  // namespace

namespace vexil {

// Returns 1 when every write was accepted, and 0 when the head is missing, cannot be ended or a
// write fails. EndHead runs even when sendHead is 0, and sn must not be null.
int WriteOutputNSAPI(char** head, const char* body, NsapiSession* sn, int sendHead, unsigned long length) {
    if (!head || !*head) return 0;
    if (!EndHead(head)) return 0;
    intptr_t timeout = sn->input ? sn->input->timeout : 0;
    if (sendHead && Write(sn->socket, *head, static_cast<int>(std::strlen(*head)), timeout) == -1) {
        DiagLog("NSAPI Head Write IO_ERROR", true);
        return 0;
    }
    if (!body) return 1;
    unsigned long sent = 0;
    while (sent < length) {
        unsigned long piece = length - sent < kPiece ? length - sent : kPiece;
        // Advanced before the write, so the piece starts at body + sent - piece, and the figure
        // logged on an error includes the piece that failed.
        sent += piece;
        if (Write(sn->socket, body + sent - piece, static_cast<int>(piece), timeout) == -1) {
            DiagLog(("NSAPI Body Write IO_ERROR, Sent = " + std::to_string(sent)).c_str(), true);
            return 0;
        }
    }
    DiagLog("NSAPI Buffers successfully written to socket", true);
    return 1;
}

}  // namespace vexil

namespace {

int WriteNsapiClient(const ServerBlock& server, char** head, const char* body, int sendHead,
                     unsigned long length) {
    auto* sn = static_cast<NsapiSession*>(server.sn);
    return sn && g_table.load() ? WriteOutputNSAPI(head, body, sn, sendHead, length) : 0;
}

// Rests on the host's peek, where -1 counts as a client that has gone; a missing session or table
// gives the same answer.
int NsapiClientThere(const ServerBlock& server) {
    auto* sn = static_cast<NsapiSession*>(server.sn);
    if (!sn || !g_table.load()) return 0;
    char work[16];
    intptr_t timeout = sn->input ? sn->input->timeout : 0;
    return Slot<NsapiPeek>(kNsapiSlotPeek)(sn->socket, work, 0, 10, timeout) != -1 ? 1 : 0;
}

}  // namespace

extern "C" {

// Has to come before the other entries, which return -1 without a table. It also registers the
// reader, writer and presence check above for kServerNSAPI, so that the engine's core can reach
// this host.
VEXIL_EXPORT int InitSafTable(NsapiFunction* table) {
    g_table.store(table);
    SetServerVariableReader(kServerNSAPI, ReadNsapiVariable);
    SetClientAccess(kServerNSAPI, WriteNsapiClient, NsapiClientThere);
    return 1;
}

// Checks only that the table has arrived; the engine itself is started by the loading of the
// library.
VEXIL_EXPORT int init_vexil(NsapiParameterBlock*, NsapiSession*, NsapiRequest*) {
    if (!g_table.load()) return -1;
    BootLog("Netscape Init called back.", true);
    DiagLog("NSAPI initialization entry point", true);
    DiagLog("NSAPI initialization exit point", true);
    return 0;
}

VEXIL_EXPORT int init_vexil2(NsapiParameterBlock* pb, NsapiSession* sn, NsapiRequest* rq) {
    return init_vexil(pb, sn, rq);
}

// Fills a store from the host's blocks, runs the engine on it and writes the reply; 0 means the
// reply was written. The request object r is declared outside the shielded part, so that the fault
// path can still name the place and abandon it.
VEXIL_EXPORT int send_vexil(NsapiParameterBlock* pb, NsapiSession* sn, NsapiRequest* rq) {
    if (!g_table.load() || !EngineStarted() || !sn || !rq) return -1;
    if (EarlyRequest()) BootLog("Netscape Hit Entrypoint.", true);
    EntryRequest r;
    int result = -1;
    bool finished = Shielded([&] {
        ServerBlock server = ServerRecord(kServerNSAPI);
        server.pb = pb;
        server.sn = sn;
        server.rq = rq;
        Block* store = r.Begin(server);
        std::string path = ValueOf("path", rq->vars);
        block_add(store, "i_path", path.c_str());
        if (EarlyRequest()) BootLog(("NSAPI Request Path = " + path).c_str(), true);
        block_add(store, "i_query_string", ValueOf("query", rq->requestLine).c_str());
        if (const char* cookie = rq->headers ? FindValue("cookie", rq->headers) : nullptr)
            ParseCookies(store, cookie);
        if (AsksKeepAlive(ValueOf("Connection", rq->headers))) block_add(store, "i_priv_ka", "true");
        // The result is still -1 here, so a body that could not be stored fails the request before
        // a status is set.
        if (!AddBody(store, sn, rq)) return r.Refuse();
        if (EarlyRequest()) BootLog("Netscape POST Retrieved.", true);
        // Set before the page runs; a fault after this point makes the code below set 500.
        Status(sn, rq, 200);
        DiagLog("Protocol Statused", true);
        SessionBegin(store);
        unsigned long length = 0;
        DiagLog("Started Response", true);
        CommonRequestEntry(store, &r.head, &r.body, &length);
        if (EarlyRequest()) BootLog("Netscape Sending Buffers.", true);
        int sent = WriteOutputNSAPI(&r.head, r.body, sn, !IsBlock(store, "i_priv_pushed"), length);
        DiagLog("NSAPI Buffers sent", true);
        SessionEnd(store, sent);
        r.Finish("NSAPI Block freed", "NSAPI headempty", "NSAPI body empty");
        if (EarlyRequest()) BootLog("Netscape Request Complete.", true);
        DiagLog("NSAPI Request exit point", true);
        result = sent ? 0 : -1;
    });
    if (!finished) {
        BootLogStamp();
        BootLog(("Netscape Exception occurred during processing. " + FaultPlace(r.store, "\r\n")).c_str(),
                true);
        Status(sn, rq, 500);
        DiagLog("Protocol Statused", true);
        DiagLog("Exception in NSAPI\r\n\r\n\r\n\r\n", true);
        r.Abandon();
        result = -1;
    }
    return result;
}

VEXIL_EXPORT int send_vexil2(NsapiParameterBlock* pb, NsapiSession* sn, NsapiRequest* rq) {
    return send_vexil(pb, sn, rq);
}

// Returns 0 when the path opens for reading or was swapped for the configured page, else -1. It
// waits for the engine to be ready, where send_vexil refuses at once.
VEXIL_EXPORT int filt_vexil(NsapiParameterBlock*, NsapiSession*, NsapiRequest* rq) {
    if (!g_table.load() || !rq) return -1;
    WaitEngineReady();
    int result = -1;
    bool finished = Shielded([&] {
        std::string path = ValueOf("path", rq->vars);
        int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            result = 0;
            return;
        }
        std::string page = CurrentSettings()->noExistPage;
        if (page.empty()) return;
        // The text is built to the path's own length, however long.
        std::string query = "iPath=" + path;
        // With /a.vx missing and /none.vx configured, path becomes /none.vx and query becomes
        // iPath=/a.vx; the request's own query is dropped.
        Remove("path", rq->vars);
        InsertValue("path", page.c_str(), rq->vars);
        Remove("query", rq->requestLine);
        InsertValue("query", query.c_str(), rq->requestLine);
        result = 0;
    });
    if (!finished) {
        if (EarlyRequest()) BootLog("Netscape Exception occurred during filter processing.", true);
        DiagLog("Exception in NSAPI filter \r\n\r\n\r\n\r\n", true);
        result = -1;
    }
    return result;
}

}  // extern "C"
