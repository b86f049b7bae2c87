// Files the operator asks for (certificate requests, exported certificates):
// never one that the server reads, and never left half written.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace pelgrant {

// Why `target` may not be written, or "" when it may: it is the key ring at
// `ringPath` (by any name or link), its backup or the file a new ring is
// written by, or it lies in the folder of the server's settings store.
// A relative `target` is taken from the current folder.
std::string ServerFileRefusal(const std::string& target, const std::string& ringPath);

// A new file that takes its name only once it is done: it is written under a
// temporary name in the same folder and renamed over `path` by publish().
// Dropped unpublished it leaves nothing, and the old file as it was. An
// existing file keeps its mode; a link is followed. A failure throws
// StrError: `what`, the path and the cause. A folder in the way is refused
// at once.
class PendingFile {
public:
    PendingFile(const std::string& path, const std::string& what);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    std::FILE* file() const { return file_; }
    // Writes the file out under its temporary name; publish() then only renames.
    void finish();
    void publish();

private:
    [[noreturn]] void fail(int error);
    std::string given_, path_, temp_, what_;
    unsigned mode_ = 0;
    std::FILE* file_ = nullptr;
};

// Writes `path` whole or not at all: `write` fills a new file in the same
// folder, which then takes the name in one step, so that a failure leaves
// the old file as it was. An existing file keeps its mode; a link is
// followed. A failure throws StrError: `what`, the path and the cause.
void WriteWholeFile(const std::string& path, const std::function<void(std::FILE*)>& write,
                    const std::string& what);

// Whether a new file can be made at `path`; the reason (as WriteWholeFile
// gives it) when not.
std::string CannotWriteFile(const std::string& path, const std::string& what);

}  // namespace pelgrant
