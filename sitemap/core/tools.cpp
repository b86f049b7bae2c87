/*
 * Builds the command lines of outside tools from registry values, starts them, and answers smaller
 * questions about paths, URLs, file types and wizards. The functions that return a Start only fill
 * in a program, its arguments and a working folder; nothing runs until Launch() is given the
 * result. Launch() resolves the program, starts it and hands back a pid, or -1 with errno set,
 * which LaunchFailure() turns into a message. ProcessRecord holds one such pid, so that a new
 * start first ends the one before it. Registry text is read so that a missing value and an empty
 * one look the same, and the callers' defaults rest on that.
 */
#include "sitemap/core/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/config/server_edits.h"
#include "platform/process/command_line.h"
#include "platform/process/launch.h"
#include "platform/text/ascii.h"
#include "sitemap/core/startup.h"

namespace lorvish {

// Asks twice: first for type and size, then for the bytes. A value that is missing or is not a
// REG_SZ gives "".
std::string RegText(winreg::HKEY key, const char* name) {
    winreg::DWORD type = 0, size = 0;
    if (winreg::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != winreg::ERROR_SUCCESS ||
        type != winreg::REG_SZ)
        return {};
    std::string v(size, '\0');
    if (winreg::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<winreg::BYTE*>(v.data()),
                                &size) != winreg::ERROR_SUCCESS)
        return {};
    // The second call reports how many bytes it wrote. A stored "abc" usually counts its closing
    // zero and arrives as 4 bytes; the loop below brings it back to 3.
    v.resize(size);
    while (!v.empty() && v.back() == '\0') v.pop_back();
    return v;
}

namespace {

using ascii::equalsNoCase;

std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folders carry execute bits too, so access() alone would accept one; the regular file test rules
// that out.
bool executable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A relative path in a tool command names a file below the server root.
std::string fromRoot(const std::string& program, winreg::HKEY server) {
    // A bare name such as "morvat" stays as it is, so that ResolveProgram() can search for it.
    // With the root "/srv/www", "admin/quillet" becomes "/srv/www/admin/quillet".
    if (program.empty() || program[0] == '/' || program.find('/') == std::string::npos) return program;
    const std::string root = ServerRootDir(server);
    return root.empty() ? program : root + "/" + program;
}

Start inFolder(std::string program, std::string cwd) {
    Start s;
    s.program = std::move(program);
    s.cwd = std::move(cwd);
    return s;
}

std::string adminFolder(winreg::HKEY server) {
    const std::string root = ServerRootDir(server);
    // Without a server root the folder stays empty, rather than becoming "/admin" at the top of
    // the file system.
    return root.empty() ? std::string() : root + "/admin";
}

void addMachine(Start& s, const std::optional<std::string>& machine) {
    if (machine) {
        s.args.push_back("-r");
        s.args.push_back(*machine);
    }
}

}  // namespace

// Takes off one slash at most, so "/a//" becomes "/a/" and "/" becomes "".
std::string StripTrailingSlash(std::string path) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

std::string ServerRootDir(winreg::HKEY server) { return StripTrailingSlash(RegText(server, "ServerRoot")); }

// The fallback serves for a missing value, one of another type and an empty one alike, since
// RegText() gives "" for all three.
std::string OwnText(winreg::HKEY own, const char* name, const std::string& fallback) {
    std::string v = RegText(own, name);
    return v.empty() ? fallback : v;
}

// The order is "-r machine", "-i host", then the path as a bare last word. An absent part adds
// nothing, so with only a path the tool gets a single argument.
Start StatsStart(winreg::HKEY server, winreg::HKEY own, const std::optional<std::string>& machine,
                 const std::optional<std::string>& host, const std::optional<std::string>& path) {
    Start s = inFolder(fromRoot(OwnText(own, "StatsCommand", "morvat"), server), adminFolder(server));
    addMachine(s, machine);
    if (host) {
        s.args.push_back("-i");
        s.args.push_back(*host);
    }
    if (path) s.args.push_back(*path);
    return s;
}

// Each option becomes one argument as it stands, blanks included; nothing is split or quoted here.
Start AdminStart(winreg::HKEY server, winreg::HKEY own, const std::optional<std::string>& machine,
                 const std::vector<std::string>& options) {
    Start s = inFolder(fromRoot(OwnText(own, "AdminCommand", "pelgrant"), server), adminFolder(server));
    addMachine(s, machine);
    s.args.insert(s.args.end(), options.begin(), options.end());
    return s;
}

Start IndexStart(winreg::HKEY server, winreg::HKEY own, const std::optional<std::string>& machine) {
    Start s = inFolder(fromRoot(OwnText(own, "IndexCommand", "sorbel"), server), adminFolder(server));
    addMachine(s, machine);
    return s;
}

// Runs in the server root itself, not in its admin folder as the other tools do; the default
// program path is relative to that same root.
Start MapEditorStart(winreg::HKEY server, winreg::HKEY own, const std::optional<std::string>& machine,
                     const std::string& file) {
    Start s =
        inFolder(fromRoot(OwnText(own, "MapeditCommand", "admin/quillet"), server), ServerRootDir(server));
    addMachine(s, machine);
    s.args.push_back(file);
    return s;
}

Start WizardStart(const std::string& format, const std::string& folder, winreg::HKEY server,
                  const std::optional<std::string>& machine) {
    // The split comes before the folder is filled in. With the folder "/my site", the format "wiz
    // %s" gives the two words "wiz" and "/my site"; the other order could cut the folder at its
    // blank.
    std::vector<std::string> words = talvern::process::SplitCommandLine(format);
    // The folder fills its place inside one word: its blanks split nothing.
    for (std::string& w : words)
        if (const auto at = w.find("%s"); at != std::string::npos) {
            w.replace(at, 2, folder);
            // Only the first "%s" is filled; a later one reaches the wizard unchanged.
            break;
        }
    const std::string root = ServerRootDir(server);
    Start s = inFolder(words.empty() ? std::string() : words[0], root.empty() ? "/" : root + "/wizards");
    // Even a bare name is tied to the wizards folder here. Left bare, it could be found in PATH by
    // ResolveProgram().
    if (!s.program.empty() && s.program[0] != '/') s.program = s.cwd + "/" + s.program;
    addMachine(s, machine);
    if (!words.empty()) s.args.insert(s.args.end(), words.begin() + 1, words.end());
    return s;
}

// A name with a slash is only joined to cwd, not checked, so callers must test the result
// themselves. A bare name is looked for in cwd first, then in each PATH folder, and comes back
// only if it can be run; otherwise the result is "".
std::string ResolveProgram(const std::string& name, const std::string& cwd) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name[0] == '/' || cwd.empty() ? name : cwd + "/" + name;
    if (!cwd.empty() && executable(cwd + "/" + name)) return cwd + "/" + name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    // With "/usr/bin:/bin" the first pass takes "/usr/bin" and moves from to 9; the second finds
    // no colon, takes the rest and stops.
    while (from <= dirs.size()) {
        const auto colon = dirs.find(':', from);
        const std::string dir =
            dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        // An empty entry, as in "/bin::/usr/bin", is skipped and does not stand for the current
        // directory.
        if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return {};
}

// Meant for messages: when the search finds nothing it still names a place. A missing "morvat"
// with the folder "/srv/admin" gives "/srv/admin/morvat".
std::string ProgramPath(const Start& s) {
    const std::string found = ResolveProgram(s.program, s.cwd);
    if (!found.empty() || s.program.empty()) return found;
    return s.cwd.empty() ? s.program : s.cwd + "/" + s.program;
}

namespace {

// Reaps a child as it ends: its pid descriptor turns readable then. Only
// this child is waited for, so that nobody else's is taken.
void reapWhenEnded(pid_t pid) {
    QCoreApplication* app = QCoreApplication::instance();
    // The notifier needs the application's event loop and is created as a child of app, which must
    // happen in app's own thread. In other cases the child is left to a later waitpid(), such as
    // the one in endPrevious().
    if (!app || QThread::currentThread() != app->thread()) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, pid] {
        int status = 0;
        // 0 means the child still runs, so the watch goes on. Any other answer ends it, including
        // -1 when endPrevious() has already reaped this pid.
        if (::waitpid(pid, &status, WNOHANG) == 0) return;
        // The notifier outlives this call, because deleteLater() waits for the event loop;
        // deleting it at once would destroy it during its own signal. It is switched off before
        // the descriptor is closed, so that it never watches a number that is closed or in use
        // again.
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
    });
}

}  // namespace

// Returns the child's pid without waiting for it to end, or -1 with the reason in errno.
pid_t Launch(const Start& s) {
    const std::string program = ResolveProgram(s.program, s.cwd);
    if (program.empty()) {
        errno = ENOENT;
        return -1;
    }
    // A start whose program is missing fails here, where it can be told.
    struct stat st;
    if (::stat(program.c_str(), &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    // The path exists but is a folder or lacks execute permission. The separate code lets
    // LaunchFailure() tell this from a missing program.
    if (!executable(program)) {
        errno = EACCES;
        return -1;
    }
    talvern::process::Launch l;
    l.argv.push_back(program);
    l.argv.insert(l.argv.end(), s.args.begin(), s.args.end());
    l.in = 0, l.out = 1, l.err = 2;
    // A working folder that does not exist is left out instead of failing the start.
    if (!s.cwd.empty() && ::stat(s.cwd.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) l.directory = s.cwd.c_str();
    pid_t pid = -1;
    // The error comes back as a return value; it is copied to errno so that every failure here
    // reaches the caller the same way.
    if (const int rc = talvern::process::launch(l, &pid); rc != 0) {
        errno = rc;
        return -1;
    }
    reapWhenEnded(pid);
    return pid;
}

// Makes the same checks as Launch() without starting anything. The second test is needed because
// ResolveProgram() returns paths with a slash unchecked.
bool ProgramFound(const Start& s) {
    const std::string program = ResolveProgram(s.program, s.cwd);
    return !program.empty() && executable(program);
}

// Expects the errno left by Launch(), so the caller must save it before another call changes it.
std::string LaunchFailure(const Start& s, int error) {
    const std::string why = error == EACCES   ? "The file is not a program that can be run."
                            : error == ENOENT ? "The program was not found."
                                              : "The program could not be started.";
    return "Problem launching " + ProgramPath(s) + "\n" + why;
}

bool ProcessRecord::endPrevious() {
    if (pid_ <= 0) return false;
    const pid_t pid = pid_;
    // Forgotten before anything else, so a second call cannot signal the same number again. The
    // kill below comes only after waitpid() has shown an unreaped child of ours, whose pid the
    // system cannot yet have given to another process.
    pid_ = -1;
    int status = 0;
    // 0: our child, still running. Anything else: ended (now reaped) or not ours.
    if (::waitpid(pid, &status, WNOHANG) != 0) return false;
    // Only asks the child to end and does not wait for it; true means that the signal was sent.
    return ::kill(pid, SIGTERM) == 0;
}

// The previous program is ended even if the new one then fails to start. A failure stores -1,
// which endPrevious() ignores.
pid_t ProcessRecord::start(const Start& s) {
    endPrevious();
    pid_ = Launch(s);
    return pid_;
}

// Returns 0 or an errno value. For "/a/b/c" where only "/a" exists, it calls itself for "/a/b" and
// then "/a", finds that one writable, and makes "b" and "c" on the way back. An existing path that
// is no folder, or cannot be written to, gives EACCES.
int MakeDirectoryPath(const std::string& path) {
    const std::string p = StripTrailingSlash(path);
    if (p.empty()) return 0;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) && ::access(p.c_str(), W_OK) == 0 ? 0 : EACCES;
    const auto slash = p.find_last_of('/');
    // A slash at position 0 means the parent is "/", so the recursion ends there.
    if (slash != std::string::npos && slash > 0)
        if (const int rc = MakeDirectoryPath(p.substr(0, slash)); rc != 0) return rc;
    // EEXIST counts as success, since another process may have made the folder after the stat()
    // above.
    return ::mkdir(p.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

void StoreBrowserSettings(winreg::HKEY own, const std::string& command, const std::string& service,
                          const std::string& openIn) {
    const auto write = [own](const char* name, const std::string& value) {
        winreg::DWORD type = 0;
        // Only values that already exist as text are updated; a missing one is not created.
        if (winreg::RegQueryValueEx(own, name, nullptr, &type, nullptr, nullptr) != winreg::ERROR_SUCCESS ||
            type != winreg::REG_SZ)
            return;
        // The size includes the closing zero, as REG_SZ data should; RegText() takes it off again
        // when reading.
        winreg::RegSetValueEx(own, name, 0, winreg::REG_SZ,
                              reinterpret_cast<const winreg::BYTE*>(value.c_str()),
                              static_cast<winreg::DWORD>(value.size() + 1));
    };
    write("BrowserCommand", command);
    write("BrowserServiceName", service);
    write("BrowserOpenIn", openIn);
}

std::uint32_t BumpRevNumber(winreg::HKEY server, winreg::HKEY own) {
    std::uint32_t rev = 0;
    // A 4-byte number of either type counts; anything else reads as 0.
    if (!ReadNumber(server, "RevNumber", rev)) rev = 0;
    std::uint32_t immediate = 0;
    // The flag is true only if ImmediateUpdate can be read and is not 0; a missing value counts as
    // off.
    rev = servertree::NextRevNumber(rev, ReadNumber(own, "ImmediateUpdate", immediate) && immediate != 0);
    WriteNumber(server, "RevNumber", rev);
    return rev;
}

// Expects a path that is not yet escaped: "a b" becomes "a%20b", but a second pass would make that
// "a%2520b". Characters outside the short list, "?" and non-ASCII bytes among them, pass
// unchanged.
std::string EscapeUrlPath(const std::string& path) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '"' || c == '#' || c == '%' || c == '<' || c == '>') {
            out += '%';
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// ---- HKEY_CLASSES_ROOT ----

std::string ExtensionOf(const std::string& path) {
    // The dot is part of the result, as in the registry's extension keys: "a.tar.gz" gives ".gz".
    // A name that ends in a dot has no extension.
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot + 1 == path.size()) return {};
    return path.substr(dot);
}

std::string ClassesDefault(const std::string& key) {
    winreg::Key k;
    std::string v;
    if (k.open(winreg::HKEY_CLASSES_ROOT, key) != winreg::ERROR_SUCCESS) return {};
    k.queryString("", v);
    return v;
}

// Goes from extension to class to command: ".htm" may name the class "htmlfile", whose command is
// then read from "htmlfile\shell\open\command" for the verb "open". A gap at any of these steps
// gives nullopt.
std::optional<Start> VerbCommand(const std::string& path, const std::string& verb) {
    const std::string ext = ExtensionOf(path);
    if (ext.empty()) return std::nullopt;
    const std::string type = ClassesDefault(ext);
    if (type.empty()) return std::nullopt;
    std::vector<std::string> words =
        talvern::process::SplitCommandLine(ClassesDefault(type + "\\shell\\" + verb + "\\command"));
    if (words.empty()) return std::nullopt;
    Start s;
    s.program = words[0];
    bool filled = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string w = words[i];
        // The path goes in after the split, so its blanks cannot break it into several arguments.
        if (const auto at = w.find("%1"); at != std::string::npos) {
            w.replace(at, 2, path);
            filled = true;
        }
        s.args.push_back(w);
    }
    // A command that has no "%1" gets the file as its last argument.
    if (!filled) s.args.push_back(path);
    return s;
}

std::vector<std::string> CollectOpenPrograms(std::size_t limit) {
    std::vector<std::string> out;
    for (const std::string& cls : winreg::subkeyNames(winreg::HKEY_CLASSES_ROOT)) {
        if (out.size() >= limit) break;
        const std::vector<std::string> words =
            talvern::process::SplitCommandLine(ClassesDefault(cls + "\\shell\\open\\command"));
        if (words.empty()) continue;
        const std::string& program = words[0];
        const std::string name = fileName(program);
        if (name.empty()) continue;
        // Programs are compared by file name without regard to case: after "/usr/bin/Edit",
        // "/opt/edit" is left out, and the first path found stays.
        const bool seen = std::any_of(out.begin(), out.end(), [&name](const std::string& p) {
            return equalsNoCase(fileName(p), name);
        });
        if (!seen) out.push_back(program);
    }
    return out;
}

void RecordAssociation(const std::string& path, const std::string& verb, const std::string& program) {
    const std::string ext = ExtensionOf(path);
    if (ext.empty()) return;
    std::string cls = ClassesDefault(ext);
    if (cls.empty()) {
        // An extension with no class gets one of its own: ".abc" leads to "abc_auto_file".
        // substr(1) drops the dot, and ExtensionOf() ensures that something follows it.
        cls = ext.substr(1) + "_auto_file";
        winreg::Key k;
        if (k.create(winreg::HKEY_CLASSES_ROOT, ext) != winreg::ERROR_SUCCESS) return;
        k.setString("", cls);
    }
    const std::string verbKey = cls + "\\shell\\" + verb;
    winreg::Key command;
    if (command.create(winreg::HKEY_CLASSES_ROOT, verbKey + "\\command") != winreg::ERROR_SUCCESS) return;
    // The quotes keep a program or file path with blanks as one word when the command is split
    // later; VerbCommand() fills in the "%1".
    command.setString("", "\"" + program + "\" \"%1\"");
    // A ddeexec key holds a DDE request that belongs to the former command, so it must not stay
    // beside the new one.
    winreg::RegDeleteTree(winreg::HKEY_CLASSES_ROOT, (verbKey + "\\ddeexec").c_str());
}

// ---- wizards ----

std::optional<std::vector<Wizard>> ListWizards(winreg::HKEY own, const std::string& type) {
    // nullopt means that there is no list for this type; an existing key without subkeys gives an
    // empty list instead.
    if (!own) return std::nullopt;
    winreg::Key typeKey;
    if (typeKey.open(own, "Wizards\\" + type) != winreg::ERROR_SUCCESS) return std::nullopt;
    std::vector<Wizard> out;
    for (const std::string& name : typeKey.subkeys()) {
        Wizard w;
        w.name = name;
        winreg::Key k;
        // A wizard whose key cannot be opened is still listed, by name alone. The two flags let a
        // caller tell a missing value from an empty one.
        if (k.open(typeKey.get(), name) == winreg::ERROR_SUCCESS) {
            w.hasDescription = k.queryString("Description", w.description) == winreg::ERROR_SUCCESS;
            w.hasCommandLine = k.queryString("CommandLine", w.commandLine) == winreg::ERROR_SUCCESS;
            if (w.commandLine.size() > 511) w.commandLine.resize(511);
        }
        out.push_back(std::move(w));
    }
    // Sorts by byte value, so capitals come before small letters.
    std::sort(out.begin(), out.end(), [](const Wizard& a, const Wizard& b) { return a.name < b.name; });
    return out;
}

// ---- checks ----

std::string CheckMappingFolder(std::string& folder) {
    // A full path here begins with "/".
    if (folder.empty() || folder[0] != '/') return "Please enter full or UNC path";
    // "/a" is refused, while "/ab" passes and is changed in the caller's string to "/ab/". An
    // empty result means that the folder was accepted.
    if (folder.size() < 3) return "Please enter a full or UNC path";
    if (folder.back() != '/') folder += '/';
    return {};
}

// Removes at most one slash of either kind from each end: "/a/b/" gives "a/b". A lone "/" is gone
// after the first step, which is why emptiness is tested again.
std::string TrimUrlPath(const std::string& path) {
    std::string p = path;
    if (!p.empty() && (p.front() == '/' || p.front() == '\\')) p.erase(0, 1);
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    return p;
}

bool ValidItemName(const std::string& name) { return name.find_first_of("<>:\"/\\|") == std::string::npos; }

// Offers the path and its parent folders, less those already taken. "/a/b.htm" yields "/a/b.htm",
// "/a/" and "/"; if "/A/" is taken, "/a/" drops out, because case is ignored.
std::vector<std::string> SecuredPathCandidates(const std::string& urlPath,
                                               const std::vector<std::string>& taken) {
    std::vector<std::string> candidates;
    std::string p = urlPath.empty() ? "/" : urlPath;
    candidates.push_back(p);
    // Each parent folder, down to "/".
    if (!p.empty() && p.back() == '/') p.pop_back();
    for (auto slash = p.find_last_of('/'); slash != std::string::npos; slash = p.find_last_of('/')) {
        // Cutting at the slash removes it, so the next search finds the one before; it is added
        // back for the candidate. At the first slash p becomes empty, "/" is added and the loop
        // ends.
        p.resize(slash);
        candidates.push_back(p + "/");
    }
    std::vector<std::string> out;
    for (const std::string& c : candidates) {
        const bool listed = std::any_of(taken.begin(), taken.end(),
                                        [&c](const std::string& t) { return equalsNoCase(t, c); });
        if (!listed && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace lorvish
