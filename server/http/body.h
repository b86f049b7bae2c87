// The request's body, framed as HTTP frames it: a Content-length, or the
// chunked transfer coding. The header reader refuses every other framing;
// what is left here is reading a body whole, whichever of the two it has.
#pragma once

#include <cstdint>
#include <string>

struct TCB;

inline constexpr const char* kTransferEncoding = "Transfer-Encoding";

// True for "HTTP/x.y" from 1.1 up: the framing and the interim replies
// that version brought.
bool http11_or_later(const char* protocol);

// The request carries a chunked body not yet read. The stored
// Transfer-Encoding header is the mark, and reading the body removes it.
bool body_chunked(const TCB* tcb);
// A PUT or POST that takes a body must say how long it is: 411 when it
// carries neither a length nor a chunked body.
void require_body_length(TCB* tcb);
// Extension modules read a body by its length themselves: a chunked one is
// refused with 411 before they run.
void refuse_chunked_body(TCB* tcb);
// The handler is about to read the body. Unless it is in already, it is
// received by the network layer without a worker, and the handler is run
// again from the start once it is: BodyWanted unwinds it to the transaction
// loop, so everything before this call must be as good to repeat (access
// checks, logons: decided from the head alone). A client that waits for
// "100 Continue" is told to send first. `limit` bounds a chunked body as
// its reader will.
struct BodyWanted {};
void claim_body(uint64_t limit, TCB* tcb);
// At the start of each run over a request: whether its body came in.
void begin_body(TCB* tcb, bool gathered);
// The client asked to be told before it sends the body, and was not: the
// body may never come.
bool continue_unanswered(const TCB* tcb);

// Reads the whole body into `fd` (a length of it, or the chunked body
// decoded, its trailers dropped) and returns its size; 413 when it is
// longer than `limit`, 400 for a malformed chunk, 411 as above. A chunked
// body read leaves content_length at its decoded size.
int64_t receive_body(int fd, uint64_t limit, TCB* tcb);
// The same into memory.
std::string receive_body_text(uint64_t limit, TCB* tcb);
// 413 for a body over a limit; the connection ends after it.
[[noreturn]] void refuse_body_too_large(const char* reason, TCB* tcb);
