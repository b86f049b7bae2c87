// Writes the configuration reference from the settings tables, or checks
// that a committed copy still matches them.
//   configdoc OUT            writes the reference to OUT
//   configdoc --check FILE   fails, naming the first differing line, when FILE differs
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/profile.h"
#include "engine/core/setting_rows.h"
#include "platform/config/server_tree.h"

namespace {

// As a row's upper limit, this largest 32-bit value means that there is no upper limit;
// serverRange() tests for it.
constexpr std::uint32_t kAny = 0xFFFFFFFFu;

// Rows written without a meaning: the reference would show an empty cell.
std::vector<std::string> g_unexplained;

// Passes the text through and notes a null or empty one as "key\name" in g_unexplained. Returning
// an empty string instead of stopping lets one run collect every gap, which main() then reports
// together.
std::string meaning(const char* text, const std::string& key, const char* name) {
    if (!text || !*text) g_unexplained.push_back(key + "\\" + (name ? name : "(every value)"));
    return text ? text : "";
}

// A bare bar would end the cell in a Markdown table, so "a|b" becomes "a\|b".
std::string cell(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// Two backticks with nothing between them are not a code span in Markdown, so an empty text is
// spelled out.
std::string code(const std::string& text) { return text.empty() ? "(empty)" : "`" + cell(text) + "`"; }

// Each key once, in the order its first row stands.
template <typename Row, typename KeyOf>
std::vector<std::string> keysInOrder(const Row* rows, std::size_t count, KeyOf keyOf) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
        std::string key = keyOf(rows[i]);
        bool seen = false;
        // A linear search keeps the order of first appearance, which a sorted set would lose: rows
        // with keys A, B, A give A, B.
        for (const std::string& k : keys) seen = seen || k == key;
        if (!seen) keys.push_back(key);
    }
    return keys;
}

// An empty key stands for the root itself, so the root's name is shown in place of an empty pair
// of backticks.
std::string keyTitle(const std::string& key, const char* root) {
    return key.empty() ? std::string("The key itself (`") + root + "`)" : "`" + key + "`";
}

// The switch has no default, so a compiler can warn when a new enumerator lacks a word; the last
// return is reached only by a value outside the cases.
const char* typeWord(servertree::Type t) {
    switch (t) {
        case servertree::Type::Text:
            return "text";
        case servertree::Type::Number:
            return "number";
        case servertree::Type::MultiText:
            return "texts";
        case servertree::Type::List:
            return "list";
    }
    return "";
}

// The middle word is explained in the introduction that serverTree() writes; change both together.
const char* needWord(servertree::Need n) {
    switch (n) {
        case servertree::Need::Required:
            return "required";
        case servertree::Need::RequiredOnNt:
            return "required with accounts";
        case servertree::Need::Optional:
            return "optional";
    }
    return "";
}

// Null and empty names differ: null marks a row that covers every value of its key, empty is the
// key's unnamed value. Null must be tested first, because the second test reads through the
// pointer.
std::string serverName(const servertree::Value& v) {
    if (!v.name) return "(every value)";
    if (!*v.name) return "(unnamed value)";
    return "`" + cell(v.name) + "`";
}

// Only numbers and texts have a default to show; the other types leave the cell blank.
std::string serverDefault(const servertree::Value& v) {
    switch (v.type) {
        case servertree::Type::Number:
            return "`" + std::to_string(v.number) + "`";
        case servertree::Type::Text:
            return code(v.text);
        default:
            return "";
    }
}

// For numbers, 0 up to kAny gives "any", 1 up to kAny gives "1 or more", and 1 up to 10 gives
// "1–10". The text limit is a fixed phrase, not taken from the row.
std::string serverRange(const servertree::Value& v) {
    if (v.type == servertree::Type::Text) return "at most 1,023 bytes";
    if (v.type != servertree::Type::Number) return "";
    if (v.high == kAny) return v.low == 0 ? "any" : std::to_string(v.low) + " or more";
    return std::to_string(v.low) + "–" + std::to_string(v.high);
}

void serverTree(std::ostream& out) {
    const auto rows = servertree::values();
    out << "## The server's tree\n\n"
        << "`HKEY_LOCAL_MACHINE\\" << servertree::kRootKey << "`, read at start-up and at every reload.\n"
        << "A number is 4 bytes, `REG_DWORD` or `REG_BINARY` (shorter data is zero-extended); a text is\n"
        << "`REG_SZ`; a list is every value of its key, the value's name mapping to its text. A required\n"
        << "value that is missing or unreadable stops the server; \"required with accounts\" is read\n"
        << "only where system accounts exist. \"restart\": a reload leaves the value in force until the\n"
        << "server starts again. `" << servertree::kEachSubkey
        << "` stands for each subkey of its key, one per protected path or image map.\n";
    // One table per key. The inner loop scans all rows again for each key, so rows of one key that
    // stand apart still land in the same table, in row order.
    for (const std::string& key : keysInOrder(
             rows.data(), rows.size(), [](const servertree::Value& v) { return std::string(v.key); })) {
        out << "\n### " << keyTitle(key, "CurrentVersion") << "\n\n"
            << "| Value | Type | Need | Default | Range | Applies | Meaning |\n"
            << "|---|---|---|---|---|---|---|\n";
        for (const servertree::Value& v : rows) {
            if (key != v.key) continue;
            // The cells must match the seven columns of the header above in number and order. The
            // call to meaning() also records a row that lacks its text.
            out << "| " << serverName(v) << " | " << typeWord(v.type) << " | " << needWord(v.need) << " | "
                << serverDefault(v) << " | " << serverRange(v) << " | "
                << (v.applies == servertree::Applies::Reload ? "reload" : "restart") << " | "
                << cell(meaning(v.meaning, key, v.name)) << " |\n";
        }
    }
}

// Overload for the engine's own types. Table prints as "list", the same word the server's List
// gets, so both halves of the reference read alike.
const char* typeWord(vexil::SettingType t) {
    switch (t) {
        case vexil::SettingType::Text:
            return "text";
        case vexil::SettingType::Switch:
            return "switch";
        case vexil::SettingType::Number:
            return "number";
        case vexil::SettingType::Texts:
            return "texts";
        case vexil::SettingType::Table:
            return "list";
    }
    return "";
}

// Names A and B give "`A`, `B`"; a count of 0 gives an empty string.
std::string joined(const char* const* names, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? ", `" : "`") + std::string(names[i]) + "`";
    return text;
}

void engineKey(std::ostream& out) {
    const vexil::BuildProfile& profile = vexil::Profile();
    const auto rows = vexil::SettingRows();
    // The printed length limit is one less than settingRoom, so a room of 1024 reads as 1023
    // bytes.
    out << "\n## The engine's key\n\n"
        << "`HKEY_LOCAL_MACHINE\\" << profile.settingsKey << "`, read as the engine starts and whenever\n"
        << "its settings are read again. Every value is a string (`REG_SZ`), the texts a multi-string\n"
        << "(`REG_MULTI_SZ`). A value longer than " << profile.settingRoom - 1
        << " bytes (1,023 in Vexilc) reads as missing. A switch is\n"
        << "on when its text begins with Y, T, S or 1, or is a decimal number other than 0; a number is\n"
        << "read as a decimal. The secrets " << joined(profile.secretValues, profile.secretValueCount)
        << " are written sealed and never logged.\n"
        << "The companion engine Vexilc reads only some of the values (its build profile names them). A\n"
        << "name in angle brackets stands for each name of its kind.\n";
    for (const std::string& key : keysInOrder(
             rows.data(), rows.size(), [](const vexil::SettingRow& r) { return std::string(r.key); })) {
        out << "\n### " << keyTitle(key, "CurrentVersion") << "\n\n"
            << "| Value | Type | Default | Meaning |\n"
            << "|---|---|---|---|\n";
        for (const vexil::SettingRow& r : rows) {
            if (key != r.key) continue;
            // The name goes straight into a string, so unlike in the server's rows it must not be
            // null. Fallbacks of Table and Texts rows are never read here.
            out << "| `" << cell(r.name) << "` | " << typeWord(r.type) << " | "
                << (r.type == vexil::SettingType::Table || r.type == vexil::SettingType::Texts
                        ? ""
                        : code(r.fallback))
                << " | " << cell(meaning(r.meaning, key, r.name)) << " |\n";
        }
        // The key is looked up from the row of the setting, so the tag list follows that setting
        // if it moves to another key. The leading line break ends the table before the sentence.
        if (key == vexil::RowOf(vexil::SettingId::DisableTag).key)
            out << "\nThe tags it may switch off, in Vexil: "
                << joined(profile.disableTagNames, profile.disableTagCount) << ".\n";
    }
}

// Keys other parts read whole (modules by name, the key ring): no loader row holds them.
void otherKeys(std::ostream& out) {
    // This section is fixed text and bypasses meaning(), so the check for missing meanings does
    // not cover it; a change to how these keys are read has to be carried over here by hand.
    out << "\n## Keys read by other parts\n\n"
        << "| Key | Value | Type | Meaning |\n"
        << "|---|---|---|---|\n"
        << "| `" << servertree::kRootKey << "\\CGI\\DLL\\<name>` | `ExtCGIDll`, `ExtCGIEntry` | text | "
        << "A generator module (relative to the server root) and its entry point, run for "
           "\"/~tvapi/<name>/...\" (see [modules.md](modules.md)); read at start-up. |\n"
        << "| `" << servertree::kRootKey
        << "\\PostProc\\Type\\<type>` | `ExtProcDll`, `ExtProcEntry` | text | "
        << "A post-processor module and its entry point, run for every document of content type "
           "`<type>`; read at start-up. |\n"
        << "| `" << servertree::kRootKey
        << "\\Authentication\\Basic\\<realm>\\Users` | (every value) | text | "
        << "One realm user: the value's name is the user name, its data the password as a crypt "
           "string (`$y$...`, `$6$...`, DES and the others of [operations.md](operations.md)); an empty "
           "one cannot log on. Names are compared without case. |\n"
        << "| `" << servertree::kRootKey
        << "\\Authentication\\Basic\\<realm>\\Groups\\<group>` | (every value) | text | "
        << "One member of the group: the value's name is a user name of the realm's `Users`, its data "
           "empty (it is not read); a group is a key, so an empty group is a key without values. |\n"
        << "| `SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters` | `KeyDatabase` | text | "
        << "The key ring (PKCS#12), relative to the server root; default `Talvern.Key`. |\n"
        << "| | `KeyPassword` | text | The key ring's password, sealed: write it with "
           "`regtool set --secret` (see [operations.md](operations.md)). |\n";
}

// Building the text also fills g_unexplained as a side effect, so a second call in one run would
// list each gap twice.
std::string reference() {
    std::ostringstream out;
    out << "# Configuration reference\n\n"
        << "Every value the server and the engine read from the registry store, with its type, default\n"
        << "and meaning. Change values with `regtool` (see [operations.md](operations.md)).\n\n"
        << "This file is generated from the settings tables (`platform/config/server_tree.cpp`,\n"
        << "`engine/core/setting_rows.def`): edit those and run\n"
        << "`cmake --build BUILD --target configuration_doc`; the test `configuration_doc` fails while\n"
        << "the two differ.\n\n";
    serverTree(out);
    engineKey(out);
    otherKeys(out);
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    // Built before the arguments are looked at, because the gaps are known only afterwards and
    // they fail both modes. The exit code is 0 for success, 1 for a gap, a failed write or a
    // difference, and 2 for wrong usage.
    const std::string wanted = reference();
    for (const std::string& row : g_unexplained) std::cerr << "configdoc: no meaning for " << row << "\n";
    if (!g_unexplained.empty()) return 1;
    if (argc == 2) {
        // Binary mode keeps line ends as "\n" on every platform, so the byte comparison of --check
        // gives the same answer everywhere.
        std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
        file << wanted;
        // Flushing first brings out errors of buffered writes; a file that could not be opened
        // fails here too.
        return file.flush() ? 0 : 1;
    }
    if (argc != 3 || std::string(argv[1]) != "--check") {
        std::cerr << "usage: configdoc OUT | configdoc --check FILE\n";
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    std::stringstream have;
    have << file.rdbuf();
    if (have.str() == wanted) return 0;
    // The texts are known to differ by now; this second pass only finds the line to name.
    std::istringstream a(have.str()), b(wanted);
    std::string left, right;
    int line = 0;
    while (true) {
        ++line;
        bool more = static_cast<bool>(std::getline(a, left));
        bool moreWanted = static_cast<bool>(std::getline(b, right));
        if (!more) left = "(end of file)";
        if (!moreWanted) right = "(end of file)";
        if (left != right || (!more && !moreWanted)) break;
    }
    std::cerr << argv[2] << " differs from the settings tables at line " << line << ":\n  committed: " << left
              << "\n  generated: " << right
              << "\nRegenerate it with `cmake --build BUILD --target configuration_doc` and commit it.\n";
    return 1;
}
