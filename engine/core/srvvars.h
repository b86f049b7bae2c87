// How a page sees its request: one server variable read from whichever server
// interface the request came through, and the query string and request body
// turned into request variables before the page runs.
//
// Request input never sets a reserved name ("i_path", "i_vpath",
// "i_query_string", the cookie scope "i_cookie_life" and "i_cookie_path",
// anything beginning "i_priv_", without case): query fields, form fields and
// cookies with such names are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/vexil.h"

namespace vexil {

struct ServerBlock;

// True for the names that belong to the engine (above).
bool IsReservedName(const char* name);

// A server variable of one request is at most this long; longer values are cut.
inline constexpr std::size_t kServerVariableLimit = 1024;

// How GetSRVVar reaches the server of an interface that is not CGI (NSAPI,
// ISAPI, administration hook): the interface's entry code installs its reader
// at engine start. The reader fills `buffer` (room for `size` characters and
// a NUL, already emptied) and gives 1 when the server knows the name, else 0.
// `selector` is the NSAPI block selector: 1 request headers, 2 the session's
// client block, 3 the request line, 4 the request's variables.
using ServerVariableReader = int (*)(const ServerBlock& server, int selector, const char* name, char* buffer,
                                     std::size_t size);
void SetServerVariableReader(std::int32_t serverKind, ServerVariableReader reader);

// Makes the handle (a growable buffer) hold the server variable `name` of the
// request whose server record is "i_priv_srv". A store without a server record
// gives the empty text. CGI reads the process environment (names compared
// without case); an unset variable gives 0 and leaves the handle alone. An
// empty HTTP_PORT reads as "80"; so does a missing NSAPI "port". 0 also for a
// kind of server without a reader, or error 110.
int GetSRVVar(Block* store, char** handle, const char* name, int selector);
// GetSRVVar's value without the copy: the environment's own text for CGI,
// else `buffer` (room for kServerVariableLimit characters and a NUL) filled;
// null where GetSRVVar gives 0 for want of a value or a reader.
const char* ServerVariableText(Block* store, const char* name, int selector, char* buffer);

// How a tag reaches the client while its page still runs (server push, the
// connection test): the entry code of NSAPI, ISAPI and the administration
// hook installs its writer and probe beside its variable reader. The writer
// ends the head with its blank line when it sends it; the probe gives 1 while
// the client is there, 0 when it is gone.
using ClientWriter = int (*)(const ServerBlock& server, char** head, const char* body, int sendHead,
                             unsigned long length);
using ClientProbe = int (*)(const ServerBlock& server);
void SetClientAccess(std::int32_t serverKind, ClientWriter writer, ClientProbe probe);
// 1 when written; a request without such a host (CGI, the page tool) writes
// nothing and gives 1; 0 when the write failed or the interface has no writer.
int WriteToClient(Block* store, char** head, const char* body, int sendHead, unsigned long length);
// 1 there (also without such a host), 0 gone, -1 when the interface cannot tell.
int ClientThere(Block* store);

// Whether ParseQueryText or ParseFormInput could not take the input whole:
// more fields than MaxFormFields, the request's time spent, or no memory
// (error 110 recorded).
bool InputRefused(Block* store);

// Adds the fields of a URL-encoded text ("a=1&b=x+y%21") as request
// variables. Neighbouring fields of one name become one field joined by ","
// (A=1&a=2 gives A "1,2"); otherwise the first value of a name wins, and a
// variable that already exists is never replaced. A field without a value
// gives the empty text. 0 for a null text, or error 110.
int ParseQueryText(Block* store, const char* text);

// Adds the fields of a request body by the request's content type (server
// variable "content_type"): multipart/form-data by its boundary, anything else
// as URL-encoded text. `body` is an engine memory block (MemAlloc, or a value
// from the store): the multipart walk is bounded by its stored size, so NUL
// bytes in file data do not end it. A repeated multipart field collects its
// values newest first ("y,x"); a file field gets the empty text; a malformed
// part is skipped. 0 for a null or empty body, an unreadable content type, a
// multipart type without a boundary, or error 110.
int ParseFormInput(Block* store, const char* body);

// Rewrites a query text in place so that neighbouring fields of one name
// (without case; the first spelling kept) become one field, values joined by ",".
void MergeDuplicateFields(char* text);

// The "&"-separated fields of a query string or form body as written: empty
// ones too, none after a final "&".
std::vector<std::string_view> QueryFields(std::string_view text);
// Every "=&" becomes two blanks, then every other "&" one blank.
void AmpersandsToBlanks(char* text);

}  // namespace vexil
