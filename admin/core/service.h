// The server as a unit of this machine's service manager: whether it runs
// there, and its restart (which a port change needs).
#pragma once

#include <functional>
#include <string>

namespace pelgrant {

inline constexpr const char* kServerUnit = "quendor.service";

struct ServerService {
    // True when the manager has the server's unit active.
    std::function<bool()> running;
    // Restarts it (`systemctl restart quendor`); false with the reason.
    std::function<bool(std::string& why)> restart;
};
// The manager's own unless a test replaced them.
ServerService& serverService();

}  // namespace pelgrant
