// The request's body, framed as HTTP frames it: a Content-length, or the
// chunked transfer coding. The header reader refuses every other framing;
// what is left here is reading a body whole, whichever of the two it has.
#pragma once

#include <cstdint>
#include <string>

struct TCB;

inline constexpr const char* kTransferEncoding = "Transfer-Encoding";

// The request carries a chunked body not yet read. The stored
// Transfer-Encoding header is the mark, and reading the body removes it.
bool body_chunked(const TCB* tcb);
// A PUT or POST that takes a body must say how long it is: 411 when it
// carries neither a length nor a chunked body.
void require_body_length(TCB* tcb);
// Extension modules read a body by its length themselves: a chunked one is
// refused with 411 before they run.
void refuse_chunked_body(TCB* tcb);
// Reads the whole body into `fd` (a length of it, or the chunked body
// decoded, its trailers dropped) and returns its size; 413 when it is
// longer than `limit`, 400 for a malformed chunk, 411 as above. A chunked
// body read leaves content_length at its decoded size.
int64_t receive_body(int fd, uint64_t limit, TCB* tcb);
// The same into memory.
std::string receive_body_text(uint64_t limit, TCB* tcb);
// 413 for a body over a limit; the connection ends after it.
[[noreturn]] void refuse_body_too_large(const char* reason, TCB* tcb);
