/* ISAPI 2.0 extension modules as this server hosts them.
 *
 * Native widths: the connection handle is a pointer and cbSize is the
 * sizeof of the block. GetLastError and SetLastError work on the calling
 * thread's errno, which carries the error numbers below.
 */
#ifndef TALVERN_ISAPI_H
#define TALVERN_ISAPI_H

#include <errno.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef char* LPSTR;
typedef unsigned char* LPBYTE;
typedef void* LPVOID;
typedef void* HCONN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define HSE_VERSION_MAJOR 2
#define HSE_VERSION_MINOR 0
#define HSE_VERSION ((DWORD)((HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR))
#define HSE_LOG_BUFFER_LEN 80
#define HSE_MAX_EXT_DLL_NAME_LEN 256

/* HttpExtensionProc results. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

/* ServerSupportFunction requests. */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1
#define HSE_REQ_SEND_URL 2
#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_DONE_WITH_SESSION 4
#define HSE_REQ_MAP_URL_TO_PATH 1001
/* This server's own: the document the request names, as the server opened
   it to check it; the descriptor passes to the module (buffer: an int). */
#define HSE_REQ_TAKE_DOCUMENT_FILE 32769
/* The same document lent for the call instead (buffer: an
   HSE_DOCUMENT_LOAN): the module reads it and leaves it open, and the server
   closes it once the call is over, after a reply the module sent meanwhile. */
#define HSE_REQ_LEND_DOCUMENT_FILE 32770
typedef struct _HSE_DOCUMENT_LOAN {
    int fd;
    long long size; /* as the server's check found it; -1 unknown */
} HSE_DOCUMENT_LOAN;

/* TerminateExtension flags. */
#define HSE_TERM_ADVISORY_UNLOAD 1
#define HSE_TERM_MUST_UNLOAD 2

/* Last-error numbers. */
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_NO_DATA 232
#define ERROR_MORE_DATA 234
#define ERROR_INVALID_INDEX 1413

static inline DWORD GetLastError(void) { return (DWORD)errno; }
static inline void SetLastError(DWORD code) { errno = (int)code; }

typedef struct HSE_VERSION_INFO {
    DWORD dwExtensionVersion;
    char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

typedef struct EXTENSION_CONTROL_BLOCK {
    DWORD cbSize;
    DWORD dwVersion;
    HCONN ConnID;
    DWORD dwHttpStatusCode;
    char lpszLogData[HSE_LOG_BUFFER_LEN];
    LPSTR lpszMethod;
    LPSTR lpszQueryString;
    LPSTR lpszPathInfo;
    LPSTR lpszPathTranslated;
    DWORD cbTotalBytes;
    DWORD cbAvailable;
    LPBYTE lpbData;
    LPSTR lpszContentType;
    BOOL (*GetServerVariable)(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
    BOOL (*WriteClient)(HCONN conn, LPVOID data, LPDWORD bytes, DWORD reserved);
    BOOL (*ReadClient)(HCONN conn, LPVOID buffer, LPDWORD size);
    BOOL (*ServerSupportFunction)(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD data_type);
} EXTENSION_CONTROL_BLOCK;

/* The module's entries. */
typedef BOOL (*PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* version);
typedef DWORD (*PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* ecb);
typedef BOOL (*PFN_TERMINATEEXTENSION)(DWORD flags);

#ifdef __cplusplus
}
#endif

#endif
