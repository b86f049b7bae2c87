// The system's service manager as the suite sees it: start, stop, pause
// (freeze) and continue (thaw) a unit, and read its state. The manager is
// systemd over sd-bus; tests put a backend of their own in its place.
#pragma once

#include <string>

namespace svc {

enum class Request { Start, Stop, Freeze, Thaw };

// What the manager reports of a unit: its ActiveState and FreezerState words.
struct UnitState {
    std::string active;
    std::string freezer;
};

class Backend {
public:
    virtual ~Backend() = default;
    // True when the manager took the request.
    virtual bool request(const std::string& unit, Request what) = 0;
    // False when no manager answers or it knows no such unit.
    virtual bool state(const std::string& unit, UnitState* out) = 0;
};

// systemd's manager on the system bus, one connection a call.
Backend& systemBackend();
// The backend in force: systemBackend() unless a test replaced it. Set it
// before the threads that use it start; null restores the manager's.
Backend& backend();
void setBackend(Backend* replacement);

// The service state number of a unit state: 1 stopped, 2 starting,
// 3 stopping, 4 running, 5 continuing, 6 pausing, 7 paused; 0 for a state
// that has none of these words.
int stateNumber(const UnitState& state);

// "NAME" and "NAME.service" as the unit "NAME.service"; empty for anything
// that is not a plain service name (another kind of unit, a path, blanks).
std::string serviceUnit(const std::string& name);

}  // namespace svc
