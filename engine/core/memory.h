// Growable text buffers and the small text and file helpers shared by the
// tag handlers.
//
// A growable buffer is a handle to an engine block (allocator.h; null means
// empty) that grows by the capacity rule in `MakeRoom`.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "engine/core/allocator.h"
#include "engine/core/vexil.h"

namespace vexil {

// The capacity rule: makes the handle able to hold `need` bytes with two bytes
// of slack, growing by AllocGran. Fails with error 110 (or, without a store,
// without touching anything).
int MakeRoom(Block* store, char** handle, std::size_t need);

int BufSet(Block* store, char** handle, const char* text);
int BufSetN(Block* store, char** handle, const char* text, std::size_t n);
int BufSetBytes(Block* store, char** handle, const void* bytes, std::size_t n);
int BufAppend(Block* store, char** handle, const char* text);
int BufAppendN(Block* store, char** handle, const char* text, std::size_t n);
// BufAppend for a text whose length the caller keeps: `*length` is the
// text's length before and after (0 once the buffer is lost).
int BufAppendAt(Block* store, char** handle, std::size_t* length, const char* text);
// The same for the first n bytes of text, a length the caller knows.
int BufAppendAt(Block* store, char** handle, std::size_t* length, const char* text, std::size_t n);
int BufSetWide(Block* store, char** handle, const char* text);
int BufSetNarrow(Block* store, char** handle, const wchar_t* text);

int DoubleChar(Block* store, const char* text, char** handle, const char* character);
int CheckVarName(Block* store, const char* name);
char* FindInBuffer(char* block, const char* pattern, std::size_t offset);
char* FindInBufferAt(char* block, const char* pattern, char* start);
char* FindNoCase(Block* store, char* text, const char* pattern);
char* TrimRight(char* text);
char* TrimLeft(char* text);
char* KeepLeft(char* text, std::size_t n);
char* KeepRight(char* text, std::size_t n);
int JustifyText(Block* store, const char* text, char** handle, const char* width, const char* mode,
                const char* pad);
char* BlanksToUnderscores(char* text);

// Decimal value of a text: leading white space, a sign, digits to the first
// other character; no digits gives 0.
long DecimalValue(const char* text);

enum class OpenMode { Read, Write, ReadWrite };
// A file descriptor (close-on-exec), or -1.
int OpenOrCreateFile(const char* path, OpenMode mode);
bool CheckFileExists(const char* path);
char* ReadStdin(char* buffer, std::size_t n);
int ReadPageFile(Block* store, const char* path, char** handle);

// A page file opened before its read (by the missing-page check, or by the
// host, which may lend it) and the path it was opened by; closed with it
// unless the read took it. A lent one is the host's to close, and its size
// is the host's check of it, a regular file.
struct OpenedPage {
    std::string path;
    int fd = -1;
    bool lent = false;
    long long size = -1;
    OpenedPage() = default;
    OpenedPage(const OpenedPage&) = delete;
    OpenedPage& operator=(const OpenedPage&) = delete;
    ~OpenedPage();
};
// Opens a page the way ReadPageFile reads it: non-blocking, so that a named
// pipe cannot hold the request. -1 with errno on failure.
int OpenPageFile(const char* path);
// ReadPageFile that reads the file already open in `opened` when it was
// opened by the same path (and takes it), instead of opening it again.
int ReadPageFile(Block* store, const char* path, char** handle, OpenedPage* opened);

}  // namespace vexil
