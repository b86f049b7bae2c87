// Deletes that remove every reference to a realm, a user or group, or an
// identity's URL prefix. Each stops at the first failing call (RegError);
// each but DeleteAccessMember (which its callers batch) runs in one batch,
// so a failure leaves the tree as it was.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace pelgrant {

// The realm with its users and groups, and every access path that names it.
void DeleteRealmEverywhere(winreg::HKEY machineRoot, const std::string& realm);
// Every entry equal to `entry` ("user bob", "group staff") without case in
// the realm's subkeys of all access paths; the others keep their names. A
// protected (Basic) path left without entries gets "group Administrators"
// (the group made if missing); those paths are returned.
std::vector<std::string> DeleteAccessMember(winreg::HKEY machineRoot, const std::string& realm,
                                            const std::string& entry);
// Every access path that lies under `prefix` ("/ab" takes /ab and /AB/x, not /abc).
void DeleteAccessForPrefix(winreg::HKEY machineRoot, const std::string& prefix);
// Every folder and program mapping whose URL path lies under `prefix`.
void DeleteMappingsForPrefix(winreg::HKEY serverRoot, const std::string& prefix);

// Both of the above, inside a batch that the caller holds.
void DeleteAllForPrefixInBatch(winreg::HKEY machineRoot, winreg::HKEY serverRoot, const std::string& prefix);

bool BelongsToPrefix(const std::string& path, const std::string& prefix);

}  // namespace pelgrant
