// Pages through the operator's pager module, or as a mail to the
// mail-to-pager gateway of the setting PagerGateDomain.
#include <string>

#include "engine/core/block.h"
#include "engine/core/fault_guard.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"
#include "engine/core/tag_args.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/device/pager_module.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/io/smtp.h"

namespace vexil::device {
namespace {

// One mailbox name: nothing that would add a recipient or leave the address.
bool PagerIdText(const std::string& id) {
    if (id.size() > 234) return false;
    // Where char is signed, bytes above 0x7F are negative and fail the first comparison; where it
    // is unsigned, they fail the second. An empty id passes here, so GatewayPage tests for that
    // first.
    for (char c : id)
        if (c <= ' ' || c > '~' || c == ',' || c == ';' || c == '@' || c == '<' || c == '>' || c == '(' ||
            c == ')' || c == '"' || c == '\'' || c == '\\')
            return false;
    return true;
}

// Filled by PagerTag before either path runs. The gateway path uses only id and message; the modem
// path hands on all eight as plain text.
struct PagerCall {
    std::string port, baud, init, dial, access, id, maxChars, message;
};

// Loads the module for this one page and unloads it on every way out, so nothing of it may be used
// after FreeDll. result is a local buffer and outlives the module.
int ModemPage(Block* store, const PagerCall& call) {
    std::string path = Setting(store, SettingId::PagerModule);
    void* module = path.empty() ? nullptr : LoadDll(path.c_str());
    auto send = module ? reinterpret_cast<PagerSendFn>(GetDllProc(module, "PagerSend")) : nullptr;
    // Three cases meet here with the same code: no path set, a module that did not load, and a
    // module without the PagerSend entry.
    if (!send) {
        FreeDll(module);
        return Fail(store, 1300);
    }
    char result[PAGER_RESULT_SIZE] = {};
    bool finished = Shielded([&] {
        send(call.port.c_str(), call.baud.c_str(), call.init.c_str(), call.dial.c_str(), call.access.c_str(),
             call.id.c_str(), call.maxChars.c_str(), call.message.c_str(), "", result);
    });
    // An interrupted call is logged but does not fail the tag: whatever text result holds by then
    // is still stored.
    if (!finished) DiagLog("Pager exception", true);
    // Ends the text even if the module filled the whole buffer, so at most 103 characters reach
    // i_Pager.
    result[PAGER_RESULT_SIZE - 1] = '\0';
    FreeDll(module);
    return block_revise(store, "i_Pager", result) ? 1 : Fail(store, 110);
}

// The id is checked before it is joined to the gateway domain, because a comma or a second @ in it
// would change who receives the mail.
int GatewayPage(Block* store, const PagerCall& call) {
    if (call.id.empty() || call.message.empty()) return Fail(store, 710);
    if (!PagerIdText(call.id)) return Fail(store, 740);
    auto settings = CurrentSettings();
    net::MailMessage mail;
    mail.host = settings->mailHost;
    mail.port = static_cast<int>(DecimalValue(settings->smtpPort.c_str()));
    mail.from = settings->mailFrom;
    mail.subject = "Vexil Page";
    mail.to = call.id + "@" + Setting(store, SettingId::PagerGateDomain);
    mail.body = call.message;
    mail.contentType = "text/plain";
    if (!net::SendMail(store, mail)) return 0;
    // Empties i_Pager, so the page does not see the text of an earlier modem call as the result of
    // this one.
    return block_revise(store, "i_Pager", "") ? 1 : Fail(store, 110);
}

}  // namespace

VEXIL_DEVICE_HANDLER(PagerTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    PagerCall call;
    struct Read {
        const char* name;
        std::string* value;
    } const reads[] = {{"PORT", &call.port},         {"BAUD", &call.baud},        {"MODEMINIT", &call.init},
                       {"MODEMDIAL", &call.dial},    {"ACCESSNUM", &call.access}, {"PAGERID", &call.id},
                       {"MAXCHARS", &call.maxChars}, {"MSG", &call.message}};
    for (const Read& read : reads)
        if (!net::Attribute(text, store, read.name, read.value)) return 0;
    // Compared with case: "ICQ" dials through the module.
    return call.dial == "icq" ? GatewayPage(store, call) : ModemPage(store, call);
}

}  // namespace vexil::device
