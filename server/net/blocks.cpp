// The block and slot pool: control blocks kept for the next connections, the
// dead list of ended ones, and the release of what a block owns.
#include "server/net/connections.h"

#include <openssl/ssl.h>
#include <sanitizer/asan_interface.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "server/core/fault.h"
#include "server/core/tcb_clear.h"
#include "server/core/trace.h"
#include "server/net/netio.h"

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
constexpr TcbKept kKeptOwn[] = {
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
    TCB_TEXT(cgi_temp_base),
    TCB_TEXT(cgi_batch_file),
    TCB_TEXT(cgi_input_file),
    TCB_TEXT(cgi_output_file),
    TCB_TEXT(cgi_accept_file),
    TCB_TEXT(cgi_profile_file),
    TCB_TEXT(request_buffer),
    TCB_BUFFER(ntlm_in),
    TCB_BUFFER(ntlm_out),
};
static_assert(tcb_kept_in_order(kKeptOwn));
// And the texts a request's end empties by their first byte, so that
// parking a kept connection clears only what it carries. Not the lists:
// their entries are emptied as they are freed, and a taken block must be
// zero there.
constexpr size_t kRequestTextCount = [] {
    size_t n = 0;
    for (const TcbKept& k : kRequestTexts) n += k.text;
    return n;
}();
constexpr auto request_texts_only() {
    std::array<TcbKept, kRequestTextCount> out{};
    size_t n = 0;
    for (const TcbKept& k : kRequestTexts)
        if (k.text) out[n++] = k;
    return out;
}
constexpr auto kKept = tcb_merged(kKeptOwn, request_texts_only());
static_assert(tcb_kept_in_order(kKept));

// Zeroes a reused block but for what kKept names: a new connection's block
// costs less to clear.
void zero_tcb(TCB* t) { clear_tcb_except_fixed<kKept>(t); }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

[[noreturn]] void fault_in_pool(const char* what) {
    std::fprintf(stderr, "connection blocks: %s\n", what);
    std::abort();
}

// A block in the pool is no connection's: in a sanitized build a stale
// pointer into one (into a parked connection's former block, say) is
// reported as it is followed.
void set_in_pool(Block* b, bool in) {
    if (in)
        ASAN_POISON_MEMORY_REGION(&b->tcb, sizeof(TCB));
    else
        ASAN_UNPOISON_MEMORY_REGION(&b->tcb, sizeof(TCB));
}

// Each thread keeps the last few slots and blocks it freed for its next
// connections and requests: no shared lock, and a block's lines are still
// in its cache when it is cleared. What a thread keeps goes back when it
// ends.
constexpr int kStashed = 2;
struct Stash {
    Slot* slots[kStashed];
    Block* blocks[kStashed];
    int slot_count = 0;
    int block_count = 0;
    ~Stash();
};
thread_local Stash t_stash;

Stash::~Stash() { return_stash(); }

// Caller holds g_free_lock.
void free_block_globally(Block* b) {
    if (g_free_count < kMaxFreeBlocks) {
        b->slot = reinterpret_cast<Slot*>(g_free_blocks);
        g_free_blocks = b;
        ++g_free_count;
        return;
    }
    set_in_pool(b, false);
    std::free(b);
}

void free_slot_globally(Slot* s) {
    std::lock_guard<std::mutex> lock(g_free_lock);
    s->next_free = g_free_slots;
    g_free_slots = s;
}

// A block zeroed but for kKept, or null when there is no memory for one.
Block* take_block() {
    Block* b = nullptr;
    if (t_stash.block_count) {
        b = t_stash.blocks[--t_stash.block_count];
    } else {
        std::lock_guard<std::mutex> lock(g_free_lock);
        if ((b = g_free_blocks)) {
            g_free_blocks = reinterpret_cast<Block*>(b->slot);
            g_free_low = std::min(g_free_low, --g_free_count);
        }
    }
    if (!b) return static_cast<Block*>(std::calloc(1, sizeof(Block)));
    set_in_pool(b, false);
    if (!b->clean)
        zero_tcb(&b->tcb);
    else if (sanitized && !tcb_cleared_except(&b->tcb, kKept))
        fault_in_pool("a block given back as cleared was not");
    b->clean = false;
    return b;
}

// Back to the pool, with nothing it pointed at released.
void give_block(Block* b, bool clean = false) {
    b->clean = clean;
    set_in_pool(b, true);
    if (t_stash.block_count < kStashed) {
        t_stash.blocks[t_stash.block_count++] = b;
        return;
    }
    std::lock_guard<std::mutex> lock(g_free_lock);
    free_block_globally(b);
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
    // The lists are kept by a reused block, read up to their counts only.
    for (int i = 0; i < t->request_header_count; ++i) {
        std::free(t->request_headers[i].name);
        std::free(t->request_headers[i].value);
        t->request_headers[i] = {nullptr, nullptr};
    }
    for (int i = 0; i < t->response_header_count; ++i) {
        std::free(t->response_headers[i].name);
        std::free(t->response_headers[i].value);
        t->response_headers[i] = {nullptr, nullptr};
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
    if (t_stash.slot_count) {
        s = t_stash.slots[--t_stash.slot_count];
    } else {
        std::lock_guard<std::mutex> lock(g_free_lock);
        if ((s = g_free_slots)) g_free_slots = s->next_free;
        if (!s && (s = new (std::nothrow) Slot{})) s->shard = static_cast<uint8_t>(g_slots_made++ % kShards);
    }
    if (!s) return nullptr;
    Block* b = take_block();
    if (!b) {
        free_slot_globally(s);
        return nullptr;
    }
    b->slot = s;
    s->block = b;
    s->parked = nullptr;
    s->sock = -1;
    s->next_free = s->shard_next = s->shard_prev = nullptr;
    s->deadline = 0;
    s->registered = s->started = s->unread = s->handshake_timed = false;
    s->draining = s->close_after = s->watching_out = false;
    s->reply = nullptr;
    s->gathering = false;
    s->body = nullptr;
    s->share = nullptr;
    s->placed = s->between = false;
    return s;
}

// Returns a slot and its block, whose owned resources are released.
void discard_slot(Slot* s) {
    Block* b = s->block;
    s->block = nullptr;
    if (b) give_block(b);
    if (t_stash.slot_count < kStashed) {
        t_stash.slots[t_stash.slot_count++] = s;
        return;
    }
    free_slot_globally(s);
}

void return_stash() {
    std::lock_guard<std::mutex> lock(g_free_lock);
    while (t_stash.block_count) free_block_globally(t_stash.blocks[--t_stash.block_count]);
    while (t_stash.slot_count) {
        Slot* s = t_stash.slots[--t_stash.slot_count];
        s->next_free = g_free_slots;
        g_free_slots = s;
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
        set_in_pool(unused, false);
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

constexpr bool apart_from_kept(const TcbKept& r) {
    for (const TcbKept& k : kKept)
        if (k.at < r.at + r.size && r.at < k.at + k.size) return false;
    return true;
}
constexpr bool stowed_apart_from_kept() {
    for (size_t i = 0; i < kStowed.count; ++i)
        if (!apart_from_kept(kStowed.spans[i])) return false;
    return true;
}
static_assert(stowed_apart_from_kept(), "a taken block must be zero where stowed chunks go");

// The stowed spans' bytes, then the input's unread bytes. Copied whole: a
// few hundred bytes cost less to copy than to sort into the parts holding
// something.
struct Parked {
    size_t unread;
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

Parked* stow(const TCB* t) {
    // A reply's bytes still in the output buffer are not carried.
    if (t->out_ptr != t->out_buffer || t->in_end < t->in_ptr) return nullptr;
    const size_t unread = static_cast<size_t>(t->in_end - t->in_ptr);
    auto* p = static_cast<Parked*>(std::malloc(sizeof(Parked) + kStowed.bytes + unread));
    if (!p) return nullptr;
    p->unread = unread;
    const auto* base = reinterpret_cast<const unsigned char*>(t);
    unsigned char* to = p->data();
    tcb_each_span<kStowed>([&](size_t at, size_t size) {
        std::memcpy(to, base + at, size);
        to += size;
    });
    std::memcpy(to, t->in_ptr, unread);
    return p;
}

void drop_stowed(Parked* p) { std::free(p); }

// What a parked block has cleared beside its stowed chunks, to be as
// zero_tcb leaves a block: the carried parts not stowed and not in kKept.
struct Regions {
    TcbKept spans[std::size(kScratch) + std::size(kCarried)];
    size_t count = 0;
};
constexpr bool in_kept(const TcbKept& r) {
    for (const TcbKept& k : kKept)
        if (k.at == r.at && k.size == r.size) return true;
    return false;
}
constexpr Regions cleared_on_park() {
    Regions out{};
    for (const TcbKept& r : kScratch)
        if (!in_kept(r)) out.spans[out.count++] = r;
    for (const TcbKept& r : kCarried)
        if (r.text && !in_kept(r)) out.spans[out.count++] = r;
    return out;
}
constexpr Regions kClearedOnPark = cleared_on_park();
constexpr bool whole_or_apart() {
    for (size_t i = 0; i < kClearedOnPark.count; ++i)
        if (!apart_from_kept(kClearedOnPark.spans[i])) return false;
    return true;
}
static_assert(whole_or_apart(), "a carried part is either kept whole by a reused block or cleared whole");

void park_block(Slot* s, Parked* p) {
    Block* b = s->block;
    s->block = nullptr;
    s->parked = p;
    // Its request's part was cleared as the request ended (or was never
    // written): clearing what was stowed and what a request starts from
    // leaves the block as a taken one must be, at a fraction of the cost.
    TCB* t = &b->tcb;
    auto* base = reinterpret_cast<unsigned char*>(t);
    tcb_each_span<kStowed>([base](size_t at, size_t size) { std::memset(base + at, 0, size); });
    tcb_each_span<kClearedOnPark>([base](size_t at, size_t size) { std::memset(base + at, 0, size); });
    tcb_each_fixed<TcbGaps<kKept>::kTexts, TcbGaps<kKept>::kTextCount>(
        [base](size_t at, size_t) { base[at] = 0; });
    t->content_length = 0;
    t->ims_length = 0;
    give_block(b, true);
}

bool unstow(Slot* s) {
    Block* b = take_block();
    if (!b) return false;
    Parked* p = s->parked;
    TCB* t = &b->tcb;
    auto* base = reinterpret_cast<unsigned char*>(t);
    const unsigned char* from = p->data();
    tcb_each_span<kStowed>([&](size_t at, size_t size) {
        std::memcpy(base + at, from, size);
        from += size;
    });
    // The buffers' pointers are into the block the connection had before.
    t->out_ptr = t->out_buffer;
    t->out_left = TCB_OUT_BUFFER_USED;
    std::memcpy(t->in_buffer, from, p->unread);
    t->in_ptr = t->in_buffer;
    t->in_end = t->in_buffer + p->unread;
    *t->in_end = 0;
    t->in_left = TCB_IN_BUFFER_USED - static_cast<int>(p->unread);
    start_request_fields(t);
    b->slot = s;
    s->block = b;
    s->parked = nullptr;
    drop_stowed(p);
    if (t->ssl_connection) ssl_rebind(t);
    return true;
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
