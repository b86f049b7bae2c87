/*
 * Keeps realms, users and groups as keys and values below the server's key. A user is a value that
 * holds a password hash, and membership is the mere presence of a value with the user's name in a
 * group's key. The refusal functions judge a proposed name or password and return the text to
 * show; the functions that write don't repeat those checks, so callers make them first. Deleting a
 * user or group also clears it from the access lists of protected paths, which is why that needs
 * the machine's root too.
 */
#include "admin/core/users.h"

#include <algorithm>

#include "admin/core/cascade.h"
#include "admin/core/reglayer.h"
#include "platform/accounts/password.h"
#include "platform/config/server_tree.h"
#include "platform/text/ascii.h"

namespace pelgrant {

using namespace winreg;

namespace {

// These four fix the layout: group "Editors" of realm "staff" is the key
// Authentication\Basic\staff\Groups\Editors, and the realm's users are values of
// Authentication\Basic\staff\Users.
std::string realmKey(const std::string& realm) { return std::string(kRealmsKey) + "\\" + realm; }
std::string usersKey(const std::string& realm) { return realmKey(realm) + "\\Users"; }
std::string groupsKey(const std::string& realm) { return realmKey(realm) + "\\Groups"; }
std::string groupKey(const std::string& realm, const std::string& group) {
    return groupsKey(realm) + "\\" + group;
}

bool holds(const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return ascii::equalsNoCase(s, name); });
}

// No buffers are passed, so this only asks whether the value exists, whatever its type or data.
bool hasValue(HKEY key, const std::string& name) {
    return RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// A name becomes a key or value name: the length its readers allow, and no
// "\" that would make it a path of keys.
std::optional<std::string> nameRefusal(const std::string& name) {
    // Blanks alone look like no name in every list that shows it.
    if (std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; })) return kBlankName;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, out of this test: as signed chars they
    // would be negative and count as below 0x20. The test for blanks has to stay first, as it also
    // catches the empty name, on which front() and back() are undefined.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return kControlInName;
    // A client's name is matched as typed: " bob " would be a name nobody types.
    if (name.front() == ' ' || name.back() == ' ' || name.front() == '\t' || name.back() == '\t')
        return kEdgeBlankInName;
    // The size counts bytes: 62 and a closing NUL fill a buffer of 63.
    if (name.size() > kMaxNameLength || name.find('\\') != std::string::npos || !validValueName(name))
        return "A name may have at most 62 characters and no \"\\\".";
    return std::nullopt;
}

}  // namespace

std::string DefaultRealm(HKEY serverRoot) {
    const servertree::Value& row = servertree::row(kRealmsKey, "DefaultRealm");
    Key key = OpenKeyOrThrow(serverRoot, row.key);
    return ReadStringOrThrow(key.get(), row.name);
}

std::vector<std::string> ListRealms(HKEY serverRoot, const std::string& ntRealm) {
    Key key = OpenKeyOrThrow(serverRoot, kRealmsKey);
    std::vector<std::string> out;
    for (const std::string& name : key.subkeys())
        if (!ascii::equalsNoCase(name, ntRealm)) out.push_back(name);
    return out;
}

// The list is asked first, so a name already there gets that answer and not one about its form.
std::optional<std::string> NewRealmRefusal(const std::string& name, const std::vector<std::string>& existing,
                                           const std::string& ntRealm) {
    if (holds(existing, name)) return "That realm already exists.";
    if (ascii::equalsNoCase(name, ntRealm)) return "That name is assigned to the NT native realm.";
    return nameRefusal(name);
}

std::optional<std::string> NewNameRefusal(const std::string& name, const std::vector<std::string>& existing,
                                          const char* exists) {
    if (holds(existing, name)) return exists;
    return nameRefusal(name);
}

std::optional<std::string> NewUserRefusal(const std::string& name, const std::vector<std::string>& existing) {
    if (holds(existing, name)) return kUserExists;
    // The client's credentials split at their first colon.
    if (name.find(':') != std::string::npos) return kColonInUserName;
    return nameRefusal(name);
}

// Counts bytes, so a password with characters beyond ASCII reaches the limit sooner. An empty one
// passes and means no password.
std::optional<std::string> PasswordRefusal(const std::string& password) {
    if (password.size() > kMaxPasswordLength) return kPasswordTooLong;
    return std::nullopt;
}

// "/a" and "/b" give "/a, /b" in place of the two characters "%s". This is a plain replace and no
// format call, so a "%" in a path does no harm.
std::string OnlyAdminsNotice(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& p : paths) list += (list.empty() ? "" : ", ") + p;
    std::string text = kOnlyAdminsNotice;
    return text.replace(text.find("%s"), 2, list);
}

// Parents come before their children: the realm, its Groups, the two groups in it, then Users.
void CreateRealm(HKEY serverRoot, const std::string& realm) {
    for (const std::string& path : {realmKey(realm), groupsKey(realm), groupKey(realm, kUsersGroup),
                                    groupKey(realm, kAdminsGroup), usersKey(realm)})
        CreateKeyOrThrow(serverRoot, path);
}

// The temporary Key lives to the end of the full expression, so its handle is still open during
// the call. The writes below that pass get() of a temporary lean on the same rule.
std::vector<std::string> RealmUsers(HKEY serverRoot, const std::string& realm) {
    return OpenKeyOrThrow(serverRoot, usersKey(realm)).valueNames();
}

std::vector<std::string> RealmGroups(HKEY serverRoot, const std::string& realm) {
    return OpenKeyOrThrow(serverRoot, groupsKey(realm)).subkeys();
}

// Opens each group and looks for the user's value there. The lists fill as it goes, so they are
// incomplete if one of the opens throws.
void UserGroups(HKEY serverRoot, const std::string& realm, const std::string& user,
                std::vector<std::string>& memberOf, std::vector<std::string>& available) {
    memberOf.clear();
    available.clear();
    Key groups = OpenKeyOrThrow(serverRoot, groupsKey(realm));
    for (const std::string& group : groups.subkeys()) {
        Key g = OpenKeyOrThrow(groups.get(), group);
        (hasValue(g.get(), user) ? memberOf : available).push_back(group);
    }
}

// Walks the realm's users and not the group's values, so a member that is no longer a user shows
// in neither list.
void GroupMembers(HKEY serverRoot, const std::string& realm, const std::string& group,
                  std::vector<std::string>& members, std::vector<std::string>& others) {
    members.clear();
    others.clear();
    Key g = OpenKeyOrThrow(serverRoot, groupKey(realm, group));
    Key users = OpenKeyOrThrow(serverRoot, usersKey(realm));
    for (const std::string& user : users.valueNames())
        (hasValue(g.get(), user) ? members : others).push_back(user);
}

// An empty password is stored as an empty string, which OldPasswordMatches takes as "no password".
// An empty hash of a real password must therefore throw: stored, it would leave the account open
// to any old password.
std::string HashUserPassword(const std::string& password) {
    if (password.empty()) return {};
    std::string hashed = passwords::hash(password);
    if (hashed.empty()) throw StrError("Failed to make a password hash.");
    return hashed;
}

std::string StoredPassword(HKEY serverRoot, const std::string& realm, const std::string& user) {
    return ReadStringOrThrow(OpenKeyOrThrow(serverRoot, usersKey(realm)).get(), user);
}

bool OldPasswordMatches(const std::string& stored, const std::string& old) {
    return stored.empty() || passwords::matches(old.c_str(), stored.c_str());
}

void CreateUser(HKEY serverRoot, const std::string& realm, const std::string& user,
                const std::string& password) {
    // Hashed before the first write, so a failure here leaves no trace of the user in the store.
    const std::string hashed = HashUserPassword(password);
    WriteStringOrThrow(OpenKeyOrThrow(serverRoot, usersKey(realm)).get(), user, hashed);
    WriteStringOrThrow(OpenKeyOrThrow(serverRoot, groupKey(realm, kUsersGroup)).get(), user, "");
}

// Replaces the string under the user's name and leaves the groups alone. The old password is not
// asked for here; StoredPassword and OldPasswordMatches serve a caller that wants to.
void SetPassword(HKEY serverRoot, const std::string& realm, const std::string& user,
                 const std::string& password) {
    const std::string hashed = HashUserPassword(password);
    WriteStringOrThrow(OpenKeyOrThrow(serverRoot, usersKey(realm)).get(), user, hashed);
}

void CreateGroup(HKEY serverRoot, const std::string& realm, const std::string& group) {
    CreateKeyOrThrow(serverRoot, groupKey(realm, group));
}

void AddToGroup(HKEY serverRoot, const std::string& realm, const std::string& group,
                const std::string& user) {
    WriteStringOrThrow(OpenKeyOrThrow(serverRoot, groupKey(realm, group)).get(), user, "");
}

void RemoveFromGroup(HKEY serverRoot, const std::string& realm, const std::string& group,
                     const std::string& user) {
    if (group == kUsersGroup) return;
    DeleteValueOrThrow(OpenKeyOrThrow(serverRoot, groupKey(realm, group)).get(), user);
}

// The groups can still be found after the user's own value is gone, because UserGroups looks in
// the group keys and not in Users. Access lists name the user as "user bob", the form
// DeleteAccessMember is given.
std::vector<std::string> DeleteUser(HKEY machineRoot, HKEY serverRoot, const std::string& realm,
                                    const std::string& user) {
    std::vector<std::string> emptied;
    InBatch(serverRoot, user, [&] {
        DeleteValueOrThrow(OpenKeyOrThrow(serverRoot, usersKey(realm)).get(), user);
        std::vector<std::string> memberOf, available;
        UserGroups(serverRoot, realm, user, memberOf, available);
        for (const std::string& group : memberOf)
            DeleteValueOrThrow(OpenKeyOrThrow(serverRoot, groupKey(realm, group)).get(), user);
        emptied = DeleteAccessMember(machineRoot, realm, "user " + user);
    });
    return emptied;
}

// The members are values of the group's key, so they go with it and need no loop. Access lists
// hold the group as "group staff".
std::vector<std::string> DeleteGroup(HKEY machineRoot, HKEY serverRoot, const std::string& realm,
                                     const std::string& group) {
    std::vector<std::string> emptied;
    InBatch(serverRoot, group, [&] {
        DeleteKeyOrThrow(serverRoot, groupKey(realm, group));
        emptied = DeleteAccessMember(machineRoot, realm, "group " + group);
    });
    return emptied;
}

}  // namespace pelgrant
