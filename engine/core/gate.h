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
// Admits the request (1). With `mayRefuse`, a request that would pass the
// engine's share of the server's workers is refused instead (0, nothing
// taken): MaxEngineRequests, else half of the server's MaxThreads.
int RequestGateEnter(GateTicket* ticket, bool mayRefuse = false);
// The engine requests admitted at once (0: no limit).
long RequestGateLimit();
int RequestGateLeave(GateTicket* ticket);

void ThreadAttachCount();
void ThreadDetachCount();
std::int32_t ActiveRequests();
std::int32_t AttachedThreads();

}  // namespace vexil
