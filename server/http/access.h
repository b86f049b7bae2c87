// Access control: the protected paths of Access\Basic and Access\Publish
// checked against the request's path, client address or host, user, and
// connection.
#pragma once

struct TCB;

// Access Options bits.
inline constexpr int kAccessOr = 0x1;
inline constexpr int kAccessSsl = 0x2;
inline constexpr int kAccessNoBrowse = 0x4;
inline constexpr int kAccessNoExec = 0x8;
inline constexpr int kAccessRunAsUser = 0x10;
inline constexpr int kAccessNtlm = 0x20;
inline constexpr int kAccessPutExecutable = 0x80;
inline constexpr int kAccessCreateFolders = 0x100;
inline constexpr int kAccessClientCert = 0x400;

// Finds the governing Basic entry for a URL path and evaluates it into
// access_granted; may run the user check, which ends with 401 on failure.
extern "C" void evaluate_access(const char* path, TCB* tcb);

// GET, HEAD and POST of a document or program: 403, or 302 to the secure
// port for an SSL-only area.
void check_url_access(TCB* tcb);
// A "/~tvapi" request, `text` the path after it: when a generator serves it,
// decided on "/~tvapi/NAME/" and what follows the name, however the client
// extended the name; otherwise as check_url_access.
void check_tvapi_access(const char* text, TCB* tcb);
// Program execution where the governing entry forbids it: 403.
void check_exec_access(TCB* tcb);
// PUT, DELETE and the raw get of a document: the publishing entries and
// their user check. `written`, the mapped file a PUT or DELETE changes,
// must lie in the folder the governing entry's own spelling maps to: the
// entries match URLs without case, the file system has case.
void check_publish_access(TCB* tcb, const char* written = nullptr);
// The server's own URLs ("/~stats", "/~imagemap", the control URLs): only
// an entry of their own opens them.
void check_special_access(const char* path, TCB* tcb);

// Refuses a file that cannot be opened, with the C library's text for err.
[[noreturn]] void refuse_file_errno(const char* path, int err, TCB* tcb);

const char* order_name(int order);
