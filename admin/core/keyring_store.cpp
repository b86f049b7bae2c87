/*
 * Finds the key ring's file and keeps its sealed password in the registry, matches certificates
 * against the ring's key pairs and roots, and turns names and certificates into request files,
 * export files and list rows. Nothing is kept between calls: the registry, the caller's Kit and
 * the caller's open files hold the state. A certificate arrives as DER; its subject is located by
 * walking the bytes, turned into the kit's name text, and compared attribute by attribute with the
 * names in the ring. Serious failures leave as StrError, while the removal of a previous
 * certificate hands its error back as text.
 */
#include "admin/core/keyring_store.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "admin/core/pem.h"
#include "platform/config/server_tree.h"
#include "platform/crypto/secret.h"
#include "platform/text/ascii.h"

namespace pelgrant {

namespace {

using winreg::Key;

// One DER element at `at`: its header's and its whole length, within `end`.
// Lengths of more than 4 bytes are refused.
bool derElement(const Bytes& d, std::size_t at, std::size_t end, std::size_t& header, std::size_t& total) {
    // The tag and the first length byte must both lie inside the range before either is read.
    if (end > d.size() || at + 2 > end) return false;
    std::size_t length = d[at + 1];
    header = 2;
    // With the top bit set, the low seven bits count the length bytes that follow. 82 01 0A gives
    // n = 2, a content length of 266, a header of 4 and a total of 270. A count of zero is the
    // indefinite form, which has no length to step over, so it is refused.
    if (length & 0x80) {
        const std::size_t n = length & 0x7F;
        if (n == 0 || n > 4 || at + 2 + n > end) return false;
        length = 0;
        for (std::size_t i = 0; i < n; ++i) length = length << 8 | d[at + 2 + i];
        header += n;
    }
    // Subtracting keeps the test free of overflow: the checks above have shown that the header
    // ends at or before `end`, so the right side cannot go below zero.
    if (length > end - at - header) return false;
    total = header + length;
    return true;
}

// Both bits of 0x30 must be set, so the tags of SEQUENCE (0x30) and SET (0x31) pass and the
// context tag 0xA0 does not. An offset past the end is simply false, so callers may ask before
// they measure the element.
bool constructed(const Bytes& d, std::size_t at) { return at < d.size() && (d[at] & 0x30) == 0x30; }

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// d2i_X509 moves the pointer it is given, hence the local copy. The result is null when the bytes
// do not parse, and callers must test it.
X509Ptr parseCertificate(const Bytes& der) {
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

// Labels are padded to 20 characters so that values line up with the "Generated on:" lines of the
// request file. Null marks a type the file does not print, and callers drop such attributes.
const char* requestLabel(const std::string& type) {
    if (type == "CN") return "Common-Name:        ";
    if (type == "OU") return "Organization-Unit:  ";
    if (type == "O") return "Organization:       ";
    if (type == "L") return "Locality:           ";
    if (type == "ST") return "State:              ";
    if (type == "C") return "Country:            ";
    return nullptr;
}

// The same idea for the export file, where labels are 10 characters wide to line up with "Serial:"
// and "Issued:".
const char* exportLabel(const std::string& type) {
    if (type == "CN") return "  CN:     ";
    if (type == "OU") return "  OU:     ";
    if (type == "O") return "   O:     ";
    if (type == "L") return "   L:     ";
    if (type == "ST") return "  ST:     ";
    if (type == "C") return "   C:     ";
    return nullptr;
}

void put(std::FILE* file, const std::string& text, const char* what) {
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) throw StrError(SystemErrorText(what));
}

// Escapes quotes and backslashes so that neither can end the value early: a"b\c becomes "a\"b\\c".
std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

// A path counts as complete when it starts with a slash, or has a colon as its second character;
// it is then returned with only its slashes changed. Otherwise it is joined to the server root:
// keys\ring.db under C:\Server gives C:/Server/keys/ring.db.
std::string ResolveKeyDatabase(const std::string& value, const std::string& serverRootPath) {
    std::string path = value;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || (path[0] != '/' && (path.size() < 2 || path[1] != ':'))) {
        std::string root = serverRootPath;
        std::replace(root.begin(), root.end(), '\\', '/');
        return root + "/" + path;
    }
    return path;
}

// The database path is required, and its absence, wrong type or emptiness throws. The password is
// optional: without a usable one the settings still come back, with the password empty.
RingSettings ReadRingSettings(winreg::HKEY machineRoot, const std::string& serverRootPath) {
    RingSettings s;
    Key key;
    std::vector<winreg::BYTE> data;
    winreg::DWORD type = 0;
    if (key.open(machineRoot, kCryptParamsPath, winreg::KEY_ALL_ACCESS) != winreg::ERROR_SUCCESS ||
        key.query("KeyDatabase", data, &type) != winreg::ERROR_SUCCESS || type != winreg::REG_SZ)
        throw StrError("Key ring registry data missing or corrupted.");
    // Registry strings may be stored with their terminating nulls, which would otherwise become
    // part of the path.
    std::string value(data.begin(), data.end());
    while (!value.empty() && value.back() == '\0') value.pop_back();
    if (value.empty()) throw StrError("Key ring registry data missing or corrupted.");
    s.path = ResolveKeyDatabase(value, serverRootPath);
    data.clear();
    if (key.query("KeyPassword", data, &type) == winreg::ERROR_SUCCESS && type == winreg::REG_SZ) {
        std::string stored(data.begin(), data.end());
        // The raw bytes and the sealed copy are both wiped once they have been used, so only the
        // revealed password in the result remains.
        OPENSSL_cleanse(data.data(), data.size());
        while (!stored.empty() && stored.back() == '\0') stored.pop_back();
        s.password = talvern::RevealSecret(stored);
        talvern::Cleanse(stored);
        // A password over the limit is treated as if none were saved; it is wiped before it is
        // cleared because clear alone leaves the characters in memory.
        if (s.password.size() > kMaxRingPassword) talvern::Cleanse(s.password), s.password.clear();
    }
    return s;
}

// Sealing comes before the key is opened, so a failure to seal leaves the previously saved
// password in place. An empty sealed text means failure, and the password is not written in clear
// instead.
void SaveRingPassword(winreg::HKEY machineRoot, const std::string& password) {
    std::string sealed = talvern::ProtectSecret(password);
    if (sealed.empty()) throw StrError("The key ring password could not be sealed for saving.");
    Key key = OpenKeyOrThrow(machineRoot, kCryptParamsPath);
    WriteStringOrThrow(key.get(), "KeyPassword", sealed);
}

void DeleteRingPassword(winreg::HKEY machineRoot) {
    Key key;
    if (key.open(machineRoot, kCryptParamsPath, winreg::KEY_ALL_ACCESS) == winreg::ERROR_SUCCESS)
        winreg::RegDeleteValue(key.get(), "KeyPassword");
}

// Asks only for the value's type, so the sealed text is not read and query access is enough. True
// means that a text value exists, not that it can be unsealed.
bool RingPasswordSaved(winreg::HKEY machineRoot) {
    Key key;
    winreg::DWORD type = 0;
    return key.open(machineRoot, kCryptParamsPath, winreg::KEY_QUERY_VALUE) == winreg::ERROR_SUCCESS &&
           winreg::RegQueryValueEx(key.get(), "KeyPassword", nullptr, &type, nullptr, nullptr) ==
               winreg::ERROR_SUCCESS &&
           type == winreg::REG_SZ;
}

// Walks to the subject name without building a certificate object. `offset` is set only on
// success, but `length` doubles as scratch space, so neither may be used after false. On success
// the length covers the header as well as the contents, which is what d2i_X509_NAME needs.
bool DerFindSubject(const Bytes& cert, std::size_t& offset, std::size_t& length) {
    std::size_t header = 0, total = 0;
    if (!constructed(cert, 0) || !derElement(cert, 0, cert.size(), header, total)) return false;
    const std::size_t tbs = header;
    std::size_t tbsHeader = 0, tbsTotal = 0;
    // The inner element is bounded by the outer one's total, not by the buffer, so bytes after the
    // certificate cannot be taken for part of it.
    if (!constructed(cert, tbs) || !derElement(cert, tbs, total, tbsHeader, tbsTotal)) return false;
    const std::size_t end = tbs + tbsTotal;
    std::size_t at = tbs + tbsHeader;
    // The version field is optional, and version 1 certificates leave it out. When present as A0
    // 03 02 01 02 it moves the position on by 5.
    if (at < end && cert[at] == 0xA0) {
        if (!derElement(cert, at, end, header, length)) return false;
        at += length;
    }
    // Four fields stand before the subject in this order: serial number, signature algorithm,
    // issuer and validity.
    for (int skip = 0; skip < 4; ++skip) {
        if (!derElement(cert, at, end, header, length)) return false;
        at += length;
    }
    if (!constructed(cert, at) || !derElement(cert, at, end, header, length)) return false;
    offset = at;
    return true;
}

// The test is not symmetric. Attributes that only `a` has are tolerated, but each one in `b` must
// be in `a` with exactly the same value. With a = CN, OU and b = CN alone the names match;
// swapped, they do not. Callers therefore pass the certificate's subject first. A name that cannot
// be read matches nothing.
bool SameDistinguishedName(const std::string& a, const std::string& b) {
    Attributes x, y;
    if (!keyring::KitTextToAttributes(a, x) || !keyring::KitTextToAttributes(b, y)) return false;
    const auto first = [](const Attributes& list, const std::string& type) -> const std::string* {
        for (const auto& [t, v] : list)
            if (t == type) return &v;
        return nullptr;
    };
    for (const auto& [t, v] : x)
        if (const std::string* other = first(y, t); other && *other != v) return false;
    for (const auto& [t, v] : y) {
        const std::string* other = first(x, t);
        if (!other || *other != v) return false;
    }
    return true;
}

std::string CertificateSubjectText(const Bytes& cert) {
    std::size_t offset = 0, length = 0;
    if (!DerFindSubject(cert, offset, length)) throw StrError("The certificate's structure cannot be read.");
    const unsigned char* p = cert.data() + offset;
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(length));
    if (!name) throw StrError("The certificate's subject name cannot be read.");
    std::string text = keyring::KitNameToText(name);
    X509_NAME_free(name);
    return text;
}

// Finds the key pair the certificate belongs to, gives it the certificate's own subject text as
// its name, and returns its index. `only` limits the search to one index. An unreadable pair name
// among those examined stops the search with an error instead of being passed over.
std::size_t AlignKeyPairName(keyring::Kit& kit, const Bytes& cert, std::optional<std::size_t> only) {
    const std::string subject = CertificateSubjectText(cert);
    X509Ptr parsed = parseCertificate(cert);
    if (!parsed) throw StrError("The certificate's structure cannot be read.");
    const keyring::Ring& ring = kit.ring();
    if (ring.pairs.empty()) throw StrError("Gorwyn hack failed at 1");
    for (std::size_t i = 0; i < ring.pairs.size(); ++i) {
        if (only && i != *only) continue;
        Attributes a;
        if (!keyring::KitTextToAttributes(ring.pairs[i].name, a)) throw StrError("Gorwyn hack failed at 5");
        // A name alone is not enough: the certificate must be for this key.
        if (!SameDistinguishedName(subject, ring.pairs[i].name) ||
            X509_check_private_key(parsed.get(), ring.pairs[i].key.get()) != 1)
            continue;
        // The match allows the certificate to carry more attributes than the pair's name, so the
        // texts can still differ here. The entry is renamed only then.
        if (ring.pairs[i].name != subject && !kit.setEntryName(i, subject))
            throw StrError("Gorwyn hack failed at 7");
        return i;
    }
    throw StrError("Failed to find a keypair whose DN matches " + subject);
}

// Returns an empty text when the certificate was deleted, and also when the record gives no usable
// issuer, since issuer and serial number together pick the certificate.
std::string DeletePreviousCertificate(keyring::Kit& kit, const keyring::CertificateInfo& record) {
    if (record.issuer.empty()) return {};
    X509_NAME* issuer = keyring::KitAttributesToName(record.issuer);
    if (!issuer) return {};
    const Bytes issuerDer = keyring::KitNameToDer(issuer);
    X509_NAME_free(issuer);
    Bytes serial;
    // Set beforehand because a serial that is not valid hex ends the condition below before
    // deleteCertificate can supply an error.
    std::string error = "bad serial number";
    if (!keyring::KitHexToBytes(record.serial, serial) || !kit.deleteCertificate(issuerDer, serial, &error))
        return "Failed to delete previous certificate: " + error;
    return {};
}

// Compares subject names only, so another certificate with the same subject counts as present. A
// certificate whose subject cannot be read throws.
bool TrustedRootPresent(keyring::Kit& kit, const Bytes& cert) {
    const std::string subject = CertificateSubjectText(cert);
    for (const keyring::Cert& root : kit.ring().roots)
        if (SameDistinguishedName(subject, keyring::KitNameToText(X509_get_subject_name(root.get()))))
            return true;
    return false;
}

// Puts fixed bytes before and after the certificate. They are the same whatever its size: 600
// bytes in give 39 + 600 + 12 = 651 out.
Bytes CertificateWrapper(const Bytes& cert) {
    static const unsigned char head[39] = {0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                           0x01, 0x07, 0x02, 0xA0, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01,
                                           0x31, 0x00, 0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                           0xF7, 0x0D, 0x01, 0x07, 0x01, 0x00, 0x00, 0xA0, 0x80};
    static const unsigned char tail[12] = {0x00, 0x00, 0x31, 0x80, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes out(sizeof head + cert.size() + sizeof tail);
    std::memcpy(out.data(), head, sizeof head);
    // An empty vector's data may be null, which memcpy must not be given even for zero bytes.
    if (!cert.empty()) std::memcpy(out.data() + sizeof head, cert.data(), cert.size());
    std::memcpy(out.data() + sizeof head + cert.size(), tail, sizeof tail);
    return out;
}

// Only the organization unit is left out when empty; the other parts are written even then, as in
// L="".
std::string NewKeyPairName(const std::string& cn, const std::string& ou, const std::string& o,
                           const std::string& l, const std::string& st, const std::string& c) {
    std::string text = "CN=" + quoted(cn);
    if (!ou.empty()) text += ",OU=" + quoted(ou);
    text += ",O=" + quoted(o) + ",L=" + quoted(l) + ",ST=" + quoted(st) + ",C=" + quoted(c);
    return text;
}

// Uses the layout of ctime, including its closing newline, which the file writers rely on to end
// the line. localtime_r fills a local struct, so no shared buffer is involved, and the fallback
// still ends the line.
std::string CTimeText(std::time_t t) {
    char text[64];
    std::tm tm{};
    localtime_r(&t, &tm);
    if (!std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &tm)) return "\n";
    return text;
}

// Keeps the name's order and any repeated types, so two OU attributes give two lines.
std::vector<RequestLine> RequestLinesOf(const Attributes& name) {
    std::vector<RequestLine> lines;
    for (const auto& [type, value] : name)
        if (requestLabel(type)) lines.push_back({type, value});
    return lines;
}

void WriteRequestFile(std::FILE* file, std::time_t now, const std::string& requestor,
                      const std::string& email, const std::vector<RequestLine>& lines, const Bytes& request) {
    const std::string rule(48, '=');
    std::string text =
        rule + "\nTalvern Professional Certificate Signing Request\n" + rule +
        "\nGenerated on:       " + CTimeText(now) + "Generated by:       " + requestor + " <" + email +
        ">\n\nThis Signing Request is in standard PKCS#10/PEM format.\nThe certificate should be "
        "returned to " +
        requestor + " <" + email + ">\nin standard X.509/PEM format (-----BEGIN/END CERTIFICATE-----)\n\n";
    // Types are checked again because the lines come from the caller and need not have passed
    // through RequestLinesOf.
    for (const RequestLine& line : lines)
        if (const char* label = requestLabel(line.type)) text += label + line.value + "\n";
    text += "\n";
    put(file, text, "cert req output file");
    WritePemBlock(file, "CERTIFICATE REQUEST", request.data(), request.size());
}

void WriteExportFile(std::FILE* file, std::time_t now, const keyring::CertificateInfo& record,
                     const Bytes& cert) {
    const std::string rule(39, '=');
    std::string text =
        rule + "\nTalvern Professional Server Certificate\n" + rule + "\nExported: " + CTimeText(now) +
        "This certificate is in straight X.509/PEM format (no PKCS #7)\n\nSerial:   " + record.serial +
        "\nIssued:   " + CTimeText(record.issued) + "Expires:  " + CTimeText(record.expires) + "Subject:\n";
    // Unlike the request file, the export leaves out attributes with an empty value.
    const auto names = [&text](const Attributes& a) {
        for (const auto& [type, value] : a)
            if (const char* label = exportLabel(type); label && !value.empty()) text += label + value + "\n";
    };
    names(record.subject);
    text += "Issuer:\n";
    names(record.issuer);
    text += "\n\n";
    put(file, text, "Writing certificate file");
    WritePemBlock(file, "CERTIFICATE", cert.data(), cert.size());
    put(file, "\n", "Writing certificate file");
    // The stream buffers its output, so a full disk may show only at the flush. The file stays
    // open for the caller to close.
    if (std::fflush(file) != 0) throw StrError(SystemErrorText("Writing certificate file"));
}

// The common name wins and is not shortened beyond 255 characters. Without one, the organization
// and unit are joined: "Example Trust, Inc." and "Class 3 Public Primary Certification Authority"
// become "Example Trust Class 3 Public Primary CA", which is 39 characters long and is cut to
// "Example Trust Class 3 Public P...".
std::string KeyRingLabel(const Attributes& subject) {
    const auto part = [&subject](const char* type) {
        return keyring::AttributeValue(subject, type).substr(0, 255);
    };
    const std::string cn = part("CN");
    if (!cn.empty()) return cn;
    std::string o = part("O"), ou = part("OU");
    if (const auto inc = o.find(", Inc."); inc != std::string::npos) o.erase(inc);
    // Everything from the phrase to the end of the text is replaced, not just the phrase.
    for (std::string* t : {&ou, &o})
        if (const auto ca = t->find("Certification Authority"); ca != std::string::npos)
            t->replace(ca, std::string::npos, "CA");
    std::string label = o + " " + ou;
    if (label.size() > 30) label = label.substr(0, 30) + "...";
    return label;
}

// The root flag outranks the status. Any status not named here, "UNCERTIFIED" among them, gets
// image 2.
int KeyRingImage(const std::string& status, bool root) {
    if (root) return 0;
    if (status == "VALID" || status == "PENDING" || status == "REVOCATION UNKNOWN") return 1;
    if (status == "REVOKED") return 3;
    if (status == "EXPIRED") return 4;
    return 2;
}

std::vector<KeyRingEntry> KeyRingEntries(const keyring::Ring& ring, bool roots) {
    std::vector<KeyRingEntry> entries;
    // Label and image are derived from the record, so its subject, status and root flag must be
    // final before this is called.
    const auto add = [&entries](KeyRingEntry e) {
        e.label = KeyRingLabel(e.record.subject);
        e.image = KeyRingImage(e.record.status, e.root);
        entries.push_back(std::move(e));
    };
    for (std::size_t i = 0; i < ring.pairs.size(); ++i) {
        KeyRingEntry e;
        // The index is the place in ring.pairs, not in the returned list: pairs with unreadable
        // names are skipped, so the two can drift apart. Roots count from zero in their own list,
        // so an index means something only together with the root flag.
        e.index = i;
        if (ring.pairs[i].cert) {
            e.record = keyring::KitGetCertificateInfo(ring.pairs[i].cert.get());
            e.certified = true;
        } else {
            // The pair's own record: its name, no issuer, no times.
            if (!keyring::KitTextToAttributes(ring.pairs[i].name, e.record.subject)) continue;
            e.record.status = "UNCERTIFIED";
        }
        add(std::move(e));
    }
    if (roots)
        for (std::size_t i = 0; i < ring.roots.size(); ++i) {
            KeyRingEntry e;
            e.root = true;
            e.index = i;
            e.record = keyring::KitGetCertificateInfo(ring.roots[i].get());
            e.record.status = "VALID";
            e.certified = true;
            add(std::move(e));
        }
    return entries;
}

// Lists the host names that still lack a key pair, judged by the CN of each pair's name.
std::vector<std::string> KeyPairHosts(winreg::HKEY serverRoot, const keyring::Ring& ring) {
    std::vector<std::pair<std::string, std::string>> identities;
    Key multi;
    if (multi.open(serverRoot, "MultiHome\\HostName") == winreg::ERROR_SUCCESS)
        identities = TextValues(multi.get());
    // With no list of identities the server is a single one, and its ServerName stands in under an
    // empty identity name.
    if (identities.empty())
        identities.push_back({"", ReadRowText(serverRoot, servertree::row("", "ServerName"))});
    std::vector<std::string> hosts;
    for (const auto& [name, host] : identities) {
        // Identity names starting with V are the IP-less ones, and they get no key pair of their
        // own here. The empty name of a single identity must be let through, hence the length test
        // before its first character is read.
        if (host.empty() || ascii::equalsNoCase(host, "localhost") || (!name.empty() && name[0] == 'V'))
            continue;
        bool taken = false;
        for (const keyring::KeyPair& pair : ring.pairs) {
            Attributes a;
            if (keyring::KitTextToAttributes(pair.name, a) &&
                ascii::equalsNoCase(keyring::AttributeValue(a, "CN"), host))
                taken = true;
        }
        // Host names differ in letter case only as texts: one key pair serves both spellings.
        const auto same = [&host = host](const std::string& h) { return ascii::equalsNoCase(h, host); };
        if (!taken && std::none_of(hosts.begin(), hosts.end(), same)) hosts.push_back(host);
    }
    std::sort(hosts.begin(), hosts.end(),
              [](const std::string& a, const std::string& b) { return ascii::compareNoCase(a, b) < 0; });
    return hosts;
}

}  // namespace pelgrant
