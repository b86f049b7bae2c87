// The administration program's work on the key ring: key pairs made here
// with their PKCS #10 requests, certificates brought back from an authority
// (PKCS #7), trusted roots, and the password. Each change writes the ring at
// once (the previous file kept as ".bak"); a change that cannot be written
// leaves the ring in memory as it was.
//
// A key pair is named by its X.509 name, kept in the friendlyName as text:
// CN="www.example",OU="Unit",O="Org",L="Town",ST="State",C="GB" in the
// name's order, `"` and `\` escaped by `\`, other types by their short name.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/keyring.h"

namespace keyring {

using Attributes = std::vector<std::pair<std::string, std::string>>;  // type, value
using Bytes = std::vector<unsigned char>;

std::string KitNameToText(const X509_NAME* name);
// False for text that is not in the form above.
bool KitTextToAttributes(const std::string& text, Attributes& out);
// Null for a type OpenSSL does not know; the caller frees the name.
X509_NAME* KitAttributesToName(const Attributes& attributes);
Bytes KitNameToDer(const X509_NAME* name);
// The first value of `type` in `attributes`, "" when there is none.
std::string AttributeValue(const Attributes& attributes, const std::string& type);
// Hexadecimal text to bytes; false for an odd length or a non-digit.
bool KitHexToBytes(const std::string& hex, Bytes& out);

struct CertificateInfo {
    std::string serial;  // upper-case hexadecimal, as `openssl x509 -serial` shows it
    Attributes subject;
    Attributes issuer;
    std::time_t issued = 0;
    std::time_t expires = 0;
    std::string status;  // "VALID" or "EXPIRED"
};
CertificateInfo KitGetCertificateInfo(X509* cert, std::time_t now = std::time(nullptr));

class Kit {
public:
    Kit() = default;
    ~Kit();
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    // Opens the ring at `path`; the password is kept for later writes.
    Status open(const std::string& path, const std::string& password, std::string* error = nullptr);
    // Writes a new, empty ring at `path` and keeps it open.
    bool create(const std::string& path, const std::string& password, std::string* error = nullptr);
    // Forgets the ring and cleanses the password.
    void close();
    bool isOpen() const { return open_; }
    const std::string& path() const { return path_; }
    const Ring& ring() const { return ring_; }

    bool changePassword(const std::string& password, std::string* error = nullptr);
    // A new RSA key pair named by `nameText`, its request signed with SHA-256.
    bool generateKeyPair(const std::string& nameText, int bits, Bytes& request, std::string* error = nullptr);
    // Gives pair `index` the name `nameText`.
    bool setEntryName(std::size_t index, const std::string& nameText, std::string* error = nullptr);
    // Attaches each certificate of a PKCS #7 message to the key pair of its
    // subject's name whose key fits it; nothing changes when one has none.
    bool importCertificates(const Bytes& pkcs7, std::string* error = nullptr);
    bool importTrustedRoot(const Bytes& der, std::string* error = nullptr);
    // Removes the roots of this subject; an error when there is none.
    bool deleteTrustedRoot(const Bytes& nameDer, std::string* error = nullptr);
    bool deleteKeyPair(std::size_t index, std::string* error = nullptr);
    // Takes a key pair's certificate of this issuer and serial off it.
    bool deleteCertificate(const Bytes& issuerDer, const Bytes& serial, std::string* error = nullptr);

private:
    bool save(Ring next, std::string* error);
    std::string path_;
    std::string password_;
    Ring ring_;
    bool open_ = false;
};

// A PKCS #10 request (DER) for `key` under `name`, signed with SHA-256.
bool KitWriteRequest(EVP_PKEY* key, const X509_NAME* name, Bytes& request, std::string* error = nullptr);

}  // namespace keyring
