/* The transaction control block: the server's record of one accepted
 * connection and of the request being served on it.
 *
 * Extension modules built apart from the server read this record directly,
 * so the field order and array sizes are a binary interface: never reorder,
 * resize or remove a field, and keep the reserved words in place and zero.
 * Pointers, handles and the long integers have the native width; every
 * field sits on its natural boundary. Handles are file descriptors (-1 for
 * none) unless the comment says otherwise.
 *
 * Each further request on a kept connection finds the request's fields
 * zero (content_length and ims_length -1). A field is the request's unless
 * the list of what a kept connection carries (kCarried, in the server's
 * tcb_clear.h) names it. Between requests the connection holds no block:
 * what it carries is kept apart, and its next request may come in another
 * block at another address, so a pointer to one lasts one request.
 *
 * The header is plain C so that modules written in C can include it.
 */
#ifndef QUENDOR_TCB_H
#define QUENDOR_TCB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Server token, the SERVER_SOFTWARE value; the build gives TALVERN_VERSION. */
#define TCB_SERVER_SOFTWARE "TalvernPro/" TALVERN_VERSION

#define TCB_OUT_BUFFER_SIZE 16392
#define TCB_OUT_BUFFER_USED 16384
#define TCB_IN_BUFFER_SIZE 8202
#define TCB_IN_BUFFER_USED 8192
#define TCB_REQUEST_BUFFER_SIZE 8220
#define TCB_MAX_HEADERS 100
#define TCB_MAX_RANGES 1024

/* A request or response header entry; both strings are heap copies owned by
 * the block. */
typedef struct tcb_header {
    char* name;
    char* value;
} tcb_header;

/* An inclusive byte range after clamping. */
typedef struct tcb_range {
    uint32_t first;
    uint32_t last;
} tcb_range;

typedef struct TCB TCB;

struct TCB {
    TCB* next;                 /* link of the pending, active or dead list */
    void* main_window;         /* the status window, or null when headless */
    int service_mode;          /* 1 when running as a system service */
    int ext_trace;             /* TraceFlags bit 0x400000 at creation, for modules */
    const char* temp_dir;      /* TempDir setting, not owned */
    char* server_software;     /* heap copy of TCB_SERVER_SOFTWARE */
    int socket;                /* connected socket; -1 once closed */
    int server_port;           /* local port of the connection */
    uint32_t thread_id;        /* id of the worker running the connection */
    uint32_t start_ticks;      /* ms tick at creation and at each request */
    int is_ssl;                /* accepted on the SSL port */
    char* client_dns_name;     /* heap: reverse-lookup name, or null */
    char* client_addr_text;    /* heap: dotted client address */
    char* remote_host;         /* client_dns_name if set, else client_addr_text */
    const char* server_name;   /* identity serving the request; "<opening>" until resolved */
    const char* url_prefix;    /* the identity's URL prefix */
    const char* identity_name; /* copy of server_name for modules */
    uint32_t reserved18[2];
    char request_line[256]; /* first 255 characters of the request line */
    int http09;             /* simple request: no headers read or sent */
    char method[64];
    char url[1024];          /* path as received, %-decoded, no params or query */
    char url_params[1024];   /* after the first ';' */
    char query_string[1024]; /* after the first '?', not decoded */
    char accept[1024];       /* all Accept lines joined with ", " */
    char if_modified_since[64];
    char* range; /* heap copy of Range; "" when none, never null once read */
    uint8_t reserved28[1020];
    char unless_modified_since[64];
    char referer[1024]; /* %-decoded */
    char from[256];
    char user_agent[256];
    int keep_alive; /* keep the connection after this response */
    char authorization[256];
    char* auth_type;  /* AUTH_TYPE, kept for the connection */
    char* auth_realm; /* AUTH_NAME, kept for the connection */
    char auth_user[64];
    char auth_password[64];
    int access_flags;       /* option bits of the matching access rule */
    int32_t content_length; /* request body length, -1 absent; then the response's */
    char content_type[256]; /* request type, later the response type */
    char content_encoding[256];
    char location[1024];
    char last_modified[64];
    char status_text[64]; /* explicit status, "201 Created"; empty for default */
    int request_header_count;
    tcb_header request_headers[TCB_MAX_HEADERS];
    int response_header_count;
    tcb_header response_headers[TCB_MAX_HEADERS];
    char checked_user[64]; /* user that passed authentication */
    int file_handle;       /* file being sent; -1 for none */
    int status;            /* HTTP status; 0 until chosen */
    int32_t bytes_sent;    /* body bytes sent; -1 for a bodiless HEAD reply */
    uint32_t reserved54[3];
    TCB* prev;            /* backward link of the pending and active lists */
    uint8_t client_ip[4]; /* network byte order */
    uint8_t local_ip[4];  /* network byte order */
    char local_ip_text[32];
    char host[256]; /* Host header without its port suffix */
    uint32_t reserved60;
    char norm_url[1024]; /* normalised path, what dispatch works on */
    char cgi_script_name[1024];
    int bytes_received; /* request content taken (0 after the header block) */
    tcb_range ranges[TCB_MAX_RANGES];
    int range_count;
    int32_t ims_length;      /* length= of If-Modified-Since; -1 absent */
    char work_buffer[2056];  /* scratch; listings use it from 1032 on */
    uintptr_t thread_handle; /* pthread_t of the worker */
    int cgi_event;           /* eventfd, signalled when a CGI child is killed */
    int cgi_process;         /* pid of a running CGI child, or 0 */
    int cgi_thread;          /* pidfd of that child, or 0 */
    uint32_t reserved72;     /* zeroed at each keep-alive request */
    uint8_t out_buffer[TCB_OUT_BUFFER_SIZE];
    uint8_t* out_ptr;  /* next free byte of out_buffer */
    uint16_t out_left; /* free bytes (16384 when empty) */
    uint8_t in_buffer[TCB_IN_BUFFER_SIZE];
    uint8_t* in_end; /* end of received bytes; *in_end == 0 */
    int in_left;     /* free room (8192 when empty) */
    uint8_t* in_ptr; /* next unconsumed byte */
    int head_only;   /* HEAD: headers only */
    int access_granted;
    int map_depth;
    char cgi_temp_base[64];
    char cgi_batch_file[256];
    char cgi_input_file[256];
    char cgi_output_file[256];
    char cgi_accept_file[256];
    char cgi_profile_file[256];
    uint16_t temp_file_count;
    int log_it;                                   /* a response was produced: write the access-log line */
    int access_log;                               /* access-log file of the identity; -1 none */
    char request_buffer[TCB_REQUEST_BUFFER_SIZE]; /* request line; error-reply bodies */
    char path_info[256];
    char path_translated[256];
    char script_name[256];
    char assoc_param[256];
    int isapi_headers_sent;
    int flush_each_write;
    int isapi_done_event; /* eventfd */
    uint64_t time_start;  /* file times: 100 ns units since 1601-01-01 UTC */
    uint64_t time_request;
    uint64_t time_end;
    const char* server_admin; /* SERVER_ADMIN of the identity */
    int authenticated;
    int keep_alive_requested; /* request carried "Connection: Keep-Alive" */
    void* access_rule;        /* matching access rule, or null */
    int raw_get;              /* Pragma: rawget (kept for the connection) */
    int no_replace;           /* Pragma: noreplace (kept for the connection) */
    int run_as_user;
    char nt_user[128]; /* LOGON_USER */
    char nt_domain[128];
    intptr_t user_token; /* account token of the request; -1 none */
    int own_token;
    int anon_token;
    int nt_authenticated;
    int ntlm_state; /* 1 at creation */
    uintptr_t ntlm_credentials[2];
    int have_credentials;
    int have_context;
    uintptr_t ntlm_context[2];
    uint8_t ntlm_in[1024];
    int ntlm_in_length;
    uint8_t ntlm_out[1024];
    int ntlm_out_length;
    int ssl_active; /* handshake done: I/O goes through ssl_connection */
    void* ssl_key;  /* key and certificate of the identity */
    uint8_t ssl_context[36];
    void* ssl_session;    /* SSL_SESSION*, or null */
    void* ssl_connection; /* SSL*, or null */
};

#ifdef __cplusplus
} /* extern "C" */

#include <cstdint>
#include <ctime>

/* Millisecond tick count, wrapping at 32 bits, for start_ticks and elapsed times. */
inline std::uint32_t tcb_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000ull + ts.tv_nsec / 1000000);
}

/* Current UTC time as a file time (100 ns units since 1601-01-01). */
inline std::uint64_t tcb_file_time_now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

static_assert(offsetof(TCB, next) == 0);
static_assert(offsetof(TCB, out_ptr) % alignof(void*) == 0);
static_assert(sizeof(((TCB*)nullptr)->out_buffer) == 16392);
static_assert(sizeof(((TCB*)nullptr)->in_buffer) == 8202);
static_assert(sizeof(((TCB*)nullptr)->request_buffer) == 8220);
#endif

#endif /* QUENDOR_TCB_H */
