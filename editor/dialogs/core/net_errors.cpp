/*
 * Turns failures of system calls into one set of error numbers and gives the text for each. A
 * failed socket call goes through SocketErrorFromErrno and a failed name look-up through
 * SocketErrorFromLookup; the number either returns can then be passed to SocketErrorText. The two
 * sources need separate functions because errno and getaddrinfo results are unrelated sets of
 * numbers that may overlap. There is no shared state beyond a constant table.
 */
#include "editor/dialogs/core/net_errors.h"

#include <netdb.h>

#include <cerrno>
#include <string_view>

namespace pennwick {

namespace {

// The text is a view of a string literal, which lives as long as the program, so the table owns
// and allocates nothing.
struct ErrorText {
    int code;
    std::string_view text;
};

// Searched from the top with the first match winning, so each code should stand here once; the
// order has no other effect. The number in brackets is part of the text, and SocketErrorText adds
// none of its own.
constexpr ErrorText kTexts[] = {
    {57000, "Operation timed out"},
    {57001, "Operation has been canceled"},
    {57002, "Server property is required"},
    {57004, "Error resolving remote host"},
    {57005, "Service name is required"},
    {57006, "Proxy port is required"},
    {57007, "Invalid URL"},
    {57008, "You have to connect to the server first"},
    {57009, "Server is busy"},
    {57013, "Reply too large"},
    {10000, "[0] No Error"},
    {10004, "[10004] Interrupted function call"},
    {10009, "[10009] Bad file number"},
    {10013, "[10013] Permission denied."},
    {10014, "[10014] Bad address"},
    {10022, "[10022] Invalid argument"},
    {10024, "[10024] Too many open files"},
    {10035, "[10035] Resource temporarily not available"},
    {10036, "[10036] Operation now in progress"},
    {10037, "[10037] Operation already in progress"},
    {10038, "[10038] Socket operation on non-socket"},
    {10039, "[10039] Destination address required"},
    {10040, "[10040] Message too long"},
    {10041, "[10041] Protocol wrong type for socket"},
    {10042, "[10042] Bad protocol option"},
    {10043, "[10043] Protocol not supported"},
    {10044, "[10044] Socket type not supported"},
    {10045, "[10045] Operation not supported"},
    {10046, "[10046] Protocol family not supported"},
    {10047, "[10047] Address family not supported by protocol family"},
    {10048, "[10048] Address already in use"},
    {10049, "[10049] Cannot assign requested address"},
    {10050, "[10050] Network is down"},
    {10051, "[10051] Network is unreachable"},
    {10052, "[10052] Network dropped connection or reset"},
    {10053, "[10053] Software caused connection abort"},
    {10054, "[10054] Connection reset by peer"},
    {10055, "[10055] No buffer space available"},
    {10056, "[10056] Socket is already connected"},
    {10057, "[10057] Socket is not connected"},
    {10058, "[10058] Can't send after socket shutdown"},
    {10059, "[10059] Too many references, can't splice"},
    {10060, "[10060] Connection timed out"},
    {10061, "[10061] Connection refused"},
    {10062, "[10062] Too many levels of symbolic links"},
    {10063, "[10063] File name too long"},
    {10064, "[10064] Host is down"},
    {10065, "[10065] No Route to Host"},
    {10066, "[10066] Directory not empty"},
    {10067, "[10067] Too many processes"},
    {10068, "[10068] Too many users"},
    {10069, "[10069] Disc Quota Exceeded"},
    {10070, "[10070] Stale NFS file handle"},
    {10071, "[10071] Too many levels of remote in path"},
    {10091, "[10091] Network subsystem is unavailable"},
    {10092, "[10092] WINSOCK DLL Version out of range"},
    {10093, "[10093] Successful WSAStartup() not yet performed"},
    {10094, "[10094] Graceful shutdown in progress"},
    {11001, "[11001] Host not found"},
    {11002, "[11002] Non-Authoritative Host not found"},
    {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "[11004] Valid name, no data record of requested type"},
};

}  // namespace

std::string SocketErrorText(int code) {
    for (const ErrorText& e : kTexts)
        if (e.code == code) return std::string(e.text);
    // Reached when no entry matches: 10005 gives "Error #10005", so the user still has a number to
    // report.
    return "Error #" + std::to_string(code);
}

int SocketErrorFromErrno(int error) {
    // The cases use the system's names because errno values differ between platforms, while the
    // returned numbers are fixed. ECONNREFUSED becomes 10061, which SocketErrorText shows as
    // "[10061] Connection refused".
    switch (error) {
        case ECONNREFUSED:
            return 10061;
        case ETIMEDOUT:
            return 10060;
        case ECONNRESET:
            return 10054;
        case ENETUNREACH:
            return 10051;
        case EHOSTUNREACH:
            return 10065;
        case EINTR:
            return 10004;
        case EBADF:
            return 10009;
        case EACCES:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
            return 10024;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ECONNABORTED:
            return 10053;
        case ENOBUFS:
            return 10055;
        case ENOTCONN:
            return 10057;
        // A send reports EPIPE once the connection can no longer be written to, hence the number
        // for sending after shutdown.
        case EPIPE:
            return 10058;
        case EHOSTDOWN:
            return 10064;
        case EAFNOSUPPORT:
            return 10047;
        default:
            // Errors without a case are moved up by 10000, which keeps the original value readable
            // in the number. An errno of 0 gives 10000, whose text is "[0] No Error".
            return 10000 + error;
    }
}

int SocketErrorFromLookup(int error) {
    // Takes the return value of getaddrinfo, not errno.
    switch (error) {
        case EAI_NONAME:
            return 11001;
        case EAI_AGAIN:
            return 11002;
        case EAI_FAIL:
            return 11003;
#ifdef EAI_NODATA
        // Not every system defines this constant, so the case is compiled in just where it exists.
        case EAI_NODATA:
            return 11004;
#endif
        default:
            // Other look-up failures are shown as a host that was not found, the same as
            // EAI_NONAME.
            return 11001;
    }
}

}  // namespace pennwick
