// Buffered network I/O over a connection's two fixed buffers, and the checked
// allocation helpers that the whole server uses.
//
// Writers append to the output buffer, which is sent when full or flushed;
// readers take whole lines or counted byte runs from the input buffer. A send
// or receive failure counts a network error and ends the transaction
// (ServerException kTransactionEnd); over-long lines end it through `die`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "server/include/tcb.h"

// ---- Writing ----
void nputs(const char* text, TCB* tcb);
void nwrite(const void* data, size_t size, TCB* tcb);
// Sends `length` bytes of the file from `offset`; a length of 0xFFFFFFFF
// means to the end of the file. Stops early at end of file.
void nwritef(int fd, int64_t offset, uint32_t length, TCB* tcb);
// The same for any length: kToFileEnd sends to the end of the file. Files
// of 4 GiB and more are the server's own to send; the modules' nwritef
// reaches that far only to the end.
inline constexpr uint64_t kToFileEnd = UINT64_MAX;
void nwrite_file(int fd, int64_t offset, uint64_t length, TCB* tcb);
// Counts body bytes sent. bytes_sent is 32 bits wide in the modules' record:
// it stops at INT32_MAX, and the whole count is kept beside it for the
// access log.
void count_sent(TCB* tcb, uint64_t n);
uint64_t bytes_sent_total(const TCB* tcb);
void nflush(TCB* tcb);
// Sends the data now, bypassing the output buffer (used by nflush).
void plain_send(const void* data, size_t length, TCB* tcb);

// The remainder of a file that a connection's socket has no room for is not
// waited for on the worker: nwritef leaves it, with a descriptor of its own,
// for the network layer to send as the client takes it (by sendfile, or on
// a secure connection through the SSL library a record at a time). Until
// the handler returns, any other read or write of the connection waits for
// it first, as a send always did. True while this thread has left one for
// tcb.
bool reply_waiting(const TCB* tcb);
// While a program's or a module's turn lasts nothing is left, as its own
// threads may write behind it; once its reply is whole in a file and
// nothing of it writes any more, this lets the rest of that reply be left
// too, until the handler returns.
void reply_complete(const TCB* tcb);
// While a module runs on the worker serving tcb, what it writes from that
// thread is queued like the worker's own writes, so that a client that
// reads slowly holds neither the worker nor the module's turn. settle_reply
// sends the queue, waiting as a send waits, before any other thread of the
// module may write (a session the module ends later).
void queue_module_writes(const TCB* tcb, bool on);
void settle_reply(TCB* tcb);

// A request body that has not come in yet is received by the network layer
// before the handler goes on, holding no worker: gather_body asks for it
// (count bytes beyond what the input buffer holds; false when this thread
// cannot leave the connection, and the method reads it as it comes), the
// handler returns kWaiting, and is run again once the body is in, or the
// wait for it ended; body_gathered tells it so, once. Reads of the
// connection then take the gathered bytes first.
// A chunked body is received to the end its framing gives, or to where its
// reader will refuse it (decoded beyond `limit`, a framing fault); false
// also when the input buffer already holds it whole. Beyond a small bound
// a body waits in an unlinked file of the temporary folder.
bool gather_body(TCB* tcb, size_t count);
bool gather_chunked_body(TCB* tcb, uint64_t limit);
bool body_gathered(TCB* tcb);
// The handler is done and left count bytes of the body unread: they are
// received and dropped the same way, before the next request is read.
bool drop_body(TCB* tcb, uint64_t count);

// ---- Reading ----
// Reads one line without its line feed and carriage returns into buf (size
// counts the terminator); returns the line's length.
int ngets(char* buf, int size, TCB* tcb);
// As ngets; `flaws` receives the kLine bits of what the line held. A line
// too long for the input buffer or for buf is no error here: it gives
// kLineTooLong and -1, and stays unread, for the caller to answer.
enum LineFlaws : unsigned {
    kLineNul = 0x1,      // a NUL byte
    kLineBareCr = 0x2,   // a carriage return not at the line end
    kLineTooLong = 0x4,  // no line feed within the limit
};
int ngets_checked(char* buf, int size, TCB* tcb, unsigned* flaws);
void copy_line_nocr(char* dest, const char* src, int size, TCB* tcb);
// Reads exactly count bytes of request content.
void nread(void* dest, size_t count, TCB* tcb);
void nreadf(int fd, size_t count, TCB* tcb);
void nreadfp(FILE* stream, size_t count, TCB* tcb);

// Takes whatever the socket has ready without waiting and tells whether the
// input buffer now holds the whole head of the next request (an HTTP/0.9
// request line, or a request line and headers up to the empty line). Also
// true when the peer has closed or failed, or the buffer is full: the
// blocking readers meet that themselves.
bool request_head_ready(TCB* tcb);
// The same without reading the socket: a whole head is already buffered (a
// pipelined request). After a reply, the epoll set tells when more comes.
bool request_head_buffered(TCB* tcb);

// Called when a read of a plain socket filled all the room it was given:
// more may be left in the socket, which no new readiness report announces.
using RecvFilledHook = void (*)(TCB* tcb);
void set_recv_filled_hook(RecvFilledHook hook);
// Called as a kept connection's request ends, before its next is waited for.
void set_request_ended_hook(RecvFilledHook hook);

// Empties both buffers (new connection, next keep-alive request).
void reset_buffers(TCB* tcb);
// Empties the output buffer and keeps the received bytes not yet taken
// (the next request of a kept connection may already be there).
void reset_buffers_keep_input(TCB* tcb);
// Reads and drops count bytes of request content.
void discard_input(size_t count, TCB* tcb);

// ---- Diagnostics ----
// Hex dump to the server trace log; only the low 16 bits of length count.
void DbgDump(const void* data, int length, const char* caption);

// ---- Checked allocation ----
// On failure: a trace line, then with a TCB `die` 6992 "Out of heap memory",
// without one the fatal exception. A null text copies to null.
void* checked_malloc(size_t size, TCB* tcb);
void* checked_realloc(void* block, size_t size, TCB* tcb);
char* checked_strdup(const char* text, TCB* tcb);

// ---- Secure connections ----
// The SSL library's text for a failed call (`result` its return value) on
// the connection (an SSL*, or null for the library's own last error).
std::string ssl_error_text(void* connection, int result);
// Trace bit 0x8000 "SSL failed [step] - text"; ends the transaction and the
// connection.
[[noreturn]] void ssl_failed(const char* step, const char* text, TCB* tcb);
// Reads and writes through SSL: a positive count; a close by the peer, a
// receive time-out or a failure ends the transaction.
long ssl_read(void* buffer, size_t size, TCB* tcb);
long ssl_write(const void* data, size_t length, TCB* tcb);
// Gives the connection's SSL object its socket. Its reads of the socket
// call the recv-filled hook as plain reads do.
bool ssl_bind(TCB* tcb);
// Points the SSL object at the connection's block again, once it has moved.
void ssl_rebind(TCB* tcb);
// The host name the client named in its handshake (server_name), "" when
// none or before the handshake.
std::string ssl_requested_name(const TCB* tcb);
// Sends the close alert when the handshake was done.
void ssl_close(TCB* tcb);
// Waits for the socket to allow what the SSL error `kind` (SSL_ERROR_WANT_READ
// or _WRITE) asks for; false when the socket's time-out passed first. A
// secure connection's socket does not block (the listener accepts it so): a
// read or write that must wait waits here, for as long as the socket's own
// time-out, and the wait for a request reads it at once.
bool ssl_wait(TCB* tcb, int kind);
