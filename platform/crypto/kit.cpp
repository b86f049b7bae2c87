/*
 * Administers a key ring and converts names between X509_NAME, DER and a quoted text such as
 * C="US",CN="host". A Kit must be opened or created first and then holds the ring and its password
 * in memory. A change to the ring is made on a copy and handed to save, which writes the file and
 * replaces the copy in memory only if that worked, so a failed change leaves both as they were.
 * The name text ties the steps together: generateKeyPair stores it with the new key, and
 * importCertificates finds the pair by comparing it with a certificate's subject.
 */
#include "platform/crypto/kit.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace keyring {
namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string opensslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + ": " + text;
}

// Converts whatever string type the entry uses to UTF-8; a value that cannot be converted becomes
// "".
std::string entryValue(const X509_NAME_ENTRY* entry) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    std::string value = n > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n)) : "";
    OPENSSL_free(utf8);
    return value;
}

std::string entryType(const X509_NAME_ENTRY* entry) {
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const int nid = OBJ_obj2nid(object);
    // Known types give their short name, such as CN, and unknown ones the dotted number.
    // KitTextToAttributes accepts both forms, so the text can be read back.
    if (nid != NID_undef) return OBJ_nid2sn(nid);
    char dotted[128];
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return dotted;
}

bool typeChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::time_t toTime(const ASN1_TIME* t) {
    std::tm tm{};
    // The null check is needed because OpenSSL would otherwise convert the current time. A time
    // that cannot be read becomes 0.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    // Certificate times are UTC, so timegm is used; mktime would shift them by the local zone.
    return timegm(&tm);
}

using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

}  // namespace

std::string KitNameToText(const X509_NAME* name) {
    std::string text;
    for (int i = 0; name && i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (!text.empty()) text += ',';
        text += entryType(entry) + "=\"";
        for (char c : entryValue(entry)) {
            // A quote or backslash in a value gets a backslash before it, so a"b is written as
            // "a\"b". Commas need none, since they stand inside the quotes.
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text;
}

// Reads the form KitNameToText writes, strictly: no spaces between parts, no trailing comma, at
// least one attribute. C="US",CN="a\"b" gives {C, US} and {CN, a"b}. On failure `out` may hold the
// attributes read before the error.
bool KitTextToAttributes(const std::string& text, Attributes& out) {
    out.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::string type;
        while (at < text.size() && typeChar(text[at])) type += text[at++];
        if (type.empty() || text.compare(at, 2, "=\"") != 0) return false;
        at += 2;
        std::string value;
        for (;;) {
            if (at >= text.size()) return false;
            const char c = text[at++];
            if (c == '"') break;
            if (c == '\\') {
                if (at >= text.size()) return false;
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the value.
                value += text[at++];
            } else {
                value += c;
            }
        }
        out.emplace_back(type, value);
        if (at == text.size()) break;
        // Steps over the comma and refuses a text that ends right behind it.
        if (text[at++] != ',' || at == text.size()) return false;
    }
    return !out.empty();
}

// The caller owns the result. Null means that OpenSSL refused an entry, either an unknown type or
// a value outside the type's limits, such as C="USA" where two letters are required.
X509_NAME* KitAttributesToName(const Attributes& attributes) {
    NamePtr name(X509_NAME_new(), X509_NAME_free);
    for (const auto& [type, value] : attributes)
        if (!name || !X509_NAME_add_entry_by_txt(name.get(), type.c_str(), MBSTRING_UTF8,
                                                 reinterpret_cast<const unsigned char*>(value.c_str()),
                                                 static_cast<int>(value.size()), -1, 0)) {
            ERR_clear_error();
            return nullptr;
        }
    return name.release();
}

Bytes KitNameToDer(const X509_NAME* name) {
    unsigned char* der = nullptr;
    // A null name and a failed encoding both end as empty bytes.
    const int n = name ? i2d_X509_NAME(name, &der) : -1;
    Bytes out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

std::string AttributeValue(const Attributes& attributes, const std::string& type) {
    // The first match wins and case counts; an absent type and an empty value both give "".
    for (const auto& [t, v] : attributes)
        if (t == type) return v;
    return {};
}

bool KitHexToBytes(const std::string& hex, Bytes& out) {
    out.clear();
    // An odd number of digits cannot make whole bytes. Empty text is accepted and gives no bytes.
    if (hex.size() % 2) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int byte = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = hex[i + k];
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
            if (v < 0) return false;
            // The first digit is the high half: "AF" gives 10, then 10 * 16 + 15 = 175. On a bad
            // digit, the bytes before it stay in `out`.
            byte = byte * 16 + v;
        }
        out.push_back(static_cast<unsigned char>(byte));
    }
    return true;
}

CertificateInfo KitGetCertificateInfo(X509* cert, std::time_t now) {
    CertificateInfo info;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    // Two digits per byte, high half first, so the bytes 0A 1F print as "0A1F". KitHexToBytes
    // turns this back into the bytes deleteCertificate compares.
    for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
        info.serial += digits[data[i] >> 4];
        info.serial += digits[data[i] & 15];
    }
    if (info.serial.empty()) info.serial = "00";
    const auto attributes = [](const X509_NAME* name) {
        Attributes a;
        for (int i = 0; i < X509_NAME_entry_count(name); ++i)
            a.emplace_back(entryType(X509_NAME_get_entry(name, i)), entryValue(X509_NAME_get_entry(name, i)));
        return a;
    };
    info.subject = attributes(X509_get_subject_name(cert));
    info.issuer = attributes(X509_get_issuer_name(cert));
    info.issued = toTime(X509_get0_notBefore(cert));
    info.expires = toTime(X509_get0_notAfter(cert));
    // The second of expiry itself still counts as VALID. An end time that could not be read is 0
    // and so shows as EXPIRED for a present-day clock.
    info.status = now > info.expires ? "EXPIRED" : "VALID";
    return info;
}

bool KitWriteRequest(EVP_PKEY* key, const X509_NAME* name, Bytes& request, std::string* error) {
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
    // Version 0 is the encoding of version 1 requests. Subject and public key must be set before
    // signing, because the signature covers them. `request` is assigned after everything has
    // worked.
    bool ok = req && X509_REQ_set_version(req.get(), 0) && X509_REQ_set_subject_name(req.get(), name) &&
              X509_REQ_set_pubkey(req.get(), key) && X509_REQ_sign(req.get(), key, EVP_sha256()) > 0;
    unsigned char* der = nullptr;
    const int n = ok ? i2d_X509_REQ(req.get(), &der) : -1;
    if (n <= 0) {
        setError(error, opensslError("cannot make the certificate request"));
        return false;
    }
    request.assign(der, der + n);
    OPENSSL_free(der);
    return true;
}

Kit::~Kit() { close(); }

Status Kit::open(const std::string& path, const std::string& password, std::string* error) {
    // The previous ring is dropped first, so a failed open leaves the kit closed and not on the
    // old file.
    close();
    Ring ring;
    const Status status = read_ring(path, password, ring, error);
    if (status != Status::kOk) return status;
    // Rings written elsewhere may name a certified pair otherwise: its subject names it here.
    for (KeyPair& pair : ring.pairs) {
        // importCertificates compares name texts, so a certified pair whose name does not parse
        // gets its subject's text. This changes the copy in memory, and the file follows at the
        // next save. Pending requests keep their names, having no certificate to take one from.
        Attributes a;
        if (pair.cert && !KitTextToAttributes(pair.name, a))
            pair.name = KitNameToText(X509_get_subject_name(pair.cert.get()));
    }
    path_ = path;
    password_ = password;
    ring_ = std::move(ring);
    open_ = true;
    return Status::kOk;
}

// Writes an empty ring to disk first, so the kit counts as open only once the file exists. ring_
// is already empty after close. An existing file at `path` is kept by write_ring as the backup.
bool Kit::create(const std::string& path, const std::string& password, std::string* error) {
    close();
    if (!write_ring(path, password, Ring(), error)) return false;
    path_ = path;
    password_ = password;
    open_ = true;
    return true;
}

void Kit::close() {
    // The bytes are wiped before clear, which resets the length and need not erase them.
    OPENSSL_cleanse(password_.data(), password_.size());
    password_.clear();
    ring_ = Ring();
    open_ = false;
}

// The common end of the changes to pairs and roots, and the place where a closed kit is refused.
// The file is written first; if that fails, ring_ still matches what is on disk.
bool Kit::save(Ring next, std::string* error) {
    if (!open_) {
        setError(error, "the key ring is not open");
        return false;
    }
    if (!write_ring(path_, password_, next, error)) return false;
    ring_ = std::move(next);
    return true;
}

bool Kit::changePassword(const std::string& password, std::string* error) {
    if (!open_ || !write_ring(path_, password, ring_, error)) {
        // write_ring has set its own error text, so one is added here just for the closed kit.
        if (!open_) setError(error, "the key ring is not open");
        return false;
    }
    // The old password is given up after the file has been written under the new one; until then a
    // failure leaves the kit usable with the old.
    OPENSSL_cleanse(password_.data(), password_.size());
    password_ = password;
    return true;
}

// The name is checked before the slow key generation. The request is handed out last, after the
// ring with its private key has been saved, so a caller does not get a request whose key was lost.
bool Kit::generateKeyPair(const std::string& nameText, int bits, Bytes& request, std::string* error) {
    Attributes attributes;
    if (!KitTextToAttributes(nameText, attributes)) {
        setError(error, "bad name text");
        return false;
    }
    NamePtr name(KitAttributesToName(attributes), X509_NAME_free);
    if (!name) {
        setError(error, "bad name " + nameText);
        return false;
    }
    Key key = own(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key) {
        setError(error, opensslError("cannot generate the key pair"));
        return false;
    }
    Bytes der;
    if (!KitWriteRequest(key.get(), name.get(), der, error)) return false;
    Ring next = ring_;
    // Stores the text rebuilt from the X509_NAME, not the caller's, because importCertificates
    // builds its side the same way: commonName="x" is kept as CN="x".
    next.pairs.push_back({KitNameToText(name.get()), key, nullptr});
    if (!save(std::move(next), error)) return false;
    request = std::move(der);
    return true;
}

bool Kit::setEntryName(std::size_t index, const std::string& nameText, std::string* error) {
    // A closed kit has no pairs, so this check refuses it too.
    if (index >= ring_.pairs.size()) {
        setError(error, "no such key pair");
        return false;
    }
    Ring next = ring_;
    // A certificate imported later is matched against this text, so it has to equal the
    // certificate's subject text for the pair to be found.
    next.pairs[index].name = nameText;
    return save(std::move(next), error);
}

// All or nothing: the certificates are placed in a copy of the ring, and one without a matching
// pair ends the import before anything is saved. Trusted roots take the other way, through
// importTrustedRoot.
bool Kit::importCertificates(const Bytes& pkcs7, std::string* error) {
    // d2i_PKCS7 advances the pointer it is given, so it gets a copy.
    const unsigned char* p = pkcs7.data();
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(pkcs7.size())),
                                                     PKCS7_free);
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->cert) {
        setError(error, opensslError("not a PKCS #7 message with certificates"));
        return false;
    }
    Ring next = ring_;
    STACK_OF(X509)* certs = p7->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        const std::string subject = KitNameToText(X509_get_subject_name(cert));
        KeyPair* found = nullptr;
        for (KeyPair& pair : next.pairs)
            if (pair.name == subject && X509_check_private_key(cert, pair.key.get()) == 1) {
                found = &pair;
                break;
            }
        // Failed key checks queue OpenSSL errors, which would otherwise turn up in a later
        // message.
        ERR_clear_error();
        if (!found) {
            setError(error, "Failed to find a keypair whose DN matches " + subject);
            return false;
        }
        // The message owns the certificate and is freed on return, so the pair needs a reference
        // of its own.
        X509_up_ref(cert);
        found->cert = own(cert);
    }
    return save(std::move(next), error);
}

bool Kit::importTrustedRoot(const Bytes& der, std::string* error) {
    const unsigned char* p = der.data();
    Cert cert = own(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) {
        setError(error, opensslError("not an X.509 certificate"));
        return false;
    }
    Ring next = ring_;
    next.roots.push_back(cert);
    return save(std::move(next), error);
}

bool Kit::deleteTrustedRoot(const Bytes& nameDer, std::string* error) {
    const unsigned char* p = nameDer.data();
    NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(nameDer.size())), X509_NAME_free);
    Ring next = ring_;
    // Comparing the count afterwards shows whether anything went. A name that cannot be decoded
    // removes nothing and ends in the same error.
    std::size_t before = next.roots.size();
    if (name)
        std::erase_if(next.roots, [&](const Cert& root) {
            // Removes all roots with this subject, including duplicates; the comparison ignores
            // differences in letter case and spacing.
            return X509_NAME_cmp(X509_get_subject_name(root.get()), name.get()) == 0;
        });
    if (next.roots.size() == before) {
        setError(error, "no trusted root of that name");
        return false;
    }
    return save(std::move(next), error);
}

bool Kit::deleteKeyPair(std::size_t index, std::string* error) {
    if (index >= ring_.pairs.size()) {
        setError(error, "no such key pair");
        return false;
    }
    Ring next = ring_;
    // The key goes together with its certificate, and the pairs behind it move down by one, so
    // indexes a caller kept are out of date.
    next.pairs.erase(next.pairs.begin() + static_cast<std::ptrdiff_t>(index));
    return save(std::move(next), error);
}

// Issuer and serial number together identify a certificate. The serial is compared byte by byte,
// so a leading zero byte makes a difference.
bool Kit::deleteCertificate(const Bytes& issuerDer, const Bytes& serial, std::string* error) {
    const unsigned char* p = issuerDer.data();
    NamePtr issuer(d2i_X509_NAME(nullptr, &p, static_cast<long>(issuerDer.size())), X509_NAME_free);
    Ring next = ring_;
    bool removed = false;
    for (KeyPair& pair : next.pairs) {
        if (!pair.cert || !issuer || X509_NAME_cmp(X509_get_issuer_name(pair.cert.get()), issuer.get()) != 0)
            continue;
        const ASN1_INTEGER* s = X509_get0_serialNumber(pair.cert.get());
        const Bytes own(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
        if (own == serial) {
            // Just the certificate goes: the pair stays with its key and name as a pending
            // request, ready for another import.
            pair.cert = nullptr;
            removed = true;
        }
    }
    if (!removed) {
        setError(error, "no certificate of that issuer and serial number");
        return false;
    }
    return save(std::move(next), error);
}

}  // namespace keyring
