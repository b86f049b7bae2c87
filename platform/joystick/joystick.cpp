/*
 * Takes a snapshot of an evdev device by ioctl, without reading its event queue. ReadState first
 * asks which axes and keys the device has, then fetches their current state; Scaled later turns a
 * fetched axis into a position independent of the device's range.
 */
#include "platform/joystick/joystick.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace joystick {
namespace {

constexpr int kLongBits = 8 * sizeof(unsigned long);

bool Has(const unsigned long* bits, int code) { return (bits[code / kLongBits] >> (code % kLongBits)) & 1ul; }

// On failure the axis keeps present = false, which Scaled answers with -1.
bool ReadAxis(int fd, int code, const unsigned long* absBits, Axis* axis) {
    input_absinfo info{};
    if (!Has(absBits, code) || ::ioctl(fd, EVIOCGABS(code), &info) != 0) return false;
    axis->value = info.value;
    axis->minimum = info.minimum;
    axis->maximum = info.maximum;
    axis->present = true;
    return true;
}

}  // namespace

bool ReadState(const std::string& path, State* state) {
    *state = State{};
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Codes run from 0 to ABS_MAX, so this rounds ABS_MAX + 1 bits up to whole longs.
    unsigned long absBits[(ABS_MAX + kLongBits) / kLongBits] = {};
    unsigned long keyBits[(KEY_MAX + kLongBits) / kLongBits] = {};
    unsigned long pressed[(KEY_MAX + kLongBits) / kLongBits] = {};
    // EVIOCGBIT returns a byte count on success, hence >= 0 and not == 0.
    bool ok = ::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof absBits), absBits) >= 0 &&
              ReadAxis(fd, ABS_X, absBits, &state->x);
    if (ok) {
        ReadAxis(fd, ABS_Y, absBits, &state->y);
        ReadAxis(fd, ABS_Z, absBits, &state->z);
        if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keyBits), keyBits) >= 0 &&
            ::ioctl(fd, EVIOCGKEY(sizeof pressed), pressed) >= 0) {
            // Buttons numbered as the joystick driver numbers them: the
            // joystick and gamepad codes first, then the others from BTN_MISC.
            int number = 0;
            // Only codes the device has take a number, and the count carries over between both
            // calls. With two buttons and just the second pressed, buttons is 2.
            auto take = [&](int from, int to) {
                for (int code = from; code < to && number < 4; ++code) {
                    if (!Has(keyBits, code)) continue;
                    if (Has(pressed, code)) state->buttons |= 1u << number;
                    ++number;
                }
            };
            take(BTN_JOYSTICK, KEY_MAX + 1);
            take(BTN_MISC, BTN_JOYSTICK);
        }
    }
    ::close(fd);
    return ok;
}

long Scaled(const Axis& axis) {
    if (!axis.present || axis.maximum <= axis.minimum) return -1;
    // Widened first: a range of -2000000000 to 2000000000 spans 4000000000, too much for an int.
    long long value = axis.value;
    if (value < axis.minimum) value = axis.minimum;
    if (value > axis.maximum) value = axis.maximum;
    return static_cast<long>((value - axis.minimum) * 10000 /
                             (static_cast<long long>(axis.maximum) - axis.minimum));
}

}  // namespace joystick
