/*
 * Converts between a PKCS#12 file and a Ring of key pairs and trusted roots. Reading checks the
 * MAC first, then gathers keys and certificates from the safes into a Found, and finally joins
 * them by localKeyID; certificates left over become the roots. Writing does the reverse, labelling
 * a key and its certificate with the same digest and leaving roots unlabelled, so that a later
 * read splits them the same way. The new file is built in memory and written under a temporary
 * name before it replaces the old one. Both directions empty OpenSSL's error queue on failure, so
 * stale errors do not colour later messages.
 */
#include "platform/crypto/keyring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>

namespace keyring {
namespace {

// Used for the key bags, the certificate safe and the MAC alike. The file stores its iteration
// counts, so changing this affects new files and leaves existing ones readable.
constexpr int kIterations = 10000;

// Reports the oldest queued error, usually the nearest to the cause, and drops the rest. With an
// empty queue the text is `what` alone.
std::string openssl_error(const char* what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct Bag {
    std::string id;  // localKeyID bytes, "" when absent
    std::string name;
};

Bag bag_attributes(const PKCS12_SAFEBAG* bag) {
    Bag b;
    // The attribute is borrowed from the bag, so its bytes are copied. They are binary and may
    // contain NULs, hence the copy by length.
    const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (id && id->type == V_ASN1_OCTET_STRING)
        b.id.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->value.octet_string)),
                    static_cast<size_t>(ASN1_STRING_length(id->value.octet_string)));
    if (char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag))) {
        b.name = name;
        OPENSSL_free(name);
    }
    return b;
}

// The shared pointers hold references of their own, so the keys and certificates outlive the bags
// they came from.
struct Found {
    std::vector<std::pair<Bag, Key>> keys;
    std::vector<std::pair<Bag, Cert>> certs;
};

// Collects the keys and certificates of a list of bags; false when a
// shrouded key does not open with the password.
bool take_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, const std::string& password, Found& found) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag: {
                PKCS8_PRIV_KEY_INFO* p8 =
                    PKCS12_decrypt_skey(bag, password.c_str(), static_cast<int>(password.size()));
                // One key that does not open ends the whole read; whatever was collected before it
                // is discarded by read_ring.
                if (!p8) return false;
                // The conversion makes a separate key, so the decrypted PKCS#8 structure can be
                // freed at once. A key OpenSSL cannot convert is null here and is skipped without
                // failing the read.
                Key key = own(EVP_PKCS82PKEY(p8));
                PKCS8_PRIV_KEY_INFO_free(p8);
                if (key) found.keys.emplace_back(bag_attributes(bag), key);
                break;
            }
            case NID_keyBag: {
                // Here the PKCS#8 structure still belongs to the bag and must not be freed, unlike
                // the decrypted one above.
                if (Key key = own(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag))))
                    found.keys.emplace_back(bag_attributes(bag), key);
                break;
            }
            case NID_certBag:
                if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate)
                    if (Cert cert = own(PKCS12_SAFEBAG_get1_cert(bag)))
                        found.certs.emplace_back(bag_attributes(bag), cert);
                break;
            case NID_safeContentsBag:
                // Nested bags go into the same Found under the same password, so a failure at any
                // depth reaches the top.
                if (!take_bags(PKCS12_SAFEBAG_get0_safes(bag), password, found)) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

std::string subject_text(X509* cert) {
    // The buffer bounds the text, so a longer subject is cut. The form is OpenSSL's
    // "/C=US/CN=host", not the name text Kit uses.
    char text[512];
    X509_NAME_oneline(X509_get_subject_name(cert), text, sizeof text);
    return text;
}

// The link between a key and its certificate: a digest of the public key,
// so a request keeps its id when its certificate comes.
std::string key_id(EVP_PKEY* key) {
    // A null pointer makes OpenSSL allocate the buffer, which is freed below even when encoding
    // fails. The id is then empty, and write_ring treats that as an error.
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    std::string id;
    if (n > 0) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(der, static_cast<size_t>(n), digest);
        id.assign(reinterpret_cast<char*>(digest), sizeof digest);
    }
    OPENSSL_free(der);
    return id;
}

// Takes a null bag as failure so that the result of a PKCS12_add_ call can be passed straight in.
// The bag stays owned by its stack; an empty id or name adds no attribute.
bool label(PKCS12_SAFEBAG* bag, const std::string& id, const std::string& name) {
    if (!bag) return false;
    if (!id.empty() &&
        !PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(const_cast<char*>(id.data())),
                               static_cast<int>(id.size())))
        return false;
    return name.empty() || PKCS12_add_friendlyname_utf8(bag, name.c_str(), -1);
}

// Loops because write may take less than asked: if 60 of 100 bytes go out, the next turn offers
// the other 40. A result of 0 counts as failure, so the loop cannot spin.
bool write_all(int fd, const unsigned char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

Key own(EVP_PKEY* key) { return Key(key, EVP_PKEY_free); }
Cert own(X509* cert) { return Cert(cert, X509_free); }

std::string common_name(X509* cert) {
    X509_NAME* subject = cert ? X509_get_subject_name(cert) : nullptr;
    // -1 starts the search before the first entry, so the first common name is found.
    int at = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (at < 0) return {};
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    std::string cn =
        n > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : std::string();
    OPENSSL_free(utf8);
    return cn;
}

Status read_ring(const std::string& path, const std::string& password, Ring& ring, std::string* error) {
    auto fail = [&](Status s, const std::string& text) {
        if (error) *error = text;
        ERR_clear_error();
        return s;
    };
    // Cleared before anything can fail, so an error leaves the caller an empty ring and not the
    // previous contents.
    ring = Ring();
    BIO* in = BIO_new_file(path.c_str(), "rb");
    if (!in) return fail(Status::kUnreadable, std::strerror(errno));
    PKCS12* p12 = d2i_PKCS12_bio(in, nullptr);
    BIO_free(in);
    if (!p12) return fail(Status::kDamaged, openssl_error("not a key ring"));
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> hold(p12, PKCS12_free);
    if (!PKCS12_mac_present(p12)) return fail(Status::kDamaged, "the key ring carries no MAC");
    // A wrong password and altered contents look the same to the MAC check, so both come back as
    // kBadPassword.
    if (!PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size())))
        return fail(Status::kBadPassword, "invalid password");

    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    if (!safes) return fail(Status::kDamaged, openssl_error("unreadable contents"));
    Found found;
    bool opened = true;
    for (int i = 0; i < sk_PKCS7_num(safes) && opened; ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int type = OBJ_obj2nid(p7->type);
        // Plain and password-encrypted safes are opened; other kinds are passed over.
        if (type == NID_pkcs7_data)
            bags = PKCS12_unpack_p7data(p7);
        else if (type == NID_pkcs7_encrypted)
            bags = PKCS12_unpack_p7encdata(p7, password.c_str(), static_cast<int>(password.size()));
        else
            continue;
        // A safe that cannot be unpacked gives null bags and ends the loop like a key that does
        // not open. The bags are freed on both paths.
        opened = bags && take_bags(bags, password, found);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    if (!opened) return fail(Status::kBadPassword, openssl_error("a key does not open"));

    std::vector<bool> taken(found.certs.size(), false);
    for (auto& [bag, key] : found.keys) {
        KeyPair pair{bag.name, key, nullptr};
        // A key without an id must not be matched by id: its "" would equal the "" of the
        // unlabelled roots and make a root its certificate.
        for (size_t c = 0; c < found.certs.size() && !bag.id.empty(); ++c) {
            if (!taken[c] && found.certs[c].first.id == bag.id) {
                pair.cert = found.certs[c].second;
                // The key bag's own name wins; the certificate's name just fills a gap.
                if (pair.name.empty()) pair.name = found.certs[c].first.name;
                taken[c] = true;
                break;
            }
        }
        // A ring of one key may name neither bag by id.
        if (!pair.cert && found.keys.size() == 1) {
            for (size_t c = 0; c < found.certs.size(); ++c) {
                // Compares public keys. A mismatch queues an OpenSSL error, which is why the queue
                // is cleared before the successful return.
                if (!taken[c] && X509_check_private_key(found.certs[c].second.get(), key.get()) == 1) {
                    pair.cert = found.certs[c].second;
                    taken[c] = true;
                    break;
                }
            }
        }
        if (pair.name.empty() && pair.cert) pair.name = subject_text(pair.cert.get());
        ring.pairs.push_back(std::move(pair));
    }
    for (size_t c = 0; c < found.certs.size(); ++c)
        if (!taken[c]) ring.roots.push_back(found.certs[c].second);
    ERR_clear_error();
    return Status::kOk;
}

bool write_ring(const std::string& path, const std::string& password, const Ring& ring, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        ERR_clear_error();
        return false;
    };
    STACK_OF(PKCS12_SAFEBAG)* keys = sk_PKCS12_SAFEBAG_new_null();
    STACK_OF(PKCS12_SAFEBAG)* certs = sk_PKCS12_SAFEBAG_new_null();
    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    PKCS12* p12 = nullptr;
    // From here on `ok` guards the building steps, so after a failure the rest are skipped while
    // the frees below still run.
    bool ok = keys && certs && safes;
    for (size_t i = 0; ok && i < ring.pairs.size(); ++i) {
        const KeyPair& pair = ring.pairs[i];
        const std::string id = key_id(pair.key.get());
        ok = !id.empty() && label(PKCS12_add_key_ex(&keys, pair.key.get(), 0, kIterations, NID_aes_256_cbc,
                                                    password.c_str(), nullptr, nullptr),
                                  id, pair.name);
        // The same id as the key's is what lets read_ring join the two again.
        if (ok && pair.cert) ok = label(PKCS12_add_cert(&certs, pair.cert.get()), id, pair.name);
    }
    for (size_t i = 0; ok && i < ring.roots.size(); ++i)
        ok = PKCS12_add_cert(&certs, ring.roots[i].get()) != nullptr;
    // Empty stacks get no safe, so a ring without pairs or roots still becomes a valid file, as
    // Kit::create needs.
    if (ok && sk_PKCS12_SAFEBAG_num(certs) > 0)
        ok = PKCS12_add_safe_ex(&safes, certs, NID_aes_256_cbc, kIterations, password.c_str(), nullptr,
                                nullptr);
    // -1 leaves this safe unencrypted, because the key bags inside are already encrypted one by
    // one.
    if (ok && sk_PKCS12_SAFEBAG_num(keys) > 0) ok = PKCS12_add_safe(&safes, keys, -1, 0, nullptr);
    if (ok) p12 = PKCS12_add_safes(safes, 0);
    ok = p12 && PKCS12_set_mac(p12, password.c_str(), static_cast<int>(password.size()), nullptr, 0,
                               kIterations, EVP_sha256());
    // The safes hold encoded copies of the bags, so the stacks can go now. The frees accept null
    // after a failed allocation.
    sk_PKCS12_SAFEBAG_pop_free(keys, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certs, PKCS12_SAFEBAG_free);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    unsigned char* der = nullptr;
    const int n = ok ? i2d_PKCS12(p12, &der) : -1;
    PKCS12_free(p12);
    if (n <= 0) return fail(openssl_error("cannot build the key ring"));

    // Beside the target and so on the same file system, which rename requires.
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    // O_EXCL makes sure the file is a new one, created here with owner-only permissions.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The data is flushed before the rename below, so the ring's name is not moved to a file still
    // waiting to be written.
    bool written = fd >= 0 && write_all(fd, der, static_cast<size_t>(n)) && ::fsync(fd) == 0;
    const int saved = errno;
    OPENSSL_free(der);
    // close comes first in the expression so that it runs even when writing has already failed.
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temp.c_str());
        return fail(std::string("cannot write ") + temp + ": " + std::strerror(saved));
    }
    // The old ring stays as ".bak"; the new one takes its name in one step.
    const std::string backup = path + ".bak";
    ::unlink(backup.c_str());
    // A hard link keeps the old ring under its own name until the rename, so there is no moment
    // without a ring. ENOENT means that there is no old ring yet.
    if (::link(path.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail(std::string("cannot keep ") + backup + ": " + std::strerror(e));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail(std::string("cannot replace ") + path + ": " + std::strerror(e));
    }
    return true;
}

}  // namespace keyring
