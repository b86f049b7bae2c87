// One page request from its variable store to a response head and body,
// shared by every server interface; the page directive and the form-field
// validation it may ask for.
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/core/vexil.h"

namespace vexil {

struct OpenedPage;

// Runs the page of the store's "i_path". On return the head holds the
// response head without its final blank line, the body the body and `length`
// its byte count; both buffers belong to the caller. 0 when something failed;
// whatever head and body were left are still to be sent (a null head is none).
int CommonRequestEntry(Block* store, char** head, char** body, unsigned long* length);
// The same, with the page already open in `page` (the host's own check of
// it): read from there while "i_path" still names `page->path`.
int CommonRequestEntry(Block* store, char** head, char** body, unsigned long* length, OpenedPage* page);
// The status line, Date and Server lines (AddResponseHead) with the protocol
// and software the server reports for the request; a protocol that is not
// "HTTP/d.d" is written "HTTP/1.0".
int AddServerResponseHead(Block* store, char** head, int status, int noCache);
// The reply to a request the gate refused: 503 with the web server's "Too
// Busy" text, head and body as CommonRequestEntry leaves them.
int BusyResponse(Block* store, char** head, char** body, unsigned long* length);

int VirtualPathCheck(Block* store);
int MissingPageCheck(Block* store);
// The same; a page that opens is left open in `opened` for its read, and one
// open there already by the same path is kept.
int MissingPageCheck(Block* store, OpenedPage* opened);
int StatusPage(Block* store, char** body, int status);
int EngineInfoPage(Block* store, char** body);

// Requests that reached the page read since load.
long RequestCount();

// The virtual-path table (path prefix -> page) applied to every request; the
// start-up fills it, null when there is none.
extern Block* VirtualPaths;

// The handler of "!vexil" and "#vexil".
int LoadPageDirective(const char* text, Block* store, char** output, const char* page,
                      std::size_t* pagePosition, std::size_t* outputPosition);

// Checks the form fields that have rule companions ("age" and "age_integer");
// the failure text of the last failing check is left in "i_priv_newcontent".
int ValidateFormFields(Block* store);

// The date test of the "_date" and "_eurodate" rules, installed by the date
// tags at start; without it no date passes.
using DateCheck = int (*)(Block* store, const char* text);
void SetDateCheck(DateCheck check);

}  // namespace vexil
