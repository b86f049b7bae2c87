/*
 * Converts between REGEDIT4 text and registry trees. On import, parse cuts the text into lines and
 * yields entries in file order, and apply replays them on the roots its caller supplies, inside
 * one batch per store. On export, exportTree opens a key, works out its path as stored and has the
 * recursive exportKey write the sections, with formatValue giving the value lines. Reader and
 * writer must stay in step: unquote undoes what quote escapes, and a value the quoted form can't
 * carry goes out as hex.
 */
#include "platform/registry/regfile.h"

#include "platform/registry/store.h"

#include "platform/text/ascii.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace winreg::regfile {
namespace {

struct RootNames {
    const char* longName;
    const char* shortName;
    HKEY key;
};

const RootNames kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", "HKU", HKEY_USERS},
};

// Escapes just the two characters that unquote treats specially. Line breaks pass through
// unchanged, which is why formatValue asks textLike before it quotes a value.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reads a quoted text at `pos`, leaving `pos` after its closing quote.
bool unquote(const std::string& line, std::size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        // A backslash makes the next character literal, so an escaped quote doesn't end the text.
        // As the last character of the line it has nothing to escape; it is kept, and the missing
        // closing quote then fails the call.
        if (c == '\\' && pos + 1 < line.size()) {
            out += line[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// Tells whether the quoted form can carry the data. It must end in a zero byte, which parseData
// adds back, and hold no other zero and no line break, since parse works line by line. So 41 42 00
// passes, while 41 42 and an empty value go out as hex.
bool textLike(const std::vector<BYTE>& data) {
    if (data.empty() || data.back() != 0) return false;
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') return false;
    return true;
}

int hexDigit(char c) { return ascii::hexValue(c); }

// One continued line of a hex list: bytes of one or two digits, separated
// by commas; a comma may end it.
bool hexFragment(const std::string& text) {
    // Checks the form and stores nothing; parseHexBytes reads the bytes later from the joined
    // line. Checking here lets parse name the continued line instead of the one where the value
    // began.
    std::size_t i = 0;
    auto blank = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    blank();
    while (i < text.size()) {
        // Counting up to three is what exposes an overlong byte: 1ff stops with digits at 3 and is
        // refused, while 1f gives 2.
        int digits = 0;
        while (i < text.size() && hexDigit(text[i]) >= 0 && digits < 3) ++i, ++digits;
        if (digits == 0 || digits > 2) return false;
        blank();
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
        blank();
    }
    return true;
}

// One to eight hexadecimal digits.
bool parseHex32(const std::string& digits, DWORD& v) {
    // Eight digits fill 32 bits, so the limit keeps the shift from pushing leading digits out. For
    // 1f, v becomes 1 and then 1 << 4 | 15, which is 31.
    if (digits.empty() || digits.size() > 8) return false;
    v = 0;
    for (char c : digits) {
        int d = hexDigit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<DWORD>(d);
    }
    return true;
}

// A blank list is a valid value of no bytes, but 41,,42 fails because a digit must follow the
// first comma. After a failure out may hold the bytes read so far, so go by the result.
bool parseHexBytes(const std::string& list, std::vector<BYTE>& out) {
    out.clear();
    std::size_t i = 0;
    auto skipBlank = [&] {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
    };
    skipBlank();
    if (i == list.size()) return true;
    for (;;) {
        skipBlank();
        // Both digits are looked up before it is known that the second belongs to the byte. In
        // 5,41 the second character is a comma, so 5 alone becomes 05; then 41 gives 4 << 4 | 1,
        // or 65.
        int hi = i < list.size() ? hexDigit(list[i]) : -1;
        int lo = i + 1 < list.size() ? hexDigit(list[i + 1]) : -1;
        if (hi < 0) return false;
        if (lo < 0) {  // a single digit
            out.push_back(static_cast<BYTE>(hi));
            i += 1;
        } else {
            out.push_back(static_cast<BYTE>(hi << 4 | lo));
            i += 2;
        }
        skipBlank();
        if (i == list.size()) return true;
        if (list[i] != ',') return false;
        ++i;
        skipBlank();
        if (i == list.size()) return true;  // a trailing comma
    }
}

// Parses the right side of a value line.
bool parseData(const std::string& rhs, Entry& e, std::string& why) {
    if (rhs == "-") {
        e.kind = Entry::DeleteValue;
        return true;
    }
    e.kind = Entry::Value;
    if (!rhs.empty() && rhs[0] == '"') {
        std::size_t pos = 0;
        std::string text;
        if (!unquote(rhs, pos, text) || pos != rhs.size()) {
            why = "malformed text value";
            return false;
        }
        e.type = REG_SZ;
        e.data.assign(text.begin(), text.end());
        // The file shows text without its terminator, but the stored value includes it: "ab"
        // becomes three bytes. textLike looks for this zero on export.
        e.data.push_back(0);
        return true;
    }
    if (rhs.compare(0, 6, "dword:") == 0) {
        DWORD v = 0;
        if (!parseHex32(rhs.substr(6), v)) {
            why = "malformed dword value";
            return false;
        }
        e.type = REG_DWORD;
        e.data.resize(4);
        std::memcpy(e.data.data(), &v, 4);
        return true;
    }
    if (rhs.compare(0, 3, "hex") == 0) {
        std::size_t colon = rhs.find(':');
        if (colon == std::string::npos) {
            why = "malformed hex value";
            return false;
        }
        // Between hex and the colon stands nothing, meaning REG_BINARY, or a type in parentheses.
        // In hex(2):41,00 the colon is at 6, so kind is (2), the type is 2 and the data is 41 00.
        std::string kind = rhs.substr(3, colon - 3);
        e.type = REG_BINARY;
        if (!kind.empty()) {
            if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')') {
                why = "malformed hex type";
                return false;
            }
            DWORD t = 0;
            if (!parseHex32(kind.substr(1, kind.size() - 2), t)) {
                why = "malformed hex type";
                return false;
            }
            e.type = t;
        }
        if (!parseHexBytes(rhs.substr(colon + 1), e.data)) {
            why = "malformed hex bytes";
            return false;
        }
        return true;
    }
    why = "unknown value form";
    return false;
}

// A store's batch is held by one of its roots: the machine roots share a file.
int storeGroup(HKEY predefined) { return predefined == HKEY_CURRENT_USER ? 1 : 0; }

}  // namespace

// Cuts at the first backslash: HKLM\A\B gives the rest A\B, and HKLM alone gives an empty rest,
// meaning the root itself. On false, root and rest are not set and must not be read.
bool splitRoot(const std::string& full, HKEY& root, std::string& rest) {
    std::string head = full.substr(0, full.find('\\'));
    for (const auto& r : kRoots) {
        if (ascii::equalsNoCase(head, r.longName) || ascii::equalsNoCase(head, r.shortName)) {
            root = r.key;
            rest = head.size() < full.size() ? full.substr(head.size() + 1) : "";
            return true;
        }
    }
    return false;
}

std::string rootName(HKEY root) {
    for (const auto& r : kRoots)
        if (r.key == root) return r.longName;
    return "";
}

bool parse(const std::string& text, std::vector<Entry>& out, std::string& error) {
    out.clear();
    std::vector<std::string> lines;
    {
        std::size_t start = 0;
        // With <= a text ending in a line break yields one more empty line, and an empty text
        // yields one, so lines has at least one element. Dropping the CR lets CRLF files through.
        while (start <= text.size()) {
            std::size_t nl = text.find('\n', start);
            std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(l);
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
    }
    // Each refusal goes through here, so the caller gets the whole file's entries or none.
    auto fail = [&](int line, const std::string& why) {
        error = "line " + std::to_string(line) + ": " + why;
        out.clear();
        return false;
    };
    // A UTF-8 byte-order mark before the header is skipped.
    if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);
    std::size_t i = 0;
    while (i < lines.size() && lines[i].empty()) ++i;
    if (i == lines.size() || (lines[i] != "REGEDIT4" && lines[i] != "Windows Registry Editor Version 5.00"))
        return fail(static_cast<int>(i + 1), "not a REGEDIT4 file");
    std::string currentKey;
    bool keyDeleted = false;
    // lineNo is one-based and taken before continued lines move i forward, so an entry and its
    // errors carry the line on which the value starts.
    for (++i; i < lines.size(); ++i) {
        int lineNo = static_cast<int>(i + 1);
        std::string line = lines[i];
        // Hex lists continue onto the next lines after a trailing backslash.
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
               i + 1 < lines.size()) {
            line.pop_back();
            std::string next = lines[++i];
            std::size_t b = next.find_first_not_of(" \t");
            next = b == std::string::npos ? "" : next.substr(b);
            // An error in a continued line names that line.
            std::string bytes = next;
            if (!bytes.empty() && bytes.back() == '\\') bytes.pop_back();
            if (!hexFragment(bytes)) return fail(static_cast<int>(i + 1), "malformed hex bytes");
            line += next;
        }
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';') continue;
        line = line.substr(first);
        if (line[0] == '[') {
            std::size_t close = line.rfind(']');
            if (close == std::string::npos) return fail(lineNo, "key line without ']'");
            // A minus moves the start of the path from 1 to 2. In [-HKLM\A] the bracket closes at
            // 8, so the 6 characters from 2 on are taken, HKLM\A.
            bool del = line.size() > 1 && line[1] == '-';
            std::string path = line.substr(del ? 2 : 1, close - (del ? 2 : 1));
            HKEY root;
            std::string rest;
            if (!splitRoot(path, root, rest)) return fail(lineNo, "unknown root key");
            for (const auto& part : detail::splitPath(rest))
                if (!validKeyName(part)) return fail(lineNo, "key name longer than 255 characters");
            Entry e;
            e.kind = del ? Entry::DeleteKey : Entry::Key;
            e.key = path;
            e.line = lineNo;
            out.push_back(e);
            // Value lines that follow attach to this path. After a delete section they are refused
            // until a key line without the minus comes.
            currentKey = path;
            keyDeleted = del;
            continue;
        }
        Entry e;
        e.line = lineNo;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!unquote(line, pos, e.name)) {
            return fail(lineNo, "malformed value name");
        }
        if (pos >= line.size() || line[pos] != '=') return fail(lineNo, "missing '='");
        if (!validValueName(e.name)) return fail(lineNo, "value name longer than 16,383 characters");
        if (currentKey.empty() || keyDeleted) return fail(lineNo, "value outside a key");
        std::string why;
        if (!parseData(line.substr(pos + 1), e, why)) return fail(lineNo, why);
        e.key = currentKey;
        out.push_back(e);
    }
    return true;
}

// Commits start after the last entry has been written, so a failing write aborts the open batches
// with what came before it. The result of splitRoot is not tested here: entries must have a known
// root, which parse has checked.
LONG apply(const std::vector<Entry>& entries, const RootOf& rootOf, std::string& error) {
    std::map<int, HKEY> batchRoot;
    LONG rc = ERROR_SUCCESS;
    auto abortAll = [&] {
        for (auto& [g, h] : batchRoot) RegAbortBatch(h);
    };
    for (const auto& e : entries) {
        HKEY pre;
        std::string rest;
        splitRoot(e.key, pre, rest);
        HKEY root = rootOf(pre);
        if (!root) {
            error = "line " + std::to_string(e.line) + ": cannot reach " + rootName(pre);
            abortAll();
            return ERROR_BAD_NETPATH;
        }
        int group = storeGroup(pre);
        // A batch begins with the first entry for its store. HKLM, HKCR and HKU fall in group 0
        // and share a batch held by whichever came first; HKCU is group 1.
        if (!batchRoot.count(group)) {
            if ((rc = RegBeginBatch(root)) != ERROR_SUCCESS) {
                error = "cannot start the import (error " + std::to_string(rc) + ")";
                abortAll();
                return rc;
            }
            batchRoot[group] = root;
        }
        HKEY k = nullptr;
        switch (e.kind) {
            case Entry::DeleteKey:
                // An empty rest is a root itself, which an import may not delete. A tree that is
                // already gone counts as deleted, so a file can be applied twice.
                rc = rest.empty() ? ERROR_ACCESS_DENIED : RegDeleteTree(root, rest.c_str());
                if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
                break;
            case Entry::Key:
                rc = RegCreateKeyEx(root, rest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
                break;
            case Entry::Value:
            case Entry::DeleteValue:
                rc = RegCreateKeyEx(root, rest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
                if (rc == ERROR_SUCCESS) {
                    if (e.kind == Entry::Value)
                        rc = RegSetValueEx(k, e.name.c_str(), 0, e.type, e.data.data(),
                                           static_cast<DWORD>(e.data.size()));
                    else if ((rc = RegDeleteValue(k, e.name.c_str())) == ERROR_FILE_NOT_FOUND)
                        rc = ERROR_SUCCESS;
                }
                break;
        }
        // Closing before rc is tested keeps the failure path from leaking the handle.
        if (k) RegCloseKey(k);
        if (rc != ERROR_SUCCESS) {
            error = "line " + std::to_string(e.line) + ": cannot write (error " + std::to_string(rc) + ")";
            abortAll();
            return rc;
        }
    }
    for (auto it = batchRoot.begin(); it != batchRoot.end(); ++it) {
        if ((rc = RegCommitBatch(it->second)) != ERROR_SUCCESS) {
            error = "cannot commit the import (error " + std::to_string(rc) + ")";
            for (auto rest = std::next(it); rest != batchRoot.end(); ++rest) RegAbortBatch(rest->second);
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

// Picks a form that parseData reads back to the same type and bytes. What the text and dword forms
// can't hold, such as a REG_DWORD of 3 bytes, falls through to hex with the type in parentheses.
std::string formatValue(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
    std::string line = name.empty() ? "@=" : quote(name) + "=";
    if (type == REG_SZ && textLike(data)) return line + quote(std::string(data.begin(), data.end() - 1));
    if (type == REG_DWORD && data.size() == 4) {
        DWORD v;
        std::memcpy(&v, data.data(), 4);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        return line + buf;
    }
    if (type == REG_BINARY) {
        line += "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
        line += buf;
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        line += hex[data[i] >> 4];
        line += hex[data[i] & 15];
        if (i + 1 < data.size()) {
            line += ',';
            // Breaks fall after a comma, between two bytes. A continued line starts with 2 blanks
            // and grows by 3 per byte, so it reaches 74 after 24 bytes and is closed there. The
            // last byte adds no comma and so can't open another line.
            if (line.size() > 73) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
    return out + line;
}

namespace {

// The sizes come once from RegQueryInfoKey; a value or name that has grown
// since gives ERROR_MORE_DATA, and the buffer grows to the size given back.
LONG exportKey(HKEY key, const std::string& path, std::string& out) {
    // A key's section is written before those of its subkeys, so an import meets parents first. On
    // failure out keeps what was appended up to then.
    out += "[" + path + "]\n";
    DWORD subkeys = 0, values = 0, maxSub = 0, maxName = 0, maxData = 0;
    if (LONG rc = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values,
                                  &maxName, &maxData, nullptr, nullptr))
        return rc;
    // The reported lengths leave out the terminating zero, hence the + 1. For data it also gives a
    // non-null buffer when the values are empty.
    std::string name(maxName + 1, '\0');
    std::vector<BYTE> data(maxData + 1);
    for (DWORD i = 0; values > 0;) {  // an empty key costs no walk
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
        LONG rc = RegEnumValue(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            // RegEnumValue reports a name that is too long before it looks at the data, so one
            // index may come round twice, growing name and then data. i moves on after a
            // successful read.
            if (cch + 1 > name.size()) name.resize(std::max<std::size_t>(name.size() * 2, cch + 1));
            if (cb > data.size()) data.resize(cb);
            continue;
        }
        if (rc) return rc;
        out +=
            formatValue(name.substr(0, cch), type, std::vector<BYTE>(data.begin(), data.begin() + cb)) + "\n";
        ++i;
    }
    out += "\n";
    std::string sub(maxSub + 1, '\0');
    for (DWORD i = 0; subkeys > 0;) {
        DWORD cch = static_cast<DWORD>(sub.size());
        LONG rc = RegEnumKeyEx(key, i, sub.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            sub.resize(std::max<std::size_t>(sub.size() * 2, cch + 1));
            continue;
        }
        if (rc) return rc;
        std::string child(sub.data(), cch);
        HKEY h = nullptr;
        if ((rc = RegOpenKeyEx(key, child.c_str(), 0, KEY_READ, &h))) return rc;
        rc = exportKey(h, path + "\\" + child, out);
        RegCloseKey(h);
        if (rc) return rc;
        ++i;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG exportTree(const std::string& full, const RootOf& rootOf, std::string& out) {
    HKEY pre;
    std::string rest;
    if (!splitRoot(full, pre, rest)) return ERROR_BADKEY;
    HKEY root = rootOf(pre);
    if (!root) return ERROR_BAD_NETPATH;
    HKEY key = nullptr;
    if (LONG rc = RegOpenKeyEx(root, rest.c_str(), 0, KEY_READ, &key)) return rc;
    // Keep the path as written by the store, not as typed by the caller.
    std::string path = rootName(pre);
    HKEY cur = root;
    std::vector<HKEY> opened;
    // The stored spelling of a part is found among its parent's subkeys, so the walk goes down
    // level by level; hklm\software may come out as HKEY_LOCAL_MACHINE\Software. The handles stay
    // open until the walk ends, because each is the parent for the next step.
    for (const auto& part : detail::splitPath(rest)) {
        std::string stored = part;
        for (const auto& name : subkeyNames(cur))
            if (ascii::equalsNoCase(name, part)) {
                stored = name;
                break;
            }
        path += "\\" + stored;
        HKEY next = nullptr;
        if (RegOpenKeyEx(cur, part.c_str(), 0, KEY_READ, &next)) break;
        opened.push_back(next);
        cur = next;
    }
    for (HKEY h : opened) RegCloseKey(h);
    out = "REGEDIT4\n\n";
    // One snapshot: the file shows one state of the tree, and the walk takes
    // no lock per call.
    LONG rc = detail::beginSnapshot(key);
    if (rc == ERROR_SUCCESS) {
        rc = exportKey(key, path, out);
        // Ended even when exportKey failed, and before the key is closed: endSnapshot finds the
        // store through this handle and does nothing with a closed one.
        detail::endSnapshot(key);
    }
    RegCloseKey(key);
    return rc;
}

}  // namespace winreg::regfile
