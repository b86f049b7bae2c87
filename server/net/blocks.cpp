// The block and slot pool: control blocks kept for the next connections, the
// dead list of ended ones, and the release of what a block owns.
#include "server/net/connections.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "server/core/fault.h"
#include "server/core/tcb_clear.h"
#include "server/core/trace.h"

namespace connections {

namespace {

constexpr unsigned kOtherException = 0xE06D7363;  // a C++ exception in the clean-up

// Finished blocks are kept for the next connections: a fresh block costs a
// 63 KB allocation, and its buffers need no clearing. Kept as many as the
// last trim period needed (its fewest idle are freed), never past the cap.
constexpr int kMaxFreeBlocks = 1024;
std::mutex g_free_lock;
Block* g_free_blocks = nullptr;  // linked through their slot field, newest first
int g_free_count = 0;
int g_free_low = 0;  // the fewest kept since the last trim
Slot* g_free_slots = nullptr;
unsigned g_slots_made = 0;

// What a reused block keeps: buffers, only read after being written, and
// long texts, emptied by their first byte as between the requests of a kept
// connection. In the block's order.
constexpr TcbKept kKept[] = {
    TCB_TEXT(url),
    TCB_TEXT(url_params),
    TCB_TEXT(query_string),
    TCB_TEXT(accept),
    TCB_TEXT(referer),
    TCB_TEXT(location),
    TCB_TEXT(norm_url),
    TCB_TEXT(cgi_script_name),
    TCB_BUFFER(ranges),
    TCB_TEXT(work_buffer),
    TCB_BUFFER(out_buffer),
    TCB_BUFFER(in_buffer),
    TCB_TEXT(request_buffer),
};
static_assert(tcb_kept_in_order(kKept));

// Zeroes a reused block but for what kKept names: a new connection's block
// costs less to clear.
void zero_tcb(TCB* t) { clear_tcb_except(t, kKept); }

// Each thread keeps the last few slots it freed, blocks and all, for its
// next connections: no shared lock, and the block's lines are still in its
// cache when it is cleared. What a thread keeps goes back when it ends.
constexpr int kStashed = 4;
struct Stash {
    Slot* slots[kStashed];
    int count = 0;
    ~Stash();
};
thread_local Stash t_stash;

void free_globally(Slot* s, Block* b);

Stash::~Stash() { return_stash(); }

void free_globally(Slot* s, Block* b) {
    std::lock_guard<std::mutex> lock(g_free_lock);
    s->next_free = g_free_slots;
    g_free_slots = s;
    if (g_free_count < kMaxFreeBlocks) {
        b->slot = reinterpret_cast<Slot*>(g_free_blocks);
        g_free_blocks = b;
        ++g_free_count;
        return;
    }
    std::free(b);
}

// The release sequence of a block without freeing the block itself.
void release_owned(TCB* t) {
    if (t->ssl_connection) SSL_free(static_cast<SSL*>(t->ssl_connection));
    t->ssl_connection = nullptr;
    if (t->ssl_session) SSL_SESSION_free(static_cast<SSL_SESSION*>(t->ssl_session));
    t->ssl_session = nullptr;
    if (t->file_handle >= 0) close(t->file_handle);
    t->file_handle = -1;
    std::free(t->client_dns_name);
    std::free(t->client_addr_text);
    std::free(t->server_software);
    std::free(t->range);
    std::free(t->auth_type);
    std::free(t->auth_realm);
    // An account token made for the connection is one malloc block.
    if (t->own_token && t->user_token != -1) std::free(reinterpret_cast<void*>(t->user_token));
    for (int i = 0; i < t->request_header_count; ++i) {
        std::free(t->request_headers[i].name);
        std::free(t->request_headers[i].value);
    }
    for (int i = 0; i < t->response_header_count; ++i) {
        std::free(t->response_headers[i].name);
        std::free(t->response_headers[i].value);
    }
    // A program runs in a process group of its own, with what it started.
    if (t->cgi_process > 0) kill(-t->cgi_process, SIGKILL);
    if (t->cgi_thread > 0) close(t->cgi_thread);
    t->cgi_process = t->cgi_thread = 0;
    if (t->cgi_event >= 0) close(t->cgi_event);
    if (t->isapi_done_event > 0) close(t->isapi_done_event);
    if (t->socket >= 0) hard_close(t->socket);
}

void bury(TCB* tcb) {
    Pool& q = *g_pool.load();
    std::lock_guard<std::mutex> lock(q.dead_lock);
    tcb->next = q.dead_head;
    q.dead_head = tcb;
}

}  // namespace

// Process-lifetime copies of settings that control blocks point at without
// owning them; a reload may replace the configuration under a kept connection.
const char* interned(const std::string& text) {
    static std::mutex m;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> lock(m);
    return texts.insert(text).first->c_str();
}

unsigned long block_id(const TCB* tcb) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tcb));
}

// A slot with a zeroed block, or null when there is no memory for one.
Slot* new_slot() {
    Slot* s = nullptr;
    Block* b = nullptr;
    if (t_stash.count) {
        s = t_stash.slots[--t_stash.count];
        b = s->block;
    } else {
        std::lock_guard<std::mutex> lock(g_free_lock);
        if ((s = g_free_slots)) g_free_slots = s->next_free;
        if ((b = g_free_blocks)) {
            g_free_blocks = reinterpret_cast<Block*>(b->slot);
            g_free_low = std::min(g_free_low, --g_free_count);
        }
        if (!s && (s = new (std::nothrow) Slot{})) s->shard = static_cast<uint8_t>(g_slots_made++ % kShards);
    }
    if (b)
        zero_tcb(&b->tcb);
    else
        b = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (!s || !b) {
        std::lock_guard<std::mutex> lock(g_free_lock);
        if (s) {
            s->next_free = g_free_slots;
            g_free_slots = s;
        }
        std::free(b);
        return nullptr;
    }
    b->slot = s;
    s->block = b;
    s->next_free = s->shard_next = s->shard_prev = nullptr;
    s->deadline = 0;
    s->registered = s->started = s->unread = s->handshake_timed = false;
    s->draining = s->close_after = s->watching_out = false;
    s->reply = nullptr;
    s->gathering = false;
    s->body = nullptr;
    return s;
}

// Returns a slot and its block, whose owned resources are released.
void discard_slot(Slot* s) {
    if (t_stash.count < kStashed) {
        t_stash.slots[t_stash.count++] = s;  // keeps its block
        return;
    }
    Block* b = s->block;
    s->block = nullptr;
    free_globally(s, b);
}

void return_stash() {
    while (t_stash.count) {
        Slot* s = t_stash.slots[--t_stash.count];
        Block* b = s->block;
        s->block = nullptr;
        free_globally(s, b);
    }
}

void trim_free_blocks() {
    Block* unused = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_free_lock);
        const int keep = g_free_count - g_free_low;
        Block** cut = &g_free_blocks;
        for (int i = 0; i < keep; ++i) cut = reinterpret_cast<Block**>(&(*cut)->slot);
        unused = *cut;
        *cut = nullptr;
        g_free_count = g_free_low = keep;
    }
    while (unused) {
        Block* next = reinterpret_cast<Block*>(unused->slot);
        std::free(unused);
        unused = next;
    }
}

int free_block_count() {
    std::lock_guard<std::mutex> lock(g_free_lock);
    return g_free_count;
}

void recycle(TCB* t) {
    release_owned(t);
    discard_slot(slot_of(t));
}

}  // namespace connections

using namespace connections;

void deactivate(TCB* tcb) {
    forget_remainder(tcb);
    forget_body(tcb);
    withdraw(slot_of(tcb));
    bury(tcb);
    if (tracing(0x30)) trace("Deactivated TCB %lX. %d active TCBs left.\n", block_id(tcb), active_count());
}

void free_dead_blocks() {
    if (!g_pool) return;
    Pool& q = *g_pool.load();
    // Taken off the list under the lock and released outside it: a secure
    // connection's release is long, and every ending connection buries here.
    TCB* dead;
    {
        std::lock_guard<std::mutex> lock(q.dead_lock);
        dead = q.dead_head;
        q.dead_head = nullptr;
    }
    while (dead) {
        TCB* t = dead;
        dead = t->next;
        if (tracing(0x30)) trace("Cleaning up TCB %lX.\n", block_id(t));
        try {
            recycle(t);
        } catch (...) {
            char heading[64];
            std::snprintf(heading, sizeof heading, "EXCEPTION 0x%08X cleaning up TCB", kOtherException);
            report_fault(0xAFEE0FA4, heading, kOtherException, 0, nullptr, 0);
        }
    }
}

void release_tcb(TCB* t) {
    release_owned(t);
    std::free(t);
}
