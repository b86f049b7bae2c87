/*
 * Opens a serial line for exclusive use, sets its speed and framing, and moves raw bytes over it.
 * ParseLineMode turns text in the style of the mode command into a LineMode without touching a
 * device, and Apply puts such a mode into effect. Open has to succeed before Apply, Write or Read,
 * which all work on the descriptor it stores in fd_. That descriptor does not block, so Write and
 * Read do their waiting in poll. Close gives the device up and also runs at the start of Open and
 * on destruction.
 */
#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/text/ascii.h"

namespace serial {
namespace {

// Accepts any positive number and leaves it to SpeedOf whether the speed exists, so 12345 parses
// here and fails in Apply. Short forms are expanded: "96" gives 9600.
bool ParseBaud(std::string_view text, long* baud) {
    long value = 0;
    if (!ascii::parseNumber(text, value) || value <= 0) return false;
    // The mode command's two-digit forms.
    struct Short {
        long given, speed;
    } const shorts[] = {{11, 110},  {15, 150},  {30, 300},  {60, 600},  {12, 1200},
                        {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};
    // The loop runs on after a match, which changes nothing more, as no speed in the table is
    // itself a short form.
    for (const Short& s : shorts)
        if (value == s.given) value = s.speed;
    *baud = value;
    return true;
}

// Takes one letter in either case and stores it in lower case, which is what Apply compares with.
bool ParseParity(std::string_view text, char* parity) {
    if (text.size() != 1) return false;
    char c = ascii::lower(text[0]);
    if (c != 'n' && c != 'e' && c != 'o' && c != 'm' && c != 's') return false;
    *parity = c;
    return true;
}

bool ParseData(std::string_view text, int* bits) {
    int value = 0;
    if (!ascii::parseNumber(text, value) || value < 5 || value > 8) return false;
    *bits = value;
    return true;
}

// "1.5" is stored as 2, because termios knows just one or two stop bits.
bool ParseStop(std::string_view text, int* bits) {
    if (text == "1")
        *bits = 1;
    else if (text == "2" || text == "1.5")
        *bits = 2;
    else
        return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && ascii::isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii::isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Empty fields are kept, so positions hold: "96,,8" gives "96", "" and "8". There is at least one
// part, even for empty text. The parts are views into the caller's text.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(separator);
        parts.push_back(Trim(text.substr(0, at)));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Reads words such as "baud=1200 parity=e" in any order; a repeated key takes the last value.
// Spaces around "=" are refused, since "baud = 96" yields the word "baud" with no "=" in it.
bool ParseKeyed(std::string_view text, LineMode* mode) {
    bool any = false, baud = false;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && ascii::isSpace(text[i])) ++i;
        if (i == text.size()) break;
        std::size_t end = i;
        while (end < text.size() && !ascii::isSpace(text[end])) ++end;
        std::string_view word = text.substr(i, end - i);
        i = end;
        std::size_t eq = word.find('=');
        if (eq == std::string_view::npos) return false;
        std::string key = ascii::toLower(word.substr(0, eq));
        std::string_view value = word.substr(eq + 1);
        bool ok = key == "baud"     ? (baud = ParseBaud(value, &mode->baud))
                  : key == "parity" ? ParseParity(value, &mode->parity)
                  : key == "data"   ? ParseData(value, &mode->dataBits)
                  : key == "stop"   ? ParseStop(value, &mode->stopBits)
                                    : false;
        if (!ok) return false;
        any = true;
    }
    // The speed is the one setting that must be given; the others keep LineMode's defaults.
    return any && baud;
}

// The order is speed, parity, data bits, stop bits: "96,e,7,1" gives 9600, even, 7 and 1. An empty
// field after the speed keeps its default, and a fifth field is an error.
bool ParsePositional(std::string_view text, LineMode* mode) {
    std::vector<std::string_view> parts = Split(text, ',');
    if (parts.size() > 4 || !ParseBaud(parts[0], &mode->baud)) return false;
    if (parts.size() > 1 && !parts[1].empty() && !ParseParity(parts[1], &mode->parity)) return false;
    if (parts.size() > 2 && !parts[2].empty() && !ParseData(parts[2], &mode->dataBits)) return false;
    if (parts.size() > 3 && !parts[3].empty() && !ParseStop(parts[3], &mode->stopBits)) return false;
    return true;
}

speed_t SpeedOf(long baud) {
    struct Row {
        long baud;
        speed_t speed;
    } const rows[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                      {150, B150},       {200, B200},       {300, B300},       {600, B600},
                      {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                      {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                      {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const Row& row : rows)
        if (row.baud == baud) return row.speed;
    // B0 can stand for an unknown speed, as in termios it means hanging up and is no usable line
    // speed.
    return B0;
}

}  // namespace

bool ParseLineMode(std::string_view text, LineMode* mode) {
    text = Trim(text);
    if (text.empty()) return false;
    // Parsed into a local first, so that text failing halfway leaves the caller's mode untouched.
    LineMode parsed;
    bool ok =
        text.find('=') != std::string_view::npos ? ParseKeyed(text, &parsed) : ParsePositional(text, &parsed);
    if (ok) *mode = parsed;
    return ok;
}

Port::~Port() { Close(); }

Port::OpenResult Port::Open(const std::string& path) {
    Close();
    // Not waiting for a carrier, and never becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OpenResult::Failed;
    if (!::isatty(fd) || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return OpenResult::Failed;
    }
    // TIOCEXCL does not stop a privileged opener; the lock stops every one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return OpenResult::Failed;
    }
    // Stored only after every step has succeeded, so a failed Open leaves the port closed.
    fd_ = fd;
    return OpenResult::Opened;
}

bool Port::Apply(const LineMode& mode) {
    speed_t speed = SpeedOf(mode.baud);
    termios t{};
    // Starts from the device's current settings, so that whatever is not changed below stays as it
    // was.
    if (speed == B0 || ::tcgetattr(fd_, &t) != 0) return false;
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // Cleared before anything is set, as the size is a field of several bits and leftovers of an
    // earlier mode would mix in.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= mode.dataBits == 5 ? CS5 : mode.dataBits == 6 ? CS6 : mode.dataBits == 7 ? CS7 : CS8;
    if (mode.parity != 'n') t.c_cflag |= PARENB;
    // Even sets PARENB alone and odd adds PARODD. With CMSPAR the parity bit is fixed: mark has
    // PARODD set, space has it clear.
    if (mode.parity == 'o' || mode.parity == 'm') t.c_cflag |= PARODD;
    if (mode.parity == 'm' || mode.parity == 's') t.c_cflag |= CMSPAR;
    if (mode.stopBits == 2) t.c_cflag |= CSTOPB;
    // With software flow control off, the XON and XOFF bytes pass as plain data.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with whatever is there, even nothing; the waiting is
    // left to poll in Read.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    return ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

// Returns true once all bytes have been handed to the driver. On false, part of them may already
// have gone out.
bool Port::Write(const void* bytes, std::size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd out{fd_, POLLOUT, 0};
            // The output queue is full. The 30 seconds apply to each such wait, not to the whole
            // write.
            if (::poll(&out, 1, 30000) <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns the number of bytes read, 0 when nothing came within waitMs, and -1 on an error or
// hangup. A negative waitMs waits without limit, and a signal starts the wait anew.
long Port::Read(void* buffer, std::size_t length, int waitMs) {
    if (length == 0) return 0;
    pollfd in{fd_, POLLIN, 0};
    int ready;
    do ready = ::poll(&in, 1, waitMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    ssize_t n;
    do n = ::read(fd_, buffer, length);
    while (n < 0 && errno == EINTR);
    // The data poll reported may be gone by the time of the read, which counts as nothing
    // received.
    if (n < 0) return errno == EAGAIN ? 0 : -1;
    // Readable yet nothing to read: the far end has gone.
    if (n == 0 && (in.revents & POLLHUP)) return -1;
    return n;
}

void Port::Close() {
    // Makes a repeated Close harmless, also the one in the destructor.
    if (fd_ < 0) return;
    // The exclusive flag outlives this descriptor while others hold the device.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace serial
