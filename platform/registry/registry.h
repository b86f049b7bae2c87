// The suite's registry: one hierarchical settings store shared by every program.
//
// Win32-shaped so that configuration code reads like the registry code it
// mirrors: keys are opened from a predefined root, values carry a type and raw
// bytes, and every call returns a Win32 error number (ERROR_SUCCESS on success).
//
// Names of keys and values are case-insensitive and case-preserving; `\`
// separates key names, which may hold `/`, `*`, `.` and blanks. The empty value
// name is the key's default value. Subkeys enumerate sorted without case,
// values in the order they were created.
//
// The machine store lives in the folder named by TALVERN_REGISTRY (default
// /var/lib/talvern/registry): machine.db for HKEY_LOCAL_MACHINE,
// HKEY_CLASSES_ROOT and HKEY_USERS, written by its owner (the service
// account) and readable by the folder's group; other users read nothing. user-<uid>.db holds
// HKEY_CURRENT_USER, beside it when TALVERN_REGISTRY is set, else in the user's own configuration folder
// (userStoreFolder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winreg {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BYTE = std::uint8_t;
using REGSAM = DWORD;
using HKEY = struct RegKey*;

// Win32 error numbers returned by every call.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_LOCK_VIOLATION = 33;  // another writer holds the store
inline constexpr LONG ERROR_BAD_NETPATH = 53;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_DIRECTORY = 267;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Access masks and options are accepted for the shape of the calls; the
// store's file rights are what authorise.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;

// Dispositions returned by RegCreateKeyEx.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest names, in bytes: one component of a key path, and a value name.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
// Names that can be created: within the limits and without CR or LF (a
// REGEDIT4 file could not hold them); a key name is not empty and has no `\`.
bool validKeyName(const std::string& component);
bool validValueName(const std::string& name);

// Predefined roots.
HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
// Kept in the machine store beside HKEY_LOCAL_MACHINE.
HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});

LONG RegOpenKeyEx(HKEY key, const char* subkey, DWORD options, REGSAM sam, HKEY* result);
// Creates every missing key on the path; `disposition` may be null.
LONG RegCreateKeyEx(HKEY key, const char* subkey, DWORD reserved, const char* cls, DWORD options, REGSAM sam,
                    const void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// `type`, `data` and `cbData` may each be null. With `data` null the size is
// reported; a buffer smaller than the value gives ERROR_MORE_DATA with the
// needed size in *cbData.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData);
LONG RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
LONG RegDeleteValue(HKEY key, const char* name);
// Fails with ERROR_ACCESS_DENIED when the key has subkeys.
LONG RegDeleteKey(HKEY key, const char* subkey);
// Deletes `subkey` (or, when null or empty, everything below `key`) with all it holds.
LONG RegDeleteTree(HKEY key, const char* subkey);

// `cchName` is the size of `name` in characters with its NUL on entry and the
// length without the NUL on return. A name that does not fit gives ERROR_MORE_DATA.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* reserved, char* cls,
                  DWORD* cchClass, void* lastWrite);
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* cbData);
// Any out argument may be null.
LONG RegQueryInfoKey(HKEY key, char* cls, DWORD* cchClass, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, DWORD* securityDescriptor, void* lastWrite);
LONG RegFlushKey(HKEY key);

// Connects to the root `key` of another machine. A null or empty machine name,
// or the local host's own name, is this machine. "exec:COMMAND ARGS" runs that
// command (split at blanks, no shell) as the agent; any other NAME runs
// `ssh NAME regtool --stdio`. Leading backslashes of a UNC-style name are dropped.
LONG RegConnectRegistry(const char* machine, HKEY key, HKEY* result);
// A connect made on a worker thread that another thread may give up: that
// thread takes a ticket before the worker starts, the worker connects with
// it, and RegCancelConnect(ticket) ends the connect's agent with all it
// started (its process group), whether the agent has started yet or not:
// one not started never starts. The connect then fails at once.
std::uint64_t RegConnectTicket();
LONG RegConnectRegistry(const char* machine, HKEY key, HKEY* result, std::uint64_t ticket);
void RegCancelConnect(std::uint64_t ticket);
// Ends every agent this process started, with all they started; their
// stores fail from then on. For a program's exit.
void RegEndAgents();

// Batches: every call is atomic on its own; between RegBeginBatch and
// RegCommitBatch the calls of this thread on the store that holds `key` land
// together or not at all. RegAbortBatch undoes them. Batches do not nest.
LONG RegBeginBatch(HKEY key);
LONG RegCommitBatch(HKEY key);
LONG RegAbortBatch(HKEY key);

// ---- C++ conveniences over the calls above ----

// The names of a key's subkeys in enumeration order, and of its values in creation order.
std::vector<std::string> subkeyNames(HKEY key);
std::vector<std::string> valueNames(HKEY key);

// A scoped key handle.
class Key {
public:
    Key() = default;
    explicit Key(HKEY h) : h_(h) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key(Key&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Key& operator=(Key&& o) noexcept;
    ~Key();

    LONG open(HKEY parent, const std::string& subkey, REGSAM sam = KEY_READ);
    LONG create(HKEY parent, const std::string& subkey, DWORD* disposition = nullptr);
    void close();
    HKEY get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

    // Value access: ERROR_SUCCESS or the call's error; `type` may be null.
    LONG query(const std::string& name, std::vector<BYTE>& data, DWORD* type = nullptr) const;
    // A REG_SZ or REG_EXPAND_SZ value without its terminating NUL.
    LONG queryString(const std::string& name, std::string& out) const;
    LONG queryDword(const std::string& name, DWORD& out) const;
    LONG set(const std::string& name, DWORD type, const void* data, std::size_t size) const;
    LONG setString(const std::string& name, const std::string& value, DWORD type = REG_SZ) const;
    LONG setDword(const std::string& name, DWORD value) const;

    std::vector<std::string> subkeys() const { return subkeyNames(h_); }
    std::vector<std::string> valueNames() const { return winreg::valueNames(h_); }

private:
    HKEY h_ = nullptr;
};

// A scoped batch: aborted on destruction unless committed.
class Batch {
public:
    explicit Batch(HKEY key);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();
    LONG status() const { return status_; }
    LONG commit();

private:
    HKEY key_;
    LONG status_;
    bool open_;
};

// Backup and restore of this machine's store, whole and consistent whatever
// its WAL holds (SQLite's online backup). The backup file is made 0600: it
// holds the password hashes and sealed secrets. A restore checks that the
// file is a store and replaces every key and value with the backup's; a
// running server reads the restored values once told to reload. `error`
// says what failed.
LONG BackupMachineStore(const std::string& file, std::string& error);
LONG RestoreMachineStore(const std::string& file, std::string& error);

// Whether the account the server runs as (the owner of the machine store's
// folder) can make files in `folder` on the machine that holds `key`:
// ERROR_SUCCESS, ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY (not a folder) or
// ERROR_ACCESS_DENIED; `account` gets that account's name. An agent too old
// to answer gives ERROR_INVALID_PARAMETER.
LONG RegCheckServerFolder(HKEY key, const std::string& folder, std::string& account);

// What a call's error number says went wrong, in a few words for the end of
// a message ("access denied", "the store is locked by another writer").
std::string RegFailureReason(LONG rc);

// The folder that holds the machine store (TALVERN_REGISTRY, default
// /var/lib/talvern/registry).
std::string storeFolder();
// The folder of this user's HKEY_CURRENT_USER store: TALVERN_REGISTRY when
// set, else $XDG_CONFIG_HOME/talvern/registry (~/.config by default).
std::string userStoreFolder();

}  // namespace winreg
