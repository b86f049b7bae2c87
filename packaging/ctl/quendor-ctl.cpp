// quendor-ctl: sends one command to the running server's control socket
// (quendor.ctl in its root) and prints the reply. The socket answers only
// its owner, so root speaks as the socket's owner; logrotate uses it to have
// the server reopen the logs it moved ("reopen"). "reload" goes through the
// registry instead, as every writer of the server's tree signals a change.
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/config/server_edits.h"
#include "platform/config/server_tree.h"
#include "platform/registry/registry.h"

namespace {

const char* const kUsage =
    "usage: quendor-ctl [--root DIR] COMMAND [ARG]\n"
    "  status | pause | continue | stop | reopen | cycle MASK (1 access logs, 2 error log, 3 both)\n"
    "  reopen    open every log afresh under its own name (after logrotate moved it)\n"
    "  reload    bump RevNumber and wait (60 s at most) until the server has read\n"
    "            its tree again (ConfigDone moves) or says why it refused it;\n"
    "            without a server, only the bump\n"
    "DIR is the server root (default: the registry's ServerRoot).\n"
    "Exit status: 0 the server said OK, 1 it refused or did not answer, 2 wrong usage.\n";

constexpr auto kReloadWait = std::chrono::seconds(60);

std::uint32_t rootNumber(const char* name) {
    return servertree::numberOr(winreg::HKEY_LOCAL_MACHINE, servertree::row("", name), 0);
}

// One command over the server's control socket, as the socket's owner when
// run as root; false, with the reason on standard error, when no server
// listens there.
bool ask(const std::string& path, std::string command, std::string& reply) {
    sockaddr_un addr{};
    struct stat st {};
    if (path.size() >= sizeof addr.sun_path || ::stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "quendor-ctl: no server listens at %s\n", path.c_str());
        return false;
    }
    if (::geteuid() == 0 && st.st_uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(st.st_gid) != 0 || ::setuid(st.st_uid) != 0)) {
        std::fprintf(stderr, "quendor-ctl: cannot speak as the socket's owner\n");
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    command += "\n";
    reply.clear();
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size())) {
        char buf[512];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    return true;
}

// The reason the server gave for refusing the reload of RevNumber `rev` or
// of a later one, or "" while it has refused none of them.
std::string refusal_since(const std::string& path, std::uint32_t rev) {
    std::string status;
    if (!ask(path, "status", status)) return "";
    const std::string mark = "; reload of RevNumber ";
    const size_t at = status.find(mark);
    if (at == std::string::npos) return "";
    const char* from = status.c_str() + at + mark.size();
    char* end = nullptr;
    const unsigned long refused = std::strtoul(from, &end, 10);
    const std::string rest = end ? end : "";
    if (rest.rfind(" refused: ", 0) != 0) return "";
    // RevNumber counts in its low 31 bits; a later bump may have come since.
    if (static_cast<std::int32_t>((static_cast<std::uint32_t>(refused) - rev) << 1) < 0) return "";
    std::string reason = rest.substr(10);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return reason;
}

int reload(const std::string& socketPath) {
    winreg::Key key;
    const std::uint32_t done = rootNumber("ConfigDone");
    const std::uint32_t next = servertree::NextRevNumber(rootNumber("RevNumber"), false);
    const unsigned char data[4] = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8),
                                   static_cast<unsigned char>(next >> 16),
                                   static_cast<unsigned char>(next >> 24)};
    if (key.open(winreg::HKEY_LOCAL_MACHINE, servertree::kRootKey, winreg::KEY_READ | winreg::KEY_WRITE) !=
            winreg::ERROR_SUCCESS ||
        key.set("RevNumber", winreg::REG_BINARY, data, sizeof data) != winreg::ERROR_SUCCESS) {
        std::fprintf(stderr, "quendor-ctl: cannot write RevNumber in the registry\n");
        return 1;
    }
    struct stat st {};
    if (::stat(socketPath.c_str(), &st) != 0) {
        std::puts("OK no server runs; it reads the tree when it starts");
        return 0;
    }
    // The server polls RevNumber every 5 seconds and reloads once no
    // transaction is active.
    const auto deadline = std::chrono::steady_clock::now() + kReloadWait;
    // A refused reload moves no ConfigDone: the server's status names it.
    for (int tick = 0; rootNumber("ConfigDone") == done; ++tick) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "quendor-ctl: the server has not reloaded within 60 s\n");
            return 1;
        }
        if (tick % 5 == 4) {
            const std::string reason = refusal_since(socketPath, next);
            if (!reason.empty()) {
                std::fprintf(stderr, "quendor-ctl: the server refused the reload and keeps serving: %s\n",
                             reason.c_str());
                return 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::puts("OK reloaded");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    int i = 1;
    if (i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (i < argc && std::strcmp(argv[i], "--version") == 0) {
        std::puts("quendor-ctl 1.0");
        return 0;
    }
    if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
        root = argv[i + 1];
        i += 2;
    }
    if (i >= argc || argc - i > 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[i];
    if (i + 1 < argc) command += std::string(" ") + argv[i + 1];
    if (command.find('\n') != std::string::npos) return 2;
    if (root.empty())
        root = servertree::textOr(winreg::HKEY_LOCAL_MACHINE, servertree::row("", "ServerRoot"),
                                  "/var/lib/talvern/server");
    const std::string path = root + "/quendor.ctl";
    if (command == "reload") return reload(path);
    std::string reply;
    if (!ask(path, command, reply)) return 1;
    std::fputs(reply.c_str(), stdout);
    return reply.rfind("OK", 0) == 0 ? 0 : 1;
}
