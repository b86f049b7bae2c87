// Starting the suite's other programs and outside ones as argument vectors
// (never through a shell), the file-type commands of HKEY_CLASSES_ROOT, the
// server's reload signal after a document-map change, and the small checks
// of the mapping and new-item dialogs. No widgets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace lorvish {

// One program start: the program, its arguments (without the program) and
// the folder it starts in (empty: the current one).
struct Start {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
};

std::string StripTrailingSlash(std::string path);
// `ServerRoot` without a final separator, empty when it cannot be read.
std::string ServerRootDir(winreg::HKEY server);
// A REG_SZ value of an open key; empty when missing or of another type.
std::string RegText(winreg::HKEY key, const char* name);
// A text of the own settings, or `fallback` when missing or empty.
std::string OwnText(winreg::HKEY own, const char* name, const std::string& fallback);

// Tool commands are read from the settings as names or paths: a name is
// looked for in the tool's folder, then on PATH; a relative path is taken
// from the server root, wherever the tool starts.
// The statistics tool: [-r MACHINE] [-i HOST] [PATH], in ServerRoot/admin.
Start StatsStart(winreg::HKEY server, winreg::HKEY own, const std::optional<std::string>& machine,
                 const std::optional<std::string>& host, const std::optional<std::string>& path);
// The administration program with [-r MACHINE] and `options` after it.
Start AdminStart(winreg::HKEY server, winreg::HKEY own, const std::optional<std::string>& machine,
                 const std::vector<std::string>& options);
Start IndexStart(winreg::HKEY server, winreg::HKEY own, const std::optional<std::string>& machine);
// The image-map editor on a file: [-r MACHINE] FILE, in ServerRoot.
Start MapEditorStart(winreg::HKEY server, winreg::HKEY own, const std::optional<std::string>& machine,
                     const std::string& file);
// A wizard's command line: split into words first, "%s" filled with
// `folder` inside its word; [-r MACHINE] after the program; in
// ServerRoot/wizards (or "/"), where a relative program is looked for.
Start WizardStart(const std::string& format, const std::string& folder, winreg::HKEY server,
                  const std::optional<std::string>& machine);

// The program to run: a name with "/" as it is (relative to `cwd`), else
// the one in `cwd`, else the one on PATH; empty when none is found.
std::string ResolveProgram(const std::string& name, const std::string& cwd);

// The path a start runs: what ResolveProgram finds, or where the name was
// looked for first when nothing is found there.
std::string ProgramPath(const Start& start);

// True when the start's program is there and may be run.
bool ProgramFound(const Start& start);

// Runs a start without waiting; the child's pid, or -1 with errno ENOENT
// (no such program) or EACCES (not an executable file). Under a Qt event
// loop the child is reaped on that loop's thread as it ends.
pid_t Launch(const Start& start);
// The text of a start's failure, naming the path tried.
std::string LaunchFailure(const Start& start, int error);

// The last process of one kind the program started; the next start of the
// same kind ends it first, with SIGTERM, only while it is our child that has
// not been reaped.
class ProcessRecord {
public:
    pid_t pid() const { return pid_; }
    // True when it was running and was sent SIGTERM.
    bool endPrevious();
    pid_t start(const Start& s);

private:
    pid_t pid_ = -1;
};

// Creates a folder and every missing parent; 0, or the errno of the failing step.
int MakeDirectoryPath(const std::string& path);

// Writes each of the three only where it exists already as a text.
void StoreBrowserSettings(winreg::HKEY own, const std::string& command, const std::string& service,
                          const std::string& openIn);

// Tells the running server to reload: RevNumber + 1, bit 31 as
// ImmediateUpdate says. Returns the value written.
std::uint32_t BumpRevNumber(winreg::HKEY server, winreg::HKEY own);

// Space, '"', '#', '%', '<' and '>' as %xx (lower case).
std::string EscapeUrlPath(const std::string& path);

// ---- HKEY_CLASSES_ROOT ----

// The extension of a path from its last '.', with the dot; empty when none
// or when the path ends with the dot.
std::string ExtensionOf(const std::string& path);
// The default value of HKCR\KEY, empty when none.
std::string ClassesDefault(const std::string& key);
// The command of a verb for a file, its words split at quotes and "%1"
// filled with the path as one word; none when the type has no command.
std::optional<Start> VerbCommand(const std::string& path, const std::string& verb);
// The programs the file-type registry knows as openers: the first word of
// each CLASS\shell\open\command, one per file name, at most `limit`.
std::vector<std::string> CollectOpenPrograms(std::size_t limit = 200);
// Makes `program` the handler of `verb` for the file's type: the type's
// class (made as EXT_auto_file when missing), its VERB\command as
// "PROGRAM" "%1", and its DDE entries removed.
void RecordAssociation(const std::string& path, const std::string& verb, const std::string& program);

// ---- wizards ----

struct Wizard {
    std::string name, description, commandLine;
    bool hasDescription = false, hasCommandLine = false;
};
// The wizards of a document type, sorted by name; none when the keys are missing.
std::optional<std::vector<Wizard>> ListWizards(winreg::HKEY own, const std::string& type);

// ---- the mapping and new-item dialogs' checks ----

// An error text for a folder the mapping dialog refuses, else empty; on
// success `folder` gets its final separator.
std::string CheckMappingFolder(std::string& folder);
// One leading and one trailing separator removed.
std::string TrimUrlPath(const std::string& path);
inline constexpr const char* kBadNameCharacters = "< > : \" / \\ |";
// True when the name holds none of < > : " / \ |.
bool ValidItemName(const std::string& name);
// The paths a new secured path may take for a link's path, the path itself
// then each parent folder down to "/", less those the list holds (without case).
std::vector<std::string> SecuredPathCandidates(const std::string& urlPath,
                                               const std::vector<std::string>& taken);

}  // namespace lorvish
