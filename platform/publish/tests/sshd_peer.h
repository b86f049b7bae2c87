// An sshd of a test's own on 127.0.0.1 that takes passwords. Run as root
// with Debian's PAM and account wrappers, it knows the one account
// "publisher" (password "pub-pass", home in the test's folder) from files
// of the test's own; the machine's accounts and PAM stay untouched. Without
// root or the wrappers it still runs, and refuses every log-on.
#pragma once

#include "platform/publish/tests/peer.h"
#include "platform/testsupport/files.h"
#include "platform/testsupport/run.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace publish_test {

inline constexpr const char* kPamWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
inline constexpr const char* kNssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
inline constexpr const char* kPamMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

using talvern::test::ReadFile;

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class SshdPeer {
public:
    // `dir`: the test's folder, which holds the server's files; `low`..`high`: its ports.
    SshdPeer(const std::string& dir, int low, int high) : dir_(dir) {
        wrapped_ = geteuid() == 0 && access(kPamWrapper, R_OK) == 0 && access(kNssWrapper, R_OK) == 0 &&
                   access(kPamMatrix, R_OK) == 0;
        std::vector<std::string> env;
        if (wrapped_) {
            std::filesystem::create_directory(home());
            WriteFile(dir + "/passwd",
                      "root:x:0:0:root:/root:/bin/sh\nsshd:x:100:65534::/run/sshd:/usr/sbin/nologin\n"
                      "publisher:x:0:0:Publisher:" +
                          home() + ":/bin/sh\n");
            WriteFile(dir + "/group", "root:x:0:\nnogroup:x:65534:\n");
            WriteFile(dir + "/matrix", "publisher:pub-pass:sshd\n");
            std::filesystem::create_directory(dir + "/pam.d");
            std::string pam;
            for (const char* kind : {"auth", "account", "password", "session"})
                pam += std::string(kind) + " required " + kPamMatrix + " passdb=" + dir + "/matrix\n";
            WriteFile(dir + "/pam.d/sshd", pam);
            env = {std::string("LD_PRELOAD=") + kPamWrapper + ":" + kNssWrapper, "PAM_WRAPPER=1",
                   "PAM_WRAPPER_SERVICE_DIR=" + dir + "/pam.d", "NSS_WRAPPER_PASSWD=" + dir + "/passwd",
                   "NSS_WRAPPER_GROUP=" + dir + "/group"};
        }
        for (const char* key : {"host", "other"})
            talvern::test::Run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key});
        port_ = FreePortIn(low, high);
        if (port_ == 0) return;
        WriteFile(dir + "/sshd_config", "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) +
                                            "\nHostKey " + dir +
                                            "/host\nStrictModes no\nPasswordAuthentication yes\n"
                                            "KbdInteractiveAuthentication no\nPidFile none\n"
                                            "Subsystem sftp internal-sftp\n" +
                                            (wrapped_ ? "UsePAM yes\nPermitRootLogin yes\n" : "UsePAM no\n"));
        if (geteuid() == 0) std::filesystem::create_directories("/run/sshd");
        sshd_ = std::make_unique<Peer>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sshd_config"},
            "Server listening on", env);
    }
    // sshd's session processes end without pam_wrapper's own clean-up: the
    // wrapper's folders in /tmp that name this test's accounts go with it.
    ~SshdPeer() {
        sshd_.reset();
        if (!wrapped_) return;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
            if (e.path().filename().string().rfind("pam.", 0) != 0) continue;
            if (ReadFile((e.path() / "sshd").string()).find(dir_ + "/matrix") != std::string::npos)
                std::filesystem::remove_all(e.path(), ec);
        }
    }
    SshdPeer(const SshdPeer&) = delete;
    SshdPeer& operator=(const SshdPeer&) = delete;

    static bool Installed() { return access("/usr/sbin/sshd", X_OK) == 0; }
    bool ready() const { return sshd_ && sshd_->ready(); }
    std::string output() const { return sshd_ ? sshd_->output() : std::string(); }
    // Whether the account "publisher" exists (root and the wrappers).
    bool wrapped() const { return wrapped_; }
    int port() const { return port_; }
    std::string home() const { return dir_ + "/home"; }
    // The public half of the server's key ("host"), or of another ("other").
    std::string publicKey(const std::string& key) const { return ReadFile(dir_ + "/" + key + ".pub"); }
    // A known_hosts line naming this server with the public key in `key`.
    std::string knownHostsLine(const std::string& key) const {
        return "[127.0.0.1]:" + std::to_string(port_) + " " + publicKey(key);
    }

private:
    std::string dir_;
    bool wrapped_ = false;
    int port_ = 0;
    std::unique_ptr<Peer> sshd_;
};

}  // namespace publish_test
