// Internal: the back ends behind the registry calls. A handle names a key in
// one store by a number that only that store understands: a row id in the
// local SQLite store, a handle number of the remote agent.
#pragma once

#include "platform/registry/registry.h"

#include <memory>
#include <string>
#include <vector>

namespace winreg::detail {

struct ValueData {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Where a walk by index stands in one key: the next index is then a keyed seek.
struct EnumCursor {
    std::int64_t ref = 0;
    std::int64_t index = -1;
    std::string fold;      // subkeys: the fold of the last name given
    std::int64_t seq = 0;  // values: the creation number of the last value given
};

struct KeyInfo {
    DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
};

class Store {
public:
    virtual ~Store() = default;
    // The key reference of a predefined root in this store.
    virtual LONG root(HKEY predefined, std::int64_t& ref) = 0;
    virtual LONG open(std::int64_t parent, const std::vector<std::string>& path, bool create,
                      std::int64_t& ref, DWORD* disposition) = 0;
    virtual void close(std::int64_t ref) = 0;
    virtual LONG query(std::int64_t ref, const std::string& name, ValueData& out) = 0;
    virtual LONG set(std::int64_t ref, const std::string& name, DWORD type,
                     const std::vector<BYTE>& data) = 0;
    virtual LONG deleteValue(std::int64_t ref, const std::string& name) = 0;
    virtual LONG deleteKey(std::int64_t ref, const std::vector<std::string>& path, bool tree) = 0;
    virtual LONG enumKey(std::int64_t ref, DWORD index, std::string& name, EnumCursor& cursor) = 0;
    virtual LONG enumValue(std::int64_t ref, DWORD index, ValueData& out, EnumCursor& cursor) = 0;
    virtual LONG info(std::int64_t ref, KeyInfo& out) = 0;
    virtual LONG begin(std::int64_t ref) = 0;
    virtual LONG commit(std::int64_t ref) = 0;
    virtual LONG abort(std::int64_t ref) = 0;
    // A read snapshot of this thread: the calls in between see one state of
    // the store and run inside one transaction (see beginSnapshot below).
    virtual LONG beginRead() { return ERROR_SUCCESS; }
    // RegCheckServerFolder on this store's machine.
    virtual LONG checkFolder(const std::string& folder, std::string& account);
    virtual void endRead() {}
};

// Reads of this thread on the store that holds `key` run inside one read
// transaction until endSnapshot: one consistent state, and no lock taken per
// call (a long walk such as an export). For reads; the calls nest in order.
LONG beginSnapshot(HKEY key);
void endSnapshot(HKEY key);

// The store of this machine that holds a predefined root.
std::shared_ptr<Store> localStore(HKEY predefined);
// A connection to the agent of another machine; null when it cannot start
// (or its `ticket`, when not 0, was cancelled first).
std::shared_ptr<Store> remoteStore(const std::string& machine, std::uint64_t ticket);
// A new connect ticket (never 0).
std::uint64_t connectTicket();
// Ends the agent of the connect with `ticket` while it starts (their connect
// fails) and keeps one from starting under it; with 0, every agent. Each
// with its whole process group.
void endAgents(std::uint64_t ticket);

// RegCheckServerFolder for this machine.
LONG checkServerFolder(const std::string& folder, std::string& account);

// Splits a text at `sep`, dropping empty parts.
std::vector<std::string> splitNonEmpty(const std::string& text, char sep);
// Splits a key path at `\`, dropping empty parts.
inline std::vector<std::string> splitPath(const std::string& path) { return splitNonEmpty(path, '\\'); }
// The case-folded form names are compared and sorted by.
std::string foldName(const std::string& name);

}  // namespace winreg::detail
