/*
 * Manages growing text buffers, trims and searches texts, and reads files into such buffers. A
 * buffer is reached through a char** handle, and MakeRoom is the one place here that enlarges it.
 * When MakeRoom fails for lack of memory, it frees the buffer, clears the handle and sets error
 * 110, so old pointers into the buffer must not be used after such a call. The size comes from the
 * block itself through MemSize, so a handle must hold null or the start of an engine block.
 * ReadPageFile uses the same buffers for whole files.
 */
#include "engine/core/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/core/block.h"
#include "engine/core/engine_settings.h"
#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "platform/text/ascii.h"

namespace vexil {

namespace {

// Only the space counts, so trimming keeps tabs and line breaks.
bool IsBlank(char c) { return c == ' '; }

int Fail110(Block* store) {
    SetError(store, 110);
    return 0;
}

}  // namespace

// Makes sure that the buffer has at least `need` bytes, the closing NUL included in the caller's
// figure. Existing content is kept, and a new buffer starts as the empty text. A buffer that is
// large enough stays where it is, but callers must reload the pointer because it may have moved.
int MakeRoom(Block* store, char** handle, std::size_t need) {
    if (!store || !handle) return 0;
    // Most calls find room already.
    const std::size_t size = MemSize(*handle);
    if (size > 2 && need < size - 2) return 1;
    // No block can be that large; the sums below must not wrap.
    if (need > UINT32_MAX - kBlockHeader - AllocGran()) {
        MemFree(*handle);
        *handle = nullptr;
        return Fail110(store);
    }
    // The extra granule leaves room for later additions, so small appends don't reallocate each
    // time.
    if (!*handle) {
        *handle = MemAlloc(need + AllocGran());
        if (*handle) **handle = '\0';
    } else if (need + 2 >= MemSize(*handle)) {
        char* grown = MemRealloc(*handle, need + AllocGran());
        // A failed reallocation leaves the old block allocated, so it is released here before the
        // handle is overwritten with null.
        if (!grown) MemFree(*handle);
        *handle = grown;
    }
    if (!*handle) return Fail110(store);
    return 1;
}

int BufSet(Block* store, char** handle, const char* text) {
    if (!store || !handle) return 0;
    if (!text) text = "";
    // The old buffer goes before the text is copied, so the text must not lie inside it. BufSetN
    // accepts such a text.
    MemFree(*handle);
    *handle = nullptr;
    std::size_t len = std::strlen(text);
    if (!MakeRoom(store, handle, len + 1)) return 0;
    std::memcpy(*handle, text, len + 1);
    return 1;
}

namespace {

// A text that lies inside the buffer being grown moves with it. Taken
// before the growth: a moved block's size can no longer be read.
struct Placed {
    const char* text;
    // Means something only when `inside` is true.
    std::size_t offset;
    bool inside;
    Placed(char* before, const char* what)
        : text(what), offset(0), inside(before && what >= before && what < before + MemSize(before)) {
        if (inside) offset = static_cast<std::size_t>(what - before);
    }
    const char* after(char* grown) const { return inside ? grown + offset : text; }
};

}  // namespace

int BufSetN(Block* store, char** handle, const char* text, std::size_t n) {
    if (!store || !handle) return 0;
    if (!text) text = "";
    // Room for the text's own length: a count beyond it (a page's -1) is no size.
    std::size_t len = strnlen(text, n);
    // For example, with "abcdef" in the buffer, a text starting at its third byte and a count of
    // 3, the result is "cde", even if the buffer moves.
    Placed placed(*handle, text);
    if (!MakeRoom(store, handle, len + 1)) return 0;
    text = placed.after(*handle);
    // Source and target may overlap here, which memcpy doesn't allow. The NUL is written after the
    // move so that it can't overwrite source bytes.
    std::memmove(*handle, text, len);
    (*handle)[len] = '\0';
    return 1;
}

int BufSetBytes(Block* store, char** handle, const void* bytes, std::size_t n) {
    if (!store || !handle) return 0;
    // Refused before one is added for the NUL; the buffer stays as it was.
    if (n >= UINT32_MAX) return Fail110(store);
    if (!MakeRoom(store, handle, n + 1)) return 0;
    // With a count of 0 the pointer may be null, and memmove must not receive that.
    if (n) std::memmove(*handle, bytes, n);
    // Readers of byte values treat them as texts too; the slack holds the NUL.
    (*handle)[n] = '\0';
    return 1;
}

// The text must not lie in the buffer, since growth may move it; BufAppendN allows for that. If
// memory runs out, the text gathered so far is lost with the buffer.
int BufAppend(Block* store, char** handle, const char* text) {
    if (!store || !handle) return 0;
    if (!text) return 1;
    if (!*handle) return BufSet(store, handle, text);
    std::size_t old = std::strlen(*handle);
    std::size_t len = std::strlen(text);
    if (!MakeRoom(store, handle, old + len + 1)) return 0;
    std::memcpy(*handle + old, text, len + 1);
    return 1;
}

// The caller keeps the length between calls, which saves a scan of the whole buffer at each
// append. It must match the text in the buffer.
int BufAppendAt(Block* store, char** handle, std::size_t* length, const char* text) {
    return BufAppendAt(store, handle, length, text, text ? std::strlen(text) : 0);
}

// Takes exactly n bytes, so the text needs no closing NUL.
int BufAppendAt(Block* store, char** handle, std::size_t* length, const char* text, std::size_t n) {
    if (!store || !handle || !length) return 0;
    if (!text) return 1;
    // Without a buffer the text is the whole of a new one.
    if (!*handle) *length = 0;
    if (!MakeRoom(store, handle, *length + n + 1)) {
        *length = 0;
        return 0;
    }
    std::memcpy(*handle + *length, text, n);
    *length += n;
    (*handle)[*length] = '\0';
    return 1;
}

int BufAppendN(Block* store, char** handle, const char* text, std::size_t n) {
    if (!store || !handle) return 0;
    if (!text) return 1;
    if (!*handle) return BufSetN(store, handle, text, n);
    std::size_t old = std::strlen(*handle);
    std::size_t len = strnlen(text, n);
    // Keeps the sum below from wrapping. Unlike a failure in MakeRoom, this one leaves the buffer
    // as it was.
    if (len >= UINT32_MAX - old) return Fail110(store);
    Placed placed(*handle, text);
    if (!MakeRoom(store, handle, old + len + 1)) return 0;
    text = placed.after(*handle);
    std::memmove(*handle + old, text, len);
    (*handle)[old + len] = '\0';
    return 1;
}

int BufSetWide(Block* store, char** handle, const char* text) {
    if (!store || !handle) return 0;
    if (!text) text = "";
    MemFree(*handle);
    *handle = nullptr;
    std::size_t len = std::strlen(text);
    // A wide character takes sizeof(wchar_t) bytes here, not two.
    if (!MakeRoom(store, handle, sizeof(wchar_t) * (len + 1))) return 0;
    std::mbstate_t state{};
    const char* src = text;
    // Each wide character comes from at least one byte, so len + 1 places are enough. The
    // conversion follows the current locale.
    std::size_t done = std::mbsrtowcs(reinterpret_cast<wchar_t*>(*handle), &src, len + 1, &state);
    if (done == static_cast<std::size_t>(-1)) {
        // An invalid byte sequence leaves the empty wide text and returns 0 without setting an
        // error.
        reinterpret_cast<wchar_t*>(*handle)[0] = L'\0';
        return 0;
    }
    return 1;
}

int BufSetNarrow(Block* store, char** handle, const wchar_t* text) {
    if (!store || !handle) return 0;
    if (!text) text = L"";
    MemFree(*handle);
    *handle = nullptr;
    std::mbstate_t state{};
    const wchar_t* probe = text;
    // The first pass only measures. Three characters of three bytes each need 9 + 1 = 10 bytes,
    // more than the 2 * 3 + 2 = 8 otherwise taken.
    std::size_t bytes = std::wcsrtombs(nullptr, &probe, 0, &state);
    std::size_t chars = std::wcslen(text);
    std::size_t need = 2 * chars + 2;
    if (bytes != static_cast<std::size_t>(-1) && bytes + 1 > need) need = bytes + 1;
    if (!MakeRoom(store, handle, need)) return 0;
    // A character the locale can't express ends here, with the new buffer holding the empty text.
    if (bytes == static_cast<std::size_t>(-1)) return 0;
    state = std::mbstate_t{};
    const wchar_t* src = text;
    std::wcsrtombs(*handle, &src, bytes + 1, &state);
    return 1;
}

int DoubleChar(Block* store, const char* text, char** handle, const char* character) {
    if (!store || !handle) return 0;
    if (!text) text = "";
    char c = character ? character[0] : '\0';
    std::size_t len = std::strlen(text);
    // The occurrences are counted first, because the loop below writes without checking for room.
    // "a'b" with the quote ' needs one byte more and becomes "a''b". A null or empty character
    // gives a plain copy.
    std::size_t count = 0;
    if (c)
        for (const char* p = text; *p; ++p) count += (*p == c);
    if (!MakeRoom(store, handle, len + count + 100)) return 0;
    char* out = *handle;
    for (const char* p = text; *p; ++p) {
        *out++ = *p;
        if (c && *p == c) *out++ = c;
    }
    *out = '\0';
    return 1;
}

int CheckVarName(Block* store, const char* name) {
    // Asked for every variable a tag names: no copy of the settings' pointer,
    // whose count every core would write.
    if (!CheckVarNamesOn()) return 1;
    unsigned char first = name ? static_cast<unsigned char>(name[0]) : 0;
    // The test for a NUL byte is needed: strchr also finds the closing NUL of its list, so an
    // empty name would pass.
    if (first && (ascii::isAlnum(static_cast<char>(first)) || std::strchr("$-._", first))) return 1;
    SetError(store, 760);
    return 0;
}

// The end of the search comes from the block's size and not from a NUL, so data with NUL bytes can
// be searched. An empty pattern gives the start of the block, whatever the offset.
char* FindInBuffer(char* block, const char* pattern, std::size_t offset) {
    if (!block || !pattern) return nullptr;
    std::size_t plen = std::strlen(pattern);
    if (plen == 0) return block;
    std::size_t size = MemSize(block);
    if (size == 0) return nullptr;
    for (std::size_t pos = offset; pos < size - 1; ++pos) {
        if (pos + plen > size) break;
        if (std::memcmp(block + pos, pattern, plen) == 0) return block + pos;
    }
    return nullptr;
}

char* FindInBufferAt(char* block, const char* pattern, char* start) {
    if (!block || !start || start < block) return nullptr;
    return FindInBuffer(block, pattern, static_cast<std::size_t>(start - block));
}

// Searches in lower-case copies. Lowering keeps each byte in its place, so the position in the
// copy is also the position in the caller's text. Running out of memory returns null, just as no
// match does.
char* FindNoCase(Block* store, char* text, const char* pattern) {
    if (!text || !pattern) return nullptr;
    char* hay = nullptr;
    char* needle = nullptr;
    char* found = nullptr;
    if (MakeRoom(store, &hay, std::strlen(text) + 1) && MakeRoom(store, &needle, std::strlen(pattern) + 1)) {
        std::strcpy(hay, text);
        std::strcpy(needle, pattern);
        AsciiLowerInPlace(hay);
        AsciiLowerInPlace(needle);
        if (char* at = std::strstr(hay, needle)) found = text + (at - hay);
    }
    MemFree(hay);
    MemFree(needle);
    return found;
}

char* TrimRight(char* text) {
    if (!text) return text;
    std::size_t len = std::strlen(text);
    while (len && IsBlank(text[len - 1])) --len;
    text[len] = '\0';
    return text;
}

char* TrimLeft(char* text) {
    if (!text) return text;
    std::size_t skip = 0;
    while (IsBlank(text[skip])) ++skip;
    // The text moves to the front and the pointer stays, so it remains valid as the start of its
    // block. The added byte carries the NUL along.
    if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

char* KeepLeft(char* text, std::size_t n) {
    // The length is tested first, so that a shorter text gets no NUL written beyond its end.
    if (text && std::strlen(text) >= n) text[n] = '\0';
    return text;
}

char* KeepRight(char* text, std::size_t n) {
    if (!text) return text;
    std::size_t len = std::strlen(text);
    if (len >= n) {
        // With "abcdef" and n = 2, the bytes from position 4 move to the front and leave "ef". A
        // text shorter than n is left alone.
        std::memmove(text, text + len - n, n);
        text[n] = '\0';
    }
    return text;
}

// The text must not lie in the target buffer, which may move and is filled before the text is
// copied.
int JustifyText(Block* store, const char* text, char** handle, const char* width, const char* mode,
                const char* pad) {
    if (!text) text = "";
    long w = DecimalValue(width);
    if (w < 0) w = 0;
    std::size_t cells = static_cast<std::size_t>(w);
    if (!MakeRoom(store, handle, cells + 2)) return 0;
    std::size_t len = std::strlen(text);
    // A text longer than the width loses its end.
    if (len > cells) len = cells;
    char fill = pad ? pad[0] : '\0';
    std::size_t spare = cells - len;
    std::size_t before = 0;
    if (mode && ascii::equalsNoCase(mode, "RIGHT"))
        before = spare;
    else if (mode && ascii::equalsNoCase(mode, "LEFT"))
        before = 0;
    else
        before = spare / 2;
    char* out = *handle;
    if (!fill) {
        // Nothing to pad with: the text alone, cut to the width.
        std::memcpy(out, text, len);
        out[len] = '\0';
        return 1;
    }
    std::memset(out, fill, before);
    std::memcpy(out + before, text, len);
    std::memset(out + before + len, fill, spare - before);
    out[cells] = '\0';
    return 1;
}

char* BlanksToUnderscores(char* text) {
    if (!text) return text;
    for (char* p = text; *p; ++p)
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') *p = '_';
    return text;
}

// Reads leading digits and ignores what follows them, so "12abc" gives 12 and a text without a
// number gives 0.
long DecimalValue(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (ascii::isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long value = 0;
    while (ascii::isDigit(*p)) {
        int digit = *p++ - '0';
        // Tested before the multiplication, because signed overflow is undefined. A number that is
        // too large becomes LONG_MAX, or -LONG_MAX after a minus sign.
        if (value > (LONG_MAX - digit) / 10) {
            value = LONG_MAX;
            while (ascii::isDigit(*p)) ++p;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

int OpenOrCreateFile(const char* path, OpenMode mode) {
    if (!path) return -1;
    int flags = O_CLOEXEC | (mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR);
    int fd = ::open(path, flags);
    // Only a missing file is created, and not for reading. The contents of an existing file are
    // kept, as nothing truncates it.
    if (fd < 0 && errno == ENOENT && mode != OpenMode::Read)
        fd = ::open(path, O_CLOEXEC | O_RDWR | O_CREAT, 0644);
    return fd;
}

// True for a directory as well as for a file, since only the presence of the path is tested.
bool CheckFileExists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

char* ReadStdin(char* buffer, std::size_t n) {
    if (!buffer) return nullptr;
    std::size_t got = 0;
    // A pipe may deliver its data in pieces, so reading goes on until n bytes, the end of the
    // input or an error.
    while (got < n) {
        ssize_t r = ::read(STDIN_FILENO, buffer + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got == 0) return nullptr;
    // The buffer therefore needs n + 1 bytes.
    buffer[got] = '\0';
    return buffer;
}

OpenedPage::~OpenedPage() {
    // A lent descriptor is left to its lender, and one that ReadPageFile has taken over is already
    // marked -1 here.
    if (fd >= 0 && !lent) ::close(fd);
}

// Non-blocking, because opening a named pipe would otherwise wait for a writer before ReadPageFile
// could refuse it.
int OpenPageFile(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }

int ReadPageFile(Block* store, const char* path, char** handle) {
    return ReadPageFile(store, path, handle, nullptr);
}

int ReadPageFile(Block* store, const char* path, char** handle, OpenedPage* opened) {
    if (!handle) return 0;
    MemFree(*handle);
    *handle = nullptr;
    DiagLog("File Path : ", false);
    DiagLog(path ? path : "(NULL)", true);
    // Only a regular file is a page.
    int fd = -1;
    bool lent = false;
    off_t size = -1;
    // A file opened beforehand is used only if it is the same path. Clearing its descriptor passes
    // ownership to this call, so the destructor doesn't close it a second time.
    if (opened && opened->fd >= 0 && path && opened->path == path) {
        fd = opened->fd;
        lent = opened->lent;
        if (lent) size = static_cast<off_t>(opened->size);
        opened->fd = -1;
        opened->lent = false;
    } else if (path) {
        fd = OpenPageFile(path);
    }
    if (fd < 0) {
        // After a failed open, errno tells a refusal from a missing file, so no other call may
        // come between the two.
        block_revise(store, "i_priv_protocol_status",
                     errno == EACCES || errno == EPERM ? "PROTOCOL_UNAUTHORIZED" : "PROTOCOL_NOT_FOUND");
        return 0;
    }
    // The host's check of a lent file stands for this one.
    struct stat st {};
    if (size < 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        if (!lent) ::close(fd);
        block_revise(store, "i_priv_protocol_status", "PROTOCOL_NOT_FOUND");
        return 0;
    }
    DiagLog("File Opened", true);
    int ok = 0;
    if (size < 0) size = st.st_size;
    if (MakeRoom(store, handle, static_cast<std::size_t>(size) + 1)) {
        DiagLog("File Space Allocated", true);
        std::size_t got = 0;
        // A read may return less than asked. Bytes added to the file since its size was taken are
        // not read.
        while (got < static_cast<std::size_t>(size)) {
            ssize_t r = ::read(fd, *handle + got, static_cast<std::size_t>(size) - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        (*handle)[got] = '\0';
        // A file that has become shorter counts as a failure, although the buffer then holds the
        // part that was read.
        if (got == static_cast<std::size_t>(size)) {
            DiagLog("File Read", true);
            DiagLog("File Successfully stored in buffer.", true);
            ok = 1;
        }
    }
    if (!lent) ::close(fd);
    return ok;
}

}  // namespace vexil
