// Base64 (RFC 1521 alphabet, "=" padding) and the uuencode line decoder that
// the mail, HTTP and multipart code share.
#pragma once

#include <cstddef>

#include "engine/core/vexil.h"

namespace vexil {

// A new MemAlloc text (release with MemFree), or null when memory is short.
// With `lineBreaks`, CR LF follows every thirteenth full group (52 characters).
char* Base64Encode(const unsigned char* bytes, std::size_t length, bool lineBreaks);

// Decodes from the buffer's start and ends the bytes with a NUL; characters
// outside the alphabet between groups are skipped, and the first group that
// holds one ends the decoding. 0 for a null store or error 110.
int Base64Decode(Block* store, const char* text, char** buffer, std::size_t* decoded);

// Appends the bytes of uuencoded lines ("begin" line removed) to the buffer
// as text, so zero bytes are dropped. A count character of 0 ends the data.
// 0 after error 2700 for a line of 80 characters without a line feed, or 110.
int UUDecode(Block* store, const char* text, char** buffer);

}  // namespace vexil
