// The card-payment paths behind the ipay tag. Each transaction returns 1 when
// the exchange ran to an outcome (then in `status`), 0 when it could not be
// made. The text arguments are trimmed and filtered in place.
#pragma once

#include <chrono>
#include <string>

#include "engine/core/vexil.h"

namespace vexil::net {

enum PaymentStatus : int {
    kPaySuccess = 0,
    kPayFailureHard = 1,
    // Any value outside 0..5 reads "Unknown Status".
    kPayUnknown = 6,
};

// The fields the CyberCash and PCAuth paths take.
struct CardPayment {
    std::string id, number, month, year, amount;
    std::string name, address, city, state, zip, country;
    bool capture = true;
    std::string storeName, port, secret, host;
};

int CyberCashTransaction(Block* store, CardPayment& payment, int* status);
int PcAuthTransaction(Block* store, CardPayment& payment, int* status);

// The TouchLink and ICVER paths take the endpoint, the amount as written and
// the card; the key goes to the TouchLink kit only.
struct TerminalPayment {
    std::string host, port, secret, amount, number, month, year, key;
};

int TouchLinkTransaction(Block* store, const TerminalPayment& payment, int* status);
int IcverTransaction(Block* store, const TerminalPayment& payment, int* status);

// Engine start and unload: the engine-wide locks of the TouchLink and ICVER
// paths. Create gives 0 when a lock cannot be made.
int PaymentLocksCreate();
void PaymentLocksClose();
int TouchLinkInit();
int TouchLinkFree();

// The pause between ICVER answer checks (1 s unless a test shortens it).
void SetIcverPollWait(std::chrono::milliseconds wait);

// Trims blanks at both ends, then keeps the bytes of `keep` only.
std::string KeepOnly(const std::string& text, const char* keep);
// Whether the text holds any byte of `bytes`.
bool HoldsAny(const std::string& text, const char* bytes);

}  // namespace vexil::net
