// One ICMP echo with a hop limit: on an ICMP datagram socket where the
// system allows it, else on a raw socket (root or CAP_NET_RAW).
#pragma once

#include <cstdint>
#include <string>

namespace vexil::net {

// The outcomes, as the page sees them in i_ping_status.
enum : int {
    kPingSuccess = 0,
    kPingBufTooSmall = 11001,
    kPingDestNetUnreachable = 11002,
    kPingDestHostUnreachable = 11003,
    kPingDestProtUnreachable = 11004,
    kPingDestPortUnreachable = 11005,
    kPingNoResources = 11006,
    kPingBadOption = 11007,
    kPingHwError = 11008,
    kPingPacketTooBig = 11009,
    kPingTimedOut = 11010,
    kPingBadReq = 11011,
    kPingBadRoute = 11012,
    kPingTtlExpiredTransit = 11013,
    kPingTtlExpiredReassem = 11014,
    kPingParamProblem = 11015,
    kPingSourceQuench = 11016,
    kPingOptionTooBig = 11017,
    kPingBadDestination = 11018,
};

// The text of an outcome, or null for an unknown one.
const char* PingStatusText(int status);

// The hop limit of a MAXHOPS text: its decimal value cut to the low 8 bits.
std::uint8_t HopLimit(const std::string& text);

// An echo socket with the hop limit set; -1 when the system gives neither
// kind. `raw` tells which one it is.
int OpenEchoSocket(std::uint8_t hops, bool* raw);

// The outcome of the ICMP type and code of an answer.
int StatusOfIcmp(int type, int code);

// Sends one echo to the host (a name when its first character is above '9',
// else a dotted address) and waits up to `timeoutMs`. The round-trip time in
// milliseconds, or -1; `address` gets the replying address (0.0.0.0 without
// one) and `status` the outcome.
long PingHost(const std::string& host, long timeoutMs, std::uint8_t hops, std::string* address, int* status);

}  // namespace vexil::net
