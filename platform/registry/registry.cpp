// The Win32-shaped calls: resolve the handle to its store and key, then ask the store.
#include "platform/registry/store.h"

#include "platform/text/ascii.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

// What an HKEY other than a predefined root points to. The shared pointer keeps the store alive
// while the handle is open, and ref is the store's own number for the open key, handed back to it
// in RegCloseKey.
struct winreg::RegKey {
    std::shared_ptr<detail::Store> store;
    std::int64_t ref = 0;
    // The walks by index of this handle; guarded by handlesMu.
    detail::EnumCursor keys, values;
};

namespace winreg {
namespace detail {

std::vector<std::string> splitNonEmpty(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

std::string foldName(const std::string& name) {
    // ASCII only: the fold is stored, so it must not depend on the writer's locale.
    return ascii::toUpper(name);
}

}  // namespace detail

// The backslash is refused because it separates the parts of a path, and line breaks because the
// REGEDIT4 text holds a key's path on one line.
bool validKeyName(const std::string& c) {
    return !c.empty() && c.size() <= kMaxKeyNameLength && c.find_first_of("\\\r\n") == std::string::npos;
}

// Unlike a key name, a value name may be empty, which means the default value, and may contain
// backslashes, which quote escapes on export.
bool validValueName(const std::string& n) {
    return n.size() <= kMaxValueNameLength && n.find_first_of("\r\n") == std::string::npos;
}

namespace {

using detail::Store;

// Guards the set of live handles and the cursors inside them. It is released before the store is
// called, so a slow store doesn't hold up work on other handles.
std::mutex handlesMu;
// Made on first use and never destroyed: libraries read the registry from
// their load-time constructors, before or after this file's statics run.
std::unordered_set<RegKey*>& LiveHandles() {
    static auto* handles = new std::unordered_set<RegKey*>;
    return *handles;
}

bool isPredefined(HKEY h) {
    return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_USERS;
}

// The first step of the calls that take a key. Predefined roots are recognised by value and not
// dereferenced. Other handles must be in the live set before their fields are read, so a closed
// one gives ERROR_INVALID_HANDLE. Copying the shared pointer keeps the store alive if another
// thread closes the handle meanwhile.
LONG resolve(HKEY h, std::shared_ptr<Store>& store, std::int64_t& ref) {
    if (isPredefined(h)) {
        store = detail::localStore(h);
        return store->root(h, ref);
    }
    std::lock_guard<std::mutex> lock(handlesMu);
    if (!h || !LiveHandles().count(h)) return ERROR_INVALID_HANDLE;
    store = h->store;
    ref = h->ref;
    return ERROR_SUCCESS;
}

// The new handle takes over ref, and the caller owns the handle: RegCloseKey gives ref back to the
// store and frees the object.
HKEY newHandle(std::shared_ptr<Store> store, std::int64_t ref) {
    auto* k = new RegKey{std::move(store), ref, {}, {}};
    std::lock_guard<std::mutex> lock(handlesMu);
    LiveHandles().insert(k);
    return k;
}

std::string str(const char* s) { return s ? s : ""; }

// A handle's walk position; the predefined roots keep none.
detail::EnumCursor takeCursor(HKEY h, detail::EnumCursor RegKey::*which) {
    // Hands out a copy, so that the store can advance it without the lock; putCursor writes it
    // back afterwards.
    std::lock_guard<std::mutex> lock(handlesMu);
    if (isPredefined(h) || !LiveHandles().count(h)) return {};
    return h->*which;
}

// Looks the handle up again, because it may have been closed while the store was working; the
// cursor is then dropped.
void putCursor(HKEY h, detail::EnumCursor RegKey::*which, detail::EnumCursor cursor) {
    std::lock_guard<std::mutex> lock(handlesMu);
    if (!isPredefined(h) && LiveHandles().count(h)) h->*which = std::move(cursor);
}

// Copies a name into a caller's buffer with the Win32 size rules.
LONG putName(const std::string& name, char* buf, DWORD* cch) {
    if (!cch) return ERROR_INVALID_PARAMETER;
    // The buffer needs room for the zero, but the size given back leaves it out. For a name of 8
    // characters a buffer of 8 is too small and *cch comes back as 8, so a retry must add one.
    if (!buf || *cch < name.size() + 1) {
        *cch = static_cast<DWORD>(name.size());
        return buf ? ERROR_MORE_DATA : ERROR_INVALID_PARAMETER;
    }
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = '\0';
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value bytes with the Win32 size rules: a null buffer asks for the size.
LONG putData(const detail::ValueData& v, DWORD* type, BYTE* data, DWORD* cb) {
    // The type is filled in even when the data doesn't fit. With 10 bytes stored and *cb at 4, *cb
    // becomes 10 and nothing is copied; a null buffer gets the same size with ERROR_SUCCESS.
    if (type) *type = v.type;
    if (!cb) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(v.data.size());
    if (data && *cb < need) {
        *cb = need;
        return ERROR_MORE_DATA;
    }
    if (data && need) std::memcpy(data, v.data.data(), need);
    *cb = need;
    return ERROR_SUCCESS;
}

LONG openOrCreate(HKEY key, const char* subkey, bool create, HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    auto path = detail::splitPath(str(subkey));
    // The whole path is checked before the store is asked, so a bad name in the last part leaves
    // none of the earlier parts created.
    if (create)
        for (const auto& part : path)
            if (!validKeyName(part)) return ERROR_INVALID_PARAMETER;
    std::int64_t out;
    if (LONG rc = store->open(ref, path, create, out, disposition)) return rc;
    *result = newHandle(store, out);
    return ERROR_SUCCESS;
}

bool isLocalMachineName(const std::string& m) {
    if (m.empty() || m == "." || m == "localhost") return true;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    return ascii::equalsNoCase(host, m);
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subkey, DWORD, REGSAM, HKEY* result) {
    return openOrCreate(key, subkey, false, result, nullptr);
}

LONG RegCreateKeyEx(HKEY key, const char* subkey, DWORD, const char*, DWORD, REGSAM, const void*,
                    HKEY* result, DWORD* disposition) {
    return openOrCreate(key, subkey, true, result, disposition);
}

// Taking the handle out of the set under the lock decides who closes it: of two threads closing
// the same handle, one goes on and the other gets ERROR_INVALID_HANDLE. The store is told before
// the delete, which drops this handle's hold on it. Predefined roots need no closing.
LONG RegCloseKey(HKEY key) {
    if (isPredefined(key)) return ERROR_SUCCESS;
    RegKey* k = nullptr;
    {
        std::lock_guard<std::mutex> lock(handlesMu);
        if (!key || !LiveHandles().erase(key)) return ERROR_INVALID_HANDLE;
        k = key;
    }
    k->store->close(k->ref);
    delete k;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    detail::ValueData v;
    if (LONG rc = store->query(ref, str(name), v)) return rc;
    return putData(v, type, data, cbData);
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    if (!data && cbData) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    if (!validValueName(str(name))) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> bytes(data, data + cbData);
    return store->set(ref, str(name), type, bytes);
}

LONG RegDeleteValue(HKEY key, const char* name) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    return store->deleteValue(ref, str(name));
}

LONG RegDeleteKey(HKEY key, const char* subkey) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    auto path = detail::splitPath(str(subkey));
    // An empty path would mean the key itself, which is refused here; RegDeleteTree passes it on
    // to the store.
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    return store->deleteKey(ref, path, false);
}

LONG RegDeleteTree(HKEY key, const char* subkey) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    return store->deleteKey(ref, detail::splitPath(str(subkey)), true);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD*, char* cls, DWORD* cchClass,
                  void*) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    std::string n;
    detail::EnumCursor cursor = takeCursor(key, &RegKey::keys);
    LONG rc = store->enumKey(ref, index, n, cursor);
    // Put back before rc and the buffer size are looked at, so a caller whose buffer was too small
    // can repeat the same index with the cursor kept.
    putCursor(key, &RegKey::keys, std::move(cursor));
    if (rc) return rc;
    if (cls && cchClass && *cchClass) cls[0] = '\0';
    if (cchClass) *cchClass = 0;
    return putName(n, name, cchName);
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD*, DWORD* type, BYTE* data,
                  DWORD* cbData) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    detail::ValueData v;
    detail::EnumCursor cursor = takeCursor(key, &RegKey::values);
    LONG rc = store->enumValue(ref, index, v, cursor);
    putCursor(key, &RegKey::values, std::move(cursor));
    if (rc) return rc;
    // The name comes first: if it doesn't fit, type, data and *cbData are left as they were. A
    // caller may therefore have to retry twice for one index, as exportKey does.
    if (LONG rc = putName(v.name, name, cchName)) return rc;
    return putData(v, type, data, cbData);
}

LONG RegCheckServerFolder(HKEY key, const std::string& folder, std::string& account) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    return store->checkFolder(folder, account);
}

// Gives a short phrase to be set into a longer message. A code without a case of its own, such as
// ERROR_DIRECTORY from checkServerFolder, is given as its number.
std::string RegFailureReason(LONG rc) {
    switch (rc) {
        case ERROR_FILE_NOT_FOUND:
            return "not found";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_LOCK_VIOLATION:
            return "the store is locked by another writer";
        case ERROR_INVALID_PARAMETER:
            return "invalid request";
        case ERROR_BADKEY:
            return "unknown root key";
        case ERROR_BAD_NETPATH:
            return "cannot reach the machine";
        case ERROR_MORE_DATA:
            return "value too large";
        case ERROR_KEY_DELETED:
            return "key was deleted";
        case ERROR_CANTOPEN:
            return "cannot open the store";
        case ERROR_CANTREAD:
            return "cannot read the store";
        case ERROR_CANTWRITE:
            return "cannot write the store";
        case ERROR_REGISTRY_IO_FAILED:
            return "the connection to the machine failed";
        default:
            return "error " + std::to_string(rc);
    }
}

LONG RegQueryInfoKey(HKEY key, char* cls, DWORD* cchClass, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLen,
                     DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                     DWORD* securityDescriptor, void*) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    // One store call fills the whole answer, and null pointers are skipped. Class and security
    // sizes are reported as zero. Callers that size buffers from the name lengths add one for the
    // terminating zero.
    detail::KeyInfo info;
    if (LONG rc = store->info(ref, info)) return rc;
    if (cls && cchClass && *cchClass) cls[0] = '\0';
    if (cchClass) *cchClass = 0;
    if (subKeys) *subKeys = info.subKeys;
    if (maxSubKeyLen) *maxSubKeyLen = info.maxSubKeyLen;
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = info.values;
    if (maxValueNameLen) *maxValueNameLen = info.maxValueNameLen;
    if (maxValueLen) *maxValueLen = info.maxValueLen;
    if (securityDescriptor) *securityDescriptor = 0;
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    return resolve(key, store, ref);  // every call is already durable when it returns
}

namespace {
// A machine's name as connects know it: without the backslashes of a UNC name.
std::string machineName(const char* machine) {
    std::string m = str(machine);
    while (!m.empty() && m.front() == '\\') m.erase(m.begin());
    return m;
}
}  // namespace

std::uint64_t RegConnectTicket() { return detail::connectTicket(); }

void RegCancelConnect(std::uint64_t ticket) { detail::endAgents(ticket); }

void RegEndAgents() { detail::endAgents(0); }

LONG RegConnectRegistry(const char* machine, HKEY key, HKEY* result) {
    return RegConnectRegistry(machine, key, result, 0);
}

// Accepts a predefined root only, and picks the store by machine: an empty name, which a null one
// becomes, means this machine. Even then the result is an ordinary handle that must be closed,
// unlike the root it was made from.
LONG RegConnectRegistry(const char* machine, HKEY key, HKEY* result, std::uint64_t ticket) {
    if (!result || !isPredefined(key)) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const std::string m = machineName(machine);
    std::shared_ptr<Store> store =
        isLocalMachineName(m) ? detail::localStore(key) : detail::remoteStore(m, ticket);
    if (!store) return ERROR_BAD_NETPATH;
    std::int64_t ref;
    if (LONG rc = store->root(key, ref)) return rc;
    *result = newHandle(store, ref);
    return ERROR_SUCCESS;
}

namespace detail {

// The snapshot belongs to the store, not to the one key. A successful call must be paired with
// endSnapshot while the handle is still open, or the store can't be found to end it.
LONG beginSnapshot(HKEY key) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    return store->beginRead();
}

void endSnapshot(HKEY key) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (resolve(key, store, ref) == ERROR_SUCCESS) store->endRead();
}

}  // namespace detail

// The store is told which key begins the batch. Commit or abort through that same key, as apply
// and Batch do.
LONG RegBeginBatch(HKEY key) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    return store->begin(ref);
}

LONG RegCommitBatch(HKEY key) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    return store->commit(ref);
}

LONG RegAbortBatch(HKEY key) {
    std::shared_ptr<Store> store;
    std::int64_t ref;
    if (LONG rc = resolve(key, store, ref)) return rc;
    return store->abort(ref);
}

// ---- Key ----

Key& Key::operator=(Key&& o) noexcept {
    // Without this test a move onto itself would close the handle it is meant to keep. Clearing
    // the source leaves a single owner, so the handle is closed once.
    if (this != &o) {
        close();
        h_ = o.h_;
        o.h_ = nullptr;
    }
    return *this;
}

Key::~Key() { close(); }

void Key::close() {
    if (h_) RegCloseKey(h_);
    h_ = nullptr;
}

LONG Key::open(HKEY parent, const std::string& subkey, REGSAM sam) {
    // The old handle goes first, so parent must not be the handle this object holds; it would
    // already be closed when used. On failure h_ is null. The same holds for create.
    close();
    return RegOpenKeyEx(parent, subkey.c_str(), 0, sam, &h_);
}

LONG Key::create(HKEY parent, const std::string& subkey, DWORD* disposition) {
    close();
    return RegCreateKeyEx(parent, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &h_, disposition);
}

LONG Key::query(const std::string& name, std::vector<BYTE>& data, DWORD* type) const {
    DWORD size = 0;
    if (LONG rc = RegQueryValueEx(h_, name.c_str(), nullptr, type, nullptr, &size)) return rc;
    // The value may grow between the size query and the read. If it goes from 10 to 24 bytes, the
    // read gives ERROR_MORE_DATA with size at 24 and the loop tries again; if it shrinks, the last
    // resize cuts the buffer.
    for (;;) {
        data.resize(size);
        LONG rc = RegQueryValueEx(h_, name.c_str(), nullptr, type, data.data(), &size);
        if (rc != ERROR_MORE_DATA) {
            if (rc == ERROR_SUCCESS) data.resize(size);
            return rc;
        }
    }
}

LONG Key::queryString(const std::string& name, std::string& out) const {
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    if (LONG rc = query(name, data, &type)) return rc;
    // Both text types are accepted, and REG_EXPAND_SZ comes back unexpanded. Trailing zeros are
    // stripped below, so a b 0 0 reads as ab; on failure out is unchanged.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
    out.assign(data.begin(), data.end());
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return ERROR_SUCCESS;
}

LONG Key::queryDword(const std::string& name, DWORD& out) const {
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    if (LONG rc = query(name, data, &type)) return rc;
    // The size is checked along with the type, because a value can be stored as REG_DWORD with
    // another length and the copy reads exactly sizeof out bytes.
    if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
    std::memcpy(&out, data.data(), sizeof out);
    return ERROR_SUCCESS;
}

LONG Key::set(const std::string& name, DWORD type, const void* data, std::size_t size) const {
    return RegSetValueEx(h_, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

// Stores the terminating zero as part of the value, so ab takes 3 bytes. textLike needs that zero
// to export the value as quoted text.
LONG Key::setString(const std::string& name, const std::string& value, DWORD type) const {
    return set(name, type, value.c_str(), value.size() + 1);
}

LONG Key::setDword(const std::string& name, DWORD value) const {
    return set(name, REG_DWORD, &value, sizeof value);
}

namespace {

// Walks names by index; `enumAt(i, buf, cch)` is RegEnumKeyEx or RegEnumValue.
template <class EnumAt>
std::vector<std::string> namesByIndex(DWORD maxLen, EnumAt enumAt) {
    // i advances only after a name has been read, so a name that is too long is tried again with
    // twice the room. An error other than ERROR_MORE_DATA ends the walk just as the end of the
    // list does, so the caller gets the names read so far and no error.
    std::vector<std::string> out;
    std::string name(maxLen + 1, '\0');
    for (DWORD i = 0;;) {
        DWORD cch = static_cast<DWORD>(name.size());
        LONG rc = enumAt(i, name.data(), &cch);
        if (rc == ERROR_MORE_DATA) {  // a longer name came in between
            name.resize(name.size() * 2);
            continue;
        }
        if (rc != ERROR_SUCCESS) break;
        out.emplace_back(name.data(), cch);
        ++i;
    }
    return out;
}

}  // namespace

std::vector<std::string> subkeyNames(HKEY key) {
    // The result of the query is not needed: if it fails, maxLen stays 0, the buffer starts with
    // one character, and the walk grows it or stops. A closed handle thus gives an empty list.
    DWORD maxLen = 0;
    RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, &maxLen, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
    return namesByIndex(maxLen, [key](DWORD i, char* buf, DWORD* cch) {
        return RegEnumKeyEx(key, i, buf, cch, nullptr, nullptr, nullptr, nullptr);
    });
}

std::vector<std::string> valueNames(HKEY key) {
    DWORD maxLen = 0;
    RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxLen, nullptr,
                    nullptr, nullptr);
    return namesByIndex(maxLen, [key](DWORD i, char* buf, DWORD* cch) {
        // With null data and size pointers putData copies nothing, so only the name can be too
        // long.
        return RegEnumValue(key, i, buf, cch, nullptr, nullptr, nullptr, nullptr);
    });
}

// ---- Batch ----

Batch::Batch(HKEY key) : key_(key), status_(RegBeginBatch(key)), open_(status_ == ERROR_SUCCESS) {}

// Leaving the scope without a commit, for instance on an early return, aborts the batch. The key
// handle must still be open then.
Batch::~Batch() {
    if (open_) RegAbortBatch(key_);
}

LONG Batch::commit() {
    // If the batch could not begin, its error comes back here, so callers may test commit alone.
    // open_ is cleared before the commit, so the destructor doesn't abort after a failed one, and
    // a second commit gives ERROR_INVALID_PARAMETER.
    if (!open_) return status_ == ERROR_SUCCESS ? ERROR_INVALID_PARAMETER : status_;
    open_ = false;
    return RegCommitBatch(key_);
}

}  // namespace winreg

namespace winreg::detail {

LONG Store::checkFolder(const std::string& folder, std::string& account) {
    return checkServerFolder(folder, account);
}

// Judges the folder for the account that owns the store folder, not for the calling process; if
// the store folder can't be read, the process's effective ids are used. The path must be absolute.
// account is set once the folder is known to be a directory, so it can name the account even when
// access is denied.
LONG checkServerFolder(const std::string& folder, std::string& account) {
    struct stat st {};
    if (folder.empty() || folder[0] != '/') return ERROR_PATH_NOT_FOUND;
    if (::stat(folder.c_str(), &st) != 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    struct stat owner {};
    if (::stat(winreg::storeFolder().c_str(), &owner) != 0)
        owner.st_uid = ::geteuid(), owner.st_gid = ::getegid();
    std::vector<gid_t> groups{owner.st_gid};
    std::vector<char> buffer(16384);
    passwd pw{}, *found = nullptr;
    // pw_name points into buffer, which must stay alive through the getgrouplist calls. Without a
    // passwd entry the number serves as the name, and the store folder's group is the only one
    // considered.
    if (::getpwuid_r(owner.st_uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
        account = pw.pw_name;
        int n = 64;
        groups.resize(static_cast<std::size_t>(n));
        // A negative result means the list was too short, and n then holds the number needed: with
        // 80 groups the first call fails for 64 and the second gets room for 80. The resize below
        // cuts the list to the count filled in.
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
            groups.resize(static_cast<std::size_t>(n));
            ::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n);
        }
        groups.resize(static_cast<std::size_t>(std::max(n, 0)));
    } else {
        account = std::to_string(owner.st_uid);
    }
    // The folder must take new entries and every folder above it be passable.
    const auto allows = [&](const std::string& path, mode_t want) {
        struct stat s {};
        if (::stat(path.c_str(), &s) != 0) return false;
        // For uid 0 the mode bits are not consulted: passing through is granted, and writing is
        // put to access().
        if (owner.st_uid == 0) return (want & S_IWOTH) == 0 || ::access(path.c_str(), W_OK) == 0;
        // want is given in the bits for others, so the owner's or group's bits are shifted down to
        // match. Only the first class that fits counts, as in the kernel. With mode 0750 and want
        // 3, the owner has 7 and passes, while a group member has 5, and 5 & 3 is 1, so it is
        // refused.
        mode_t bits = s.st_mode & 07;
        if (s.st_uid == owner.st_uid)
            bits = (s.st_mode >> 6) & 07;
        else if (std::find(groups.begin(), groups.end(), s.st_gid) != groups.end())
            bits = (s.st_mode >> 3) & 07;
        return (bits & want) == want;
    };
    // Adding an entry to a directory takes both write and search permission.
    if (!allows(folder, S_IWOTH | S_IXOTH)) return ERROR_ACCESS_DENIED;
    // Steps up by cutting at the last slash: /srv/a/b checks /srv/a and then /srv. It stops at
    // position 0, so the root directory itself is not tested.
    for (std::size_t at = folder.rfind('/'); at != std::string::npos && at > 0;
         at = folder.rfind('/', at - 1))
        if (!allows(folder.substr(0, at), S_IXOTH)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

}  // namespace winreg::detail
