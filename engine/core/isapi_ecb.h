// The ISAPI extension control block as the engine reads it: the standard
// field order at native widths. Until the server's installed ISAPI header
// exists, this is the engine's own copy of the layout.
#pragma once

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
