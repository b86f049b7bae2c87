/*
 * Creates, reads, changes and removes the server's identities, which are kept as parallel lists
 * under MultiHome where one value name, an IP address or a V_ name, ties an identity's entries
 * together. RunIdentitySetup drives the Setup class: folders, transcript, mappings, access
 * controls and assignments are made inside one registry batch, and what lies outside the registry
 * is taken back if the run fails. The remaining functions test a host, convert between single and
 * multiple identities, and edit or delete one. Account passwords are sealed on the way into the
 * store and opened for display.
 */
#include "admin/core/identity.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "admin/core/cascade.h"
#include "admin/core/logon.h"
#include "admin/core/outfile.h"
#include "admin/core/reglayer.h"
#include "admin/core/users.h"
#include "platform/config/server_tree.h"
#include "platform/crypto/secret.h"
#include "platform/text/ascii.h"

namespace pelgrant {

using namespace winreg;

namespace {

// An inserted text is not scanned again, so a host or path that contains %s comes out as it is. A
// %s without an argument left yields nothing, and a % before another character is copied.
std::string format(const char* pattern, std::initializer_list<std::string> args) {
    // Each %s takes the next argument; the texts are the program's own.
    std::string out;
    auto next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next != args.end()) out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// *error is set only on failure and tells the caller why: ENOENT for a missing path, ENOTDIR for a
// plain file, EACCES for a folder that may not be used. setupDirectory chooses between refusing
// and creating by it.
bool isReadWriteDir(const std::string& path, int* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = ENOTDIR;
        return false;
    }
    if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// A new IP-less identity name from MultiHome's NextVirtIndex, which grows by
// one; inside the caller's batch.
std::string nextIplessName(HKEY serverRoot) {
    Key multi = CreateKeyOrThrow(serverRoot, "MultiHome");
    std::uint32_t next = 0;
    // A missing counter counts as 0, while one that exists but cannot be read throws. The first
    // name is therefore V_00000000 and leaves 1 stored; a counter of 26 gives V_0000001A and
    // leaves 27.
    if (RegQueryValueEx(multi.get(), "NextVirtIndex", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        next = ReadDwordOrThrow(multi.get(), "NextVirtIndex");
    char text[16];
    std::snprintf(text, sizeof text, "V_%08X", next);
    WriteBinaryOrThrow(multi.get(), "NextVirtIndex", next + 1);
    return text;
}

// One run of the setup. The calls go run, finish, the batch's commit, then publish; after a
// failure before or at the commit, undo is called instead. The request and hooks are held by
// reference and must outlive the object.
class Setup {
public:
    Setup(HKEY root, const std::string& serverRootPath, const IdentitySetupRequest& r,
          const IdentitySetupHooks& h)
        : root_(root), serverRoot_(serverRootPath), r_(r), hooks_(h) {
        // Kept without a slash at the end, because the paths added to it start with one: nickname
        // "ab" gives "/ab" and then "/ab/cgi-win/", while no nickname gives "/cgi-win/".
        prefix_ = r.nickname.empty() ? std::string() : "/" + r.nickname;
        idRoot_ = r.root;
        while (idRoot_.size() > 1 && idRoot_.back() == '/') idRoot_.pop_back();
    }

    // The transcript is written out before the store takes the identity and
    // takes its name after.
    void finish() {
        if (out_) out_->finish();
    }
    void publish() {
        if (out_) out_->publish();
        out_.reset();
    }

    // Takes back what the run made outside the store, newest first; a folder
    // that is no longer empty stays and is named in the text returned.
    std::string undo() {
        // The transcript goes first, since its place is inside the identity's root folder, which
        // the loop below may have to remove.
        out_.reset();
        std::string kept;
        // accountMade_ is filled only when the hook reported a new account, so one that existed
        // before the run is left alone.
        if (!accountMade_.empty() && hooks_.removeAccount) {
            try {
                hooks_.removeAccount(accountMade_);
            } catch (const StrError& e) {
                kept += "\n" + e.text();
            }
        }
        std::string folders;
        // Parents were recorded before their children, so going backwards empties each folder
        // before its parent's turn: with /a and /a/b recorded, /a/b goes first. rmdir refuses a
        // folder that holds anything, so files put there meanwhile are not lost.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (::rmdir(it->c_str()) != 0) folders += (folders.empty() ? "" : ", ") + *it;
        if (!folders.empty()) kept += "\nThese folders were not empty and stay: " + folders + ".";
        return kept;
    }

    std::string transcript() const { return idRoot_ + "/" + kReportName; }

    void run() {
        // The V matches the names that nextIplessName makes, so the caller must have filled in an
        // empty identity name before this.
        const bool ipless = !r_.identityName.empty() && r_.identityName[0] == 'V';
        bool rootMade = false;
        // The root folder has to exist before the transcript can be opened in it. Nothing can be
        // reported at this point, so the outcome is kept in rootMade and written under step 1.
        if (!r_.sharedNickname) rootMade = setupDirectory("");
        try {
            out_.emplace(transcript(), "Cannot write");
        } catch (const StrError&) {
            throw StrError("Failed to create wizard transcript file.");
        }
        const std::time_t now = std::time(nullptr);
        char when[64] = "";
        std::tm tm{};
        // asctime_r ends its text with a newline, which adds an empty line after the date. If the
        // local time cannot be had, the text stays empty.
        if (localtime_r(&now, &tm)) asctime_r(&tm, when);
        write("Talvern Identity Wizard - Setup Transcript and Report\n" + std::string(53, '=') + "\n\n");
        write(format("Identity setup for %s [%s]\nperformed at %s\n",
                     {r_.host, ipless ? std::string("virtual") : r_.identityName, when}));
        if (r_.sharedNickname) {
            write(
                format("This identity shares the same mappings as other identities using \nthe URL prefix "
                       "(nickname) \"%s\". Therefore no new directories or \nmappings have been created.\n",
                       {r_.nickname}));
            write("\nSTEP 1: IDENTITY ASSIGNMENTS\n");
        } else {
            write("STEP 1: DIRECTORY CREATION\n" + std::string(26, '-') + "\n\n");
            write(format(rootMade ? "Created directory %s\n" : "Directory %s already exists\n", {idRoot_}));
            setupDirectory("htdocs");
            if (r_.privateCgi)
                for (const char* d : {"cgi-src", "cgi-shl", "cgi-shl-prot", "cgi-win"}) setupDirectory(d);
            write("\nSTEP 2: URL TO DIRECTORY MAPPING\n" + std::string(32, '-') + "\n\n");
            // The home page mapping and the two controls at the identity's root are made whether
            // or not CGI was asked for.
            mapTo("DocMap", "/", idRoot_, "htdocs");
            addControl(true, "", "");
            addControl(false, "", "");
            if (r_.privateCgi) {
                // Two URL paths lead to the same folder, so cgi-shl and cgi-bin requests reach the
                // same programs.
                mapTo("ShellExeMap", "/cgi-shl/", idRoot_, "cgi-shl");
                mapTo("ShellExeMap", "/cgi-bin/", idRoot_, "cgi-shl");
                mapTo("ShellExeMap", "/auth/", idRoot_, "cgi-shl-prot");
                addControl(true, "/auth", std::string("group ") + kAdminsGroup);
                mapTo("WinExeMap", "/cgi-win/", idRoot_, "cgi-win");
            }
            if (r_.sharedCgi) {
                // With private CGI the plain paths were mapped just above, and a second write
                // under the same value name would replace them. The shared folders then get shr-
                // paths: for prefix "/ab", "/ab/cgi-win/" is private and "/ab/shr-cgi-win/"
                // shared. Without private CGI the shared folders take the plain paths.
                const bool both = r_.privateCgi;
                mapTo("ShellExeMap", both ? "/shr-cgi-shl/" : "/cgi-shl/", serverRoot_, "cgi-shl");
                mapTo("ShellExeMap", both ? "/shr-cgi-bin/" : "/cgi-bin/", serverRoot_, "cgi-shl");
                mapTo("ShellExeMap", both ? "/shr-auth/" : "/auth/", serverRoot_, "cgi-shl-prot");
                mapTo("WinExeMap", both ? "/shr-cgi-win/" : "/cgi-win/", serverRoot_, "cgi-win");
            }
            write("\nSTEP 3: IDENTITY ASSIGNMENTS\n");
        }
        // Underlines the heading of either branch; both headings are 28 characters long.
        write(std::string(28, '-') + "\n\n");
        assign("HostName", r_.host,
               ipless ? format("Assigned virtual host name %s\n", {r_.host})
                      : format("Assigned host name %s to IP address %s\n", {r_.host, r_.identityName}));
        assign("URLPrefix", prefix_,
               r_.nickname.empty()
                   ? format("Host name %s does not use a URL prefix.\n", {r_.host})
                   : format("Assigned URL Prefix %s to host name %s\n", {r_.nickname, r_.host}));
        assign("TransferLog", r_.logFile,
               r_.logFile.empty() ? std::string("Requests will be logged in the master access log.\n")
                                  : format("Requests will be logged in %s\n", {r_.logFile}));
        // The new identity starts with a copy of the server's own administrator address; a later
        // change of ServerAdmin does not reach it.
        const std::string admin = ReadRowText(root_, servertree::row("", "ServerAdmin"));
        assign("AdminEmail", admin,
               format("Administrator's email address initially set to master: <%s>\n", {admin}));
        const std::string account = r_.nt ? r_.anonAccount : std::string();
        bool accountMade = false;
        if (r_.nt && !account.empty()) {
            // The store gets the password sealed, while the transcript gets just the part before
            // the colon.
            assign("AnonAccount", StoredAnonAccount(account),
                   format("Set anonymous account for NT native operation to %s\n", {AnonUserPart(account)}));
            // The hook may be absent, and only a return of 1 counts as a new account. The name is
            // then kept for undo, and the notes mention the account.
            accountMade = hooks_.createAccount && hooks_.createAccount(account, r_.host) == 1;
            if (accountMade) accountMade_ = account;
        } else {
            // An empty value is still written, because ReadIdentity throws when an identity lacks
            // its value in one of the lists.
            assign("AnonAccount", "", "");
        }
        notes(ipless, accountMade, account);
        write("\n-- end of report --\n");
    }

private:
    void write(const std::string& text) {
        if (out_) std::fputs(text.c_str(), out_->file());
    }
    // Called once for each folder, mapping, control and assignment, including folders that already
    // existed, so the count agrees with IdentitySetupSteps.
    void step() {
        if (hooks_.step) hooks_.step();
    }

    // Returns true only when the folder was made here. A folder that exists but may not be used is
    // refused and left unchanged. Other failures go on to creation, so a plain file in the way
    // ends in mkdir's error.
    bool setupDirectory(const std::string& name) {
        const std::string path = name.empty() ? idRoot_ : idRoot_ + "/" + name;
        int error = 0;
        bool made = false;
        if (isReadWriteDir(path, &error)) {
            if (!name.empty()) write(format("Directory %s already exists\n", {path}));
        } else if (error == EACCES) {
            throw StrError(format("Directory %s is locked for write access.", {path}));
        } else {
            CreateDirectoryPath(path, &made_);
            made = true;
            if (!name.empty()) write(format("Created directory %s\n", {path}));
        }
        step();
        return made;
    }

    void mapTo(const char* map, const std::string& path, const std::string& base, const char* name) {
        std::string folder = base;
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folder += std::string("/") + name + "/";
        Key key = OpenListOrThrow(root_, map);
        WriteStringOrThrow(key.get(), prefix_ + path, folder);
        write(format("Mapped URL http://%s%s\n  to %s\n", {r_.host, path, folder}));
        step();
    }

    // A protected (Basic) or publishing path below the identity, with an optional member.
    void addControl(bool basic, const std::string& path, const std::string& member) {
        std::string full = prefix_ + path;
        // Without a nickname the identity's own root has an empty path, which would name the
        // Access list key itself instead of an entry below it.
        if (full.empty()) full = "/";
        // The realm the pages and the server use for new paths, whole.
        const std::string realm = DefaultRealm(root_);
        // The administrators group is made in the realm first, so that the member written for
        // /auth names a group that exists.
        CreateKeyOrThrow(root_, std::string(kRealmsKey) + "\\" + realm + "\\Groups\\" + kAdminsGroup);
        Key key =
            CreateKeyOrThrow(root_, std::string(basic ? "Access\\Basic\\" : "Access\\Publish\\") + full);
        WriteBinaryOrThrow(key.get(), "Order", 1);
        WriteBinaryOrThrow(key.get(), "Access Options", 0);
        if (basic) {
            CreateKeyOrThrow(key.get(), "*deny");
            WriteStringOrThrow(CreateKeyOrThrow(key.get(), "*allow").get(), "0001", "all");
        }
        // The realm's subkey is made even without a member; the control then exists with an empty
        // list, which the transcript reports as empty.
        Key realmKey = CreateKeyOrThrow(key.get(), realm);
        if (!member.empty()) {
            WriteStringOrThrow(realmKey.get(), "0001", member);
            write(format(basic ? "Protected URL http://%s%s\n  for access by %s\n"
                               : "Protected URL http://%s%s\n  for publish by %s\n",
                         {r_.host, path, member}));
        } else {
            write(format(basic ? "Created empty access control for URL http://%s%s%s"
                               : "Created empty publish control for URL http://%s%s%s",
                         {r_.host, path, IsUrlPrefixRoot(full) ? "\n  This is an identity root.\n" : "\n"}));
        }
        step();
    }

    void assign(const char* list, const std::string& value, const std::string& line) {
        Key key = CreateKeyOrThrow(root_, std::string("MultiHome\\") + list);
        // The identity's name is the value name in every list. This is the link by which the other
        // functions find its host, prefix, log, address and account again.
        WriteStringOrThrow(key.get(), r_.identityName, value);
        write(line);
        step();
    }

    void notes(bool ipless, bool accountMade, const std::string& account) {
        write("\nNOTES\n=====\n\n");
        write(format(
            "* The URL for %s's home page is http://%s/\n  which has been mapped to directory %s%s\n\n* "
            "Empty access and publish control paths have been added if not already present.\n\n",
            {r_.host, r_.host, idRoot_, r_.sharedNickname ? "" : "/htdocs/"}));
        // Reported only for an account made in this run; one that already existed gets no note.
        if (accountMade)
            write(
                format("* The assigned anonymous account %s did not exist, so the Wizard\n  created this new "
                       "account with the minimum privileges needed, and with no\n  group memberships.\n\n",
                       {AnonUserPart(account)}));
        if (ipless)
            write(format(
                "* %s is an IP-less identity. It is not bound to a unique IP address.\n  Therefore it will "
                "work "
                "only with browsers that send the server hostname\n  with each request. Most current "
                "browsers "
                "support the Host: header.\n  It will also not work with SSL, as the Host: header field is "
                "required to\n  identify the target hostname, the target hostname is required to send\n  the "
                "appropriate certificate to open the SSL connection, yet the Host:\n  header cannot be read "
                "until "
                "the SSL connection is open. This \"chicken and\n  egg\" problem is unsolvable until SSL "
                "itself "
                "is changed.\n",
                {r_.host}));
        else if (r_.otherHostNames)
            write(format(
                "* %s resolves to IP address %s, and there are other DNS host \n  names that also resolve "
                "to the same IP address. Note that these other\n  host names may be used to reach this "
                "identity. Consider using an IP-less\n  identity for %s. Simply erase the IP address "
                "for %s\n  on the server's property sheet, Identity tab. This will convert from IP\n  "
                "binding to IP-less.\n\n",
                {r_.host, r_.identityName, r_.host, r_.host}));
        // An identity that shares a nickname got no folders or mappings of its own, so the CGI
        // notes below do not apply to it.
        if (r_.sharedNickname) return;
        // Private CGI takes the plain URL paths whenever it was asked for, so this case comes
        // first and shared CGI is then described by its shr- paths.
        if (r_.privateCgi) {
            write(format(
                "* The \"normal\" CGI URL paths (e.g. \"/cgi-win/\") have been mapped to\n\t  the private "
                "CGI directories. For example:\n\t\t\thttp://%s/cgi-win/abcd.exe\n\t  will cause the "
                "server to look for abcd.exe in\n\t\t\t%s/cgi-win/\n\n",
                {r_.host, idRoot_}));
            if (r_.sharedCgi)
                write(format(
                    "* The shared CGI directories are reachable via newly created URL paths\n\t  as "
                    "listed above. For example, the shared cgi-win directory\n\t\t\t%s/cgi-win/\n\t  is "
                    "mapped to the URL\n\t\t\thttp://%s/shr-cgi-win/\n\n",
                    {serverRoot_, r_.host}));
        } else if (r_.sharedCgi) {
            write(format(
                "* The \"normal\" CGI URL paths (e.g. \"/cgi-win/\") have been mapped to\n\t  the shared "
                "CGI directories. For example:\n\n\t\t\thttp://%s/cgi-win/abcd.exe\n\n\t  will cause the "
                "server to look for abcd.exe in\n\n\t\t\t%s/cgi-win/\n\n",
                {r_.host, serverRoot_}));
        }
    }

    HKEY root_;
    std::string serverRoot_;
    const IdentitySetupRequest& r_;
    const IdentitySetupHooks& hooks_;
    std::string prefix_, idRoot_;
    std::optional<PendingFile> out_;
    // Parents come before children, which undo relies on.
    std::vector<std::string> made_;  // the folders made, in order
    std::string accountMade_;
};

}  // namespace

// The total has to match the step() calls of Setup::run, so a new folder, mapping, control or
// assignment there must be counted here. Private and shared CGI together give 10 + 9 + 4 = 23.
int IdentitySetupSteps(const IdentitySetupRequest& r) {
    // The five values; the root, htdocs, its mapping and two controls; four
    // folders, four mappings and a control of private CGI; four shared mappings.
    if (r.sharedNickname) return 5;
    return 10 + (r.privateCgi ? 9 : 0) + (r.sharedCgi ? 4 : 0);
}

// The request is taken by value because the root and the identity name may be filled in here.
// Failures of type StrError and RegError come back as text in the result and are not thrown.
IdentitySetupResult RunIdentitySetup(HKEY serverRoot, const std::string& serverRootPath,
                                     IdentitySetupRequest request, const IdentitySetupHooks& hooks) {
    IdentitySetupResult result;
    // Declared outside the try block so that the failure path can still call undo. If it is still
    // empty there, nothing was made outside the store.
    std::optional<Setup> setup;
    try {
        // One batch: a store that cannot take it refuses before anything is
        // made, and a failure later leaves none of the run's values.
        Batch batch(serverRoot);
        if (LONG rc = batch.status())
            throw StrError("The new identity cannot be written: " + RegFailureReason(rc) + ".");
        // Must come before Setup is built, because its constructor copies the root.
        if (request.sharedNickname && request.root.empty())
            request.root = SharedNicknameRoot(serverRoot, serverRootPath, request.nickname);
        // Taken inside the batch, so a run that fails does not use up a number.
        if (request.identityName.empty()) request.identityName = nextIplessName(serverRoot);
        setup.emplace(serverRoot, serverRootPath, request, hooks);
        setup->run();
        setup->finish();
        if (LONG rc = batch.commit())
            throw StrError("The new identity cannot be written: " + RegFailureReason(rc) + ".");
        // Set before publish: from here on a failure must not undo folders that the stored
        // identity now uses.
        result.ok = true;
        // Past the commit the identity stands; only its transcript can still fail.
        setup->publish();
        result.transcript = setup->transcript();
    } catch (const StrError& e) {
        result.error = e.text();
    } catch (const RegError& e) {
        result.error = e.textWithReason();
    }
    if (!result.ok)
        result.error += setup ? "\n\nThe wizard took back what it had made." + setup->undo()
                              : std::string("\n\nNothing was made.");
    // ok with an empty transcript name means that publish threw after the commit, so the error is
    // worded as a success without a report.
    if (result.ok && result.transcript.empty())
        result.error = "The new identity is set up, but its transcript was not written: " + result.error;
    return result;
}

// Makes missing parents first by calling itself. For /a/b/c with only /a there, it makes /a/b and
// then /a/b/c. A path with no parent to split off, such as "/" or "x", goes straight to mkdir.
void CreateDirectoryPath(const std::string& path, std::vector<std::string>* made) {
    const std::size_t slash = path.size() > 1 ? path.rfind('/') : std::string::npos;
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = path.substr(0, slash);
        int error = 0;
        if (!isReadWriteDir(parent, &error)) CreateDirectoryPath(parent, made);
    }
    if (::mkdir(path.c_str(), 0755) != 0)
        throw StrError(format("Failed to create directory %s\n%s", {path, std::strerror(errno)}));
    // Recorded right after each success, so a failure further down still leaves the caller the
    // folders to take back.
    if (made) made->push_back(path);
}

// Splits at the first colon, so a password may contain colons itself. "guest" and "guest:" have
// nothing to seal and come back unchanged; "guest:pw" becomes "guest:" and the sealed text.
std::string StoredAnonAccount(const std::string& typed) {
    const std::size_t colon = typed.find(':');
    if (colon == std::string::npos || colon + 1 >= typed.size()) return typed;
    // A value already sealed is kept as it is.
    const std::string password = typed.substr(colon + 1);
    if (talvern::IsProtectedSecret(password)) return typed;
    const std::string sealed = talvern::ProtectSecret(password);
    // An empty result means that sealing failed. Throwing here keeps the plain password out of the
    // store.
    if (sealed.empty()) throw StrError("The anonymous account's password could not be sealed.");
    return typed.substr(0, colon + 1) + sealed;
}

std::string AnonUserPart(const std::string& account) { return account.substr(0, account.find(':')); }

// The text must survive being parsed and printed again, so just the plain four-part form passes
// and a host name does not.
bool IsDottedAddress(const std::string& text) {
    in_addr a{};
    if (text.size() > 63 || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    char back[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a, back, sizeof back) && ascii::equalsNoCase(back, text);
}

// The checks run in order and the first failure sets the outcome: name already used, lookup
// failed, address not on this machine. A dotted address skips the first two. An address that
// another identity has is flagged in addressInUse and does not change the outcome.
HostTest TestIdentityHost(HKEY serverRoot, const std::string& host) {
    HostTest t;
    const auto identities = IdentityHosts(serverRoot);
    if (IsDottedAddress(host)) {
        t.address = host;
    } else {
        for (const auto& [name, h] : identities)
            if (ascii::equalsNoCase(h, host)) {
                t.outcome = HostTest::Outcome::nameInUse;
                return t;
            }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
            t.outcome = HostTest::Outcome::lookupFailed;
            return t;
        }
        char text[INET_ADDRSTRLEN] = "";
        // Only the first address found is used, even if the host has several.
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        char name[NI_MAXHOST] = "";
        // The address is looked up backwards, and a different name shows that other hosts share
        // it. Without a reverse name the flag stays as it was.
        if (::getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
            t.otherHostNames = !ascii::equalsNoCase(name, host);
        ::freeaddrinfo(found);
        t.address = text;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, so the bind tests the address alone and does not
    // collide with a running server. The socket is closed at once.
    a.sin_port = 0;
    ::inet_pton(AF_INET, t.address.c_str(), &a.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) {
        t.outcome = HostTest::Outcome::notLocal;
        return t;
    }
    // Identities bound to an address have it as their value name, so the names are compared here,
    // not the hosts.
    for (const auto& [name, h] : identities)
        if (ascii::equalsNoCase(name, t.address)) t.addressInUse = true;
    return t;
}

std::vector<std::pair<std::string, std::string>> IdentityHosts(HKEY serverRoot) {
    Key key;
    // A missing list means no identities and is no error. For other failures the second open
    // throws, so they are not taken for an empty list.
    if (key.open(serverRoot, "MultiHome\\HostName") == ERROR_FILE_NOT_FOUND) return {};
    return TextValues(OpenKeyOrThrow(serverRoot, "MultiHome\\HostName").get());
}

std::vector<std::string> IdentitiesUsingNickname(HKEY serverRoot, const std::string& nickname) {
    std::vector<std::string> hosts;
    Key prefixes;
    if (prefixes.open(serverRoot, "MultiHome\\URLPrefix") == ERROR_FILE_NOT_FOUND) return hosts;
    Key names = OpenKeyOrThrow(serverRoot, "MultiHome\\HostName");
    for (const auto& [identity, prefix] :
         TextValues(OpenKeyOrThrow(serverRoot, "MultiHome\\URLPrefix").get())) {
        // Slashes at both ends are dropped before comparing without case, so a stored "/ab/"
        // matches the nickname "AB". An empty nickname finds the identities without a prefix.
        std::string bare = prefix;
        while (!bare.empty() && bare.front() == '/') bare.erase(0, 1);
        while (!bare.empty() && bare.back() == '/') bare.pop_back();
        if (!ascii::equalsNoCase(bare, nickname)) continue;
        std::string host;
        // An identity that has a prefix but no readable host is left out.
        if (names.queryString(identity, host) == ERROR_SUCCESS) hosts.push_back(host);
    }
    return hosts;
}

std::string SharedNicknameRoot(HKEY serverRoot, const std::string& serverRootPath,
                               const std::string& nickname) {
    Key docs = OpenListOrThrow(serverRoot, "DocMap");
    const std::string path = nickname.empty() ? "/" : "/" + nickname + "/";
    std::string folder = ReadStringOrThrow(docs.get(), path);
    // A folder that is not absolute is taken below the server root: "htdocs" with "/srv/x" gives
    // "/srv/x/htdocs". The slashes at the end go afterwards, as Setup adds its own.
    if (folder.empty() || folder[0] != '/') folder = serverRootPath + "/" + folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

namespace {

std::string listKey(const char* list) { return std::string("MultiHome\\") + list; }

void writeValues(HKEY serverRoot, const std::string& name, const IdentityFields& f) {
    // The account is sealed while this table is built, so a failure to seal throws before the
    // first value is written.
    const std::pair<const char*, std::string> values[] = {{"URLPrefix", f.prefix},
                                                          {"HostName", f.host},
                                                          {"TransferLog", f.log},
                                                          {"AdminEmail", f.admin},
                                                          {"AnonAccount", StoredAnonAccount(f.account)}};
    for (const auto& [list, value] : values)
        WriteStringOrThrow(CreateKeyOrThrow(serverRoot, listKey(list)).get(), name, value);
}

void deleteValues(HKEY serverRoot, const std::string& name) {
    for (const char* list : {"URLPrefix", "HostName", "TransferLog", "AdminEmail", "AnonAccount"})
        if (Key k; k.open(serverRoot, listKey(list), KEY_ALL_ACCESS) == ERROR_SUCCESS)
            RegDeleteValue(k.get(), name.c_str());  // a missing value is no failure
}

// The account as the page shows it: a sealed password opened where it may be.
std::string shownAccount(const std::string& stored) {
    const std::size_t colon = stored.find(':');
    if (colon == std::string::npos) return stored;
    const std::string part = stored.substr(colon + 1);
    if (!talvern::IsProtectedSecret(part)) return stored;
    // If the password cannot be opened, the sealed text is returned. Saving the page then keeps
    // the password, since StoredAnonAccount leaves sealed text alone.
    const std::string plain = talvern::RevealSecret(part);
    return plain.empty() ? stored : stored.substr(0, colon + 1) + plain;
}

}  // namespace

bool MultipleIdentities(HKEY serverRoot) { return !IdentityHosts(serverRoot).empty(); }

IdentityFields ReadSingleIdentity(HKEY serverRoot) {
    IdentityFields f;
    f.host = ReadRowText(serverRoot, servertree::row("", "ServerName"));
    f.admin = ReadRowText(serverRoot, servertree::row("", "ServerAdmin"));
    f.account = shownAccount(ReadRowText(serverRoot, servertree::row("", "AnonUserName")));
    return f;
}

void WriteSingleIdentity(HKEY serverRoot, const IdentityFields& f) {
    WriteRow(serverRoot, servertree::row("", "ServerName"), f.host);
    WriteRow(serverRoot, servertree::row("", "ServerAdmin"), f.admin);
    WriteRow(serverRoot, servertree::row("", "AnonUserName"), StoredAnonAccount(f.account));
}

// The host comes from the caller, who has it from the HostName list. A value missing from one of
// the other lists throws, so an incomplete identity is not shown with blanks.
IdentityFields ReadIdentity(HKEY serverRoot, const std::string& name, const std::string& host) {
    IdentityFields f;
    f.name = name;
    f.host = host;
    auto read = [&](const char* list) {
        return ReadStringOrThrow(OpenKeyOrThrow(serverRoot, listKey(list)).get(), name);
    };
    f.prefix = read("URLPrefix");
    f.log = read("TransferLog");
    f.admin = read("AdminEmail");
    f.account = shownAccount(read("AnonAccount"));
    return f;
}

void ConvertToMultiple(HKEY serverRoot, bool* dnsFailed) {
    IdentityFields single;
    single.admin = ReadRowText(serverRoot, servertree::row("", "ServerAdmin"));
    single.host = ReadRowText(serverRoot, servertree::row("", "ServerName"));
    single.account = ReadRowText(serverRoot, servertree::row("", "AnonUserName"));
    std::string address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(single.host.c_str(), nullptr, &hints, &found) == 0 && found) {
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text,
                    sizeof text);
        address = text;
        ::freeaddrinfo(found);
    }
    *dnsFailed = address.empty();
    InBatch(serverRoot, "MultiHome", [&] {
        // A host that does not resolve still becomes an identity, under a V_ name. The name is
        // drawn inside the batch because it moves the counter.
        const std::string name = address.empty() ? nextIplessName(serverRoot) : address;
        IdentityFields local{"127.0.0.1", "localhost", "", "", single.admin, single.account};
        // In each pair the first text is for localhost and the second for the server's own host.
        // Both get the same administrator and account.
        const std::pair<const char*, std::pair<std::string, std::string>> order[] = {
            {"HostName", {local.host, single.host}},
            {"TransferLog", {"", ""}},
            {"URLPrefix", {"", ""}},
            {"AdminEmail", {single.admin, single.admin}},
            {"AnonAccount", {StoredAnonAccount(single.account), StoredAnonAccount(single.account)}}};
        for (const auto& [list, values] : order) {
            Key k = CreateKeyOrThrow(serverRoot, listKey(list));
            WriteStringOrThrow(k.get(), "127.0.0.1", values.first);
            WriteStringOrThrow(k.get(), name, values.second);
        }
    });
}

void ConvertToSingle(HKEY machineRoot, HKEY serverRoot) {
    InBatch(serverRoot, "MultiHome", [&] {
        // The prefixes must be collected before the lists are deleted; afterwards nothing tells
        // which access paths and mappings belonged to the identities.
        std::vector<std::string> prefixes;
        if (Key k; k.open(serverRoot, listKey("URLPrefix")) == ERROR_SUCCESS)
            for (const auto& [name, prefix] : TextValues(k.get()))
                if (!prefix.empty()) prefixes.push_back(prefix);
        Key multi = CreateKeyOrThrow(serverRoot, "MultiHome");
        for (const char* list : kIdentityLists) {
            // Deleting a list that does not exist also fails, so a failure counts only if the list
            // can still be opened.
            if (RegDeleteTree(multi.get(), list) != ERROR_SUCCESS &&
                Key().open(multi.get(), list) == ERROR_SUCCESS)
                throw RegError(RegError::Op::deleteKey, list);
            CreateKeyOrThrow(multi.get(), list);
        }
        RegDeleteTree(multi.get(), "Certificate");  // its failure does not matter
        for (const std::string& prefix : prefixes) DeleteAllForPrefixInBatch(machineRoot, serverRoot, prefix);
    });
}

// Returns the name the identity ends up with, or nothing when the address belongs to another host;
// *refusal then holds the message and no value has been changed.
std::optional<std::string> UpdateIdentity(HKEY serverRoot, const IdentityFields& fields,
                                          const std::string& address, std::string* refusal) {
    std::optional<std::string> result;
    InBatch(serverRoot, "MultiHome", [&] {
        std::string name;
        if (!address.empty()) {
            for (const auto& [other, host] : IdentityHosts(serverRoot))
                if (ascii::equalsNoCase(other, address) && !ascii::equalsNoCase(host, fields.host)) {
                    *refusal = format(
                        "The IP address you entered is already assigned to identity %s. Identity %s "
                        "must be assigned to an unused IP address, or set up IP-less.",
                        {host, fields.host});
                    return;
                }
            name = address;
        } else if (fields.name.rfind("V_", 0) == 0) {
            name = fields.name;
        } else {
            name = nextIplessName(serverRoot);
        }
        // The old values go first because the name may have changed, which would leave a second
        // identity behind. If the name is the same, the write below puts the values back.
        deleteValues(serverRoot, fields.name);
        writeValues(serverRoot, name, fields);
        result = name;
    });
    return result;
}

void DeleteIdentity(HKEY machineRoot, HKEY serverRoot, const std::string& name) {
    InBatch(serverRoot, "MultiHome", [&] {
        std::string prefix;
        // Read before the values are deleted, as the prefix decides what else has to go.
        if (Key k; k.open(serverRoot, listKey("URLPrefix")) == ERROR_SUCCESS) k.queryString(name, prefix);
        deleteValues(serverRoot, name);
        if (prefix.empty()) return;
        // The identity's own value is already gone, so a match here is another identity with the
        // same nickname. The access paths and mappings are then still in use and stay; "/ab" and
        // "/AB" count as the same.
        if (Key k; k.open(serverRoot, listKey("URLPrefix")) == ERROR_SUCCESS)
            for (const auto& [other, p] : TextValues(k.get()))
                if (ascii::equalsNoCase(p, prefix)) return;
        DeleteAllForPrefixInBatch(machineRoot, serverRoot, prefix);
    });
}

}  // namespace pelgrant
