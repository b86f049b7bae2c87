// The ISAPI extension control block as the engine reads it: the standard
// field order at native widths. Until the server's installed ISAPI header
// exists, this is the engine's own copy of the layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexil::isapi {

using DWORD = std::uint32_t;
using BOOL = int;
using HCONN = void*;

struct EXTENSION_CONTROL_BLOCK {
    DWORD cbSize;
    DWORD dwVersion;
    HCONN ConnID;
    DWORD dwHttpStatusCode;
    char lpszLogData[80];
    char* lpszMethod;
    char* lpszQueryString;
    char* lpszPathInfo;
    char* lpszPathTranslated;
    DWORD cbTotalBytes;
    DWORD cbAvailable;
    unsigned char* lpbData;
    char* lpszContentType;
    BOOL (*GetServerVariable)(HCONN connection, char* name, void* buffer, DWORD* size);
    BOOL (*WriteClient)(HCONN connection, void* buffer, DWORD* bytes, DWORD reserved);
    BOOL (*ReadClient)(HCONN connection, void* buffer, DWORD* size);
    BOOL (*ServerSupportFunction)(HCONN connection, DWORD request, void* buffer, DWORD* size, DWORD* type);
};

}  // namespace vexil::isapi

namespace vexil::isapi {

inline constexpr DWORD HSE_STATUS_SUCCESS = 1;
inline constexpr DWORD HSE_STATUS_SUCCESS_AND_KEEP_CONN = 2;
inline constexpr DWORD HSE_STATUS_ERROR = 4;
inline constexpr std::size_t HSE_MAX_EXT_DLL_NAME_LEN = 256;
// quendor's own request: the page's file as the server opened it to check it
// (buffer: an int that gets the descriptor, which passes to the engine).
inline constexpr DWORD HSE_REQ_TAKE_DOCUMENT_FILE = 32769;
// The same file lent for the call instead (buffer: a DocumentLoan): read, not
// closed; the server closes it after the call, past the reply's send.
inline constexpr DWORD HSE_REQ_LEND_DOCUMENT_FILE = 32770;
struct DocumentLoan {
    int fd;
    long long size;  // as the server's check found it; -1 unknown
};
inline constexpr std::size_t SF_MAX_FILTER_DESC_LEN = 257;

inline constexpr DWORD SF_NOTIFY_URL_MAP = 0x00001000;
inline constexpr DWORD SF_STATUS_REQ_NEXT_NOTIFICATION = 0x08000002;
inline constexpr DWORD SF_STATUS_REQ_HANDLED_NOTIFICATION = 0x08000003;

struct HSE_VERSION_INFO {
    DWORD dwExtensionVersion;
    char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
};

struct HTTP_FILTER_VERSION {
    DWORD dwServerFilterVersion;
    DWORD dwFilterVersion;
    char lpszFilterDesc[SF_MAX_FILTER_DESC_LEN];
    DWORD dwFlags;
};

struct HTTP_FILTER_CONTEXT;

struct HTTP_FILTER_URL_MAP {
    const char* pszURL;
    char* pszPhysicalPath;
    DWORD cbPathBuff;
};

}  // namespace vexil::isapi
