// The ipay tag: reads the payment, chooses the path by SERVER and prints
// the outcome as a status word.
#include <charconv>
#include <cmath>
#include <string>

#include "engine/core/block.h"
#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"
#include "engine/core/tags.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/pay/cc3_module.h"
#include "engine/tags-net/pay/pay_tags.h"
#include "engine/tags-net/pay/payment.h"
#include "platform/text/ascii.h"

namespace vexil::net {
namespace {

// Takes a payment tag from its attributes to a printed status word. PayTag reads the attributes
// into one Attributes, refuses missing or unusable ones, and lets ChoosePath pick from SERVER what
// carries the payment: a loaded module through RunCc3, or one of four transaction functions. They
// share a contract: a nonzero result means the exchange ran and status holds the outcome, which
// StatusWord turns into text, while 0 ends the tag with an error. After a run, two request
// variables are also copied to second names.
enum class Path { Cc3, TouchLink, CyberCash, Icver, PcAuth, None };

// Case does not matter. "cc3" and its short form "c3" must match in full, while the other paths go
// by the first four letters, so the default "cyber" matches as "cybe". Anything else gives None,
// which PayTag refuses.
Path ChoosePath(std::string server) {
    server = ascii::toLower(server);
    if (server == "c3") server = "cc3";
    if (server == "cc3") return Path::Cc3;
    std::string head = server.substr(0, 4);
    if (head == "tlpa" || head == "dopa") return Path::TouchLink;
    if (head == "cybe") return Path::CyberCash;
    if (head == "icve") return Path::Icver;
    if (head == "pcau") return Path::PcAuth;
    return Path::None;
}

const char* StatusWord(int status) {
    static const char* const words[] = {
        "Success",           "Failure-Hard",     "Failure-Q-Or-Discard", "Failure-Q-Or-Cancel",
        "Failure-SWVersion", "Failure-Bad-Money"};
    // The range check guards the array: kPayUnknown is 6, one past the last word, and a loaded
    // module may set any number.
    return status >= 0 && status <= 5 ? words[status] : "Unknown Status";
}

// The module beside the engine library unless the setting names one.
std::string Cc3ModulePath() {
    std::string path = CurrentSettings()->cc3Module;
    if (!path.empty()) return path;
    // The function's own address serves to find the library file that holds this code.
    std::string engine = ModulePathOf(reinterpret_cast<const void*>(&Cc3ModulePath));
    std::size_t slash = engine.rfind('/');
    // The slash is kept: "/usr/lib/engine.so" has its last one at 8, so the first 9 characters
    // plus the name give "/usr/lib/cc3.so". Without a slash the bare file name is used.
    return (slash == std::string::npos ? std::string() : engine.substr(0, slash + 1)) + "cc3.so";
}

struct Attributes {
    std::string amount, capture, currency, id, number, month, year, name, address, city, state, country, zip,
        storeName, port, secret, host, server, key;
};

// 1 with the status set, 0 after the error it set.
int RunCc3(Block* store, const Attributes& a, bool capture, int* status) {
    void* module = LoadDll(Cc3ModulePath().c_str());
    if (!module) {
        SetError(store, 3450);
        return 0;
    }
    // The cast is not checked by the compiler: the exported function must have exactly the
    // signature of ProcessCC3Fn.
    auto process = reinterpret_cast<ProcessCC3Fn>(GetDllProc(module, "ProcessCC3"));
    int ran = 0;
    if (!process) {
        SetError(store, 3460);
    } else {
        // Nearly all arguments are plain text pointers, so two swapped ones would still compile;
        // keep them in the order of the typedef. The pointers belong to the strings in a, which
        // outlive the call.
        ran = process(store, a.host.c_str(), a.port.c_str(), a.secret.c_str(), a.currency.c_str(),
                      a.amount.c_str(), a.id.c_str(), a.number.c_str(), a.month.c_str(), a.year.c_str(),
                      a.name.c_str(), a.address.c_str(), a.city.c_str(), a.state.c_str(), a.zip.c_str(),
                      a.country.c_str(), a.key.c_str(), capture ? 1 : 0, status);
        if (!ran) SetError(store, 3420);
    }
    // Reached with or without the function found, so each successful load is matched by one
    // release. process must not be used after it.
    FreeDll(module);
    return ran ? 1 : 0;
}

}  // namespace

// Returns 1 with the status word in output, or 0 when the tag failed. A payment the server
// declined is still a 1, since the exchange ran and the refusal is the word printed.
VEXIL_NET_HANDLER(PayTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    Attributes a;
    struct Read {
        const char* name;
        std::string* value;
        const char* defaultText;
    } const reads[] = {
        {"AMOUNT", &a.amount, ""}, {"CAPTURE", &a.capture, "true"}, {"CURRENCY", &a.currency, "usd"},
        {"ID", &a.id, ""},         {"CCNUM", &a.number, ""},        {"CCMEXP", &a.month, ""},
        {"CCYEXP", &a.year, ""},   {"NAME", &a.name, ""},           {"ADDRESS", &a.address, ""},
        {"CITY", &a.city, ""},     {"STATE", &a.state, ""},         {"COUNTRY", &a.country, ""},
        {"ZIP", &a.zip, ""},       {"STORE", &a.storeName, ""},     {"PORT", &a.port, ""},
        {"SECRET", &a.secret, ""}, {"HOST", &a.host, ""},           {"SERVER", &a.server, "cyber"},
        {"CRYPTOKEY", &a.key, ""},
    };
    for (const Read& read : reads)
        if (!Attribute(text, store, read.name, read.value, read.defaultText)) return 0;
    a.month = TrimBlanks(a.month);
    a.year = TrimBlanks(a.year);
    a.number = TrimBlanks(a.number);
    // The check follows the trimming, so a card number or expiry made of blanks counts as missing.
    if (a.amount.empty() || a.id.empty() || a.number.empty() || a.month.empty() || a.year.empty()) {
        SetError(store, 710);
        return 0;
    }
    Path path = ChoosePath(a.server);
    if (path == Path::None) {
        SetError(store, 3430);
        return 0;
    }
    bool capture = IsTrueText(a.capture);
    // A minus sign would be dropped on the way, making a refund a charge; a
    // backslash in STORE would reach another key than the store's own.
    if (a.amount.find('-') != std::string::npos || a.storeName.find('\\') != std::string::npos) {
        SetError(store, 3420);
        return 0;
    }
    DiagLog("ipay starting", true);
    // A path that runs but leaves the status alone thus prints "Unknown Status" rather than a
    // success.
    int status = kPayUnknown;
    int ran = 0;
    if (path == Path::Cc3) {
        // RunCc3 sets its own error for each way it can fail, so this branch adds none, unlike the
        // two below.
        ran = RunCc3(store, a, capture, &status);
    } else if (path == Path::CyberCash || path == Path::PcAuth) {
        // The fields are filled by position and must follow the order in CardPayment. They are
        // copies, so the filtering done in place by the transaction does not touch a.
        CardPayment p{a.id,    a.number, a.month,   a.year,  a.amount,    a.name, a.address, a.city,
                      a.state, a.zip,    a.country, capture, a.storeName, a.port, a.secret,  a.host};
        if (path == Path::CyberCash) {
            // Two decimals are always written, so 12.5 becomes "12.50". The 64 bytes hold up to 61
            // digits before the point, and to_chars adds no closing null, so the text ends at
            // end.ptr.
            char amount[64];
            double value = ascii::leadingDecimal(a.amount);
            auto end = std::to_chars(amount, amount + sizeof amount, value, std::chars_format::fixed, 2);
            // An amount too large to write (or no finite number) is refused, never posted empty.
            if (end.ec != std::errc() || !std::isfinite(value)) {
                SetError(store, 3420);
                return 0;
            }
            std::string currency =
                a.currency.size() < 3 ? std::string(3 - a.currency.size(), ' ') + a.currency : a.currency;
            p.amount = currency + " " + std::string(amount, end.ptr);
            ran = CyberCashTransaction(store, p, &status);
        } else {
            ran = PcAuthTransaction(store, p, &status);
        }
        if (!ran) SetError(store, 3420);
    } else {
        // Filled by position as well, in the order of TerminalPayment; the amount goes in as the
        // tag wrote it, without the two-decimal form.
        TerminalPayment p{a.host, a.port, a.secret, a.amount, a.number, a.month, a.year, a.key};
        ran = path == Path::TouchLink ? TouchLinkTransaction(store, p, &status)
                                      : IcverTransaction(store, p, &status);
        if (!ran) SetError(store, 3420);
    }
    DiagLog(ran ? "ipay done" : "ipay failed", true);
    if (!ran) return 0;
    if (!BufSet(store, output, StatusWord(status))) return 0;
    const char* const copies[][2] = {{"i_pay_auth-code", "i_pay_AuthNumber"},
                                     {"i_pay_txn-code", "i_pay_TransactionNumber"}};
    // Only a variable that exists is copied. On the CyberCash path a reply field "auth-code"
    // arrives as i_pay_auth-code and is then also readable as i_pay_AuthNumber.
    for (const auto& copy : copies)
        if (IsBlock(store, copy[0]) && !block_revise(store, copy[1], block_find(store, copy[0]))) {
            // The status word is already in output here, so it is taken out again before the tag
            // reports failure.
            ClearOutput(output);
            SetError(store, 110);
            return 0;
        }
    return 1;
}

void RegisterPayTags() { SetTagHandler(92, PayTag); }

}  // namespace vexil::net
