// What the files of the connection layer share: the control blocks' slots
// and the states of the open connections, the worker pool with its epoll
// sets, seats and lists, and the listening sockets. Internal to server/net;
// the rest of the server sees listener.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/net/listener.h"

namespace connections {

// Where a control block stands. Guarded by its shard's lock.
enum class SlotState : uint8_t {
    kPending,  // queued for a worker
    kActive,   // a worker runs its transaction
    kWaiting,  // between requests, its socket in the epoll set
    kFree,     // its connection has ended
};

struct Slot;
struct Worker;
struct AddressShare;
struct ReplyRest;
struct Parked;
struct Gathering;

// A control block of the pool and its slot.
struct Block {
    TCB tcb;  // first: the pool's TCB* is its Block*
    Slot* slot;
    // In the pool: already as a taken block must be (a parked connection's
    // former block, cleared as it was parked), so not cleared again.
    bool clean;
};

// What the network layer keeps beside a control block. The epoll set's
// reports name slots, and a report can still be on its way to a worker when
// its connection ends: slots are therefore never freed (they are small), only
// reused, and each keeps its shard for good.
struct Slot {
    Block* block;  // null while parked
    // A connection waiting for its next request head holds no block: what
    // it carries to that request is kept here meanwhile.
    Parked* parked;
    int sock;  // its socket, for the waits of a parked connection
    Slot* next_free;
    Slot* shard_next;  // the open connections of its shard
    Slot* shard_prev;
    uint64_t deadline;  // ms (monotonic) at which a wait for a request head ends
    SlotState state;
    uint8_t shard;
    uint8_t set;      // the epoll set it is in, once registered
    bool registered;  // in an epoll set
    // A readiness report came while it was not waiting. Guarded by the lock.
    bool again;
    // Its last read filled its room: the socket may hold more. Its owner's.
    bool unread;
    bool started;  // the transaction loop has run on it once
    // Its handshake's wait is bounded from the first one on, not from each.
    bool handshake_timed;
    // A reply's remainder goes out from the epoll sets (*reply, see
    // ReplyRest). Each SendTimeout it must have moved MinTransferBytes, or
    // the connection ends. Its owner's, and the sweeper's while it waits.
    bool draining;
    bool close_after;   // the connection ends once the remainder is out
    bool watching_out;  // registered for room to write too
    ReplyRest* reply;
    uint64_t window_moved;  // bytes moved since the current window began
    // A request body received before the handler goes on: gather_left
    // bytes still to come into *body (or, chunked, to the end its framing
    // gives). The same windows bound it, of RecvTimeout.
    bool gathering;
    uint64_t gather_left;
    Gathering* body;
    // Its client's address, and whether it holds a place of that address's
    // share: from its admission on, but not while it waits for its next
    // request with nothing of it in (such a wait holds no worker, body or
    // reply). Changed under its shard's lock once it is enrolled.
    uint32_t address;
    AddressShare* share;  // its address's count, while it is open
    bool placed;
    bool between;  // a request of it has ended: its owner's
};

inline Slot* slot_of(TCB* t) { return reinterpret_cast<Block*>(t)->slot; }
// Only while it has one: a parked connection is unstowed first.
inline TCB* tcb_of(Slot* s) { return &s->block->tcb; }

// The coarse clock is enough for these waits (tens of ms and more), and
// costs no counter read on the request path.
inline uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// A set a core, up to eight. More split a moderate load so thinly that
// their workers sleep and are woken for nearly every request, and a wake-up
// costs more than serving a small file (in a virtual machine most of all).
constexpr int kMaxSets = 8;

// The open connections are spread over shards so that workers moving them
// between states seldom meet on one lock.
constexpr int kShards = 16;
struct alignas(64) Shard {
    std::mutex lock;
    Slot* head = nullptr;
    int active = 0;
    int waiting = 0;
};

// Tags of the two wakes in every epoll set (their addresses are the event data).
extern char g_pending_tag, g_stop_tag;

// The worker pool and the connections it serves.
struct Pool {
    std::mutex pending_lock, dead_lock;
    Shard shards[kShards];
    // Idle workers wait in these sets, one worker a set: for the next head of
    // a waiting connection of their set, for a pending connection (a wake on
    // pending_fd, which is in every set), for a new connection (the
    // listening sockets are in every set) or for the stop. A connection
    // joins the set holding the fewest when it is first parked, and stays.
    std::vector<int> sets;
    // Connections registered in each set. A new one joins the emptiest, so
    // that a burst accepted by one worker is not served by that one alone.
    std::atomic<int> set_load[kMaxSets] = {};
    int pending_fd = -1;
    int stop_fd = -1;
    // Ends the waits that pass RecvTimeout.
    std::thread sweeper;
    std::mutex sweep_lock;
    std::condition_variable sweep_cv;
    TCB* pending_head = nullptr;
    TCB* pending_tail = nullptr;
    std::atomic<int> pending{0};  // changed under pending_lock; read without it
    TCB* dead_head = nullptr;
    std::vector<std::thread> workers;  // guarded by pending_lock
    // The running workers, for the sweeper, and the seats: a seat is a set
    // and the worker waiting in it, about one a core. A worker held by one
    // connection gives its seat up, and an idle worker on the bench takes it.
    std::mutex roster_lock;
    std::condition_variable bench;
    std::vector<Worker*> roster;
    // A seat's worker, or null. Changed under the roster lock; read without it
    // to choose the set a new wait joins.
    std::vector<std::atomic<Worker*>> occupants;
    std::atomic<int> live_workers{0};
    std::atomic<int> open{0};  // every connection with a block: what admission counts
    // Written under pending_lock; read without it to skip taking it.
    std::atomic<uint32_t> last_growth{0};
    std::atomic<bool> grown_once{false};
    std::atomic<bool> limit_reached{false};
    std::atomic<int> backlogged{0};   // in the workers' backlogs
    std::atomic<int> in_programs{0};  // workers holding a ProgramTurn
    std::atomic<bool> exit{false};
};

// Ready connections one epoll report brought a worker beyond the one it
// serves. It serves them itself, one after the other, rather than waking
// others for them; the sweeper hands them to the pool when the one being
// served keeps the worker.
constexpr int kBatch = 16;
constexpr uint64_t kBacklogMs = 10;
struct Worker {
    std::mutex lock;
    Slot* backlog[kBatch];
    int first = 0;              // guarded by lock
    std::atomic<int> count{0};  // changed under lock; only the worker adds, so it reads 0 without
    // While serving: the ms it began, shifted left once, with the low bit set
    // once it gave its seat up (held). 0 while not serving. Its own word, so
    // that a request costs the worker no lock here.
    std::atomic<uint64_t> serving{0};
    int seat = -1;  // guarded by the roster lock
};

// Published once the pool exists; the status and the listener threads look
// at it from other threads.
extern std::atomic<Pool*> g_pool;
extern ConnectionHandler g_connection_handler;

// One listening socket. It is in every epoll set, so that an idle worker
// accepts and serves a new connection itself; its listener thread opens it,
// waits for it to fail or for the stop, and closes it.
struct Intake {
    // Workers accept under it shared; the listener thread closes the socket
    // under it exclusive, so that a number closed and reused is never
    // accepted on.
    std::shared_mutex use;
    int ls = -1;  // guarded by use
    bool ssl = false;
    std::atomic<uint64_t> timeouts{0};  // set on ls: send << 32 | receive
    std::atomic<bool> failed{false};    // an accept failed for good: the socket is reopened
    std::atomic<bool> accepted{false};  // since it was opened
    // Out of the sets for a moment, short of descriptors: every accept
    // would fail the same way until some connections end.
    std::atomic<bool> resting{false};
    std::atomic<uint64_t> rest_until{0};
    std::mutex lock;  // the listener thread's wait
    std::condition_variable cv;
};
extern Intake g_intakes[2];  // plain, SSL; process-lifetime: reports name them

// --- blocks.cpp: the block and slot pool, the dead list

// A process-lifetime copy of a setting that control blocks point at.
const char* interned(const std::string& text);
unsigned long block_id(const TCB* tcb);
// A slot with a zeroed block, or null when there is no memory for one.
Slot* new_slot();
// Returns a slot and its block, whose owned resources are released.
void discard_slot(Slot* s);
// Releases what a block owns and returns it with its slot to the pool.
void recycle(TCB* t);
// What a connection between requests carries to its next, copied out of
// its block, or null when there is no memory for it or the connection
// holds bytes there that are not carried (then it keeps its block).
Parked* stow(const TCB* t);
void drop_stowed(Parked* p);
// The slot keeps what was stowed instead of its block, which is returned
// to the pool (nothing it owned is released: the slot now owns that).
void park_block(Slot* s, Parked* p);
// Gives a parked slot a block holding what it carries again; false when
// there is no memory for one.
bool unstow(Slot* s);
// Hands the blocks this thread kept for its next connections to the pool,
// as a thread does before it waits long.
void return_stash();
// Frees the pool's blocks that none took since the last trim.
void trim_free_blocks();
int free_block_count();

// --- seats.cpp: the open connections' states, the pending list, the epoll
// sets and their seats

Shard& shard_of(const Slot* s);
// Puts a block in a state, keeping its shard's counts. Caller holds the lock.
void shift(Shard& sh, Slot* s, SlotState to);
// A new connection (its place taken) joins the open ones, pending.
void enroll(Slot* s);
// The connection has ended: it leaves the open ones.
void withdraw(Slot* s);
// Ends a connection that no worker holds, as the server stops.
void close_unserved(Slot* s);
// Moves a block from one state to another; false when it was not in `from`.
bool move_state(Slot* s, SlotState from, SlotState to);
// Claims a waiting connection for a worker or the pending list, giving a
// parked one its block again unless told not to.
bool claim(Slot* s, SlotState to, bool unpark = true);
// Gives a claimed connection its block again if it is parked; false when
// there is no memory for one: it waits again, and the sweeper ends it.
bool with_block(Slot* s);
// The first pending block, or null; `more` tells whether others are left.
TCB* take_pending(bool* more = nullptr);
void append_pending(TCB* t);
void signal_fd(int fd);
int set_of(const Slot* s);
// Parks a connection, unless a whole head has come meanwhile: false then,
// and the caller serves it.
bool hand_back(Slot* s, bool fresh_wait);
// Parks a connection until its socket has room for its remainder (out) or
// more of its body, unless a report came meanwhile: false then, and the
// caller tries again.
bool park_for_room(Slot* s, bool out = true);
// Watches for requests only, once a remainder is out.
void watch_requests(Slot* s);
void note_recv_filled(TCB* t);
// Waits on the bench until a seat is free; the seat's set, or -1 when the
// server stops.
int take_seat(Worker& w);
// Makes the wakes and the epoll sets and starts the sweeper.
void open_sets();
void close_waiting(bool free_blocks);

// A request body as it comes: in memory up to a small bound, beyond it in
// an unlinked file of the temporary folder, so that a thousand bodies cost
// the disk rather than the server's memory.
class BodySpool {
public:
    BodySpool() = default;
    BodySpool(BodySpool&& o) noexcept;
    BodySpool& operator=(BodySpool&& o) noexcept;
    BodySpool(const BodySpool&) = delete;
    BodySpool& operator=(const BodySpool&) = delete;
    ~BodySpool();
    // False when the file beyond the bound cannot be made or written.
    bool append(const char* data, size_t n);
    // Takes up to `want` bytes from the reading position on.
    size_t take(void* dest, size_t want);
    uint64_t size() const { return size_; }
    bool drained() const { return at_ == size_; }

private:
    std::string head_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t at_ = 0;
};

// Finds where a chunked body ends without decoding it: the handler's own
// reader decodes what was received. It stops early, at the end of the
// line that shows it, where that reader will refuse the body (a framing
// fault, a chunk past the limit, an endless line or trailer), so that the
// reader meets the fault in what came and never waits on the socket.
struct ChunkScan {
    enum Step : uint8_t {
        kSize,
        kSizeTail,
        kExt,
        kSizeCr,
        kData,
        kDataCr,
        kTrailer,
        kTrailerLine,
        kFault,
        kDone
    };
    Step step = kSize;
    bool digits = false;
    uint64_t size = 0;  // of the chunk whose size line is read
    uint64_t left = 0;  // of the chunk's data
    uint64_t total = 0;
    uint64_t limit = 0;
    uint32_t line = 0;     // bytes of the current framing line
    uint64_t trailer = 0;  // bytes of the trailer
    // How many of the n bytes belong to the body; all of them until its end.
    size_t feed(const char* p, size_t n);
    bool ended() const { return step == kDone; }
};

struct Gathering {
    BodySpool spool;
    ChunkScan scan;
    bool chunked = false;
    bool drop = false;  // the handler is done: the rest is read and dropped
};

// --- netio.cpp: what the network layer does with a reply's remainder

enum class Pumped { kOut, kBlocked, kFailed };
// What is left of a reply: bytes to go first (on a secure connection also
// those of the file read but not yet taken), then the file from pos, left
// bytes of it (all ones: to its end; fd -1: none).
struct ReplyRest {
    std::string bytes;
    int fd = -1;
    int64_t pos = 0;
    uint64_t left = 0;
    // The handler's own unlinked file of bytes it wrote, to which more is
    // added at pos + left.
    bool spool = false;
    // What the handler wrote after it, in order, each part the same way.
    std::list<ReplyRest> after;
};
// Closes the descriptors of every part.
void close_rest(ReplyRest& rest);
// Sends data through the SSL library without waiting: the bytes taken, or
// 0 when the socket has no room, -1 on a failure.
long secure_send_now(TCB* t, const char* data, size_t size);
// A file of no name in the temporary folder, for bytes kept on disk; -1
// with errno when none can be made.
int unlinked_file();
// Sends the rest as far as the socket takes it without waiting, adding
// what went to *moved: by sendfile on a plain connection (its socket set
// not to block), read and written through the SSL library on a secure one.
Pumped pump_reply(TCB* t, ReplyRest* rest, uint64_t* moved);
bool set_blocking(int sock, bool on = true);
// Around each run of the handler: the connection this thread serves, and
// the remainder it left (its descriptor, position and length; false: none).
void begin_serving(const TCB* tcb);
bool end_serving(const TCB* tcb, ReplyRest* rest);
// Closes what the handler left for a connection that ends at once.
void forget_remainder(const TCB* tcb);
// The body the handler asked for (false: none), the bytes that came for
// its reads, and their end with the connection.
struct BodyWant {
    uint64_t count = 0;  // bytes beyond the input buffer's; chunked: to the framing's end
    bool chunked = false;
    bool drop = false;
    ChunkScan scan;  // chunked: where the input buffer's bytes left it
};
bool body_wanted(const TCB* tcb, BodyWant* want);
void publish_body(const TCB* tcb, BodySpool&& bytes);
void forget_body(const TCB* tcb);

// --- remainders.cpp: sending a reply's remainder from the epoll sets

// Takes on what the handler left: true when the connection is no longer
// the caller's (it waits for room, or has ended); false when all is out and
// the handler goes on with it.
bool send_remainder(Slot* s);
// Gives the remainder up, as the server stops.
void drop_remainder(Slot* s);
// Ends the connection at once, giving its remainder up.
void abort_connection(Slot* s);
// The orderly close the handler asked for, once its reply is out.
void close_after_reply(Slot* s);
// Receives the body the handler asked for: true when the connection is no
// longer the caller's (it waits for more); false when the body is in, or
// its wait has ended, and the handler goes on.
bool gather(Slot* s);

// --- workers.cpp: the worker threads, their backlogs, the pool's growth

bool growth_due(const Pool& q);
// The running thread holds a ProgramTurn: the program or module may write
// from threads of its own, behind which nothing may be left.
bool program_running();
// Caller holds pending_lock.
void grow_if_due();
void worker_main();

// --- sweeper.cpp

void sweeper_main();

// --- admission.cpp: accepting and admission

// The connection has ended: its address holds one place fewer.
// A refusal for a limit, told in the error log with the address, the limit
// and the count refused: at once the first time, then at most once a minute
// (report_refusals, from the sweeper, tells what came since).
enum class RefusalLimit : uint8_t { kShare, kConnections, kPrograms };
void note_refusal(uint32_t address, RefusalLimit which, const std::string& limit);
void report_refusals();

// A connection leaves its address's share, or takes its place there again.
void release_place(Slot* s);
void retake_place(Slot* s);
// An enrolled connection counts in its address's share (the place its
// admission took); an ended one no longer keeps the share's count.
void join_share(Slot* s);
void leave_share(Slot* s);
void note_request_ended(TCB* t);

Intake* intake_of(void* tag);
// Takes one connection off a listening socket and admits it: its pending
// block, or null (none was waiting, it was refused, or the socket failed).
TCB* accept_one(Intake& in);
// Caller holds `use`.
void watch(Intake& in);
void unwatch(Intake& in);
// The sweeper puts rested listeners back.
void end_rests();

// --- refusals.cpp: the 503 replies, written away from the accept loop

void start_refusals();
void stop_refusals();
void refuse(int& sock, bool paused, std::string message, std::string admin);

// --- listening.cpp: the listening sockets

// The time-outs in force on a socket (send << 32 | receive).
uint64_t configured_timeouts();
uint64_t set_timeouts(int sock);

}  // namespace connections
