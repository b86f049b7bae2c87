// The two paths that go through a single terminal engine-wide: the TouchLink
// kit (a module of its own, one connection and buffers for the process) and
// the ICVER request and answer files of one station.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"
#include "engine/tags-net/pay/payment.h"
#include "engine/tags-net/pay/touchlink_kit.h"
#include "platform/text/ascii.h"

namespace vexil::net {
namespace {

Semaphore* g_touchLinkSemaphore = nullptr;
Semaphore* g_icverSemaphore = nullptr;
std::atomic<long long> g_icverPollMs{1000};
constexpr int kIcverWaits = 121;

void Trace(const std::string& text) { DiagLog(text.c_str(), true); }

// Holds one engine-wide lock for a scope.
class Hold {
public:
    explicit Hold(Semaphore** semaphore) : semaphore_(semaphore) {
        WaitOutcome outcome = WaitOutcome::Failed;
        held_ = *semaphore && SemWait(semaphore, kInfinite, &outcome) && outcome == WaitOutcome::Signalled;
    }
    ~Hold() {
        if (held_) SemRelease(semaphore_);
    }
    bool held() const { return held_; }

private:
    Semaphore** semaphore_;
    bool held_ = false;
};

// The kit's module for one transaction.
struct Kit {
    void* module = nullptr;
    TouchLinkLoginFn login = nullptr;
    TouchLinkTransactFn transact = nullptr;
    TouchLinkLogoffFn logoff = nullptr;
    Kit() {
        std::string path = CurrentSettings()->touchLinkModule;
        if (path.empty() || !(module = LoadDll(path.c_str()))) return;
        login = reinterpret_cast<TouchLinkLoginFn>(GetDllProc(module, "TouchLinkLogin"));
        transact = reinterpret_cast<TouchLinkTransactFn>(GetDllProc(module, "TouchLinkTransact"));
        logoff = reinterpret_cast<TouchLinkLogoffFn>(GetDllProc(module, "TouchLinkLogoff"));
    }
    ~Kit() { FreeDll(module); }
    bool usable() const { return login && transact && logoff; }
};

bool LettersAndDigits(const std::string& text) {
    for (char c : text)
        if (!ascii::isAlnum(c)) return false;
    return true;
}

// Removes a file; true when it is gone.
bool Remove(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// Writes the whole record into a new private file.
bool WriteRequest(const std::string& path, const std::string& record) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < record.size();) {
        ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

// Moves the request into place, never over a request still waiting there.
bool MoveRequest(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The first byte of the answer, or -1 when it can't be read.
int AnswerByte(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[1023];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0) return -1;
    return n == 0 ? 0 : static_cast<unsigned char>(buffer[0]);
}

}  // namespace

int PaymentLocksCreate() {
    if (!g_touchLinkSemaphore && !SemCreate(&g_touchLinkSemaphore)) return 0;
    if (!g_icverSemaphore && !SemCreate(&g_icverSemaphore)) return 0;
    return 1;
}

void PaymentLocksClose() {
    if (g_touchLinkSemaphore) SemClose(&g_touchLinkSemaphore);
    if (g_icverSemaphore) SemClose(&g_icverSemaphore);
    g_touchLinkSemaphore = nullptr;
    g_icverSemaphore = nullptr;
}

int TouchLinkInit() { return 1; }
int TouchLinkFree() { return 1; }

void SetIcverPollWait(std::chrono::milliseconds wait) { g_icverPollMs.store(wait.count()); }

int TouchLinkTransaction(Block* store, const TerminalPayment& p, int* status) {
    *status = kPayFailureHard;
    TouchLinkRequest request{};
    request.merchant = static_cast<int32_t>(DecimalValue(p.secret.c_str()));
    request.code = 0;
    // Rounded to the nearest cent: the product of a decimal amount and 100
    // often lies just below the whole number of cents.
    double cents = std::round(ascii::leadingDecimal(p.amount) * 100.0);
    std::string amount = std::abs(cents) < 1e10 ? std::to_string(static_cast<long long>(cents)) : "";
    std::string track = "M" + p.number + "=" + p.month + p.year + "?";
    if (amount.empty() || amount.size() >= sizeof request.amount || track.size() >= sizeof request.track) {
        SetError(store, 3420);
        return 0;
    }
    std::memcpy(request.amount, amount.c_str(), amount.size() + 1);
    std::memcpy(request.track, track.c_str(), track.size() + 1);
    Trace("waiting on touch");
    Hold hold(&g_touchLinkSemaphore);
    if (!hold.held()) {
        SetError(store, 3420);
        return 0;
    }
    Trace("in touch");
    Kit kit;
    Trace("init touch");
    bool loggedIn =
        kit.usable() && kit.login(request.merchant, nullptr, 1, p.host.c_str(), p.key.c_str()) == 0;
    if (loggedIn) {
        Trace("TL now logged in");
        TouchLinkReply reply{};
        kit.transact(&request, &reply);
        Trace("TL returned status ccode = " + std::to_string(reply.status));
        if (reply.status == 1) *status = kPaySuccess;
    } else {
        SetError(store, 3420);
    }
    Trace("out of touch");
    if (kit.logoff) kit.logoff();
    Trace("TL logged off");
    ::explicit_bzero(&request, sizeof request);
    Trace("uninited touch");
    return loggedIn ? 1 : 0;
}

int IcverTransaction(Block* store, const TerminalPayment& p, int* status) {
    *status = kPayFailureHard;
    // A quote or line end would break the record; the station is part of the
    // file names.
    for (const std::string* value : {&p.secret, &p.number, &p.month, &p.year, &p.amount})
        if (value->find_first_of("\"\r\n") != std::string::npos || value->find('\0') != std::string::npos) {
            SetError(store, 3420);
            return 0;
        }
    if (!LettersAndDigits(p.port)) {
        SetError(store, 3420);
        return 0;
    }
    std::string base = p.host + "/ICVER" + p.port;
    std::string temporary = base + ".TMP", request = base + ".REQ", answer = base + ".ANS";
    Trace("waiting on ICV");
    Hold hold(&g_icverSemaphore);
    if (!hold.held()) {
        SetError(store, 3420);
        return 0;
    }
    std::string record = "\"C1\",\"~" + p.secret + "~\",\"Vexil Payment\",\"" + p.number + "\",\"" + p.year +
                         p.month + "\",\"" + p.amount + "\"\r\n";
    Trace("Opening temporary request file " + temporary);
    // An answer left from an exchange that timed out belongs to no one now.
    bool ok = Remove(answer) && WriteRequest(temporary, record) && MoveRequest(temporary, request);
    // Card data never stays behind in a request the program will not see.
    if (!ok) ::unlink(temporary.c_str());
    ::explicit_bzero(record.data(), record.size());
    if (ok) {
        bool found = CheckFileExists(answer.c_str());
        for (int waits = 0; !found && waits < kIcverWaits; ++waits) {
            SleepMs(static_cast<unsigned long>(g_icverPollMs.load()));
            found = CheckFileExists(answer.c_str());
        }
        int first = found ? AnswerByte(answer) : -1;
        ok = first >= 0;
        if (first == 'Y') *status = kPaySuccess;
    }
    Remove(answer);
    Trace("uninited icv");
    if (!ok) SetError(store, 3420);
    return ok ? 1 : 0;
}

}  // namespace vexil::net
