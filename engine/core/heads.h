// The response head the engine writes itself, the cookies of persistent
// variables, and the two header-text parsers (a request's Cookie header, a
// fetched document's header lines).
//
// Every builder appends to the head, a growable buffer (a null handle is an
// empty head), and gives 1, or 0 after error 110. No page or request value
// puts a line break into the head: cookie names, values and paths carry CR and
// LF as %0D and %0A (and ";", "," as escapes too), and the single-line fields
// drop them. Only the extra header text that tags collect ("i_priv_exthd") is
// appended as it stands, less any line that would frame the reply.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "engine/core/vexil.h"

namespace vexil {

// The UTC date and time fields of a moment (0 up to the end of year 9999) as
// gmtime_r gives them, without the C library's time-zone lock that every
// gmtime_r call takes (each response head has a Date line).
void UtcFields(long long when, struct tm* fields);

// The status text of a code ("404 Not Found"); unknown codes give "200 OK".
const char* StatusText(int status);

// "PROTOCOL STATUS", Date and Server lines; with `noCache` the three no-cache
// lines (pragma, Cache-control, Expires now).
int AddResponseHead(Block* store, char** head, const char* software, const char* protocol, int status,
                    int noCache);
int AddStatusHeader(Block* store, char** head, int status);
int AddLocationHeader(Block* store, char** head, const char* target);
int AddContentHeaders(Block* store, char** head, const char* contentType, unsigned long length);
int AddKeepAliveHeader(Block* store, char** head);
// One Set-Cookie line per name of "i_priv_persist" that has a variable, with
// the lifetime of "i_cookie_life" (seconds, default 180 days) and the path of
// "i_cookie_path" (default "/").
int AddPersistentCookies(Block* store, char** head);
int AddExtraHeaders(Block* store, char** head);
// "Set-Cookie: NAME=word%20word; expires=Wdy, DD-Mon-YYYY HH:MM:SS GMT; path=P"
// The name is upper-cased unless the CookieCase setting is on.
int AddCookieHeader(Block* store, char** head, const char* name, const char* value, long lifetime,
                    const char* path);

// A cookie's value as a Set-Cookie line writes it: words joined by "%20",
// line breaks, control characters, ";", ",", '"' and "\\" as %XX escapes.
std::string CookieText(std::string_view value);

// For tags: a variable to outlive the request as a cookie; a header text to
// add. A line of it naming Content-Length, Transfer-Encoding or Connection
// is left out, with an error-log line: the engine frames the reply.
int AddPersistVar(Block* store, const char* name);
int AddExtraHeader(Block* store, const char* text);

// Stores the pairs of a Cookie header value ("a=1; b=2") as request variables
// with block_revise (a later pair of a name wins). The text is %-decoded
// before it is split; the name keeps its case; after each ";" one character
// (the blank) is skipped. Empty and reserved names are not stored. 0 for a
// null store or text, or error 110.
int ParseCookies(Block* store, const char* text);

// Stores header lines ("Name: value", LF-separated, CR dropped) as variables
// prefix + "_" + Name; names and values are cut at 100 characters, a value
// keeps the blank after the colon, a value ending in "," takes the next line
// as its continuation. Lines without a name or value are skipped. 0 for a null
// store or text, or error 110.
int ParseHeaderLines(Block* store, const char* text, const char* prefix);

}  // namespace vexil
