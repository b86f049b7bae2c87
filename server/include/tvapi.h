/* The server's interface for extension modules.
 *
 * A module is a shared library the server loads with dlopen. Its hooks and
 * its Process entry take the transaction's control block and return a
 * 32-bit code; the functions below call back into the running server and
 * take that block last. Build modules with -fPIC -shared -Wl,-Bsymbolic and
 * leave the server's names undefined: they bind to the server at load time.
 *
 * The server ends a transaction (after die, or when the client goes away)
 * by unwinding through the module's frames, so C modules must keep unwind
 * tables (the amd64 default; never -fno-asynchronous-unwind-tables).
 *
 * The four headers (tvapi.h, tcb.h, form_field.h, isapi.h) stand in one
 * folder and include each other by name: build with -I and that folder
 * (/usr/include/talvern installed, server/include in the source tree).
 */
#ifndef TALVERN_TVAPI_H
#define TALVERN_TVAPI_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "form_field.h"
#include "tcb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TVAPI_VERSION_MAJOR 1
#define TVAPI_VERSION_MINOR 2

/* Reserved result: the call faulted. A hook returning it counts as a fault. */
#define TVAPI_FAULT ((int32_t)0xAFEE0FA3u)

/* Every hook entry and every Process entry. */
typedef int32_t (*tvapi_hook)(TCB* tcb);

/* Mapping kinds of url_to_file. */
#define TVAPI_MAP_REDIRECT (-1)
#define TVAPI_MAP_DOCUMENT 0
#define TVAPI_MAP_DOS_CGI 1
#define TVAPI_MAP_WIN_CGI 2
#define TVAPI_MAP_SHELL_CGI 4

/* Last-error codes (errno of the calling thread) set by get_server_variable. */
#define TVAPI_ERROR_NO_DATA 232
#define TVAPI_ERROR_MORE_DATA 234
#define TVAPI_ERROR_INVALID_INDEX 1413

/* Broken-down UTC time of http_nt_timestr. */
typedef struct tvapi_system_time {
    uint16_t year;
    uint16_t month;       /* 1..12 */
    uint16_t day_of_week; /* 0 = Sunday */
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
} tvapi_system_time;

/* CGI kinds of exec_cgi and exec_cgi_to_file. */
#define TVAPI_CGI_DOS 1
#define TVAPI_CGI_WIN 2
#define TVAPI_CGI_SHELL 4

/* Registry key handle of the configuration readers. */
typedef void* tvapi_key;

#ifndef TVAPI_NO_PROTOTYPES

/* 1 when this server offers interface major.minor (minor exactly with `exact`). */
int bind_tvapi(int major, int minor, int exact);

/* Server heap; out of memory ends the transaction. Free with tvapi_free. */
void* tvapi_malloc(size_t size, TCB* tcb);
void* tvapi_realloc(void* block, size_t size, TCB* tcb);
char* tvapi_strdup(const char* text, TCB* tcb);
void tvapi_free(void* block);

/* A trace-log line and an information event naming the calling module;
 * `module` is the module's dlopen handle. Any thread. */
void tvapi_log_event(void* module, const char* text);

/* Copies a server variable or request header into buffer (size bytes with
 * the terminator). 1 when it fitted; else 0 and errno holds one of the
 * TVAPI_ERROR_ codes. */
int get_server_variable(const char* name, char* buffer, int size, TCB* tcb);

/* Kept for old modules; they do nothing. */
void init_sec(void);
void TimerProc(void);

/* The rest are the server's own routines under their exported names. The
 * server declares them in its own headers, with its own types, and takes
 * only the functions above from here (TVAPI_MODULE_ONLY). */
#ifndef TVAPI_MODULE_ONLY

/* URL mapping: buffer holds 1,024 bytes and is rewritten in place. */
int url_to_file(char* buffer, int index_flag, TCB* tcb);
void file_to_url(char* buffer, TCB* tcb);

/* Text and URL helpers. */
void plus_to_space(char* text);
void space_to_plus(char* text);
void escape_url(char* text, TCB* tcb);
void unescape_url(char* text);
int normalize_url(char* text);
int construct_url(char* out, const char* url_path, TCB* tcb);
int later_than(const char* date1, const char* date2);
char* http_timestr(time_t t, char* out);
char* http_nt_timestr(const tvapi_system_time* st, char* out);
void get_temp_name(char* out);

/* Form content: `content` holds `length` bytes and then a 0 byte. Url-encoded
 * fields are decoded in place (each '&' becomes 0). decode_next_field gives
 * null when no field is left. */
form_context* open_form_decoder(char* content, int length, TCB* tcb);
form_field* decode_next_field(form_context* context, TCB* tcb);
void close_form_decoder(form_context* context, TCB* tcb);

/* Runs a CGI program (kind TVAPI_CGI_*) for the transaction; the program
 * path may go on with path info. exec_cgi sends its output to the client;
 * exec_cgi_to_file leaves it, header lines included, open in file_handle,
 * which the server sends after the module returns unless the module does. */
void exec_cgi(const char* method, const char* program, const char* query, int kind, TCB* tcb);
void exec_cgi_to_file(const char* method, const char* program, const char* query, int kind, TCB* tcb);

/* Buffered network I/O of the transaction. */
void nputs(const char* text, TCB* tcb);
void nwrite(const void* data, size_t size, TCB* tcb);
void nwritef(int fd, int64_t offset, uint32_t length, TCB* tcb);
void nflush(TCB* tcb);
int ngets(char* buffer, int size, TCB* tcb);
void nread(void* dest, size_t count, TCB* tcb);
void nreadf(int fd, size_t count, TCB* tcb);
void DbgDump(const void* data, int length, const char* caption);

/* Replies. die sends the error, redirect or status reply and never returns. */
int send_http_header(TCB* tcb, int extra);
int process_get(const char* method, const char* path, const char* query, TCB* tcb);
#ifdef __cplusplus
[[noreturn]]
#endif
void die(int status, const char* text, TCB* tcb);

/* Content types; get_content_type returns a heap copy (tvapi_free) or null. */
char* get_content_type(const char* name, TCB* tcb);
void set_content_type(const char* name, TCB* tcb);

/* Resolves an image-map click and ends the transaction with the redirect or
 * 204, or serves the target in place and returns. `form` set reads the
 * coordinates from the request body (x=..&y=..), else from `coords` ("x,y"
 * or "x=..&y=.."). A map beginning with "/" is a map file; any other is the
 * name of a map under ImageMaps. */
void do_imagemap(int form, const char* map, const char* coords, TCB* tcb);

/* Access control for a URL path: access_granted holds the result; a
 * failed user check ends the transaction with 401. */
void evaluate_access(const char* path, TCB* tcb);

/* MD5 (RFC 1321) in a context the module allocates; MD5Final zeroes it. */
typedef struct tvapi_md5_context {
    uint32_t state[4];
    uint32_t count[2];
    unsigned char block[64];
} tvapi_md5_context;
void MD5Init(tvapi_md5_context* context);
void MD5Update(tvapi_md5_context* context, const unsigned char* data, unsigned int length);
void MD5Final(unsigned char digest[16], tvapi_md5_context* context);

/* The server's entropy pool: random bytes, and noise a module adds. */
void TrueRandAddNoise(uint32_t value);
int TrueRandEntropy(void);
unsigned char TrueRandGetByte(void);
void TrueRandGetBytes(void* buffer, unsigned int length);

/* Configuration readers; paths are full key paths under HKEY_LOCAL_MACHINE.
 * A missing key or value is fatal to the server, as for its own settings. */
tvapi_key OpenRegKey(const char* path);
char* GetRegString(const char* name, tvapi_key key);
uint32_t GetRegBin(const char* name, tvapi_key key);

/* The status window's procedure: the message is handled on the window's
 * thread, after the call returns (0). */
intptr_t MainWndProc(void* window, unsigned message, uintptr_t wparam, intptr_t lparam);

#endif /* TVAPI_MODULE_ONLY */
#endif /* TVAPI_NO_PROTOTYPES */

#ifdef __cplusplus
}
#endif

#endif
