// iProxy, /iProxy and iSetError.
#include <optional>
#include <string>

#include "engine/core/memory.h"
#include "engine/core/tag_args.h"
#include "engine/core/tags.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/sys/sys_tags.h"
#include "platform/accounts/accounts.h"

namespace vexil::sys {

VEXIL_SYS_HANDLER(ProxyTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string user, password, domain;
    if (!net::Attribute(text, store, "USER", &user) || !net::Attribute(text, store, "PWORD", &password) ||
        !net::Attribute(text, store, "DOMAIN", &domain))
        return 0;
    // Only this machine's own accounts log on.
    if (!domain.empty() && domain != ".") return Fail(store, 5000);
    // The check runs with the engine's own rights (an account in force could
    // not read the password database); a refusal puts the thread back as it was.
    std::optional<accounts::Identity> before;
    if (const accounts::Identity* current = accounts::threadIdentity()) before = *current;
    accounts::revertThread();
    accounts::Identity identity;
    bool ok = accounts::logOn(kProxyService, user, password, &identity) && accounts::assumeOnThread(identity);
    if (!ok && before) accounts::assumeOnThread(*before);
    return ok ? 1 : Fail(store, 5000);
}

VEXIL_SYS_HANDLER(ProxyEndTag) {
    (void)text, (void)store, (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    accounts::revertThread();
    return 1;
}

VEXIL_SYS_HANDLER(SetErrorTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string code;
    if (!net::Attribute(text, store, "ERROR", &code, "710")) return 0;
    SetError(store, static_cast<int>(DecimalValue(code.c_str())));
    return 0;
}

}  // namespace vexil::sys
