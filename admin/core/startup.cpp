/*
 * Turns the arguments of a start into options and does the small store jobs around a run.
 * parseOptions drives an OptionScanner letter by letter, then refuses stray arguments and clashing
 * options; InstanceName derives a name from the options it filled. The rest reads and saves the
 * administrator's profile, finds an identity by its host and raises the revision number. These
 * store functions let RegError through unless they turn it into a message, a default or silence.
 */
#include "admin/core/startup.h"

#include <cstdint>
#include <cstdio>

#include "admin/core/reglayer.h"
#include "platform/config/server_edits.h"
#include "platform/text/ascii.h"

namespace pelgrant {

using namespace winreg;

OptionScanner::OptionScanner(std::vector<std::string> args, std::string_view options)
    : args_(std::move(args)), options_(options) {
    // index_ starts at 1, past the program's name; the name added here keeps that start at the end
    // of an empty list and not beyond it.
    if (args_.empty()) args_.push_back("pelgrant");
}

// index_ is the argument and pos_ the letter in it, with pos_ 1 whenever an argument begins. "-zd"
// gives z and moves pos_ to 2, then gives d, moves index_ on and sets pos_ back to 1. The tests
// for the end run only at pos_ 1, so a cluster is finished first.
int OptionScanner::next() {
    message_.clear();
    arg_.clear();
    if (pos_ == 1) {
        if (index_ < args_.size() && args_[index_] == "-") {
            ++index_;
            return options_.find('-') != std::string::npos ? '-' : '?';
        }
        if (index_ >= args_.size()) return -1;
        const std::string& a = args_[index_];
        if (a.size() < 2 || a[0] != '-') return -1;
        // The "--" is stepped over, so rest() names the argument after it.
        if (a == "--") {
            ++index_;
            return -1;
        }
    }
    const std::string& a = args_[index_];
    const char letter = a[pos_];
    auto step = [&] {
        if (++pos_ >= a.size()) {
            ++index_;
            pos_ = 1;
        }
    };
    std::size_t at = options_.find(letter);
    // In the option string ':' only marks a letter that takes an argument, so it is refused as a
    // letter although find() hits it.
    if (letter == ':' || at == std::string::npos) {
        message_ = std::string("Unknown command line option: \"") + letter + "\"\n";
        step();
        return '?';
    }
    if (at + 1 >= options_.size() || options_[at + 1] != ':') {
        step();
        return letter;
    }
    // "-rhost" and "-r host" both give "host". The next argument is taken whatever it looks like:
    // "-r -z" names a machine "-z".
    if (pos_ + 1 < a.size()) {
        arg_ = a.substr(pos_ + 1);
        ++index_;
    } else if (index_ + 1 < args_.size()) {
        arg_ = args_[index_ + 1];
        index_ += 2;
    } else {
        message_ = std::string("Command line option requires an argument: \"") + letter + "\"\n";
        ++index_;
        pos_ = 1;
        return '?';
    }
    pos_ = 1;
    return letter;
}

// Fills `out` as the letters come, so after false it may be half filled. A repeated option keeps
// its last argument.
bool parseOptions(const std::vector<std::string>& args, Options& out, std::string& message) {
    OptionScanner scan(args, kOptionString);
    bool a = false, p = false, i = false;
    for (int c; (c = scan.next()) != -1;) {
        switch (c) {
            case 'a':
            case 'p':
                (c == 'a' ? a : p) = true;
                out.start = c == 'a' ? Options::Start::access : Options::Start::publish;
                out.startPath = UnescapeUrlPath(scan.argument());
                break;
            case 'i':
                i = true;
                out.identityHost = scan.argument();
                break;
            case 'n':
                out.wizard = true;
                break;
            case 'r':
                out.remote = true;
                out.machine = scan.argument();
                break;
            case 'z':
                out.noSound = true;
                break;
            case 'd':
                out.debug = true;
                break;
            default:
                message = scan.message();
                return false;
        }
    }
    // A machine named without -r would otherwise open the local store unsaid.
    if (scan.rest() < args.size()) {
        message = "Unexpected command line argument: \"" + args[scan.rest()] + "\"";
        return false;
    }
    // Judged after the loop, so the order of the options doesn't matter. -n goes only with -z and
    // -d, while -i and -r may join either start path.
    if ((a && p) || ((a || p) && out.wizard) || (out.wizard && (i || out.remote))) {
        message = "Bad option combination.";
        return false;
    }
    return true;
}

// "\\HOST" and "host" both give the key "remote:host" and so one name. The "remote:" and "local:"
// in front keep a machine and a registry path of the same spelling apart.
std::string InstanceName(const Options& options, const char* registry) {
    std::string key;
    if (options.remote) {
        std::string machine = options.machine;
        while (!machine.empty() && machine.front() == '\\') machine.erase(machine.begin());
        // Host names are the same in any case; an agent's command line is not.
        key = "remote:" + (machine.rfind("exec:", 0) == 0 ? machine : ascii::toLower(machine));
    } else {
        key = std::string("local:") + (registry ? registry : "");
    }
    // FNV-1a: a short name that no character of the key can spoil.
    std::uint64_t h = 14695981039346656037ull;
    // Unsigned bytes and wrapping 64-bit arithmetic give the same name whether or not char is
    // signed.
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "pelgrant-%016llx", static_cast<unsigned long long>(h));
    return name;
}

std::string UnescapeUrlPath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Decodes once only: "%2541" becomes "%41", as the scan goes on after the digits it used.
        if (text[k] == '%' && k + 2 < text.size() && ascii::isXDigit(text[k + 1]) &&
            ascii::isXDigit(text[k + 2])) {
            char c = static_cast<char>(ascii::hexValue(text[k + 1]) * 16 + ascii::hexValue(text[k + 2]));
            // "%00" stays as its three characters, so no NUL gets into the path to cut it short as
            // a C string.
            if (c != '\0') {
                out += c;
                k += 2;
                continue;
            }
        }
        out += text[k];
    }
    return out;
}

// Each value is read in its own try, so a missing one takes its default without disturbing the
// others.
std::string loadProfile(Profile& profile) {
    HKEY h = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProfilePath, 0, "", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                       nullptr, &h, nullptr) != ERROR_SUCCESS)
        return "Failed to create app profile. Are you an administrator?";
    Key key(h);
    try {
        profile.flags = ReadDwordOrThrow(h, "Flags");
    } catch (const RegError&) {
        profile.flags = 0;
    }
    try {
        profile.maxTrustedEnumIP = ReadDwordOrThrow(h, "MaxTrustedEnumIP");
    } catch (const RegError&) {
        profile.maxTrustedEnumIP = 30;
    }
    try {
        profile.storeTimeout = ReadDwordOrThrow(h, "StoreTimeout");
    } catch (const RegError&) {
        profile.storeTimeout = Profile::kDefaultStoreTimeout;
    }
    // Comes before the write, so a stored 0 or 3601 is written back as 30.
    if (profile.storeTimeout < 1 || profile.storeTimeout > 3600)
        profile.storeTimeout = Profile::kDefaultStoreTimeout;
    try {
        // This write also shows whether the user may change the profile: its failure is reported,
        // that of the two after it is not.
        WriteBinaryOrThrow(h, "Flags", profile.flags);
    } catch (const RegError&) {
        return "Can't make changes in the registry. Are you an administrator?";
    }
    try {
        WriteBinaryOrThrow(h, "MaxTrustedEnumIP", profile.maxTrustedEnumIP);
        WriteBinaryOrThrow(h, "StoreTimeout", profile.storeTimeout);
    } catch (const RegError&) {
    }
    return {};
}

// StoreTimeout is left as loadProfile wrote it. Flags can have gained bits during the run, such as
// the one that silences a page's warning.
void saveProfile(const Profile& profile) {
    Key key;
    if (key.create(HKEY_LOCAL_MACHINE, kProfilePath) != ERROR_SUCCESS) return;
    try {
        WriteBinaryOrThrow(key.get(), "Flags", profile.flags);
        WriteBinaryOrThrow(key.get(), "MaxTrustedEnumIP", profile.maxTrustedEnumIP);
    } catch (const RegError&) {
    }
}

// The HostName key maps an identity's name to its host, so the search goes over the data and
// yields the value's name, which then picks the prefix under URLPrefix. The first match wins; a
// prefix that can't be read throws.
bool findIdentity(HKEY serverRoot, const std::string& host, std::string& name, std::string& prefix) {
    Key hosts = OpenListOrThrow(serverRoot, "MultiHome\\HostName");
    for (const auto& [value, text] : TextValues(hosts.get())) {
        if (!ascii::equalsNoCase(text, host)) continue;
        name = value;
        Key prefixes = OpenListOrThrow(serverRoot, "MultiHome\\URLPrefix");
        prefix = ReadStringOrThrow(prefixes.get(), name);
        return true;
    }
    return false;
}

std::uint32_t nextRevNumber(std::uint32_t current, bool resetNow) {
    return servertree::NextRevNumber(current, resetNow);
}

void signalReload(HKEY serverRoot, bool resetNow) {
    const servertree::Value& rev = servertree::row("", "RevNumber");
    WriteRow(serverRoot, rev, nextRevNumber(ReadRowNumber(serverRoot, rev), resetNow));
}

}  // namespace pelgrant

namespace pelgrant {

std::string serverRootPath(HKEY serverRoot) {
    std::string path = ReadRowText(serverRoot, servertree::row("", "ServerRoot"));
    // "/srv/web/" becomes "/srv/web", and "/" alone stays, as the size is tested first.
    if (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

// Only a RegError leads to the default, which is also the initial ntRealm of a Session.
std::string ntRealmName(HKEY serverRoot) {
    try {
        return ReadRowText(serverRoot, servertree::row("Access\\Basic", "NTRealmName"));
    } catch (const RegError&) {
        return "NT Native";
    }
}

}  // namespace pelgrant
