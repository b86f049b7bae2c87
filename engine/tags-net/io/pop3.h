// The engine's POP3 client: one session per request, kept in the request's
// store as "PrivPop" from login to QUIT.
#pragma once

#include <string>

#include "engine/core/vexil.h"
#include "engine/tags-net/io/connection.h"

namespace vexil::net {

// The message count, or -1 after SetError.
int poplogin(Block* store, const char* host, const char* user, const char* password, int port);
int popquit(Block* store);
// QUIT, the reply, then the close; always 1.
int ClosePopConnection(Connection* connection);
int PopGetHeader(Block* store, int number, std::string* text, std::string* size);
int PopFetch(Block* store, int number, bool remove, std::string* text, bool headers, bool html, bool load);

}  // namespace vexil::net
