// The request gate every request entry passes: it holds requests back until
// the engine has started, runs them one at a time when SingleT is on, and
// keeps the active-request and attached-thread counts.
#pragma once

#include <cstdint>

namespace vexil {

int RequestGateCreate();
void RequestGateClose();

// What one request took at the gate, handed back when it leaves.
struct GateTicket {
    bool entered = false;
    bool single = false;
};
int RequestGateEnter(GateTicket* ticket);
int RequestGateLeave(GateTicket* ticket);

void ThreadAttachCount();
void ThreadDetachCount();
std::int32_t ActiveRequests();
std::int32_t AttachedThreads();

}  // namespace vexil
