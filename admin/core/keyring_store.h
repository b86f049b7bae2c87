// The server's key ring as the administration program keeps it: where its
// file and saved password are, the certificate and name helpers, the
// certificate request and export files, and the wrapper that brings a
// certificate to the ring. Failures the operator reads throw StrError.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "admin/core/reglayer.h"
#include "platform/crypto/kit.h"
#include "platform/registry/registry.h"

namespace pelgrant {

inline constexpr const char* kCryptParamsPath =
    "SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters";
inline constexpr std::size_t kMaxRingPassword = 127;

using keyring::Attributes;
using keyring::Bytes;

// A KeyDatabase value as a path: one that begins with neither "\" nor "/"
// and has no ":" second lies under the server root; "\" counts as "/".
std::string ResolveKeyDatabase(const std::string& value, const std::string& serverRootPath);

// KeyDatabase, resolved ("Key ring registry data missing or corrupted." when
// it cannot be read), and the saved password ("" when there is none).
struct RingSettings {
    std::string path;
    std::string password;
};
RingSettings ReadRingSettings(winreg::HKEY machineRoot, const std::string& serverRootPath);
// The password is stored sealed, as the server reads it.
void SaveRingPassword(winreg::HKEY machineRoot, const std::string& password);
void DeleteRingPassword(winreg::HKEY machineRoot);
// Whether a password is saved for the server (it opens the ring with no other).
bool RingPasswordSaved(winreg::HKEY machineRoot);
// What the operator is told where the server's certificates need a saved
// password and none is, or none is to be.
inline constexpr const char* kUnsavedWarning =
    "The server will not be able to open the key ring: secure connections stay off until a password is "
    "saved.";

// The subject's offset and whole length (tag and length bytes included) in a
// certificate's DER; false when the certificate cannot be walked.
bool DerFindSubject(const Bytes& cert, std::size_t& offset, std::size_t& length);
// Whether name text `a` matches `b`: every type both have agrees, and `a`
// has every type of `b` (so `a` may carry more).
bool SameDistinguishedName(const std::string& a, const std::string& b);
// The certificate's subject as name text (throws StrError when unreadable).
std::string CertificateSubjectText(const Bytes& cert);

// Before a certificate is attached: the key pair whose name matches its
// subject and whose key fits it takes the subject's own text. With `only`,
// no other pair than that one is taken. Returns the pair's index.
std::size_t AlignKeyPairName(keyring::Kit& kit, const Bytes& cert, std::optional<std::size_t> only = {});
// Takes a key pair's present certificate (its record) off; the error text to
// show, or "".
std::string DeletePreviousCertificate(keyring::Kit& kit, const keyring::CertificateInfo& record);
// Whether a root of the certificate's subject is in the ring.
bool TrustedRootPresent(keyring::Kit& kit, const Bytes& cert);

// One certificate in a degenerate PKCS #7 SignedData (BER).
Bytes CertificateWrapper(const Bytes& cert);

// The distinguished name text for a new key pair; OU only when not empty.
std::string NewKeyPairName(const std::string& cn, const std::string& ou, const std::string& o,
                           const std::string& l, const std::string& st, const std::string& c);
// "Common-Name:        www.example\n" for an attribute of the request file.
struct RequestLine {
    std::string type;  // CN, OU, O, L, ST or C
    std::string value;
};
void WriteRequestFile(std::FILE* file, std::time_t now, const std::string& requestor,
                      const std::string& email, const std::vector<RequestLine>& lines, const Bytes& request);
// The lines of a name for a renewal request: CN, OU, O, L, ST and C in the
// name's order.
std::vector<RequestLine> RequestLinesOf(const Attributes& name);
void WriteExportFile(std::FILE* file, std::time_t now, const keyring::CertificateInfo& record,
                     const Bytes& cert);

// "Thu Jan  1 00:00:00 1970\n" in local time, as the C library writes it.
std::string CTimeText(std::time_t t);

// An entry's label on the Key Ring page: its CN, else its O and OU with
// ", Inc." and "Certification Authority" shortened, at most 30 characters
// and "...".
std::string KeyRingLabel(const Attributes& subject);
// Its picture: 0 a root, 1 valid, 2 uncertified or another status,
// 3 revoked, 4 expired.
int KeyRingImage(const std::string& status, bool root);

// One entry of the Key Ring page: a key pair, certified or not, or a root.
struct KeyRingEntry {
    bool root = false;
    std::size_t index = 0;  // in the ring's pairs or roots
    keyring::CertificateInfo record;
    bool certified = false;
    std::string label;  // KeyRingLabel of the subject
    int image = 0;      // KeyRingImage
};
// The ring's key pairs in its order (an uncertified pair whose name does not
// read is left out), then with `roots` its trusted roots.
std::vector<KeyRingEntry> KeyRingEntries(const keyring::Ring& ring, bool roots);

// The hosts a new key pair may be made for: every identity's host name,
// or the server's name without identities, less "localhost", identities
// without an address ("V..."), and hosts that have a key pair. Sorted.
std::vector<std::string> KeyPairHosts(winreg::HKEY serverRoot, const keyring::Ring& ring);

}  // namespace pelgrant
