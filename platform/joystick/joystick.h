// A joystick's position and first four buttons, read at once from its evdev
// node (the kernel's event interface).
#pragma once

#include <string>

namespace joystick {

struct Axis {
    int value = 0, minimum = 0, maximum = 0;
    bool present = false;
};

struct State {
    Axis x, y, z;
    // Bit 0 to 3: buttons 1 to 4 pressed.
    unsigned buttons = 0;
};

// False when the node cannot be opened or is no joystick (no X axis).
bool ReadState(const std::string& path, State* state);

// An axis position scaled to 0 to 10000 over its range; -1 when the range is
// empty. Positions outside the range count as its nearer end.
long Scaled(const Axis& axis);

}  // namespace joystick
