// The server's own user store: realms under Authentication\Basic, each with
// its users (name to password string) and its groups (a key per group whose
// value names are its members). Every change is written at once; every read
// throws RegError on failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace pelgrant {

inline constexpr const char* kRealmsKey = "Authentication\\Basic";
inline constexpr const char* kUsersGroup = "Users";
inline constexpr const char* kAdminsGroup = "Administrators";
// Names are read back with 63-byte buffers.
inline constexpr std::size_t kMaxNameLength = 62;

// Authentication\Basic's DefaultRealm.
std::string DefaultRealm(winreg::HKEY serverRoot);
// Every realm but the one of the system's accounts (compared without case).
std::vector<std::string> ListRealms(winreg::HKEY serverRoot, const std::string& ntRealm);

// The refusal of a new realm, user or group name, or none. `existing` is
// what the page's list holds (compared without case, as the list does).
std::optional<std::string> NewRealmRefusal(const std::string& name, const std::vector<std::string>& existing,
                                           const std::string& ntRealm);
std::optional<std::string> NewNameRefusal(const std::string& name, const std::vector<std::string>& existing,
                                          const char* exists);
// A new user's name: also no ":" (the client's credentials split there).
std::optional<std::string> NewUserRefusal(const std::string& name, const std::vector<std::string>& existing);
inline constexpr const char* kUserExists = "That user already exists.";
inline constexpr const char* kColonInUserName = "A user name may not contain \":\".";
inline constexpr const char* kBlankName = "A name must have more than blanks.";
inline constexpr const char* kEdgeBlankInName = "A name may not begin or end with a blank.";
inline constexpr const char* kControlInName =
    "A name may not contain line breaks or other control characters.";
// The password hash takes at most this many bytes.
inline constexpr std::size_t kMaxPasswordLength = 511;
std::optional<std::string> PasswordRefusal(const std::string& password);
inline constexpr const char* kPasswordTooLong = "Passwords may be at most 511 characters.";
inline constexpr const char* kGroupExists = "That group already exists.";
inline constexpr const char* kPasswordsDiffer = "The two new passwords don't match.";

// The realm with its Groups, Groups\Users, Groups\Administrators and Users keys.
void CreateRealm(winreg::HKEY serverRoot, const std::string& realm);

std::vector<std::string> RealmUsers(winreg::HKEY serverRoot, const std::string& realm);
std::vector<std::string> RealmGroups(winreg::HKEY serverRoot, const std::string& realm);
// The realm's groups split by whether `user` is a member.
void UserGroups(winreg::HKEY serverRoot, const std::string& realm, const std::string& user,
                std::vector<std::string>& memberOf, std::vector<std::string>& available);
// The realm's users split by membership of `group`.
void GroupMembers(winreg::HKEY serverRoot, const std::string& realm, const std::string& group,
                  std::vector<std::string>& members, std::vector<std::string>& others);

// The stored form of a password (StrError when no hash can be made).
std::string HashUserPassword(const std::string& password);
// The user's stored string (REG_SZ only).
std::string StoredPassword(winreg::HKEY serverRoot, const std::string& realm, const std::string& user);
// The old-password check: an empty stored string asks nothing.
bool OldPasswordMatches(const std::string& stored, const std::string& old);

// The user with its hash, in the group Users at once.
void CreateUser(winreg::HKEY serverRoot, const std::string& realm, const std::string& user,
                const std::string& password);
void SetPassword(winreg::HKEY serverRoot, const std::string& realm, const std::string& user,
                 const std::string& password);
void CreateGroup(winreg::HKEY serverRoot, const std::string& realm, const std::string& group);
void AddToGroup(winreg::HKEY serverRoot, const std::string& realm, const std::string& group,
                const std::string& user);
// Nothing for the group Users, which every user stays in.
void RemoveFromGroup(winreg::HKEY serverRoot, const std::string& realm, const std::string& group,
                     const std::string& user);

// Deletes the user (or group) and every access entry naming it, in one
// batch. Returns the protected paths that are left admitting only the group
// Administrators, as the user or group was their last entry.
std::vector<std::string> DeleteUser(winreg::HKEY machineRoot, winreg::HKEY serverRoot,
                                    const std::string& realm, const std::string& user);
std::vector<std::string> DeleteGroup(winreg::HKEY machineRoot, winreg::HKEY serverRoot,
                                     const std::string& realm, const std::string& group);
inline constexpr const char* kOnlyAdminsNotice =
    "These protected paths now admit only the group Administrators: %s";
// The notice with the paths filled in, separated by ", ".
std::string OnlyAdminsNotice(const std::vector<std::string>& paths);

}  // namespace pelgrant
