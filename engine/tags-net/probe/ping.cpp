/*
 * Sends one ICMP echo and turns whatever comes back into an outcome code, a replying address and a
 * round-trip time. PingHost resolves the host, opens a socket, sends the echo and polls until an
 * answer of its own arrives or the time is up. Answers come two ways: as packets, read by
 * ReadAnswer, or as errors queued on the socket, read by ReadQueuedError; both map ICMP types
 * through StatusOfIcmp. The process-wide counter g_sequence gives concurrent pings different
 * numbers, which is how each knows its own answer.
 */
#include "engine/tags-net/probe/ping.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/core/memory.h"

namespace vexil::net {
namespace {

// Atomic because pings may run on several threads; each takes its own number with one fetch_add.
std::atomic<unsigned> g_sequence{0};

// The Internet checksum: 16-bit big-endian words are added, the carries folded back in, and the
// sum inverted. For an echo with id 0x1234 and sequence 1 the words 0x0800, 0x1234 and 0x0001 add
// up to 0x1a35, which gives 0xe5ca. The checksum field must be zero while this runs.
std::uint16_t Checksum(const unsigned char* bytes, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length & 1) sum += static_cast<std::uint32_t>(bytes[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

// The first character alone decides between lookup and parsing. "localhost" is looked up, while a
// name that begins with a digit goes to inet_pton and is refused there.
bool Destination(const std::string& host, in_addr* to) {
    if (host.empty()) return false;
    if (static_cast<unsigned char>(host[0]) > '9') {
        addrinfo hints{};
        // Only IPv4 is asked for, since the result is read as a sockaddr_in.
        hints.ai_family = AF_INET;
        addrinfo* list = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
        *to = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
        ::freeaddrinfo(list);
        return true;
    }
    return ::inet_pton(AF_INET, host.c_str(), to) == 1;
}

std::string Dotted(in_addr address) {
    // The buffer already holds the text for no address, which stays if the conversion fails.
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Serves both an errno from sendto and a local error found in the socket's queue. Errors without a
// case of their own count as a hardware error.
int StatusOfSendError(int error) {
    switch (error) {
        case ENETUNREACH:
            return kPingDestNetUnreachable;
        case EHOSTUNREACH:
            return kPingDestHostUnreachable;
        case EMSGSIZE:
            return kPingPacketTooBig;
        case ENOBUFS:
        case ENOMEM:
            return kPingNoResources;
        default:
            return kPingHwError;
    }
}

// An answer queued as an error of the socket: its outcome and sender, or
// false when it is none of ours to report.
bool ReadQueuedError(int fd, int* status, in_addr* from) {
    char data[64], control[512];
    iovec piece{data, sizeof data};
    sockaddr_in name{};
    msghdr message{};
    message.msg_name = &name;
    message.msg_namelen = sizeof name;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_ERRQUEUE takes the error out of the queue, so one that is not reported is not met again
    // on the next round.
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err error;
        // Copied out because the control data is plain bytes with no promise of alignment for this
        // struct.
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        if (error.ee_origin == SO_EE_ORIGIN_ICMP) {
            *status = StatusOfIcmp(error.ee_type, error.ee_code);
            sockaddr_in offender;
            // The offender is the host that sent the ICMP error, often a router on the way, and
            // not the target of the ping. A local error has none, so `from` keeps the caller's
            // zero address.
            std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                        sizeof offender);
            *from = offender.sin_addr;
        } else {
            *status = StatusOfSendError(static_cast<int>(error.ee_errno));
        }
        // StatusOfIcmp gives -1 for types it does not know; the caller then goes on waiting.
        return *status >= 0;
    }
    return false;
}

// A received packet: true when it answers our echo, with its outcome and
// sender. A raw socket's packets begin with the IP header.
bool ReadAnswer(int fd, bool raw, std::uint16_t id, std::uint16_t sequence, int* status, in_addr* from) {
    unsigned char packet[1500];
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    ssize_t got =
        ::recvfrom(fd, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &size);
    // Covers an empty queue as well as an error, since the read does not block.
    if (got <= 0) return false;
    std::size_t at = 0;
    if (raw) {
        if (got < 20) return false;
        // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5
        // words, so the ICMP part starts at byte 20.
        at = static_cast<std::size_t>(packet[0] & 15) * 4;
    }
    // Everything read below lies within these eight bytes, so a shorter packet is dropped.
    if (static_cast<std::size_t>(got) < at + 8) return false;
    icmphdr answer;
    std::memcpy(&answer, packet + at, sizeof answer);
    if (answer.type == ICMP_ECHOREPLY) {
        // The kernel picks the identifier of a datagram socket and sorts replies by it.
        if ((raw && answer.un.echo.id != id) || answer.un.echo.sequence != sequence) return false;
        *status = kPingSuccess;
    } else {
        // On a datagram socket, errors are taken from the queue by ReadQueuedError instead.
        if (!raw) return false;
        // An error answer quotes our packet: its IP header and first eight bytes.
        std::size_t inner = at + 8;
        // With plain 20-byte headers the quoted IP header starts at byte 28 and our echo at 48, so
        // at least 56 bytes are needed. Each length is checked before the bytes it covers are
        // read.
        if (static_cast<std::size_t>(got) < inner + 20) return false;
        std::size_t quoted = inner + static_cast<std::size_t>(packet[inner] & 15) * 4;
        if (static_cast<std::size_t>(got) < quoted + 8) return false;
        icmphdr ours;
        std::memcpy(&ours, packet + quoted, sizeof ours);
        // A raw socket also sees answers to other programs' packets; only a quote of our own echo,
        // with both id and sequence, counts.
        if (ours.type != ICMP_ECHO || ours.un.echo.id != id || ours.un.echo.sequence != sequence)
            return false;
        *status = StatusOfIcmp(answer.type, answer.code);
        if (*status < 0) return false;
    }
    *from = sender.sin_addr;
    return true;
}

}  // namespace

// The table is indexed by status minus 11001, so its order must follow the enum: 11010 is index 9,
// "Req Timed Out". A new outcome needs its text at the matching place.
const char* PingStatusText(int status) {
    static const char* const kTexts[] = {
        "Buf Too Small",
        "Dest Not Reachable",
        "Dest Host Unreachable",
        "Dest Prot Unreachable",
        "Dest Port Unreachable",
        "No Resources",
        "Bad Option",
        "HW Error",
        "Packet Too Big",
        "Req Timed Out",
        "Bad Req",
        "Bad Route",
        "TTL Expired Transit",
        "TTL Expired Reassem",
        "Param Problem",
        "Source Quench",
        "Option Too Big",
        "Bad Destination",
    };
    if (status == kPingSuccess) return "Success";
    if (status >= kPingBufTooSmall && status <= kPingBadDestination) return kTexts[status - kPingBufTooSmall];
    return nullptr;
}

// Values wrap instead of being limited: 300 becomes 44, and 256 becomes 0, which PingHost refuses
// as a bad option.
std::uint8_t HopLimit(const std::string& text) {
    return static_cast<std::uint8_t>(static_cast<unsigned long>(DecimalValue(text.c_str())) & 0xff);
}

int StatusOfIcmp(int type, int code) {
    switch (type) {
        case ICMP_ECHOREPLY:
            return kPingSuccess;
        case ICMP_DEST_UNREACH:
            switch (code) {
                case ICMP_NET_UNREACH:
                case ICMP_NET_UNKNOWN:
                case ICMP_NET_ANO:
                case ICMP_NET_UNR_TOS:
                    return kPingDestNetUnreachable;
                case ICMP_PROT_UNREACH:
                    return kPingDestProtUnreachable;
                case ICMP_PORT_UNREACH:
                    return kPingDestPortUnreachable;
                case ICMP_FRAG_NEEDED:
                    return kPingPacketTooBig;
                case ICMP_SR_FAILED:
                    return kPingBadRoute;
                // Host unreachable and the remaining codes share this outcome.
                default:
                    return kPingDestHostUnreachable;
            }
        case ICMP_TIME_EXCEEDED:
            return code == ICMP_EXC_FRAGTIME ? kPingTtlExpiredReassem : kPingTtlExpiredTransit;
        case ICMP_PARAMETERPROB:
            return kPingParamProblem;
        case ICMP_SOURCE_QUENCH:
            return kPingSourceQuench;
        default:
            // Tells the readers that this is no answer to report; both test for a negative status.
            return -1;
    }
}

// The caller owns the returned descriptor. `raw` must be passed on to ReadAnswer, because the two
// kinds deliver packets in different shapes.
int OpenEchoSocket(std::uint8_t hops, bool* raw) {
    *raw = false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        *raw = true;
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd < 0) return -1;
    // IP_RECVERR puts ICMP errors into the socket's error queue, the only way a datagram socket
    // gets them here. Path MTU discovery sets the don't-fragment bit, so an oversized packet is
    // reported instead of split.
    int ttl = hops, on = 1, dontFragment = IP_PMTUDISC_DO;
    if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &dontFragment, sizeof dontFragment) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long PingHost(const std::string& host, long timeoutMs, std::uint8_t hops, std::string* address, int* status) {
    *address = "0.0.0.0";
    *status = kPingSuccess;
    in_addr to{};
    if (!Destination(host, &to)) {
        *status = kPingBadReq;
        return -1;
    }
    if (hops == 0) {  // no hop limit of 0 can be sent
        *status = kPingBadOption;
        return -1;
    }
    bool raw = false;
    int fd = OpenEchoSocket(hops, &raw);
    if (fd < 0) {
        *status = kPingBadReq;
        return -1;
    }
    unsigned number = g_sequence.fetch_add(1);
    // The sequence takes the low 16 bits of the number and the id mixes in the high ones. After
    // 65536 pings the sequence starts again at 0, but with a different id.
    std::uint16_t id = htons(static_cast<std::uint16_t>(::getpid() ^ (number >> 16)));
    std::uint16_t sequence = htons(static_cast<std::uint16_t>(number));
    icmphdr echo{};
    echo.type = ICMP_ECHO;
    echo.un.echo.id = id;
    echo.un.echo.sequence = sequence;
    // Comes last, after the other fields are filled in; the zero-initialised checksum field does
    // not affect the sum.
    echo.checksum = Checksum(reinterpret_cast<const unsigned char*>(&echo), sizeof echo);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = to;

    // Read before sending, from a clock that does not jump when the system time is changed.
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
    };
    long result = -1;
    // The errno is turned into a status before close, which could overwrite it.
    if (::sendto(fd, &echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
        *status = StatusOfSendError(errno);
        ::close(fd);
        return -1;
    }
    *status = kPingTimedOut;
    for (;;) {
        long left = timeoutMs - elapsed();
        // A remainder of 0 still polls once without waiting, so a timeout of 0 can pick up an
        // answer that is already there.
        if (left < 0) break;
        pollfd watch{fd, POLLIN, 0};
        // poll takes an int, so the wait is cut to 86400000 ms, one day. A poll that runs out ends
        // the loop, so a longer timeout also ends after a day without traffic.
        int ready = ::poll(&watch, 1, static_cast<int>(left < 86400000 ? left : 86400000));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        int outcome = -1;
        in_addr from{};
        bool answered = (watch.revents & POLLERR) ? ReadQueuedError(fd, &outcome, &from)
                                                  : ReadAnswer(fd, raw, id, sequence, &outcome, &from);
        // Someone else's packet does not restart the clock: the next round waits only for what is
        // left of the timeout.
        if (!answered) continue;
        *status = outcome;
        *address = Dotted(from);
        result = elapsed();
        break;
    }
    ::close(fd);
    // An error answer such as an expired TTL also returns its round-trip time, so a caller must
    // look at the status to know whether the target replied.
    return *status == kPingTimedOut ? -1 : result;
}

}  // namespace vexil::net
