// Replies: the status line and header block of every normal response, and
// the pages behind die (installed as its writer).
#pragma once

#include <cstddef>
#include <string>

struct TCB;

// "HTTP/1.0 <status_text>"; with `full` also Date, Server and Accept-ranges;
// then "Connection: Keep-Alive" when keep_alive is set.
void send_status_line(TCB* tcb, const char* status_text, int full);
// The status a status line ("HTTP/1.1 503 Busy") or a status text ("404 Not
// Found") names, 100 to 599, or 0: what the access log records for a reply
// its program or module framed itself.
int status_named(const char* text, size_t n);
// Adds a response header for the next reply (at most TCB_MAX_HEADERS; more are dropped).
void add_response_header(const char* name, const char* value, TCB* tcb);
// Drops every response header gathered so far.
void clear_response_headers(TCB* tcb);
// Each response_headers entry as "name: value".
void send_extra_headers(TCB* tcb);
// Chooses the status from status_text / location, then writes the status line
// and the response headers. Returns 1. A status that has no body (1xx, 204,
// 304) gets no Content-length line.
int send_http_header(TCB* tcb, int extra);
// The length the next header of tcb gives: content_length, 32 bits wide in
// the modules' record, stops at INT32_MAX, and the header says the rest.
void set_reply_length(uint64_t length, TCB* tcb);
// 1xx, 204 and 304: the reply ends at its head.
bool status_without_body(int status);

// HTML-escapes text into out (at most size - 1 characters, terminated).
size_t html_escape(const char* text, char* out, size_t size);
// The same, whole.
std::string html_text(const char* text);

// Hooks of extension modules, installed when they load.
using TcbHook = int (*)(TCB*);
void set_error_hook(TcbHook hook);  // returns 1: it sent the error reply

// What the 501 page ("Cannot do %s with this URL") names for the features
// this build does not run; every method of a URL gets the same reply.
inline constexpr const char* kNoCgi = "CGI execution";
inline constexpr const char* kNoExtensions = "extension module calls";

// A 500 whose page shows `shown` while the error log and the event keep
// `logged`: the client never sees where the server keeps its files.
[[noreturn]] void die_server_error(const char* logged, const char* shown, TCB* tcb);

// die's code for a 501 that gives its reason ("Transfer-Encoding gzip is not
// implemented") rather than the page about programs.
inline constexpr int kNotImplementedReason = 1501;

// Installs the pages as die's writer (done once at start by this file).
void install_reply_pages();
