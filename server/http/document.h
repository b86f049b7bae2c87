// Document delivery for GET and HEAD: special URLs, mapped documents,
// directories and index documents, redirection documents, conditional
// requests and byte ranges.
#pragma once

#include <cstdint>
#include <vector>

#include <cstddef>

struct TCB;

// Serves GET or HEAD of tcb->norm_url (head_only set for HEAD).
void process_get(TCB* tcb);

// Exported form: returns 0, or for a mapping kind not served here that kind + 1.
extern "C" int process_get(const char* method, const char* path, const char* query, TCB* tcb);

// Serves `target` (a path of this site with an optional "?query") in place
// of the request, as a GET that passes the access checks of its own path:
// a program's local reply, a module's HSE_REQ_SEND_URL.
void serve_internal_get(const char* target, TCB* tcb);

// Exported: resolves an image-map click (see resolve_imagemap) and serves an
// in-place target.
extern "C" void do_imagemap(int form, const char* map, const char* coords, TCB* tcb);
// The special URL "/~imagemap/NAME".
void named_imagemap(int form, const char* name, const char* coords, TCB* tcb);

// Parses a Range value for a file of `size` bytes into byte_ranges(), and
// into tcb->ranges for modules (a position past 32 bits saturates there);
// returns the count, or -1 when the list is malformed (or holds more than
// the table).
struct ByteRange {
    uint64_t first, last;
};
int parse_byte_ranges(const char* value, uint64_t size, TCB* tcb);
// Sorts the parsed ranges and merges those that overlap or touch; returns the
// count left, or 0 when the ranges asked for add up to more than the file
// (which is then to be sent whole).
int coalesce_byte_ranges(uint64_t size, TCB* tcb);
// The ranges this thread parsed last, as the two above leave them.
const std::vector<ByteRange>& byte_ranges();

// The size of the document open in tcb->file_handle as its check found it,
// for the extension the document is handed to next (-1: none offered).
// Taken once: a second call, or one for another request, gets -1.
int64_t take_document_size(const TCB* tcb);

// Appends ";" and url_params to url when there are parameters.
void restore_url_params(TCB* tcb);
