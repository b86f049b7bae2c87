/*
 * Seals short secrets into printable text and opens them again, with one 32-byte key kept in a
 * file in the registry's store folder. ProtectSecret gets the key from MachineKey, which may
 * create it, encrypts, and puts the mark in front of the Base64 of nonce, ciphertext and tag;
 * RevealSecret takes these steps backwards and never creates a key. A failure on either path comes
 * back as an empty string. The mutex covers threads of this process, while creation by several
 * processes at once is settled by the file system.
 */
#include "platform/crypto/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/registry/registry.h"

namespace talvern {
namespace {

constexpr char kMark[] = "{sealed:aes-gcm}";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

std::mutex g_keyLock;

// read() may return fewer bytes than asked, so this loops until n are in. End of file before that
// is a failure, which makes a key file shorter than 32 bytes unusable.
bool ReadAll(int fd, unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Loads the machine key, making it when `create` is set and none exists yet.
bool MachineKey(unsigned char key[kKeyBytes], bool create) {
    std::lock_guard lock(g_keyLock);
    std::string path = MachineKeyPath();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        bool ok = ReadAll(fd, key, kKeyBytes);
        ::close(fd);
        return ok;
    }
    // Only an absent file leads to a new key. One that exists but cannot be opened stays as it is,
    // since values sealed under it would not open with another.
    if (!create || errno != ENOENT) return false;
    if (RAND_bytes(key, kKeyBytes) != 1) return false;
    std::string temp = path + ".new";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
    if (fd < 0) return false;
    // Made by root for a store another account owns, the key is that
    // account's: the service must open what an operator sealed.
    struct stat folder {};
    bool ok = true;
    if (::geteuid() == 0 && ::stat(winreg::storeFolder().c_str(), &folder) == 0 && folder.st_uid != 0)
        ok = ::fchown(fd, folder.st_uid, folder.st_gid) == 0;
    // The bytes are flushed to disk before link() gives them the final name, so no reader finds a
    // half-written key there.
    ok = ok && ::write(fd, key, kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // link() never replaces a key another process made in the meantime.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        if (errno == EEXIST) {
            ::unlink(temp.c_str());
            // The other process was first: its key replaces the random one in the buffer, so both
            // seal under the same key.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ok = fd >= 0 && ReadAll(fd, key, kKeyBytes);
            if (fd >= 0) ::close(fd);
            return ok;
        }
    }
    ::unlink(temp.c_str());
    return ok;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string Base64(const std::vector<unsigned char>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool Unbase64(const std::string& text, std::vector<unsigned char>& bytes) {
    if (text.empty() || text.size() % 4) return false;
    bytes.assign(3 * text.size() / 4, 0);
    // EVP_DecodeBlock counts padding as zero bytes: 40 characters give 30, and with two '=' at the
    // end the resize leaves 28.
    int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return false;
    std::size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    bytes.resize(static_cast<std::size_t>(n) - pad);
    return true;
}

}  // namespace

std::string MachineKeyPath() { return winreg::storeFolder() + "/machine.key"; }

bool IsProtectedSecret(const std::string& stored) { return stored.rfind(kMark, 0) == 0; }

void Cleanse(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

bool MayRevealSecrets() {
    struct stat folder {};
    uid_t me = ::geteuid();
    return me == 0 || (::stat(winreg::storeFolder().c_str(), &folder) == 0 && folder.st_uid == me);
}

std::string ProtectSecret(const std::string& plain) {
    unsigned char key[kKeyBytes];
    if (!MachineKey(key, true)) return {};
    // GCM ciphertext is as long as its input, so a 5-byte secret takes 12 + 5 + 16 = 33 bytes, or
    // 44 characters in Base64.
    std::vector<unsigned char> sealed(kNonceBytes + plain.size() + kTagBytes);
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceBytes;
    // GCM must not meet the same nonce twice under one key, so each call draws a new one.
    if (RAND_bytes(nonce, kNonceBytes) != 1) return {};
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, tail = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), body + n, &tail) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plain.size()) == 1;
    OPENSSL_cleanse(key, sizeof key);
    return ok ? kMark + Base64(sealed) : std::string();
}

std::string RevealSecret(const std::string& stored) {
    if (!IsProtectedSecret(stored)) return stored;
    std::vector<unsigned char> sealed;
    // sizeof counts the closing NUL, hence the - 1. The 28-byte minimum keeps the length
    // subtraction below from wrapping.
    if (!Unbase64(stored.substr(sizeof kMark - 1), sealed) || sealed.size() < kNonceBytes + kTagBytes)
        return {};
    unsigned char key[kKeyBytes];
    if (!MachineKey(key, false)) return {};
    std::size_t length = sealed.size() - kNonceBytes - kTagBytes;
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceBytes;
    std::string plain(length, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, tail = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, body,
                                static_cast<int>(length)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, body + length) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        // The tag is checked only in the Final call, after the text has been written out, so text
        // that fails it is wiped here.
        OPENSSL_cleanse(plain.data(), plain.size());
        return {};
    }
    return plain;
}

}  // namespace talvern
