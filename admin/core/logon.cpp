/*
 * Lists the members of the logon group from the system's group database, and makes or removes
 * accounts by running the system's user tools as child processes. Each tool is started from an
 * argument list with no shell between, and what it writes to standard error becomes the text the
 * operator is shown. Account text is cut at its first colon, and the name must pass one check
 * before a tool sees it. Making an account takes two steps in a fixed order: the account first,
 * then its group membership.
 */
#include "admin/core/logon.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "admin/core/reglayer.h"
#include "platform/process/launch.h"
#include "platform/text/ascii.h"

namespace pelgrant {

namespace {

// Runs the program by argv; its standard error in `error`; the exit status or -1.
int run(const std::vector<std::string>& args, std::string& error) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return -1;
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = std::strerror(errno);
        close(err[0]);
        close(err[1]);
        return -1;
    }
    // In the parent's group, so that a ^C at the terminal reaches it too.
    talvern::process::Launch l;
    l.argv = args;
    l.in = in;
    l.out = 1;
    l.err = err[1];
    l.ownGroup = false;
    pid_t pid = 0;
    int rc = talvern::process::launch(l, &pid);
    close(in);
    // The parent must give up its write end, or the read loop below would never see end of file.
    close(err[1]);
    if (rc != 0) {
        close(err[0]);
        error = std::strerror(rc);
        return -1;
    }
    char buffer[512];
    // Standard error is drained before waitpid, so a child that writes more than the pipe holds
    // cannot block while the parent waits for it.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) error.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    // A child ended by a signal has no exit status and also gives -1, so callers test only for
    // nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string& name) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwnam_r returns 0 for an unknown name too and then leaves found null, so both tests are
    // needed.
    return getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) == 0 && found;
}

// What useradd accepts as a name, and never an option.
bool acceptableName(const std::string& name) {
    if (name.empty() || name.size() > 32 || name[0] == '-') return false;
    for (char c : name)
        if (!ascii::isAlnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

bool EnumLogonAccounts(std::vector<std::string>& accounts) {
    accounts.clear();
    group gr{};
    group* found = nullptr;
    std::vector<char> buffer(65536);
    if (getgrnam_r(kLogonGroup, &gr, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    // gr_mem holds the members listed in the group entry itself; a user who has the group only as
    // primary group does not appear.
    for (char** m = gr.gr_mem; m && *m; ++m) accounts.emplace_back(*m);
    accounts.push_back(std::string("[") + kLogonGroup + "]");
    return true;
}

int CreateAnonymousAccount(const std::string& account, const std::string& host, const ErrorReport& report) {
    const std::string name = account.substr(0, account.find(':'));
    if (!acceptableName(name)) {
        report("NT error in Net User Add: \"" + name + "\" is not a valid account name");
        throw StrError("Failed to add user account");
    }
    if (exists(name)) return 0;
    std::string error;
    // usermod runs only after useradd has succeeded, and "--" ends the options so that the name is
    // read as an operand.
    if (run({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--comment",
             "Talvern Pro anonymous account for " + host, "--", name},
            error) != 0 ||
        run({"/usr/sbin/usermod", "-a", "-G", kLogonGroup, "--", name}, error) != 0) {
        report("NT error in Net User Add: " + (error.empty() ? std::string("<no message>") : error));
        throw StrError("Failed to add user account");
    }
    return 1;
}

void RemoveAnonymousAccount(const std::string& account) {
    const std::string name = account.substr(0, account.find(':'));
    std::string error;
    // A refused name leaves error empty, so the message ends in a full stop instead of the tool's
    // text.
    if (!acceptableName(name) || run({"/usr/sbin/userdel", "--", name}, error) != 0)
        throw StrError("The account " + name + " that the wizard made could not be removed" +
                       (error.empty() ? std::string(".") : ": " + error));
}

}  // namespace pelgrant
