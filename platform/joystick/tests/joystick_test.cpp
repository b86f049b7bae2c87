/*
 * Checks the scaling arithmetic on plain numbers and ReadState's failures on paths that need no
 * joystick attached.
 */
#include <gtest/gtest.h>

#include "platform/joystick/joystick.h"

namespace joystick {
namespace {

// Division truncates: 32767 * 10000 / 65535 is 4999.9 and gives 4999, while 0 in -32768..32767 is
// 32768 steps up and gives 5000.
TEST(JoystickAxis, ScaledOverItsRange) {
    struct Case {
        int value, minimum, maximum;
        bool present;
        long scaled;
    } const cases[] = {
        {32767, 0, 65535, true, 4999},
        {0, 0, 65535, true, 0},
        {65535, 0, 65535, true, 10000},
        {0, -32768, 32767, true, 5000},
        {-40000, -32768, 32767, true, 0},
        {70000, 0, 65535, true, 10000},
        {5, 5, 5, true, -1},
        {5, 9, 1, true, -1},
        {0, 0, 65535, false, -1},
        {2000000000, -2000000000, 2000000000, true, 10000},
    };
    for (const Case& c : cases) {
        Axis axis{c.value, c.minimum, c.maximum, c.present};
        EXPECT_EQ(Scaled(axis), c.scaled) << c.value << " of " << c.minimum << ".." << c.maximum;
    }
}

TEST(JoystickNode, NoneThereOrNotAJoystick) {
    State state;
    EXPECT_FALSE(ReadState("/nonexistent/event0", &state));
    // This one opens, but it answers no evdev ioctl, so the axis query fails.
    EXPECT_FALSE(ReadState("/dev/null", &state));
    EXPECT_EQ(state.buttons, 0u);
}

}  // namespace
}  // namespace joystick
