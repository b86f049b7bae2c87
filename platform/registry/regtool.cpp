// regtool: the registry from the command line, and the agent of remote connections.
#include "agent.h"
#include "regfile.h"
#include "registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

using namespace winreg;

namespace {

const char* const kUsage =
    "usage: regtool [--machine NAME] COMMAND ...\n"
    "  get KEY [NAME]                 print a value (the default value without NAME)\n"
    "  set [-t TYPE] KEY NAME VALUE.. set a value; TYPE is sz (default), expand_sz,\n"
    "                                 multi_sz (one VALUE per string), dword, binary (hex)\n"
    "  delete KEY [NAME]              delete a value, or a key without subkeys\n"
    "  delete -r KEY                  delete a key and everything below it\n"
    "  list KEY                       list the subkeys and values of a key\n"
    "  import FILE                    import a REGEDIT4 file (- for standard input)\n"
    "  export KEY [FILE]              export a key and its tree as REGEDIT4\n"
    "  --stdio                        serve this machine's store on standard input/output\n"
    "KEY starts with HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU) or\n"
    "HKEY_CLASSES_ROOT (HKCR). An empty NAME (\"\") is the default value.\n";

std::string machine;
std::map<HKEY, HKEY> connected;

HKEY rootOf(HKEY predefined) {
    if (machine.empty()) return predefined;
    auto it = connected.find(predefined);
    if (it != connected.end()) return it->second;
    HKEY h = nullptr;
    if (RegConnectRegistry(machine.c_str(), predefined, &h) != ERROR_SUCCESS) h = nullptr;
    connected[predefined] = h;
    return h;
}

std::string errorText(LONG rc) {
    switch (rc) {
        case ERROR_FILE_NOT_FOUND: return "not found";
        case ERROR_ACCESS_DENIED: return "access denied (a key with subkeys needs -r)";
        case ERROR_BAD_NETPATH: return "cannot reach the machine";
        case ERROR_MORE_DATA: return "value too large";
        case ERROR_KEY_DELETED: return "key was deleted";
        case ERROR_CANTOPEN: return "cannot open the store in " + storeFolder();
        case ERROR_CANTWRITE: return "cannot write the store";
        default: return "error " + std::to_string(rc);
    }
}

int fail(const std::string& what) {
    std::fprintf(stderr, "regtool: %s\n", what.c_str());
    return 1;
}

// Opens KEY on the target machine.
LONG openKey(const std::string& full, bool create, Key& key) {
    HKEY pre;
    std::string rest;
    if (!regfile::splitRoot(full, pre, rest)) return ERROR_BADKEY;
    HKEY root = rootOf(pre);
    if (!root) return ERROR_BAD_NETPATH;
    return create ? key.create(root, rest) : key.open(root, rest);
}

int cmdGet(const std::vector<std::string>& a) {
    if (a.empty() || a.size() > 2) return fail("get needs KEY [NAME]");
    Key k;
    if (LONG rc = openKey(a[0], false, k)) return fail(a[0] + ": " + errorText(rc));
    std::string name = a.size() > 1 ? a[1] : "";
    std::vector<BYTE> data;
    DWORD type = 0;
    if (LONG rc = k.query(name, data, &type)) return fail("\"" + name + "\": " + errorText(rc));
    std::string s(data.begin(), data.end());
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            while (!s.empty() && s.back() == '\0') s.pop_back();
            std::cout << s << "\n";
            break;
        case REG_MULTI_SZ: {
            std::size_t start = 0;
            while (start < s.size()) {
                std::size_t nul = s.find('\0', start);
                if (nul == std::string::npos) nul = s.size();
                if (nul == start) break;
                std::cout << s.substr(start, nul - start) << "\n";
                start = nul + 1;
            }
            break;
        }
        case REG_DWORD:
            if (data.size() == 4) {
                DWORD v;
                std::memcpy(&v, data.data(), 4);
                std::cout << v << "\n";
                break;
            }
            [[fallthrough]];
        default: {
            static const char* hex = "0123456789abcdef";
            for (BYTE b : data) std::cout << hex[b >> 4] << hex[b & 15];
            std::cout << "\n";
        }
    }
    return 0;
}

int cmdSet(std::vector<std::string> a) {
    std::string type = "sz";
    if (a.size() >= 2 && a[0] == "-t") {
        type = a[1];
        a.erase(a.begin(), a.begin() + 2);
    }
    if (a.size() < 3 && !(type == "multi_sz" && a.size() == 2))
        return fail("set needs KEY NAME VALUE");
    std::vector<BYTE> data;
    DWORD t;
    auto addText = [&](const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    };
    if (type == "sz" || type == "expand_sz") {
        if (a.size() != 3) return fail("set takes one VALUE for " + type);
        t = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        addText(a[2]);
    } else if (type == "multi_sz") {
        t = REG_MULTI_SZ;
        for (std::size_t i = 2; i < a.size(); ++i) addText(a[i]);
        data.push_back(0);
    } else if (type == "dword") {
        if (a.size() != 3) return fail("set takes one VALUE for dword");
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(a[2].c_str(), &end, 0);
        if (a[2].empty() || *end || errno || v > 0xFFFFFFFFull || a[2][0] == '-')
            return fail("not a dword: " + a[2]);
        t = REG_DWORD;
        DWORD d = static_cast<DWORD>(v);
        data.resize(4);
        std::memcpy(data.data(), &d, 4);
    } else if (type == "binary") {
        if (a.size() != 3 || a[2].size() % 2) return fail("binary VALUE is an even number of hex digits");
        t = REG_BINARY;
        for (std::size_t i = 0; i < a[2].size(); i += 2) {
            char* end = nullptr;
            std::string pair = a[2].substr(i, 2);
            long v = std::strtol(pair.c_str(), &end, 16);
            if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
                return fail("not hex: " + a[2]);
            data.push_back(static_cast<BYTE>(v));
        }
    } else {
        return fail("unknown type " + type);
    }
    Key k;
    if (LONG rc = openKey(a[0], true, k)) return fail(a[0] + ": " + errorText(rc));
    if (LONG rc = k.set(a[1], t, data.data(), data.size())) return fail(errorText(rc));
    return 0;
}

int cmdDelete(std::vector<std::string> a) {
    bool tree = !a.empty() && a[0] == "-r";
    if (tree) a.erase(a.begin());
    if (a.empty() || a.size() > 2 || (tree && a.size() != 1))
        return fail("delete needs KEY [NAME] or -r KEY");
    if (a.size() == 2) {
        Key k;
        if (LONG rc = openKey(a[0], false, k)) return fail(a[0] + ": " + errorText(rc));
        if (LONG rc = RegDeleteValue(k.get(), a[1].c_str()))
            return fail("\"" + a[1] + "\": " + errorText(rc));
        return 0;
    }
    HKEY pre;
    std::string rest;
    if (!regfile::splitRoot(a[0], pre, rest) || rest.empty()) return fail("cannot delete " + a[0]);
    HKEY root = rootOf(pre);
    if (!root) return fail(errorText(ERROR_BAD_NETPATH));
    LONG rc = tree ? RegDeleteTree(root, rest.c_str()) : RegDeleteKey(root, rest.c_str());
    return rc ? fail(a[0] + ": " + errorText(rc)) : 0;
}

int cmdList(const std::vector<std::string>& a) {
    if (a.size() != 1) return fail("list needs KEY");
    Key k;
    if (LONG rc = openKey(a[0], false, k)) return fail(a[0] + ": " + errorText(rc));
    for (const auto& s : k.subkeys()) std::cout << s << "\\\n";
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD cch = sizeof name, type = 0, cb = 0;
        if (RegEnumValue(k.get(), i, name, &cch, nullptr, &type, nullptr, &cb)) break;
        std::vector<BYTE> data;
        k.query(std::string(name, cch), data, &type);
        std::cout << regfile::formatValue(std::string(name, cch), type, data) << "\n";
    }
    return 0;
}

int cmdImport(const std::vector<std::string>& a) {
    if (a.size() != 1) return fail("import needs FILE");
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
    if (!regfile::parse(text, entries, error)) return fail(a[0] + ": " + error + "; nothing imported");
    if (regfile::apply(entries, rootOf, error)) return fail(a[0] + ": " + error + "; nothing imported");
    return 0;
}

int cmdExport(const std::vector<std::string>& a) {
    if (a.empty() || a.size() > 2) return fail("export needs KEY [FILE]");
    std::string out;
    if (LONG rc = regfile::exportTree(a[0], rootOf, out)) return fail(a[0] + ": " + errorText(rc));
    if (a.size() == 1 || a[1] == "-") {
        std::cout << out;
        return std::cout ? 0 : 1;
    }
    std::ofstream f(a[1], std::ios::binary | std::ios::trunc);
    f << out;
    return f ? 0 : fail("cannot write " + a[1]);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    while (!args.empty() && args[0] == "--machine") {
        if (args.size() < 2) return fail("--machine needs NAME");
        machine = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    std::string cmd = args[0];
    args.erase(args.begin());
    int rc;
    if (cmd == "--stdio") rc = args.empty() && machine.empty() ? wire::serve(0, 1) : fail("--stdio takes nothing more");
    else if (cmd == "get") rc = cmdGet(args);
    else if (cmd == "set") rc = cmdSet(args);
    else if (cmd == "delete") rc = cmdDelete(args);
    else if (cmd == "list") rc = cmdList(args);
    else if (cmd == "import") rc = cmdImport(args);
    else if (cmd == "export") rc = cmdExport(args);
    else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    for (auto& [pre, h] : connected)
        if (h) RegCloseKey(h);
    return rc;
}
