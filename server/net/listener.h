// The connection layer: the listening sockets, the admission (or the 503
// reply) of each connection the workers accept, the states of the open
// connections and their control blocks, and the worker pool that runs their
// transactions. One job a file:
//   blocks.cpp     the block and slot pool, the dead list, a block's release
//   seats.cpp      the connections' states, the pending list, the epoll sets
//                  and their seats
//   workers.cpp    the worker threads, their backlogs, the pool's growth,
//                  start and stop
//   sweeper.cpp    the sweeper thread
//   admission.cpp  accepting and admission
//   refusals.cpp   the refusal thread and its 503 replies
//   listening.cpp  the listening sockets and their threads
//   children.cpp   the sockets and CGI children of active connections
//   connections.h  what these files share (internal)
//
// The names they use:
//   seat     one epoll set and the worker waiting in it, about one a core.
//            A worker held by one connection for long gives its seat up.
//   bench    where idle workers without a seat wait for one to come free.
//   orphans  the ready connections of a seat left without a worker; the
//            sweeper hands them to the pool through the pending list.
//   bury     put an ended connection's block on the dead list; it is freed
//            later, once no thread can still hold it.
//   backlog  the ready connections one epoll report brought a worker beyond
//            the one it serves; it serves them itself, one after the other.
//   rest     a listening socket out of the sets for a moment while the
//            process is short of descriptors.
#pragma once

#include <netinet/in.h>

#include "server/include/tcb.h"

// How a worker's run over a connection ended.
enum class ConnectionEnd {
    kClosed,   // the handler called deactivate
    kWaiting,  // kept for another request whose head has not arrived yet
    // The reply's remainder is still going out (see reply_waiting), then
    // the connection is closed; the handler has logged it.
    kClosing,
};
// What a worker runs over each connection it takes. `resumed` is false on
// the connection's first run. A connection handed back with kWaiting holds
// no worker: it waits in the network layer's epoll set until its next head
// is in (served then by the worker that sees it) or until `RecvTimeout`
// passes, when it is queued and its reads see the end. One that left a
// reply's remainder first waits for it to go out, holding no worker either.
using ConnectionHandler = ConnectionEnd (*)(TCB* tcb, bool resumed);

// Creates the epoll sets, starts the sweeper and the refusal thread and
// starts NumInitialThreads workers, each running `handler` over the
// connections it takes. A failure is a fatal start-up error.
void start_workers(ConnectionHandler handler);
bool workers_started();

// Starts the listener thread of the plain port (`TCP Port`), or of the SSL
// port (`SSL Port`) when `ssl` is set. The thread only opens the listening
// socket and reopens it when it fails; the workers accept on it and admit
// (or refuse) what they accept.
void start_listener(bool ssl);
// Wakes the listener threads so that they see the exit flag, close their
// listening sockets and end, then waits for them. Call after setting
// g_exit_flag.
void stop_listeners();
// The body of a listener thread (exposed for start_listener).
void listener_thread(bool ssl);

// Held while a request runs a program or an extension module (CGI, ISAPI,
// TVAPI), which keeps its worker however long it waits on others. Such
// requests never take the last FreeThreadShare percent of MaxThreads, which
// stay free for files and other clients: the constructor answers the busy
// reply (503) instead, ending the transaction. Nested runs take one turn.
class ProgramTurn {
public:
    explicit ProgramTurn(TCB* tcb);
    ~ProgramTurn();
    ProgramTurn(const ProgramTurn&) = delete;
    ProgramTurn& operator=(const ProgramTurn&) = delete;
};

// Number of active blocks (0 before the workers start).
int active_count();
// Connections waiting for their next request head.
int waiting_count();
// Every open connection: pending, active and waiting; what admission counts.
int open_connections();
int pending_count();
int worker_count();

// Called by the transaction loop at its end: active -> dead.
void deactivate(TCB* tcb);
// Frees every block of the dead list (each control-loop tick, shutdown).
void free_dead_blocks();
// The release sequence of one block (owned resources, then the block).
void release_tcb(TCB* tcb);

// Takes the socket out of an active block under the lock kill_all reads it
// with, so that a descriptor number closed and reused is never reset there;
// the caller closes what it gets (-1: none).
int detach_socket(TCB* tcb);
// Records the program a connection runs (its process group and a descriptor
// for its end, or 0) under the lock kill_all reads them with, making the
// event a stop signals if the connection has none yet.
void record_child(TCB* tcb, int pid, int handle);
// Forgets the recorded program, closing its descriptor unless kill_all
// already has.
void forget_child(TCB* tcb);
// Resets the connection (linger 0) and sets the variable to -1.
void hard_close(int& sock);
// Hard-closes every active connection and kills their CGI children.
void kill_all();
// Shutdown: drops pending connections, kills the active ones, wakes and ends
// the workers, waits for the active count to reach 0 (30 s at most), frees
// the dead blocks.
void stop_workers();
