/*
 * Takes one transaction of a TVAPI server through the engine. The server's functions are looked up
 * once in the running process, or set beforehand, and kept under a lock; each request works on its
 * own copy. The request copies the server's variables and the posted body into a new block, runs
 * the common entry, and writes head, blank line and page. A failure before the first write ends in
 * the server's die instead, after the request's memory has been given up.
 */
#include "engine/companion/tvapi_entry.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine/core/heads.h"
#include "engine/core/services.h"
#include "engine/core/srvvars.h"
#include "engine/entry/entry_common.h"
#include "engine/entry/startup.h"

namespace vexil::companion {
namespace {

std::mutex g_bindLock;
TvapiServer g_server;
bool g_bound = false;

// Looks the functions up at the first call only. A name the process lacks gives a null pointer,
// and it is not looked for again, since g_bound is set either way. The copy returned lets callers
// go on without the lock.
TvapiServer Server() {
    std::lock_guard<std::mutex> hold(g_bindLock);
    if (!g_bound) {
        g_server.getServerVariable = reinterpret_cast<decltype(g_server.getServerVariable)>(
            ::dlsym(RTLD_DEFAULT, "get_server_variable"));
        g_server.read = reinterpret_cast<decltype(g_server.read)>(::dlsym(RTLD_DEFAULT, "nread"));
        g_server.write = reinterpret_cast<decltype(g_server.write)>(::dlsym(RTLD_DEFAULT, "nwrite"));
        g_server.flush = reinterpret_cast<decltype(g_server.flush)>(::dlsym(RTLD_DEFAULT, "nflush"));
        g_server.die = reinterpret_cast<decltype(g_server.die)>(::dlsym(RTLD_DEFAULT, "die"));
        g_bound = true;
    }
    return g_server;
}

void Early(const char* text) {
    if (EarlyRequest()) BootLog(text, true);
}

// An absent variable and one the server will not deliver into 1024 bytes both come back as an
// empty string, so callers cannot tell them apart.
std::string Variable(const TvapiServer& s, const char* name, void* tcb) {
    char buffer[1024];
    if (!s.getServerVariable(name, buffer, sizeof buffer, tcb)) return "";
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

// Page variables of the server, read through the transaction's block.
int ReadTvapiVariable(const ServerBlock& record, int, const char* name, char* buffer, std::size_t size) {
    TvapiServer s = Server();
    if (!s.getServerVariable || !record.ecb || size == 0) return 0;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    std::string value = Variable(s, upper.c_str(), record.ecb);
    std::size_t n = value.size() < size ? value.size() : size;
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return 1;
}

}  // namespace

// Setting g_bound keeps a later Server() from replacing this table with looked-up functions.
void SetTvapiServer(const TvapiServer& server) {
    std::lock_guard<std::mutex> hold(g_bindLock);
    g_server = server;
    g_bound = true;
}

int TvapiRequest(void* tcb) {
    TvapiServer s = Server();
    // With one function missing there is no way to answer, not even to refuse, so the call ends
    // before it touches the request gate.
    if (!s.getServerVariable || !s.read || !s.write || !s.flush || !s.die) return 0;
    SetServerVariableReader(kServerTVAPI, ReadTvapiVariable);
    Early("TV Hit Entered.");
    EntryRequest r;
    RequestGateEnter(&r.ticket);
    const char* refusal = nullptr;
    unsigned long length = 0;
    bool finished = Shielded([&] {
        r.store = block_create();
        if (!r.store) throw std::bad_alloc();
        ServerBlock server = ServerRecord(kServerTVAPI);
        // Page variables are read later through this pointer, by ReadTvapiVariable, so the control
        // block must stay valid while the page runs.
        server.ecb = tcb;
        block_add_server(r.store, "i_priv_srv", &server);
        Early("TV Request Validated.");
        std::string path = Variable(s, "PATH_TRANSLATED", tcb);
        if (EarlyRequest()) BootLog(("TV Request Path = " + path).c_str(), true);
        block_add(r.store, "i_path", path.c_str());
        block_add(r.store, "i_query_string", Variable(s, "QUERY_STRING", tcb).c_str());
        ParseCookies(r.store, Variable(s, "HTTP_COOKIE", tcb).c_str());
        if (AsksKeepAlive(Variable(s, "CONNECTION", tcb))) block_revise(r.store, "i_priv_ka", "true");
        Early("TV Environment Setup.");
        long long content = BodyLength(Variable(s, "CONTENT_LENGTH", tcb).c_str());
        if (content < 1) {
            block_add(r.store, "i_priv_post", "");
        } else {
            // Within the limit only: a claimed length is never an allocation.
            char* buffer = content <= kMaxTvapiContent ? BodyBuffer(content) : nullptr;
            if (!buffer) {
                // Leaves only the lambda, which then counts as finished; the refusal text is what
                // sends control to die below.
                refusal = "Out of memory";
                return;
            }
            s.read(buffer, static_cast<std::size_t>(content), tcb);
            if (!StoreBody(r.store, buffer, static_cast<std::size_t>(content))) throw std::bad_alloc();
        }
        Early("TV POST Retrieved.");
        CommonRequestEntry(r.store, &r.head, &r.body, &length);
    });
    if (!finished || refusal) {
        if (!finished) {
            Early("TV exception occured in request.");
            DiagLog("Exception in TVAPI\r\n\r\n\r\n\r\n", true);
        }
        // Has to come before die, which may not return: whatever the request still held would then
        // be lost.
        r.Abandon();
        s.die(500, refusal ? refusal : "Server Error", tcb);
        return 0;
    }
    Early("TV Sending Request Results.");
    // The server may end the transaction inside a write (the client went
    // away): what the request holds is released on the way out.
    struct Release {
        EntryRequest& r;
        ~Release() {
            if (r.store || r.head || r.body) r.Abandon();
        }
    } release{r};
    if (r.head) s.write(r.head, std::strlen(r.head), tcb);
    // Ends the head with its empty line; the head itself brings the line end of its last field.
    s.write("\r\n", 2, tcb);
    if (r.body) s.write(r.body, length, tcb);
    s.flush(tcb);
    r.Finish("TV block freed", "TV head emptied", "TV body emptied");
    Early("TV request complete.");
    return 0;
}

}  // namespace vexil::companion
