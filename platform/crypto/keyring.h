// The server's key ring: one PKCS#12 file under one password. A key pair is
// a shrouded key bag (AES-256-CBC, PBKDF2) and its certificate bag, linked by
// localKeyID and named by friendlyName; a key without a certificate is a
// pending request; certificate bags without a key id are the trusted roots.
// The file carries a SHA-256 MAC. The server reads it; the administration
// program writes it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace keyring {

using Key = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

// Take ownership of one reference (null stays null).
Key own(EVP_PKEY* key);
Cert own(X509* cert);

struct KeyPair {
    std::string name;  // the name text shown for the pair
    Key key;
    Cert cert;  // null: the request is not certified yet
};

struct Ring {
    std::vector<KeyPair> pairs;
    std::vector<Cert> roots;
};

enum class Status {
    kOk,
    kUnreadable,   // the file cannot be opened or read
    kBadPassword,  // the MAC or a shrouded key does not open with the password
    kDamaged,      // not a key ring
};

// Reads the ring at `path`; `error` receives a text for anything but kOk.
Status read_ring(const std::string& path, const std::string& password, Ring& ring,
                 std::string* error = nullptr);

// Writes the ring: the previous file stays as path + ".bak" and the new one
// replaces it at once (owner-only). False with the reason in `error`.
bool write_ring(const std::string& path, const std::string& password, const Ring& ring,
                std::string* error = nullptr);

// The first common-name value of the certificate's subject ("" if none).
std::string common_name(X509* cert);

}  // namespace keyring
