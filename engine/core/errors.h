// The engine's numbered error codes with their messages and advice, and the
// one routine that records a code in a request's store (SetError, exported).
#pragma once

#include "engine/core/vexil.h"

namespace vexil {

// Built once at engine start from the build profile, read without locks after.
int BuildErrorTables();
void FreeErrorTables();
// The message and hint tables, code text -> message (for the heap dump tag).
Block* ErrorTable();
Block* HintTable();

// The message or advice of a code, or the empty text.
const char* ErrorText(int code);
const char* HintText(int code);

struct ServerBlock;
// Puts the page path and code into the ISAPI server's log field of the request.
void SetIsapiLogData(Block* store, int code, ServerBlock* server);

}  // namespace vexil
