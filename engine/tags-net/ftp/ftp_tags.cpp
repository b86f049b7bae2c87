/*
 * Ties three page tags to the FTP client. FtpOpenTag logs in and puts a heap-allocated Session
 * into the block store under its alias and kFtpKind; FtpActionTag and FtpCloseTag find it there
 * again by both. Attributes are checked before the network is touched, so a refused value costs no
 * traffic. Once stored, the Session lives until FtpCloseTag or the registered closer passes it to
 * CloseSession. Failures are told apart by code: 710 for missing attributes, 740 for values that
 * do not fit a command line, 2400 for what the client could not do.
 */
#include "engine/tags-net/ftp/ftp_tags.h"

#include <string>

#include "engine/core/block.h"
#include "engine/core/closers.h"
#include "engine/core/services.h"
#include "engine/core/tags.h"
#include "engine/tags-net/ftp/ftp_client.h"
#include "engine/tags-net/io/net_util.h"
#include "platform/text/ascii.h"

namespace vexil::net {
namespace {

// Exactly four characters with no terminating zero, so it must not be used as a C string.
constexpr char kFtpKind[4] = {'F', 'T', 'P', ' '};

void CloseSession(void* object) {
    auto* session = static_cast<ftp::Session*>(object);
    ftp::Abort(*session);
    delete session;
}

// Null for an unknown alias or one of another kind, with the error already set, so callers just
// return 0.
ftp::Session* FindSession(Block* store, const std::string& alias) {
    return static_cast<ftp::Session*>(FindGenOfKind(store, alias, kFtpKind));
}

// LOCALPATH as a full path inside the file roots (940 otherwise).
bool LocalPath(Block* store, std::string* path) { return FullPathOf(store, path->c_str(), path) != 0; }

enum class Action { None, Make, Delete, Get, Put, Change, Print, Remove, Chmod, Stat, List };

// Only the first four letters count, in upper or lower case: "getfile" becomes GETF and runs Get.
// "PWD" has three, matches nothing and gives None.
Action ActionOf(const std::string& command) {
    static const struct {
        const char* word;
        Action action;
    } kWords[] = {
        {"MAKE", Action::Make},   {"DELE", Action::Delete}, {"GETF", Action::Get},    {"RETR", Action::Get},
        {"PUTF", Action::Put},    {"STOR", Action::Put},    {"CHAN", Action::Change}, {"PRIN", Action::Print},
        {"REMO", Action::Remove}, {"CHMO", Action::Chmod},  {"STAT", Action::Stat},   {"LIST", Action::List},
    };
    std::string word = ascii::toUpper(command.substr(0, 4));
    for (const auto& w : kWords)
        if (word == w.word) return w.action;
    return Action::None;
}

}  // namespace

VEXIL_NET_HANDLER(FtpOpenTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, host, user, password, account, port, timeout;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "HOST", &host) ||
        !Attribute(text, store, "UID", &user) || !Attribute(text, store, "PWORD", &password) ||
        !Attribute(text, store, "ACCT", &account) || !Attribute(text, store, "PORT", &port, "21") ||
        !Attribute(text, store, "TIMEOUT", &timeout, "30"))
        return 0;
    if (alias.empty() || host.empty() || user.empty() || password.empty()) return Fail(store, 710);
    if (HasLineBreak(user) || HasLineBreak(password) || HasLineBreak(account)) return Fail(store, 740);
    auto* session = new ftp::Session;
    // Connect refuses a port outside 1 to 65535, so the range is not checked here.
    int number = BoundedInt(port);
    ftp::TagDeadline deadline;
    bool in = false;
    // The second attempt shares the deadline with the first. A line too long ends the loop, since
    // it would be too long again.
    for (int attempt = 0; attempt < 2 && !in && !session->tooLong; ++attempt)
        in = ftp::Connect(*session, host, number, user, password, account);
    if (!in) {
        int code = session->tooLong ? 740 : 2400;
        // A failed Connect leaves no socket open, so deleting is enough.
        delete session;
        return Fail(store, code);
    }
    // From here on the store keeps the session; when it does not take it, the session is ended
    // here or it would leak.
    if (!block_add_gen(store, alias.c_str(), kFtpKind, session)) {
        CloseSession(session);
        return 0;
    }
    return 1;
}

VEXIL_NET_HANDLER(FtpActionTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, command, remote, local, modes, timeout;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "CMD", &command) ||
        !Attribute(text, store, "REMOTEPATH", &remote) || !Attribute(text, store, "LOCALPATH", &local) ||
        !Attribute(text, store, "MODES", &modes) || !Attribute(text, store, "TIMEOUT", &timeout, "30"))
        return 0;
    if (alias.empty() || command.empty()) return Fail(store, 710);
    ftp::Session* session = FindSession(store, alias);
    if (!session) return 0;
    ftp::TagDeadline deadline;

    Action action = ActionOf(command);
    // An unknown word needs nothing, so it passes the checks below.
    bool needsRemote = action != Action::None && action != Action::Print && action != Action::List;
    bool needsLocal =
        action == Action::Get || action == Action::Put || action == Action::Stat || action == Action::List;
    if ((needsRemote && remote.empty()) || (needsLocal && local.empty()) ||
        (action == Action::Chmod && modes.empty()))
        return Fail(store, 710);
    // LOCALPATH never goes to the server, so only these two are checked for line breaks.
    if ((needsRemote && HasLineBreak(remote)) || (action == Action::Chmod && HasLineBreak(modes)))
        return Fail(store, 740);
    if (needsLocal && !LocalPath(store, &local)) return 0;

    std::string reply;
    // Stays true for Stat and for an unknown word, which do not report a failed action.
    bool done = true;
    session->tooLong = false;
    switch (action) {
        case Action::Make:
            done = ftp::MakeDir(*session, remote, &reply);
            break;
        case Action::Delete:
            done = ftp::Delete(*session, remote, &reply);
            break;
        case Action::Get:
            done = ftp::GetFile(*session, remote, local, &reply);
            break;
        case Action::Put:
            done = ftp::PutFile(*session, remote, local, &reply);
            break;
        case Action::Change:
            done = ftp::ChangeDir(*session, remote, &reply);
            break;
        case Action::Print:
            done = ftp::PrintDir(*session, &reply);
            break;
        case Action::Remove:
            done = ftp::RemoveDir(*session, remote, &reply);
            break;
        case Action::Chmod:
            done = ftp::Chmod(*session, modes, remote, &reply);
            break;
        case Action::Stat:
            ftp::Stat(*session, remote, local, &reply);
            break;  // never a failure
        case Action::List:
            done = ftp::List(*session, local, &reply);
            break;
        case Action::None:
            break;
    }
    // Tested before done: a line too long also leaves done false and would be reported as 2400
    // instead of 740. Stat reaches this check too.
    if (session->tooLong) {
        session->tooLong = false;
        return Fail(store, 740);
    }
    if (!done) return Fail(store, 2400);
    // The whole last reply line, code included, such as 257 "/sub" is the current directory.
    if (action == Action::Print) return BufSet(store, output, reply.c_str());
    return 1;
}

VEXIL_NET_HANDLER(FtpCloseTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias;
    if (!Attribute(text, store, "ALIAS", &alias)) return 0;
    if (alias.empty()) return Fail(store, 710);
    ftp::Session* session = FindSession(store, alias);
    if (!session) return 0;
    // Frees the session while the store still holds its entry, so the entry has to go right after.
    CloseSession(session);
    block_delete(store, alias.c_str());
    return 1;
}

void RegisterFtpTags() {
    SetTagHandler(129, FtpOpenTag);
    SetTagHandler(185, FtpActionTag);
    SetTagHandler(184, FtpCloseTag);
    RegisterGenCloser(kFtpKind, CloseSession);
}

}  // namespace vexil::net
