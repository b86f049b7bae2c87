/*
 * Puts registry access behind functions that turn a failed open, write or delete into an exception
 * naming the operation and the key or value. Calls that go through noteCall record their name
 * before they start, so another thread can ask CallInProgress what a stalled worker is doing. The
 * row functions check a table row's type, open its key below the server root and then use the same
 * readers and writers as the plain functions. The URL prefix functions work on a list in the
 * shared LayerState, which is empty until LoadUrlPrefixes fills it.
 */
#include "admin/core/reglayer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace pelgrant {

using namespace winreg;

RegError::RegError(Op op, std::string name, LONG code) : op_(op), name_(std::move(name)), code_(code) {
    text_ = std::string("Failed to ") + words(op) + " " + name_;
}

// A code of 0 is shown without a reason; the failures thrown by readText and readNumber carry
// none.
std::string RegError::textWithReason() const {
    return code_ == ERROR_SUCCESS ? text_ : text_ + ": " + RegFailureReason(code_) + ".";
}

const char* RegError::words(Op op) {
    switch (op) {
        case Op::createKey:
            return "create key";
        case Op::openKey:
            return "open key";
        case Op::deleteKey:
            return "delete key";
        case Op::readValue:
            return "read value";
        case Op::wrongType:
            return "read value (wrong data type)";
        case Op::setValue:
            return "set value";
        case Op::deleteValue:
            return "delete value";
    }
    return "?";
}

// Empty text becomes a placeholder and anything over 255 bytes is cut, so a new StrError holds
// between 1 and 255 bytes.
StrError::StrError(const std::string& text)
    : text_(text.empty() ? std::string("?? no message ??") : text.substr(0, kMaxText)) {}

namespace {

// What this layer keeps between calls. A store worker's job can still be in a
// call while the program's statics end, so the state is shared with every
// holder and reached through a pointer that outlives the owning static.
struct LayerState {
    std::mutex callMutex;  // the call is written on the store's worker, read on the window thread
    std::string lastCall;
    // Not covered by callMutex: the prefix functions take no lock, so they must be kept to one
    // thread.
    std::vector<std::string> prefixes;
};

const std::shared_ptr<LayerState>& owner() {
    static const auto state = std::make_shared<LayerState>();
    return state;
}

// The plain pointer has no destructor and stays readable after owner()'s static is gone, as long
// as a HoldRegLayer holder keeps the state alive.
LayerState& state() {
    static LayerState* const s = owner().get();
    return *s;
}

// The text is built before the lock and swapped in under it; call is declared first, so the old
// text is freed after the lock is released.
void noteCall(RegError::Op op, const std::string& name) {
    std::string call = std::string(RegError::words(op)) + " " + name;
    LayerState& st = state();
    std::lock_guard<std::mutex> lock(st.callMutex);
    st.lastCall.swap(call);
}

}  // namespace

std::shared_ptr<const void> HoldRegLayer() {
    // Sets the pointer in state() now, while owner()'s static still exists; a first call after the
    // statics have ended would read a destroyed shared_ptr.
    state();
    return owner();
}

// The text is not cleared when a call ends, so it may name one that has already finished.
std::string CallInProgress() {
    LayerState& st = state();
    std::lock_guard<std::mutex> lock(st.callMutex);
    return st.lastCall;
}

Key OpenKeyOrThrow(HKEY key, const std::string& path) {
    noteCall(RegError::Op::openKey, path);
    HKEY h = nullptr;
    if (LONG rc = RegOpenKeyEx(key, path.c_str(), 0, KEY_ALL_ACCESS, &h))
        throw RegError(RegError::Op::openKey, path, rc);
    return Key(h);
}

Key CreateKeyOrThrow(HKEY key, const std::string& path) {
    noteCall(RegError::Op::createKey, path);
    HKEY h = nullptr;
    if (LONG rc = RegCreateKeyEx(key, path.c_str(), 0, "", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                 &h, nullptr))
        throw RegError(RegError::Op::createKey, path, rc);
    return Key(h);
}

void DeleteKeyOrThrow(HKEY key, const std::string& path) {
    noteCall(RegError::Op::deleteKey, path);
    if (LONG rc = RegDeleteKey(key, path.c_str())) throw RegError(RegError::Op::deleteKey, path, rc);
}

namespace {

// A value without a row of its own, read by the table's readers.
servertree::Value anyRow(const std::string& name, servertree::Type type) {
    return {"", name.c_str(), type, servertree::Need::Optional};
}

std::string readText(HKEY key, const servertree::Value& row) {
    noteCall(RegError::Op::readValue, row.name);
    std::string text;
    switch (servertree::readText(key, row, text)) {
        case servertree::Status::Ok:
            break;
        case servertree::Status::WrongType:
            throw RegError(RegError::Op::wrongType, row.name);
        default:
            throw RegError(RegError::Op::readValue, row.name);
    }
    // Checked before the cut at the NUL, so bytes behind the NUL count towards the 255 as well.
    if (text.size() > 255) throw RegError(RegError::Op::readValue, row.name);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

std::uint32_t readNumber(HKEY key, const servertree::Value& row) {
    noteCall(RegError::Op::readValue, row.name);
    std::uint32_t n = 0;
    switch (servertree::readNumber(key, row, n)) {
        case servertree::Status::Ok:
        // An out-of-range number is returned as read, so a caller cannot take a normal return as
        // proof that the value is within the row's limits.
        case servertree::Status::OutOfRange:  // shown, so that the page's checks can judge it
            return n;
        case servertree::Status::WrongType:
            throw RegError(RegError::Op::wrongType, row.name);
        default:
            throw RegError(RegError::Op::readValue, row.name);
    }
}

}  // namespace

std::string ReadStringOrThrow(HKEY key, const std::string& name) {
    return readText(key, anyRow(name, servertree::Type::Text));
}

std::uint32_t ReadDwordOrThrow(HKEY key, const std::string& name) {
    return readNumber(key, anyRow(name, servertree::Type::Number));
}

void WriteStringOrThrow(HKEY key, const std::string& name, const std::string& text) {
    noteCall(RegError::Op::setValue, name);
    if (LONG rc = RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1)))
        throw RegError(RegError::Op::setValue, name, rc);
}

namespace {
void writeNumber(HKEY key, const std::string& name, std::uint32_t n, DWORD type) {
    noteCall(RegError::Op::setValue, name);
    // 0x01020304 is stored as 04 03 02 01 whatever the host's byte order; REG_BINARY and REG_DWORD
    // get the same bytes.
    const BYTE b[4] = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
    if (LONG rc = RegSetValueEx(key, name.c_str(), 0, type, b, 4))
        throw RegError(RegError::Op::setValue, name, rc);
}
}  // namespace

void WriteBinaryOrThrow(HKEY key, const std::string& name, std::uint32_t number) {
    writeNumber(key, name, number, REG_BINARY);
}

void WriteDwordOrThrow(HKEY key, const std::string& name, std::uint32_t number) {
    writeNumber(key, name, number, REG_DWORD);
}

void DeleteValueOrThrow(HKEY key, const std::string& name) {
    noteCall(RegError::Op::deleteValue, name);
    if (LONG rc = RegDeleteValue(key, name.c_str())) throw RegError(RegError::Op::deleteValue, name, rc);
}

std::vector<std::pair<std::string, std::string>> EntryValues(HKEY key) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& name : valueNames(key)) {
        std::vector<BYTE> data(512);
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        // A value over 512 bytes fails the query and is passed over like one of another type. 511
        // characters and a NUL just fit, while 512 bytes without a NUL fail the length test below.
        if (RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            continue;
        std::string text(data.begin(), data.begin() + size);
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        if (text.size() > 511) continue;
        out.emplace_back(name, std::move(text));
    }
    return out;
}

// name serves only the noted call and the error text. If work throws, commit is not reached and
// the exception passes on to the caller.
void InBatch(HKEY key, const std::string& name, const std::function<void()>& work) {
    noteCall(RegError::Op::setValue, name);
    Batch batch(key);
    if (batch.status() != ERROR_SUCCESS) throw RegError(RegError::Op::setValue, name, batch.status());
    work();
    if (LONG rc = batch.commit()) throw RegError(RegError::Op::setValue, name, rc);
}

namespace {

// The row's key: the server root itself for the root's own values.
HKEY rowKey(HKEY serverRoot, const servertree::Value& row, servertree::Type type, Key& holder) {
    // A mismatch is a mistake in the program, not in the registry, so it leaves as
    // std::logic_error, which a handler for RegError does not catch.
    if (row.type != type || !row.name)
        throw std::logic_error(std::string("\"") + (row.name ? row.name : row.key) +
                               "\" used as another type");
    if (!*row.key) return serverRoot;
    holder = OpenKeyOrThrow(serverRoot, row.key);
    // The handle belongs to holder, so the caller must keep holder alive while using it.
    return holder.get();
}

}  // namespace

std::string ReadRowText(HKEY serverRoot, const servertree::Value& row) {
    Key holder;
    return readText(rowKey(serverRoot, row, servertree::Type::Text, holder), row);
}

std::uint32_t ReadRowNumber(HKEY serverRoot, const servertree::Value& row) {
    Key holder;
    return readNumber(rowKey(serverRoot, row, servertree::Type::Number, holder), row);
}

void WriteRow(HKEY serverRoot, const servertree::Value& row, const std::string& text) {
    Key holder;
    WriteStringOrThrow(rowKey(serverRoot, row, servertree::Type::Text, holder), row.name, text);
}

// The row's key is opened, not created: writing below a missing key throws.
void WriteRow(HKEY serverRoot, const servertree::Value& row, std::uint32_t number) {
    Key holder;
    WriteBinaryOrThrow(rowKey(serverRoot, row, servertree::Type::Number, holder), row.name, number);
}

bool HasRow(HKEY serverRoot, const servertree::Value& row) {
    Key holder;
    // Passing the row's own type makes the type check pass, leaving only the test for a name. A
    // missing value gives false, but a missing key throws RegError from rowKey.
    return RegQueryValueEx(rowKey(serverRoot, row, row.type, holder), row.name, nullptr, nullptr, nullptr,
                           nullptr) == ERROR_SUCCESS;
}

Key OpenListOrThrow(HKEY serverRoot, std::string_view listKey) {
    return OpenKeyOrThrow(serverRoot, servertree::list(listKey).key);
}

namespace {
std::vector<std::string>& prefixes() { return state().prefixes; }
}  // namespace

std::vector<std::pair<std::string, std::string>> TextValues(HKEY key) {
    std::vector<std::pair<std::string, std::string>> out;
    for (DWORD i = 0;; ++i) {
        char name[128];
        DWORD cch = sizeof name;
        BYTE data[256];
        DWORD size = sizeof data - 1;
        DWORD type = REG_NONE;
        LONG rc = RegEnumValue(key, i, name, &cch, nullptr, &type, data, &size);
        // The index still advances, so a value too long for the buffers is skipped and not asked
        // for again.
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        std::string text(reinterpret_cast<const char*>(data), size);
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        out.emplace_back(std::string(name, cch), std::move(text));
    }
    return out;
}

void LoadUrlPrefixes(HKEY serverRoot) {
    // Cleared first, so a failed open leaves the list empty and not with old prefixes.
    ClearUrlPrefixes();
    Key key = OpenListOrThrow(serverRoot, "MultiHome\\URLPrefix");
    auto& list = prefixes();
    for (auto& [name, text] : TextValues(key.get()))
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

void ClearUrlPrefixes() { prefixes().clear(); }

const std::vector<std::string>& UrlPrefixes() { return prefixes(); }

// Whole first segments are compared: with "/nick" known, "/nick/a.html" has its second slash at 5
// and gives "nick" and "/a.html", while "/nickel/a.html" does not match it. name is written before
// path is last read, so the two must not be the same string.
bool SplitUrlPrefix(const std::string& path, std::string& name, std::string& rest) {
    const auto& list = prefixes();
    auto known = [&](const std::string& c) { return std::find(list.begin(), list.end(), c) != list.end(); };
    std::size_t k = path.size() > 1 ? path.find('/', 1) : std::string::npos;
    if (k != std::string::npos) {
        std::string candidate = path.substr(0, k);
        if (known(candidate)) {
            name = candidate.substr(1);
            rest = path.substr(k);
            return true;
        }
    } else if (!path.empty() && known(path)) {
        name = path.substr(1);
        // GCC 12 takes this literal's copy into the string for an overlapping one (a false -Wrestrict).
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        rest = "/";
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        return true;
    }
    name.clear();
    rest = path;
    return false;
}

bool HasUrlPrefix(const std::string& path) {
    std::string name, rest;
    return SplitUrlPrefix(path, name, rest);
}

bool IsUrlPrefixRoot(const std::string& path) {
    std::string name, rest;
    SplitUrlPrefix(path, name, rest);
    // An unmatched path comes back whole in rest, so "/" answers true, as do "/nick" and "/nick/"
    // when "/nick" is known.
    return rest == "/";
}

}  // namespace pelgrant
