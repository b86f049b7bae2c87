// The remote protocol: both the agent side and the client store.
#include "platform/registry/agent.h"
#include "platform/registry/store.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/process/launch.h"

namespace winreg::wire {

// Gives "=" and two hex digits per byte, so "A" (0x41) becomes "=41" and an empty string becomes a
// lone "=". The mark keeps an empty string as a word of its own, and the hex keeps spaces and
// newlines out of the line, where they separate words and messages.
std::string encode(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out = "=";
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool decode(const std::string& word, std::string& bytes) {
    // One mark plus two digits per byte makes a valid word's length odd: "=" has 1 character,
    // "=41" has 3.
    if (word.empty() || word[0] != '=' || word.size() % 2 == 0) return false;
    bytes.clear();
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
        int hi = nib(word[i]), lo = nib(word[i + 1]);
        // On a bad digit bytes keeps what was decoded so far, so callers must go by the result.
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

std::vector<std::string> words(const std::string& line) { return detail::splitNonEmpty(line, ' '); }

namespace {

// Line reader and writer over a descriptor; sockets never raise SIGPIPE.
class Stream {
public:
    Stream(int in, int out) : in_(in), out_(out) {}
    // Gives back one line without its newline. Bytes read past the newline stay in buf_ for the
    // next call. At end of input or on an error the result is false, and an unfinished last line
    // is not delivered.
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            char chunk[4096];
            ssize_t n = ::read(in_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    bool writeLine(const std::string& line) {
        std::string s = line + "\n";
        std::size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(out_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            // The agent's output may be a pipe or a file, which send refuses. The write's result
            // then goes through the same checks below, so an interrupted or partial write is
            // carried on.
            if (n < 0 && errno == ENOTSOCK) n = ::write(out_, s.data() + off, s.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int in_, out_;
    std::string buf_;
};

// Must stay the exact inverse of numberOfPredefined: these numbers travel between the two sides in
// ROOT requests. An unknown number gives null, which handle answers as an invalid parameter.
HKEY predefinedByNumber(long n) {
    switch (n) {
        case 0:
            return HKEY_CLASSES_ROOT;
        case 1:
            return HKEY_CURRENT_USER;
        case 2:
            return HKEY_LOCAL_MACHINE;
        case 3:
            return HKEY_USERS;
        default:
            return nullptr;
    }
}

long numberOfPredefined(HKEY h) {
    // Any handle other than the three tested here goes out as 2, the local machine.
    return h == HKEY_CLASSES_ROOT ? 0 : h == HKEY_CURRENT_USER ? 1 : h == HKEY_USERS ? 3 : 2;
}

std::string bytesOf(const std::vector<BYTE>& v) { return std::string(v.begin(), v.end()); }

// The whole word must be a decimal number: "12x" fails on the leftover character, and a value too
// large for long long fails through errno, which is cleared first because strtoll sets it only on
// errors.
bool toNumber(const std::string& w, long long& out) {
    if (w.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(w.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// The index-th subkey (its name) or value (name, type and data) of a key.
std::string enumerate(HKEY k, bool subkeys, DWORD index) {
    // Buffers grow on ERROR_MORE_DATA: asking for the sizes on every call
    // would make a walk quadratic.
    std::string name(256, '\0');
    std::vector<BYTE> data(1024);
    for (;;) {
        // Both sizes are set afresh on each turn, since the call overwrites them with what it used
        // or needs.
        DWORD cch = static_cast<DWORD>(name.size());
        LONG rc;
        DWORD type = 0, cb = static_cast<DWORD>(data.size());
        if (subkeys)
            rc = RegEnumKeyEx(k, index, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        else
            rc = RegEnumValue(k, index, name.data(), &cch, nullptr, &type, data.data(), &cb);
        // One buffer grows per turn, the name first, with one character more for its terminator.
        // If neither needs to grow, the error is returned, as another try would loop forever.
        if (rc == ERROR_MORE_DATA) {
            if (cch + 1 > name.size())
                name.resize(cch + 1);
            else if (cb > data.size())
                data.resize(cb);
            else
                return std::to_string(rc);
            continue;
        }
        // Other errors go back as the bare number, among them the one that tells the client its
        // walk has come to the end.
        if (rc) return std::to_string(rc);
        // On success cch leaves out the terminator, so this cuts the buffer to the name itself.
        name.resize(cch);
        if (subkeys) return "0 " + encode(name);
        data.resize(cb);
        // A value named "a" of type 4 with the bytes 01 00 00 00 is answered as "0 =61 4
        // =01000000".
        return "0 " + encode(name) + " " + std::to_string(type) + " " + encode(bytesOf(data));
    }
}

// One request of the agent; the answer starts with the Win32 error number.
std::string handle(const std::vector<std::string>& w, std::map<long long, HKEY>& keys, long long& next) {
    const std::string bad = std::to_string(ERROR_INVALID_PARAMETER);
    if (w.empty()) return bad;
    const std::string& op = w[0];
    // HELLO and FOLDER are handled before the number is parsed, because neither carries one as its
    // second word.
    if (op == "HELLO") return "0 regtool-agent 1";
    if (op == "FOLDER") {
        std::string folder, account;
        if (w.size() < 2 || !decode(w[1], folder)) return bad;
        const LONG rc = detail::checkServerFolder(folder, account);
        // The account goes out whatever rc is, and checkFolder on the client side reads it in both
        // cases.
        return std::to_string(rc) + " " + encode(account);
    }
    // From here on the second word is a number: for ROOT that of a predefined key, for the rest
    // one that an earlier ROOT, OPEN or CREATE returned.
    long long h = 0;
    if (w.size() < 2 || !toNumber(w[1], h)) return bad;
    // The client sees numbers and no real handles, so an unknown or already closed number ends as
    // ERROR_INVALID_HANDLE instead of reaching the registry calls.
    auto key = [&]() -> HKEY {
        auto it = keys.find(h);
        return it == keys.end() ? nullptr : it->second;
    };
    // Covers both a missing word and a badly encoded one, so each request below needs a single
    // test per text argument.
    auto text = [&](std::size_t i, std::string& out) { return i < w.size() && decode(w[i], out); };
    if (op == "ROOT") {
        HKEY pre = predefinedByNumber(static_cast<long>(h));
        if (!pre) return bad;
        HKEY k = nullptr;
        LONG rc = RegOpenKeyEx(pre, "", 0, KEY_ALL_ACCESS, &k);
        if (rc) return std::to_string(rc);
        // Numbers count up from 1 and are not reused after a CLOSE, so a stale number cannot come
        // to mean another key.
        keys[++next] = k;
        return "0 " + std::to_string(next);
    }
    HKEY k = key();
    if (!k) return std::to_string(ERROR_INVALID_HANDLE);
    if (op == "CLOSE") {
        RegCloseKey(k);
        keys.erase(h);
        return "0";
    }
    if (op == "OPEN" || op == "CREATE") {
        std::string path;
        if (!text(2, path)) return bad;
        HKEY out = nullptr;
        DWORD disp = 0;
        LONG rc = op == "OPEN"
                      ? RegOpenKeyEx(k, path.c_str(), 0, KEY_ALL_ACCESS, &out)
                      : RegCreateKeyEx(k, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, &disp);
        if (rc) return std::to_string(rc);
        keys[++next] = out;
        // An OPEN sends the disposition too, as 0, because the client expects both numbers for
        // either request.
        return "0 " + std::to_string(next) + " " + std::to_string(disp);
    }
    if (op == "QUERY") {
        std::string name;
        if (!text(2, name)) return bad;
        DWORD type = 0, size = 0;
        // The first call asks for the size alone. The second fills the buffer and reports the size
        // again, to which the data is then cut.
        LONG rc = RegQueryValueEx(k, name.c_str(), nullptr, &type, nullptr, &size);
        std::vector<BYTE> data(size);
        if (rc == ERROR_SUCCESS) rc = RegQueryValueEx(k, name.c_str(), nullptr, &type, data.data(), &size);
        if (rc) return std::to_string(rc);
        data.resize(size);
        return "0 " + std::to_string(type) + " " + encode(bytesOf(data));
    }
    if (op == "SET") {
        std::string name, data;
        long long type = 0;
        // The count is tested before w[3] is read directly; text checks its own index.
        if (!text(2, name) || w.size() < 5 || !toNumber(w[3], type) || !text(4, data)) return bad;
        return std::to_string(RegSetValueEx(k, name.c_str(), 0, static_cast<DWORD>(type),
                                            reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())));
    }
    if (op == "DELVAL") {
        std::string name;
        if (!text(2, name)) return bad;
        return std::to_string(RegDeleteValue(k, name.c_str()));
    }
    if (op == "DELKEY" || op == "DELTREE") {
        std::string path;
        if (!text(2, path)) return bad;
        return std::to_string(op == "DELKEY" ? RegDeleteKey(k, path.c_str())
                                             : RegDeleteTree(k, path.c_str()));
    }
    if (op == "ENUMKEY" || op == "ENUMVAL") {
        long long index = 0;
        // A negative index is refused before the cast, which would turn it into a huge unsigned
        // one.
        if (w.size() < 3 || !toNumber(w[2], index) || index < 0) return bad;
        return enumerate(k, op == "ENUMKEY", static_cast<DWORD>(index));
    }
    if (op == "INFO") {
        DWORD sub = 0, maxSub = 0, vals = 0, maxName = 0, maxVal = 0;
        LONG rc = RegQueryInfoKey(k, nullptr, nullptr, nullptr, &sub, &maxSub, nullptr, &vals, &maxName,
                                  &maxVal, nullptr, nullptr);
        if (rc) return std::to_string(rc);
        // The order is part of the protocol: subkeys, longest subkey name, values, longest value
        // name, longest data. RemoteStore::info fills KeyInfo by position.
        return "0 " + std::to_string(sub) + " " + std::to_string(maxSub) + " " + std::to_string(vals) + " " +
               std::to_string(maxName) + " " + std::to_string(maxVal);
    }
    if (op == "BEGIN") return std::to_string(RegBeginBatch(k));
    if (op == "COMMIT") return std::to_string(RegCommitBatch(k));
    if (op == "ABORT") return std::to_string(RegAbortBatch(k));
    return bad;
}

}  // namespace

// Answers requests strictly in order, one line for each, until the input ends. Returns 0 at the
// end of input and 1 when an answer cannot be written.
int serve(int in, int out) {
    Stream s(in, out);
    std::map<long long, HKEY> keys;
    long long next = 0;
    std::string line;
    int rc = 0;
    while (s.readLine(line)) {
        if (!s.writeLine(handle(words(line), keys, next))) {
            rc = 1;
            break;
        }
    }
    // Closes the keys the client left open, so a dropped connection leaks none of them.
    for (auto& [n, k] : keys) RegCloseKey(k);
    return rc;
}

}  // namespace winreg::wire

namespace winreg::detail {
namespace {

using wire::decode;
using wire::encode;

// The agents this process runs, each the leader of a process group of its
// own, with the ticket of its connect while its greeting has not come yet;
// and the tickets given up. Never destroyed, as an agent may be ended while
// the process exits.
struct Agents {
    struct Agent {
        // The store's end of the socket pair, kept here so that endAgents can shut it down without
        // reaching the store. The RemoteStore owns and closes it.
        int fd;
        std::uint64_t ticket;  // 0 once greeted
    };
    std::mutex mu;
    std::map<pid_t, Agent> byPid;
    // Raised before it is handed out, so the first ticket is 1 and 0 stays free to mean no ticket.
    std::uint64_t lastTicket = 0;
    // Tickets stay in the set, so a cancel that comes before the agent's launch is still seen by
    // startAgent.
    std::set<std::uint64_t> cancelled;
};
Agents& agents() {
    static Agents* a = new Agents;
    return *a;
}

// The client half of the protocol. Each method builds a request line, sends it through call and
// checks the shape of the answer; a success whose words are missing or malformed becomes
// ERROR_REGISTRY_IO_FAILED. A ref is the number the agent gave for a key. The store owns the
// socket and the child process.
class RemoteStore final : public Store {
public:
    // Listed by the caller, which holds agents().mu from the agent's launch on.
    RemoteStore(int fd, pid_t pid) : fd_(fd), pid_(pid), stream_(fd, fd) {}
    ~RemoteStore() override {
        {
            // Out of the list first: nothing signals the group once it may be reaped.
            std::lock_guard<std::mutex> lock(agents().mu);
            agents().byPid.erase(pid_);
        }
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Closing the socket gives the agent its end of input, on which serve returns. The wait
        // then lasts until the process exits, and is repeated after a signal so that no zombie
        // stays behind.
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    bool hello() {
        std::vector<std::string> r;
        // Word 0 is the error number, so the agent's name is word 1. The version after it is not
        // compared.
        const bool ok = call("HELLO", r) == ERROR_SUCCESS && r.size() >= 2 && r[1] == "regtool-agent";
        std::lock_guard<std::mutex> lock(agents().mu);
        // Cleared even when the greeting was wrong. From now on a cancel of this connect no longer
        // matches the agent, which other callers may share by then.
        if (auto it = agents().byPid.find(pid_); it != agents().byPid.end()) it->second.ticket = 0;
        return ok;
    }

    LONG root(HKEY predefined, std::int64_t& ref) override {
        std::vector<std::string> r;
        LONG rc = call("ROOT " + std::to_string(wire::numberOfPredefined(predefined)), r);
        if (rc == ERROR_SUCCESS && !number(r, 1, ref)) rc = ERROR_REGISTRY_IO_FAILED;
        return rc;
    }

    LONG open(std::int64_t parent, const std::vector<std::string>& path, bool create, std::int64_t& ref,
              DWORD* disposition) override {
        std::vector<std::string> r;
        LONG rc = call(
            std::string(create ? "CREATE " : "OPEN ") + std::to_string(parent) + " " + encode(join(path)), r);
        std::int64_t disp = 0;
        if (rc == ERROR_SUCCESS && (!number(r, 1, ref) || !number(r, 2, disp))) rc = ERROR_REGISTRY_IO_FAILED;
        // The caller may pass null. After a plain open the value is the agent's 0.
        if (rc == ERROR_SUCCESS && disposition) *disposition = static_cast<DWORD>(disp);
        return rc;
    }

    // The outcome is dropped, as the interface has no way to return it.
    void close(std::int64_t ref) override {
        std::vector<std::string> r;
        call("CLOSE " + std::to_string(ref), r);
    }

    LONG query(std::int64_t ref, const std::string& name, ValueData& out) override {
        std::vector<std::string> r;
        LONG rc = call("QUERY " + std::to_string(ref) + " " + encode(name), r);
        if (rc == ERROR_SUCCESS && !valueFrom(r, 1, out)) rc = ERROR_REGISTRY_IO_FAILED;
        // The name is set on failure too, as the answer to QUERY does not carry it.
        out.name = name;
        return rc;
    }

    LONG set(std::int64_t ref, const std::string& name, DWORD type, const std::vector<BYTE>& data) override {
        std::vector<std::string> r;
        return call("SET " + std::to_string(ref) + " " + encode(name) + " " + std::to_string(type) + " " +
                        encode(std::string(data.begin(), data.end())),
                    r);
    }

    LONG deleteValue(std::int64_t ref, const std::string& name) override {
        std::vector<std::string> r;
        return call("DELVAL " + std::to_string(ref) + " " + encode(name), r);
    }

    LONG deleteKey(std::int64_t ref, const std::vector<std::string>& path, bool tree) override {
        std::vector<std::string> r;
        return call(
            std::string(tree ? "DELTREE " : "DELKEY ") + std::to_string(ref) + " " + encode(join(path)), r);
    }

    // The cursor is unused: each request names its index, and the agent keeps no place in the
    // walk.
    LONG enumKey(std::int64_t ref, DWORD index, std::string& name, EnumCursor&) override {
        std::vector<std::string> r;
        LONG rc = call("ENUMKEY " + std::to_string(ref) + " " + std::to_string(index), r);
        if (rc == ERROR_SUCCESS && (r.size() < 2 || !decode(r[1], name))) rc = ERROR_REGISTRY_IO_FAILED;
        return rc;
    }

    LONG enumValue(std::int64_t ref, DWORD index, ValueData& out, EnumCursor&) override {
        std::vector<std::string> r;
        LONG rc = call("ENUMVAL " + std::to_string(ref) + " " + std::to_string(index), r);
        // The name is word 1 here, so type and data start at word 2, where QUERY has them at word
        // 1.
        if (rc == ERROR_SUCCESS && (r.size() < 2 || !decode(r[1], out.name) || !valueFrom(r, 2, out)))
            rc = ERROR_REGISTRY_IO_FAILED;
        return rc;
    }

    LONG info(std::int64_t ref, KeyInfo& out) override {
        std::vector<std::string> r;
        LONG rc = call("INFO " + std::to_string(ref), r);
        std::int64_t n[5];
        // The loop stops at the first bad word, and n is read below only when all five were
        // filled.
        for (int i = 0; rc == ERROR_SUCCESS && i < 5; ++i)
            if (!number(r, static_cast<std::size_t>(i + 1), n[i])) rc = ERROR_REGISTRY_IO_FAILED;
        if (rc == ERROR_SUCCESS)
            out = {static_cast<DWORD>(n[0]), static_cast<DWORD>(n[1]), static_cast<DWORD>(n[2]),
                   static_cast<DWORD>(n[3]), static_cast<DWORD>(n[4])};
        return rc;
    }

    LONG checkFolder(const std::string& folder, std::string& account) override {
        std::vector<std::string> r;
        const LONG rc = call("FOLDER " + encode(folder), r);
        // Decoded without regard to rc, since the agent names the account on errors as well. If
        // the connection failed there is no such word and account stays as it was.
        if (r.size() >= 2) decode(r[1], account);
        return rc;
    }

    LONG begin(std::int64_t ref) override { return simple("BEGIN", ref); }
    LONG commit(std::int64_t ref) override { return simple("COMMIT", ref); }
    LONG abort(std::int64_t ref) override { return simple("ABORT", ref); }

private:
    LONG simple(const char* op, std::int64_t ref) {
        std::vector<std::string> r;
        return call(std::string(op) + " " + std::to_string(ref), r);
    }

    // One round trip; a lost agent fails every later call.
    LONG call(const std::string& request, std::vector<std::string>& reply) {
        // Answers carry no request number and are matched by order alone, so the lock must span
        // both the write and the read.
        std::lock_guard<std::mutex> lock(mu_);
        std::string line;
        if (broken_ || !stream_.writeLine(request) || !stream_.readLine(line)) {
            broken_ = true;
            return ERROR_REGISTRY_IO_FAILED;
        }
        reply = wire::words(line);
        std::int64_t rc;
        // A line that does not start with a number is not an answer of this protocol, for instance
        // text printed by a login shell. Later lines could then no longer be matched to requests,
        // so the connection is given up.
        if (!number(reply, 0, rc)) {
            broken_ = true;
            return ERROR_REGISTRY_IO_FAILED;
        }
        return static_cast<LONG>(rc);
    }

    // {"Software", "App"} becomes Software\App. An empty path gives an empty string, which travels
    // as "=".
    static std::string join(const std::vector<std::string>& path) {
        std::string s;
        for (const auto& p : path) s += (s.empty() ? "" : "\\") + p;
        return s;
    }

    // False for a missing word as well, so callers need not check the answer's length first.
    static bool number(const std::vector<std::string>& r, std::size_t i, std::int64_t& out) {
        if (i >= r.size() || r[i].empty()) return false;
        char* end = nullptr;
        out = std::strtoll(r[i].c_str(), &end, 10);
        return *end == '\0';
    }

    // Reads the type at word i and the data at word i + 1. Type and data of out change only when
    // both words are valid.
    static bool valueFrom(const std::vector<std::string>& r, std::size_t i, ValueData& out) {
        std::int64_t type;
        std::string data;
        if (!number(r, i, type) || i + 1 >= r.size() || !decode(r[i + 1], data)) return false;
        out.type = static_cast<DWORD>(type);
        out.data.assign(data.begin(), data.end());
        return true;
    }

    int fd_;
    pid_t pid_;
    wire::Stream stream_;
    std::mutex mu_;
    // Guarded by mu_ and not set back during the store's life.
    bool broken_ = false;
};

}  // namespace

namespace {

// A machine named "exec:" plus a command runs that command here, split at spaces with no quoting:
// "exec:regtool --stdio" gives two words. Any other name is reached through ssh. Null means that
// the agent did not start, was cancelled or did not greet properly.
std::shared_ptr<Store> startAgent(const std::string& machine, std::uint64_t ticket) {
    std::vector<std::string> argv;
    const std::string execPrefix = "exec:";
    if (machine.compare(0, execPrefix.size(), execPrefix) == 0) {
        argv = wire::words(machine.substr(execPrefix.size()));
    } else {
        if (machine.empty() || machine[0] == '-') return nullptr;  // never an ssh option
        // BatchMode makes ssh fail instead of asking for a password, as its input carries the
        // protocol. The "--" ends the options before the machine's name.
        argv = {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=30", "--", machine, "regtool", "--stdio"};
    }
    if (argv.empty()) return nullptr;
    // From the ticket's check until the agent is listed, a cancel waits: it
    // either keeps the agent from starting or finds it.
    std::unique_lock<std::mutex> listed(agents().mu);
    if (ticket && agents().cancelled.count(ticket)) return nullptr;
    int sv[2];
    // Close-on-exec keeps both ends out of other children. A stray copy of this end would stop the
    // agent from seeing its input end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    // A group of its own (launch's default), so that what the agent starts
    // (ssh's session, a shell's children) ends with it.
    talvern::process::Launch l;
    l.argv = std::move(argv);
    // One socket end serves both directions. The parent closes its copy right after the launch, or
    // its reads would not end when the agent dies.
    l.in = l.out = sv[1];
    l.err = 2;
    l.searchPath = true;
    pid_t pid = -1;
    int rc = talvern::process::launch(l, &pid);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        return nullptr;
    }
    auto store = std::make_shared<RemoteStore>(sv[0], pid);
    // An agent without a ticket gets the highest value, as 0 would mark it as already greeted.
    agents().byPid[pid] = {sv[0], ticket ? ticket : ~std::uint64_t(0)};
    // Must come before hello, which takes the same lock and would deadlock. The same goes for the
    // store's destructor, which runs when the greeting fails.
    listed.unlock();
    if (!store->hello()) return nullptr;
    return store;
}

}  // namespace

std::uint64_t connectTicket() {
    std::lock_guard<std::mutex> lock(agents().mu);
    return ++agents().lastTicket;
}

// Ticket 0 ends every listed agent. Any other ticket ends the agent still being greeted under it,
// or keeps one from starting later.
void endAgents(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(agents().mu);
    if (ticket) agents().cancelled.insert(ticket);
    // Nothing is removed or reaped here; each store's destructor does that. The lock keeps the
    // listed process numbers valid while they are signalled.
    for (const auto& [pid, agent] : agents().byPid) {
        if (ticket && agent.ticket != ticket) continue;
        ::kill(-pid, SIGTERM);
        // A wait on the agent's answer ends now, whatever it left running.
        ::shutdown(agent.fd, SHUT_RDWR);
    }
}

std::shared_ptr<Store> remoteStore(const std::string& machine, std::uint64_t ticket) {
    // The roots of one machine share one agent, so that one batch covers them.
    // The agent starts under its machine's own lock: a connection that hangs
    // holds back only the other opens of that machine.
    struct Agent {
        std::mutex mu;
        // Weak, so the callers' references alone keep the agent running. Once the last is gone the
        // agent ends, and the next call starts a new one.
        std::weak_ptr<Store> store;
    };
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<Agent>> agents;
    std::shared_ptr<Agent> agent;
    {
        // Held just long enough to find or add the slot, so a slow start does not block other
        // machines.
        std::lock_guard<std::mutex> lock(mu);
        auto& slot = agents[machine];
        if (!slot) slot = std::make_shared<Agent>();
        agent = slot;
    }
    std::lock_guard<std::mutex> lock(agent->mu);
    // A caller that waited for another's start finds the finished store here and its own ticket
    // goes unused.
    if (auto s = agent->store.lock()) return s;
    auto s = startAgent(machine, ticket);
    // A failure is not remembered, so the next call tries again.
    if (s) agent->store = s;
    return s;
}

}  // namespace winreg::detail
