// The fax block tag: a cover header and the resolved body, sent as one text
// job to the fax queue that the setting Faxcom names.
#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/io/net_util.h"
#include "platform/fax/fax_queue.h"

namespace vexil::device {
namespace {

// What a dialled number may hold; anything else could reach the fax software
// as more than a number.
bool DialText(const std::string& number) {
    if (number.size() > 1010) return false;
    for (char c : number)
        if (!((c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '(' || c == ')' ||
              c == '*' || c == '#' || c == ','))
            return false;
    return true;
}

}  // namespace

VEXIL_DEVICE_HANDLER(FaxTag) {
    (void)outputPosition;
    ClearOutput(output);
    std::string toNumber, toCompany, toPerson, fromNumber, fromCompany, fromPerson;
    struct Read {
        const char* name;
        std::string* value;
    } const reads[] = {{"TONUMBER", &toNumber},       {"TOCOMPANY", &toCompany},
                       {"TOPERSON", &toPerson},       {"FROMNUMBER", &fromNumber},
                       {"FROMCOMPANY", &fromCompany}, {"FROMPERSON", &fromPerson}};
    for (const Read& read : reads)
        if (!net::Attribute(text, store, read.name, read.value)) return 0;
    if (toNumber.empty()) {
        SetError(store, 710);
        return 0;
    }
    if (!DialText(toNumber)) {
        SetError(store, 740);
        return 0;
    }
    std::string body;
    if (!net::TakeBody(store, page, pagePosition, "/iFax", &body)) return 0;
    char* resolved = nullptr;
    int ok = ResolveVexil(store, body.c_str(), &resolved);
    std::string faxText = "\r\nAttn : " + toPerson + "\r\nof " + toCompany + "\r\n\r\nFrom : " + fromPerson +
                          "\r\nof " + fromCompany + "\r\nat " + fromNumber + "\r\n\r\n" +
                          (resolved ? resolved : "");
    MemFree(resolved);
    if (!ok) return 0;
    switch (fax::SendTextJob(CurrentSettings()->faxcom, toNumber, "iFAX Document", faxText)) {
        case fax::SendResult::Sent:
            return 1;
        case fax::SendResult::Unreachable:
            SetError(store, 2100);
            return 0;
        case fax::SendResult::Refused:
            break;
    }
    SetError(store, 2110);
    return 0;
}

}  // namespace vexil::device
