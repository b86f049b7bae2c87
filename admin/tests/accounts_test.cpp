// System accounts made for the server, as root in a mount namespace of its
// own whose /etc is a copy: the machine's own account files stay untouched.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/core/logon.h"
#include "admin/core/reglayer.h"
#include "platform/testsupport/run.h"

namespace {

int Spawn(const std::vector<std::string>& args) { return talvern::test::Run(args, false).status; }

std::string ShadowField(const std::string& user) {
    std::ifstream in("/etc/shadow");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(user + ":", 0) == 0)
            return line.substr(user.size() + 1, line.find(':', user.size() + 1) - user.size() - 1);
    return "(none)";
}

// The checks, in the child that owns the copied /etc; what failed, one line each.
std::string Checks() {
    std::ostringstream fail;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) fail << what << "\n";
    };
    std::vector<std::string> reports;
    auto report = [&](const std::string& text) { reports.push_back(text); };
    // The copy starts without the group, whatever the machine has installed.
    if (getgrnam(pelgrant::kLogonGroup) && Spawn({"groupdel", pelgrant::kLogonGroup}) != 0)
        return "cannot remove the machine's logon group from the copy\n";
    std::vector<std::string> accounts;
    check(!pelgrant::EnumLogonAccounts(accounts), "the group is listed before it exists");

    // Without the group the second step fails: reported, then the exception.
    try {
        pelgrant::CreateAnonymousAccount("anon0", "www.example.org", report);
        check(false, "no failure without the group");
    } catch (const pelgrant::StrError& e) {
        check(e.text() == "Failed to add user account", "exception text: " + e.text());
        check(reports.size() == 1 && reports[0].rfind("NT error in Net User Add: ", 0) == 0,
              "report: " + (reports.empty() ? std::string() : reports[0]));
    }
    if (Spawn({"groupadd", "--system", pelgrant::kLogonGroup}) != 0) return "groupadd failed\n";

    check(pelgrant::CreateAnonymousAccount("anon1:secret", "www.example.org", report) == 1, "anon1 not made");
    const passwd* pw = getpwnam("anon1");
    check(pw && std::string(pw->pw_shell) == "/usr/sbin/nologin", "anon1's shell");
    check(pw && std::string(pw->pw_gecos) == "Talvern Pro anonymous account for www.example.org",
          "anon1's comment");
    check(pw && pw->pw_uid < 1000, "anon1 is no system account");
    check(ShadowField("anon1") == "!", "anon1 is not locked: " + ShadowField("anon1"));
    check(pelgrant::EnumLogonAccounts(accounts) &&
              accounts == std::vector<std::string>{"anon1", "[talvern-logon]"},
          "logon accounts");

    // A run that fails takes its account back; one not there is a failure that names it.
    pelgrant::RemoveAnonymousAccount("anon1:secret");
    check(getpwnam("anon1") == nullptr, "anon1 not removed");
    pelgrant::EnumLogonAccounts(accounts);
    check(accounts == std::vector<std::string>{"[talvern-logon]"}, "anon1 still in the group");
    try {
        pelgrant::RemoveAnonymousAccount("anon1");
        check(false, "a missing account was removed");
    } catch (const pelgrant::StrError& e) {
        check(e.text().rfind("The account anon1 that the wizard made could not be removed", 0) == 0,
              "removal failure: " + e.text());
    }
    check(pelgrant::CreateAnonymousAccount("anon1:secret", "www.example.org", report) == 1,
          "anon1 not made again");

    // An existing account is left as it is.
    const std::string rootShadow = ShadowField("root");
    check(pelgrant::CreateAnonymousAccount("root", "www.example.org", report) == 0, "root made again");
    check(ShadowField("root") == rootShadow, "root's password changed");
    pelgrant::EnumLogonAccounts(accounts);
    check(accounts.size() == 2, "root joined the group");

    // A name that would be an option never reaches useradd or userdel.
    try {
        pelgrant::CreateAnonymousAccount("--badname", "h", report);
        check(false, "an option as a name was accepted");
    } catch (const pelgrant::StrError&) {
    }
    try {
        pelgrant::RemoveAnonymousAccount("--badname");
        check(false, "an option as a name was taken for removal");
    } catch (const pelgrant::StrError&) {
    }
    return fail.str();
}

TEST(Accounts, LockedSystemAccountInTheLogonGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Holds a copy of the account files: the test removes it.
    char dir[] = "/tmp/accounts-etc-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        close(out[0]);
        std::string result;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            result = "SKIP";
        else if (Spawn({"cp", "-a", "/etc/.", dir}) != 0 ||
                 mount(dir, "/etc", nullptr, MS_BIND, nullptr) != 0)
            result = "could not bind a copy of /etc\n";
        else
            result = Checks();
        if (write(out[1], result.data(), result.size()) < 0) _exit(2);
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Spawn({"rm", "-rf", dir});
    if (result == "SKIP") GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("", result);
    // The machine's own files saw nothing.
    EXPECT_EQ(nullptr, getpwnam("anon1"));
}

}  // namespace
