// The PCAuth record exchange: one tab-separated record closed by byte 30,
// one reply record read back over the engine's socket layer.
#include <string>

#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/pay/payment.h"
#include "engine/tags-net/pay/payment_util.h"

namespace vexil::net {
namespace {

constexpr char kRecordEnd = '\x1e';

void Trace(const char* text) { DiagLog(text, true); }

// Only a whole reply field approves, never the text of an echoed one.
bool Approved(const std::string& reply) {
    // With no byte 30 in the reply, find gives npos and the whole reply counts as the record.
    std::string record = reply.substr(0, reply.find(kRecordEnd));
    std::size_t start = 0;
    for (;;) {
        std::size_t end = record.find('\t', start);
        // For "AVSA=TSTS=AA", tab, "TSTS=DD", the first field is compared as a whole and differs;
        // start moves to 13, "TSTS=DD" differs too, and the missing next tab ends the search with
        // false.
        if (record.compare(start, end == std::string::npos ? std::string::npos : end - start, "TSTS=AA") == 0)
            return true;
        if (end == std::string::npos) return false;
        // After a trailing tab, start equals the record's size, which compare still accepts as an
        // empty last field.
        start = end + 1;
    }
}

}  // namespace

// Returns 1 once a reply has been read, whether it approves or declines, and only then writes
// *status. Every return of 0 leaves *status as the caller set it.
int PcAuthTransaction(Block* store, CardPayment& p, int* status) {
    Trace("PCA1");
    p.id = TrimBlanks(p.id);
    // The filters edit the payment itself: "$1,250.00" goes out as "1250.00", and blanks inside a
    // card number vanish.
    p.number = KeepOnly(p.number, "0123456789");
    p.year = KeepOnly(p.year, "0123456789");
    p.month = KeepOnly(p.month, "0123456789");
    p.amount = KeepOnly(p.amount, "0123456789.");
    // Month comes first and is not padded, so 7 and 99 give "799" while 07 and 99 give "0799".
    std::string expiry = p.month + p.year;
    // A separator inside a value would add fields to the record.
    static const char separators[] = {'\t', '\r', '\n', kRecordEnd, '\0'};
    // Number, expiry and amount hold just digits and points by now, so these three are the values
    // that could still carry a separator.
    for (const std::string* value : {&p.id, &p.address, &p.zip})
        if (HoldsAny(*value, separators)) return 0;
    Trace("PCA2");
    if (!SettleEndpoint(p, GetContextPCAuthSetting) || expiry.size() > 15) return 0;
    if (p.host.empty() || p.port.empty()) return 0;
    Trace("PCA3");
    std::string record = "TelaIT002011\tPANN=" + p.number + "\tEXPD=" + expiry + "\tAMNT=" + p.amount +
                         "\tINVN=" + p.id + "\tAVSA=" + p.address + "\tAVSZ=" + p.zip +
                         "\tTYPE=" + (p.capture ? "AA" : "AO") + kRecordEnd;
    Connection* connection = nullptr;
    if (ConnectRemoteHost(&connection, p.host.c_str(), p.port.c_str()) != kConnOk) {
        SetError(store, 2400);
        return 0;
    }
    Trace("PCA4");
    int result = 0;
    char* reply = nullptr;
    if (SendBytes(connection, record.data(), record.size())) {
        Trace("PCA5");
        if (ReadUntil(store, connection, &reply, -kRecordEnd)) {
            Trace("PCA6");
            *status = Approved(reply) ? kPaySuccess : kPayFailureHard;
            result = 1;
        }
    }
    // Failed sends and failed reads come through here too, so an opened connection is closed on
    // each of these paths.
    MemFree(reply);
    Trace("PCA7");
    CloseConnection(connection);
    Trace("PCA8");
    return result;
}

}  // namespace vexil::net
