// regtool: the registry from the command line, and the agent of remote connections.
#include "platform/registry/agent.h"
#include "platform/registry/regfile.h"
#include "platform/registry/registry.h"
#include "platform/registry/store.h"

#include "platform/crypto/secret.h"
#include "platform/text/ascii.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

using namespace winreg;

namespace {

const char* const kVersion = "regtool " TALVERN_VERSION "\n";

// The limits and exit statuses quoted here are plain text, so they must be kept in step by hand
// with kMaxKeyNameLength, kMaxValueNameLength, errorText and the status constants below.
const char* const kUsage =
    "usage: regtool [--machine NAME] COMMAND ...\n"
    "       regtool --help | --version\n"
    "  get [--reveal] KEY [NAME]      print a value (the default value without NAME);\n"
    "                                 a sealed secret prints as (sealed), in the clear\n"
    "                                 with --reveal (root or the service account only)\n"
    "  set [-t TYPE] KEY NAME VALUE.. set a value; TYPE is sz (default), expand_sz,\n"
    "                                 multi_sz (one VALUE per string), dword (decimal,\n"
    "                                 or hexadecimal after 0x), binary (hex digits);\n"
    "                                 REG_SZ, REG_DWORD and the other REG_ names too\n"
    "  set --secret KEY NAME          seal a secret under this machine's key; it is\n"
    "                                 asked for without echo, or read from standard input\n"
    "  delete KEY [NAME]              delete a value, or a key without subkeys\n"
    "  delete -r KEY                  delete a key and everything below it\n"
    "  list KEY                       list the subkeys and values of a key\n"
    "  import FILE                    import a REGEDIT4 file (- for standard input)\n"
    "  export KEY [FILE]              export a key and its tree as REGEDIT4\n"
    "  backup FILE                    copy this machine's whole store into FILE (0600)\n"
    "  restore FILE                   replace this machine's store with a backup's;\n"
    "                                 stop the server first, or have it reload after\n"
    "  --stdio                        serve this machine's store on standard input/output\n"
    "KEY starts with HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU),\n"
    "HKEY_CLASSES_ROOT (HKCR) or HKEY_USERS (HKU). An empty NAME (\"\") is the\n"
    "default value. A key name has at most 255 characters, a value name 16,383;\n"
    "neither holds a line break.\n"
    "Exit status: 0 done, 1 not found or failed, 2 wrong usage, 3 the store\n"
    "cannot be opened (access denied).\n";

// Also the status for failures in general: fail uses 1 by default, and statusOf returns it for
// errors other than denied access or a store that cannot be opened.
constexpr int kNotFound = 1;
constexpr int kUsageError = 2;
constexpr int kNoStore = 3;

// The --machine argument, set by main before a command runs; empty means this machine.
std::string machine;
// Predefined root to its connected handle on `machine`. A null entry records a connect that
// failed, so it is not tried again. main closes the others after the command.
std::map<HKEY, HKEY> connected;

// Maps a predefined root to the handle to work on: the root itself locally, else a connection made
// on first use and kept. The import and export code takes this function as a callback, so many
// keys under one root share one connection. The connect's own error number is dropped; openKey and
// cmdDelete turn the null result into ERROR_BAD_NETPATH.
HKEY rootOf(HKEY predefined) {
    if (machine.empty()) return predefined;
    auto it = connected.find(predefined);
    if (it != connected.end()) return it->second;
    HKEY h = nullptr;
    if (RegConnectRegistry(machine.c_str(), predefined, &h) != ERROR_SUCCESS) h = nullptr;
    connected[predefined] = h;
    return h;
}

// Rewords two numbers for the command line, where an invalid parameter nearly always comes from a
// name the user typed; the rest use the library's wording.
std::string errorText(LONG rc) {
    switch (rc) {
        case ERROR_INVALID_PARAMETER:
            return "invalid name (a key name has at most 255 characters, a value name 16,383, "
                   "and neither a line break)";
        case ERROR_CANTOPEN:
            return "cannot open the store in " + storeFolder();
        default:
            return RegFailureReason(rc);
    }
}

// Returns the status it was given, so that a command can report and leave in one statement:
// `return fail(...)`.
int fail(const std::string& what, int status = 1) {
    std::fprintf(stderr, "regtool: %s\n", what.c_str());
    return status;
}

// Separates "no access to the store" (3) from an ordinary failure (1), so that scripts can tell a
// missing key from missing rights.
int statusOf(LONG rc) { return rc == ERROR_ACCESS_DENIED || rc == ERROR_CANTOPEN ? kNoStore : kNotFound; }

// A failed call: its text and the exit status it stands for.
int failCall(const std::string& what, LONG rc) { return fail(what + ": " + errorText(rc), statusOf(rc)); }

int usage(const std::string& what) { return fail(what + " (regtool --help)", kUsageError); }

// A dword from the command line: decimal, or hexadecimal after 0x.
bool parseDword(const std::string& text, DWORD& out) {
    // Held in 64 bits so that a number just past the range is seen as too large: 4294967296 is
    // refused below rather than wrapping to 0.
    std::uint64_t v = 0;
    bool ok = ascii::startsWithNoCase(text, "0x")
                  ? ascii::parseNumber(std::string_view(text).substr(2), v, 16)
                  : ascii::parseNumber(text, v, 10);
    // A sign is refused wherever it stands, so "-1" does not become 0xFFFFFFFF. `out` is left
    // untouched on failure.
    if (!ok || text.find_first_of("+-") != std::string::npos || v > 0xFFFFFFFFull) return false;
    out = static_cast<DWORD>(v);
    return true;
}

// The command-line type names: sz ... binary, and the REG_ names.
std::string typeWord(std::string t) {
    // Lowering the case first lets one prefix test serve both spellings: "REG_DWORD" becomes
    // "reg_dword", then "dword". An unknown word passes through, and cmdSet refuses it.
    t = ascii::toLower(t);
    if (t.compare(0, 4, "reg_") == 0) t.erase(0, 4);
    return t;
}

// Opens KEY on the target machine.
LONG openKey(const std::string& full, bool create, Key& key) {
    // splitRoot fills `pre` and `rest`; they are read only after it succeeds. With `create` the
    // missing keys on the path are made, so callers that write should check their arguments before
    // calling this.
    HKEY pre;
    std::string rest;
    if (!regfile::splitRoot(full, pre, rest)) return ERROR_BADKEY;
    HKEY root = rootOf(pre);
    if (!root) return ERROR_BAD_NETPATH;
    return create ? key.create(root, rest) : key.open(root, rest);
}

int cmdGet(std::vector<std::string> a) {
    // Recognised only as the first argument; after a KEY the same word is taken as the value's
    // name.
    bool reveal = !a.empty() && a[0] == "--reveal";
    if (reveal) a.erase(a.begin());
    if (a.empty() || a.size() > 2) return usage("get needs [--reveal] KEY [NAME]");
    Key k;
    // ERROR_SUCCESS is 0, so the condition holds only for an error, and `rc` lives just long
    // enough to report it.
    if (LONG rc = openKey(a[0], false, k)) return failCall(a[0], rc);
    std::string name = a.size() > 1 ? a[1] : "";
    std::vector<BYTE> data;
    DWORD type = 0;
    if (LONG rc = k.query(name, data, &type)) return failCall("\"" + name + "\"", rc);
    // A byte-for-byte copy that keeps embedded NULs, which the REG_MULTI_SZ case relies on to find
    // its strings.
    std::string s(data.begin(), data.end());
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            while (!s.empty() && s.back() == '\0') s.pop_back();
            // Tested after the trailing NULs are gone and for the two text types only. A sealed
            // value prints as a placeholder with status 0 unless --reveal was given.
            if (talvern::IsProtectedSecret(s)) {
                if (!reveal) {
                    std::cout << "(sealed)\n";
                    break;
                }
                // Another machine's key is not here to open its secrets.
                if (!machine.empty()) return fail("--reveal reads this machine's store only");
                // Checked before anything is unsealed, so a caller without the right gets status 3
                // and no part of the secret.
                if (!talvern::MayRevealSecrets())
                    return fail("\"" + name + "\": only root or the service account may reveal a secret",
                                kNoStore);
                std::string plain = talvern::RevealSecret(s);
                // An empty result is how a failed unsealing shows; readSecret refuses empty
                // secrets, so one sealed by this tool is never mistaken for a failure.
                if (plain.empty())
                    return fail("\"" + name + "\": the secret does not open with this machine's key");
                // The assignment makes a second copy of the clear text, so both strings have to be
                // cleansed: `plain` here and `s` once it is printed.
                s = plain;
                talvern::Cleanse(plain);
            }
            std::cout << s << "\n";
            talvern::Cleanse(s);
            break;
        // Strings end with a NUL each, and an empty string ends the list. For "a\0bc\0\0" the NULs
        // are found at 1 and 4, which prints "a" and "bc"; at 5 the NUL is at `start` itself and
        // the loop stops.
        case REG_MULTI_SZ: {
            std::size_t start = 0;
            while (start < s.size()) {
                std::size_t nul = s.find('\0', start);
                // Data that lacks its last NUL still prints: the end of the data closes the
                // string.
                if (nul == std::string::npos) nul = s.size();
                if (nul == start) break;
                std::cout << s.substr(start, nul - start) << "\n";
                start = nul + 1;
            }
            break;
        }
        case REG_DWORD:
            // Stored data need not match its type. A REG_DWORD of another size falls through and
            // prints as hex instead of being read past its end.
            if (data.size() == 4) {
                DWORD v;
                // Copies in this machine's byte order, the same way cmdSet writes it, and without
                // assuming the bytes are aligned.
                std::memcpy(&v, data.data(), 4);
                std::cout << v << "\n";
                break;
            }
            [[fallthrough]];
        default: {
            static const char* hex = "0123456789abcdef";
            // High nibble first, so 0xA5 prints as "a5", the form that `set -t binary` reads back.
            for (BYTE b : data) std::cout << hex[b >> 4] << hex[b & 15];
            std::cout << "\n";
        }
    }
    return 0;
}

// A secret from the terminal without echo, or the first line of standard input.
bool readSecret(const std::string& name, std::string& out) {
    termios saved{};
    // A terminal whose settings cannot be read is handled like plain input, so `saved` is valid
    // whenever it is restored below.
    bool tty = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The prompt goes to standard error and leaves standard output free for results.
        std::fprintf(stderr, "Secret for %s: ", name.c_str());
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::getline(std::cin, out);
    if (tty) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the cursor is still on the prompt's line.
        std::fputs("\n", stderr);
    }
    // getline removes only the LF; input with CRLF line ends would otherwise seal the CR as part
    // of the secret.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return !out.empty();
}

// The order matters: the name is checked before the user is asked for anything, and the secret is
// sealed before openKey, which creates missing keys. A bad name or an unavailable machine key
// therefore leaves the store unchanged.
int cmdSetSecret(const std::vector<std::string>& a) {
    if (a.size() != 2) return usage("set --secret needs KEY NAME (the secret is asked for)");
    if (!machine.empty()) return fail("--secret seals with this machine's key: run it on that machine");
    if (!validValueName(a[1]))
        return fail("\"" + a[1].substr(0, 40) + "\": " + errorText(ERROR_INVALID_PARAMETER));
    std::string plain;
    if (!readSecret(a[1], plain)) return fail("no secret given");
    // From here on only the sealed form is needed, so the clear text is cleansed before any of the
    // later steps can return early.
    std::string sealed = talvern::ProtectSecret(plain);
    talvern::Cleanse(plain);
    if (sealed.empty())
        return fail("cannot seal: the machine key " + talvern::MachineKeyPath() + " cannot be read or made",
                    kNoStore);
    Key k;
    if (LONG rc = openKey(a[0], true, k)) return failCall(a[0], rc);
    // Stored as REG_SZ, setString's default type, which is one of the types cmdGet examines for
    // sealed secrets.
    if (LONG rc = k.setString(a[1], sealed)) return failCall("\"" + a[1] + "\"", rc);
    return 0;
}

int cmdSet(std::vector<std::string> a) {
    if (!a.empty() && a[0] == "--secret") return cmdSetSecret({a.begin() + 1, a.end()});
    std::string type = "sz";
    if (a.size() >= 2 && a[0] == "-t") {
        type = typeWord(a[1]);
        a.erase(a.begin(), a.begin() + 2);
    }
    // multi_sz alone may come without a VALUE, which stores an empty list. Surplus arguments are
    // refused in the branches below, since multi_sz takes any number of them.
    if (a.size() < 3 && !(type == "multi_sz" && a.size() == 2)) return usage("set needs KEY NAME VALUE");
    // Checked here and not left to the final set call, because by then openKey would already have
    // created the key.
    if (!validValueName(a[1]))
        return fail("\"" + a[1].substr(0, 40) + "\": " + errorText(ERROR_INVALID_PARAMETER));
    std::vector<BYTE> data;
    DWORD t;
    // Appends the text with its terminating NUL, which the stored size includes: "abc" takes 4
    // bytes.
    auto addText = [&](const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    };
    if (type == "sz" || type == "expand_sz") {
        if (a.size() != 3) return usage("set takes one VALUE for " + type);
        t = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        addText(a[2]);
    } else if (type == "multi_sz") {
        t = REG_MULTI_SZ;
        for (std::size_t i = 2; i < a.size(); ++i) addText(a[i]);
        // The extra NUL ends the list. "a" and "bc" give 2 + 3 + 1 = 6 bytes; no strings at all
        // give a single NUL.
        data.push_back(0);
    } else if (type == "dword") {
        if (a.size() != 3) return usage("set takes one VALUE for dword");
        DWORD d = 0;
        if (!parseDword(a[2], d)) return usage("not a dword: " + a[2]);
        t = REG_DWORD;
        data.resize(4);
        std::memcpy(data.data(), &d, 4);
    } else if (type == "binary") {
        // An empty VALUE passes, as its length 0 is even, and stores a binary value without bytes.
        if (a.size() != 3 || a[2].size() % 2) return usage("binary VALUE is an even number of hex digits");
        t = REG_BINARY;
        for (std::size_t i = 0; i < a[2].size(); i += 2) {
            // A negative result marks a character that is not a hex digit, so both are tested
            // before they are combined: "a5" gives 10 << 4 | 5 = 165.
            int hi = ascii::hexValue(a[2][i]), lo = ascii::hexValue(a[2][i + 1]);
            if (hi < 0 || lo < 0) return usage("not hex: " + a[2]);
            data.push_back(static_cast<BYTE>(hi << 4 | lo));
        }
    } else {
        return usage("unknown type " + type);
    }
    // Every usage check is behind us, so a mistyped type or value never leaves a newly created
    // key.
    Key k;
    if (LONG rc = openKey(a[0], true, k)) return failCall(a[0], rc);
    if (LONG rc = k.set(a[1], t, data.data(), data.size())) return failCall("\"" + a[1] + "\"", rc);
    return 0;
}

int cmdDelete(std::vector<std::string> a) {
    bool tree = !a.empty() && a[0] == "-r";
    if (tree) a.erase(a.begin());
    if (a.empty() || a.size() > 2 || (tree && a.size() != 1))
        return usage("delete needs KEY [NAME] or -r KEY");
    // The count decides, not the text: an empty NAME ("") deletes the default value, while leaving
    // NAME out deletes the key.
    if (a.size() == 2) {
        Key k;
        if (LONG rc = openKey(a[0], false, k)) return failCall(a[0], rc);
        if (LONG rc = RegDeleteValue(k.get(), a[1].c_str())) return failCall("\"" + a[1] + "\"", rc);
        return 0;
    }
    HKEY pre;
    std::string rest;
    // A bare root is refused. This matters most with -r, because RegDeleteTree takes an empty
    // subkey to mean everything below the key and would empty the whole root.
    if (!regfile::splitRoot(a[0], pre, rest) || rest.empty()) return usage("cannot delete " + a[0]);
    HKEY root = rootOf(pre);
    if (!root) return fail(errorText(ERROR_BAD_NETPATH));
    LONG rc = tree ? RegDeleteTree(root, rest.c_str()) : RegDeleteKey(root, rest.c_str());
    if (rc == ERROR_ACCESS_DENIED && !tree) {
        // The same number says "has subkeys": tell the two apart.
        Key k;
        DWORD subkeys = 0;
        // Only a subkey count actually read and above zero gives the special message, with status
        // 1. If the key cannot be opened or queried, the error is reported as denied access, with
        // status 3.
        if (k.open(root, rest) == ERROR_SUCCESS &&
            RegQueryInfoKey(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys > 0)
            return fail(a[0] + ": has subkeys (delete -r deletes them too)");
    }
    return rc ? failCall(a[0], rc) : 0;
}

int cmdList(const std::vector<std::string>& a) {
    if (a.size() != 1) return usage("list needs KEY");
    Key k;
    if (LONG rc = openKey(a[0], false, k)) return failCall(a[0], rc);
    // The subkeys and values are read under one snapshot, so the listing is meant to show a single
    // state of the key even while others write.
    if (LONG rc = detail::beginSnapshot(k.get())) return failCall(a[0], rc);
    // Ends the snapshot on each way out, including the error return inside the loop. It is
    // declared after `k` and so destroyed first, while the handle is still open.
    struct End {
        HKEY h;
        ~End() { detail::endSnapshot(h); }
    } end{k.get()};
    for (const auto& s : k.subkeys()) std::cout << s << "\\\n";
    // One walk with the data; buffers grow to what a value needs.
    std::string name(256, '\0');
    std::vector<BYTE> data(1024);
    // `i` advances only after a value is printed, so a call that found its buffers too small is
    // repeated for the same value.
    for (DWORD i = 0;;) {
        // Reset on each pass, because RegEnumValue takes the buffer sizes in these variables and
        // overwrites them with the lengths.
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
        LONG rc = RegEnumValue(k.get(), i, name.data(), &cch, nullptr, &type, data.data(), &cb);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            // `cch` leaves out the NUL, hence the + 1. A length of 300 against 256 bytes grows the
            // buffer to 512; if `cch` still holds the buffer size, 257 > 256 makes it grow too, so
            // the retry does not loop on the same size.
            if (cch + 1 > name.size()) name.resize(std::max<std::size_t>(name.size() * 2, cch + 1));
            if (cb > data.size()) data.resize(cb);
            continue;
        }
        if (rc) return failCall(a[0], rc);
        // The buffers may hold leftovers of a longer value, so only the lengths just returned are
        // used.
        std::cout << regfile::formatValue(name.substr(0, cch), type,
                                          std::vector<BYTE>(data.begin(), data.begin() + cb))
                  << "\n";
        ++i;
    }
    // A failed write, such as to a full disk, shows in the stream's state and becomes status 1.
    return std::cout ? 0 : 1;
}

int cmdImport(const std::vector<std::string>& a) {
    if (a.size() != 1) return usage("import needs FILE");
    std::string text;
    if (a[0] == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(a[0], std::ios::binary);
        if (!in) return fail("cannot read " + a[0]);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<regfile::Entry> entries;
    std::string error;
    // The whole text is parsed before anything is applied, so a syntax error late in the file is
    // found while the store is still untouched.
    if (!regfile::parse(text, entries, error)) return fail(a[0] + ": " + error + "; nothing imported");
    if (LONG rc = regfile::apply(entries, rootOf, error))
        return fail(a[0] + ": " + error + "; nothing imported", statusOf(rc));
    return 0;
}

int cmdExport(const std::vector<std::string>& a) {
    if (a.empty() || a.size() > 2) return usage("export needs KEY [FILE]");
    std::string out;
    // The export is built in memory before FILE is opened; a missing key or failed read therefore
    // does not truncate an existing file.
    if (LONG rc = regfile::exportTree(a[0], rootOf, out)) return failCall(a[0], rc);
    if (a.size() == 1 || a[1] == "-") {
        std::cout << out;
        return std::cout ? 0 : 1;
    }
    std::ofstream f(a[1], std::ios::binary | std::ios::trunc);
    f << out;
    return f ? 0 : fail("cannot write " + a[1]);
}

int cmdBackupOrRestore(const std::string& cmd, const std::vector<std::string>& a) {
    if (a.size() != 1) return usage(cmd + " needs FILE");
    if (!machine.empty()) return fail(cmd + " works on this machine's store only");
    std::string error;
    // Any word but "backup" restores, which replaces the store; main calls this with just the two
    // command names.
    LONG rc = cmd == "backup" ? BackupMachineStore(a[0], error) : RestoreMachineStore(a[0], error);
    return rc ? fail(error, statusOf(rc)) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --help and --version anywhere before a "--" answer at once; the "--"
    // itself goes, so that a name or value may read "--help".
    for (auto it = args.begin(); it != args.end(); ++it) {
        // `a` refers into `args` and is invalid after the erase, which is why the loop breaks at
        // once. `set -- KEY NAME --help` stores "--help", whereas without the "--" it prints the
        // usage text.
        const std::string& a = *it;
        if (a == "--") {
            args.erase(it);
            break;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs(kVersion, stdout);
            return 0;
        }
    }
    // Must come before the command word. When it is repeated the last NAME wins, and an empty NAME
    // means this machine.
    while (!args.empty() && args[0] == "--machine") {
        if (args.size() < 2) return usage("--machine needs NAME");
        machine = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    std::string cmd = args[0];
    args.erase(args.begin());
    // --stdio is refused together with --machine, since it serves this machine's own store;
    // descriptors 0 and 1 then carry the protocol.
    int rc;
    if (cmd == "--stdio")
        rc = args.empty() && machine.empty() ? wire::serve(0, 1) : usage("--stdio takes nothing more");
    else if (cmd == "get")
        rc = cmdGet(args);
    else if (cmd == "set")
        rc = cmdSet(args);
    else if (cmd == "delete")
        rc = cmdDelete(args);
    else if (cmd == "list")
        rc = cmdList(args);
    else if (cmd == "import")
        rc = cmdImport(args);
    else if (cmd == "export")
        rc = cmdExport(args);
    else if (cmd == "backup" || cmd == "restore")
        rc = cmdBackupOrRestore(cmd, args);
    else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Reached after a command whether it succeeded or not. Locally the map is empty, and null
    // entries stand for failed connects with nothing to close.
    for (auto& [pre, h] : connected)
        if (h) RegCloseKey(h);
    return rc;
}
