// The file tags: folders and their listings, copies, name parts and dates,
// reads and writes, the page's base folder, temporary files and the switch of
// the diagnostic log. Every name goes through the core's path resolution and
// its file roots.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/core/block.h"
#include "engine/core/closers.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// Four characters without a terminating zero, so it must be compared with memcmp over 4 bytes and
// not as a C string.
constexpr char kDirKind[4] = {'D', 'I', 'R', ' '};
// There is one name for the listing, so a request holds at most one at a time and a new FIRST
// replaces the old.
constexpr const char* kDirVar = "i_privd_dir";

// An open listing: the folder stream and the mask its names must match.
struct DirSearch {
    // Null when the folder could not be opened; CloseDirSearch allows for that, but NextName must
    // not be called then.
    DIR* dir;
    std::string mask;
};

// Takes a void pointer because it is also registered as the closer for this kind of object. It
// frees both the stream and the record, so the pointer must not be used afterwards.
void CloseDirSearch(void* object) {
    auto* search = static_cast<DirSearch*>(object);
    if (!search) return;
    if (search->dir) ::closedir(search->dir);
    delete search;
}

// Ends the listing the request holds, if any.
void DropDirSearch(Block* store) {
    if (void* object = block_find_gen(store, kDirVar)) CloseDirSearch(object);
    block_delete(store, kDirVar);
}

// Wildcards of the folder search: "*" any run, "?" one character, A-Z
// without case.
bool Wild(const char* mask, const char* name) {
    // Remembers the last "*" and where in the name it began. On a mismatch the star takes one more
    // character and matching resumes after it: "*ab" against "aab" fails with the star empty, then
    // succeeds once it covers the first "a". Only the last star needs retrying.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask && (*mask == '?' || ascii::lower(*mask) == ascii::lower(*name))) {
            ++mask;
            ++name;
        } else if (star) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    // Mask characters left when the name has ended mean no match, except for trailing stars, which
    // can stand for nothing.
    return !*mask;
}

// A mask ending in ".*" also takes names without a dot ("*.*" takes all).
bool Matches(const std::string& mask, const char* name) {
    if (Wild(mask.c_str(), name)) return true;
    // With "*.*" the name "README" fails the first test for want of a dot; the mask is then cut to
    // "*", which matches. A mask such as "*.txt" does not get this second try.
    if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 && !std::strchr(name, '.'))
        return Wild(mask.substr(0, mask.size() - 2).c_str(), name);
    return false;
}

// The next name of the listing that matches, or empty at its end.
std::string NextName(DirSearch* search) {
    // Names come in the order readdir gives them, unsorted, and "." and ".." are not filtered out.
    // An empty string can mark the end because a folder entry has a name.
    while (dirent* entry = ::readdir(search->dir))
        if (Matches(search->mask, entry->d_name)) return entry->d_name;
    return "";
}

// Gives one name per call. A first call opens the folder and stores the search in the request;
// later calls continue it. The end of the list is success with empty output, and so is a folder
// that cannot be opened.
int Listing(Block* store, char** output, bool first, const std::string& folder, const std::string& mask) {
    if (first) {
        DropDirSearch(store);
        auto* search = new DirSearch{::opendir(folder.c_str()), mask};
        std::string name = search->dir ? NextName(search) : "";
        if (name.empty()) {
            // The search has not been stored yet, so it is closed directly here.
            CloseDirSearch(search);
            return 1;
        }
        // From here on the store holds the search; if adding it fails, it still belongs to this
        // function and must be closed.
        if (!block_add_gen(store, kDirVar, kDirKind, search)) {
            CloseDirSearch(search);
            return Fail(store, 110);
        }
        return SetOutput(store, output, name);
    }
    // Only a listing this tag started counts; a text of the same name does not.
    char kind[4] = {};
    auto* search = static_cast<DirSearch*>(block_find_gen(store, kDirVar, kind));
    if (!search || std::memcmp(kind, kDirKind, 4) != 0) return Fail(store, 965);
    std::string name = NextName(search);
    if (name.empty()) {
        // Dropped at the end, so one more call without FIRST fails with 965 instead of reading a
        // finished stream.
        DropDirSearch(store);
        return 1;
    }
    return SetOutput(store, output, name);
}

// The last component of a full path, and its parts.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
// The dot is part of the result, and only the last one counts: "a.tar.gz" gives ".gz", and Stem
// then gives "a.tar". For ".profile" the whole name is the extension and the stem is empty.
std::string Extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}
std::string Stem(const std::string& name) { return name.substr(0, name.size() - Extension(name).size()); }

// The first four letters of an operation word, lower-cased; shorter words
// are not recognised.
std::string Word4(const char* text) {
    // Only four letters count, so "directory" and "dire" are the same word, while "mk" gives an
    // empty string that equals no operation.
    std::string word;
    for (int i = 0; i < 4 && text[i]; ++i) word += ascii::lower(text[i]);
    return word.size() == 4 ? word : "";
}

// Opens the file, retrying while retries remain; with `lock`, also takes the
// exclusive advisory lock, retried 10 ms apart. -1 when both ran out.
int OpenRetrying(const std::string& path, int flags, long retries, bool lock) {
    // Tries once and then once more for each retry, so 0 or a negative count still makes one
    // attempt. With 100 retries a locked file is waited for about one second.
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0644);
        // LOCK_NB makes flock return at once when another holder has the lock, so the retry count
        // bounds the wait. The lock goes with the descriptor and ends when the caller closes it.
        if (fd >= 0 && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0)) return fd;
        bool busy = fd >= 0;
        // Closed before the next try, which opens the path afresh; otherwise each retry would leak
        // a descriptor.
        if (fd >= 0) ::close(fd);
        if (retries-- <= 0) return -1;
        if (busy)
            SleepMs(10);
        else
            YieldMessages();
    }
}

// write may take fewer bytes than asked, so it goes on from where the last call stopped. An
// interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot spin
// for ever.
bool WriteAll(int fd, const char* bytes, std::size_t n) {
    while (n) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Succeeds only with all n bytes; reaching the end of the file early is a failure. pread takes the
// offset itself and does not move the descriptor's own position.
bool ReadAll(int fd, char* bytes, std::size_t n, off_t at) {
    while (n) {
        ssize_t r = ::pread(fd, bytes, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        bytes += r;
        at += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Closes the descriptor on every way out of a scope; -1 stands for none. It must not be copied, as
// each copy would close the same number.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Stays empty until MakeEngineTempFolder has succeeded, and TempNameTag refuses to work while it
// is empty.
std::string g_tempFolder;

}  // namespace

const std::string& EngineTempFolder() { return g_tempFolder; }

int MakeEngineTempFolder() {
    const char* base = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, since its meaning would change with the working directory.
    // With TMPDIR "/var/tmp/" and user id 1000 the folder is "/var/tmp/vexil-1000".
    std::string folder = base && base[0] == '/' ? base : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/vexil-" + std::to_string(::getuid());
    // An existing folder is no failure here, because a former run may have left it; the checks
    // below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    // A folder of that name that someone else made (or a link) is not ours.
    struct stat info;
    // lstat looks at the name itself, so a symbolic link fails the folder test instead of being
    // followed.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return 0;
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return 0;
    // Published only after all checks have passed; registering the folder as a file root then lets
    // the file tags reach the names made in it.
    g_tempFolder = folder;
    AddFileRoot(folder.c_str());
    return 1;
}

// Ties the kind to the same function that Listing calls itself when the store has not taken the
// object.
void RegisterFileClosers() { RegisterGenCloser(kDirKind, CloseDirSearch); }

VEXIL_DATA_HANDLER(DirTag) {
    ClearOutput(output);
    Attr first, mask, path, op;
    if (!first.Read(text, store, "FIRST", "false") || !mask.Read(text, store, "MASK", "*.*") ||
        !path.Read(text, store, "PATH", ".") || !op.Read(text, store, "OP", "list"))
        return 0;
    if (first.empty() || path.empty() || op.empty() || mask.empty()) return Fail(store, 710);
    std::string folder;
    // Resolved before the operation is chosen, so a PATH that does not resolve fails every
    // operation, even those that do not use it.
    if (!FullPathOf(store, path.c_str(), &folder)) return 0;
    std::string word = Word4(op.c_str());
    if (word == "make") return ::mkdir(folder.c_str(), 0755) == 0 ? 1 : Fail(store, 901);
    // rmdir removes only an empty folder, so one with content fails with 951.
    if (word == "remo") return ::rmdir(folder.c_str()) == 0 ? 1 : Fail(store, 951);
    if (word == "exis") return SetOutput(store, output, direxists(store, path.c_str()) ? "true" : "false");
    if (word == "wins") return SetOutput(store, output, "/usr/lib");
    if (word == "base") {
        std::string here;
        return FullPathOf(store, ".", &here) && SetOutput(store, output, here);
    }
    if (word == "list") return Listing(store, output, IsTrue(first.c_str()), folder, mask.str());
    // Reached by unknown words and by those shorter than four letters, for which Word4 gives an
    // empty string.
    return Fail(store, 820);
}

VEXIL_DATA_HANDLER(CopyFileTag) {
    ClearOutput(output);
    Attr src, dst;
    if (!src.Read(text, store, "SRC", "") || !dst.Read(text, store, "DST", "")) return 0;
    if (src.empty() || dst.empty()) return Fail(store, 710);
    std::string from, to;
    if (!FullPathOf(store, src.c_str(), &from) || !FullPathOf(store, dst.c_str(), &to)) return 0;
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    // The target is opened only when the source is, so a missing source does not leave a new empty
    // file. O_TRUNC is left out because the two may be the same file, which can be told only once
    // both are open.
    Fd out{in.fd >= 0 ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644) : -1};
    struct stat a, b;
    if (in.fd < 0 || out.fd < 0 || ::fstat(in.fd, &a) != 0 || ::fstat(out.fd, &b) != 0)
        return Fail(store, 900);
    // A file copied onto itself already holds its content; emptying it first would lose it.
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return 1;
    if (::ftruncate(out.fd, 0) != 0) return Fail(store, 930);
    char buffer[32000];
    // The size is taken once, before copying: bytes added to the source later are not copied, and
    // a source that shrinks meanwhile fails with 920.
    off_t left = a.st_size, at = 0;
    while (left > 0) {
        // Copies in pieces of at most 32000 bytes: a file of 70000 bytes goes as 32000, 32000 and
        // 6000.
        std::size_t piece =
            left < static_cast<off_t>(sizeof buffer) ? static_cast<std::size_t>(left) : sizeof buffer;
        if (!ReadAll(in.fd, buffer, piece, at)) return Fail(store, 920);
        if (!WriteAll(out.fd, buffer, piece)) return Fail(store, 930);
        at += static_cast<off_t>(piece);
        left -= static_cast<off_t>(piece);
    }
    return 1;
}

VEXIL_DATA_HANDLER(FileInfoTag) {
    ClearOutput(output);
    Attr file, info;
    if (!file.Read(text, store, "FILE", "") || !info.Read(text, store, "INFO", "filename")) return 0;
    if (file.empty()) return Fail(store, 710);
    std::string full;
    if (!FullPathOf(store, file.c_str(), &full)) return 0;
    // For "/a/b/c.txt" the name is "c.txt"; "dire" then gives "/a/b/" with its last slash, "exte"
    // gives ".txt" and "full" gives the name without its folder.
    std::string name = BaseName(full), word = Word4(info.c_str());
    if (word == "dire") return SetOutput(store, output, full.substr(0, full.size() - name.size()));
    if (word == "exte") return SetOutput(store, output, Extension(name));
    if (word == "path") return SetOutput(store, output, full);
    if (word == "full") return SetOutput(store, output, name);
    if (word == "exis") return SetOutput(store, output, FileExists(full.c_str()) ? "true" : "false");
    if (word == "driv") return SetOutput(store, output, "");
    // Only these two need the file to exist; the name parts are cut from the path alone.
    if (word == "size" || word == "last") {
        struct stat st;
        if (::stat(full.c_str(), &st) != 0) return Fail(store, 900);
        if (word == "size")
            return SetOutput(store, output, std::to_string(static_cast<unsigned long long>(st.st_size)));
        std::tm local{};
        char when[128];
        // Uses the process locale for %x and %X, unlike FormatTime, which is fixed to the C
        // locale.
        if (!::localtime_r(&st.st_mtime, &local) || !std::strftime(when, sizeof when, "%x %X", &local))
            return Fail(store, 580);
        return SetOutput(store, output, when);
    }
    // The default "filename" ends here, and so does any word not recognised above: "c.txt" gives
    // "c".
    return SetOutput(store, output, Stem(name));
}

VEXIL_DATA_HANDLER(FileTag) {
    ClearOutput(output);
    Attr name, newName, start, len, data, op, waitLock, done;
    if (!name.Read(text, store, "NAME", "") || !newName.Read(text, store, "NEWNAME", "") ||
        !start.Read(text, store, "START", "0") || !len.Read(text, store, "LEN", "0") ||
        !data.Read(text, store, "DATA", "") || !op.Read(text, store, "OP", "") ||
        !waitLock.Read(text, store, "WAITLOCK", "100") || !done.Read(text, store, "OUTPUT", ""))
        return 0;
    if (name.empty()) return Fail(store, 710);
    // Without OP the tag reads when DATA is empty and appends when it is not.
    std::string operation = op.empty() ? (data.empty() ? "READ" : "APPEND") : op.str();
    long length = Number(len.c_str()), retries = Number(waitLock.c_str());
    off_t offset = Number(start.c_str());
    if (offset < 0) offset = 0;
    std::string path;
    if (!FullPathOf(store, name.c_str(), &path)) return 0;
    char letter = ascii::upper(operation[0]);
    // The third letter tells READ from RENAME; any other word that starts with R is taken as a
    // rename further down.
    bool read = letter == 'R' && operation.size() >= 3 && ascii::upper(operation[2]) == 'A';
    if (letter == 'A' || letter == 'W') {
        // The lock is held until f leaves this block, so the seek to the end and the write form
        // one step for others that use this tag. Without O_TRUNC a write replaces only the bytes
        // it covers: "XY" at START 3 turns "abcdef" into "abcXYf".
        Fd f{OpenRetrying(path, O_RDWR | O_CREAT, retries, true)};
        if (f.fd < 0) return Fail(store, 900);
        if (::lseek(f.fd, letter == 'A' ? 0 : offset, letter == 'A' ? SEEK_END : SEEK_SET) < 0)
            return Fail(store, letter == 'A' ? 931 : 930);
        if (!WriteAll(f.fd, data.c_str(), data.size())) return Fail(store, 930);
    } else if (letter == 'D') {
        if (::unlink(path.c_str()) != 0) return Fail(store, 950);
    } else if (letter == 'E') {
        return SetOutput(store, output, FileExists(path.c_str()) ? "true" : "false");
    } else if (read) {
        Fd f{OpenRetrying(path, O_RDONLY, retries, false)};
        struct stat st;
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return Fail(store, 900);
        // A LEN of 0 or less asks for as many bytes as the file holds.
        if (length <= 0) length = static_cast<long>(st.st_size);
        // Fewer bytes than asked for are there: fail before making room for them.
        if (offset > st.st_size || length > st.st_size - offset) return Fail(store, 920);
        // One byte more than the length, for the terminating zero written after the read.
        if (!MakeRoom(store, output, static_cast<std::size_t>(length) + 1)) return 0;
        if (!ReadAll(f.fd, *output, static_cast<std::size_t>(length), offset)) {
            // ReadAll may have filled part of the output before failing, so it is emptied rather
            // than handed on.
            ClearOutput(output);
            return Fail(store, 920);
        }
        (*output)[length] = '\0';
        return 1;
    } else if (letter == 'R') {
        if (newName.empty()) return Fail(store, 710);
        std::string target;
        if (!FullPathOf(store, newName.c_str(), &target)) return 0;
        // rename replaces an existing target file, and fails when the two paths lie on different
        // file systems.
        if (::rename(path.c_str(), target.c_str()) != 0) return Fail(store, 960);
    } else {
        // Every other operation word creates the file if it is missing and leaves existing content
        // as it is.
        Fd f{OpenRetrying(path, O_WRONLY | O_CREAT, retries, false)};
        if (f.fd < 0) return Fail(store, 900);
    }
    // Reached by the operations that change files; they answer with the OUTPUT text, while reading
    // and the existence test have returned their own results above.
    return SetOutput(store, output, done.view());
}

// Takes the last component off i_path and returns it: "/site/pages/news" leaves "/site/pages" and
// gives "news". The "/" is looked for only when there is no backslash, and a path with neither is
// left alone and gives empty output.
VEXIL_DATA_HANDLER(DotDotTag) {
    ClearOutput(output);
    std::string path = block_find(store, "i_path");
    std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    if (cut == std::string::npos) return 1;
    if (!block_revise(store, "i_path", path.substr(0, cut).c_str())) return Fail(store, 110);
    return SetOutput(store, output, path.substr(cut + 1));
}

VEXIL_DATA_HANDLER(TempNameTag) {
    ClearOutput(output);
    Attr ext;
    if (!ext.Read(text, store, "EXT", "")) return 0;
    // The suffix stays a part of the one name.
    if (g_tempFolder.empty() || ext.view().find('/') != std::string_view::npos || ext.size() > 200)
        return Fail(store, 930);
    std::string name = g_tempFolder + "/vexil" + "XXXXXX" + ext.str();
    // mkstemps replaces the six X characters in place, so it needs a writable buffer and the
    // suffix length to find them. It also creates the file, which stays behind empty and keeps the
    // name taken.
    int fd = ::mkstemps(name.data(), static_cast<int>(ext.size()));
    if (fd < 0) return Fail(store, 930);
    ::close(fd);
    return SetOutput(store, output, name);
}

VEXIL_DATA_HANDLER(ILogTag) {
    ClearOutput(output);
    Attr cond, exception, path;
    if (!cond.Read(text, store, "COND", "true") || !exception.Read(text, store, "EXCEPTION", "false") ||
        !path.Read(text, store, "PATH", ""))
        return 0;
    std::string file;
    // Resolved before any setting changes, so a PATH that does not resolve leaves the log as it
    // was.
    if (!path.empty() && !FullPathOf(store, path.c_str(), &file)) return 0;
    bool on = IsTrue(cond.c_str());
    // The path and the switch change in one update; an empty PATH keeps the log file already set.
    UpdateSettings([&](EngineSettings& s) {
        if (!file.empty()) s.diaglogpath = file;
        s.diaglog = on;
    });
    // Only writes this line to the diagnostic log and throws nothing. It comes after the update,
    // so the new path and switch are already set.
    if (IsTrue(exception.c_str())) DiagLog("**** generate an exception ****", true);
    return 1;
}

}  // namespace vexil::data
