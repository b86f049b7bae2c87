// The joystick (the evdev nodes of the settings Joystick1 and Joystick2) and
// the console speaker.
#include <atomic>
#include <mutex>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/memory.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/io/net_util.h"
#include "platform/joystick/joystick.h"
#include "platform/speaker/speaker.h"

namespace vexil::device {
namespace {

// Atomic, so a swapped reader needs no lock against a JoyTag that is running.
std::atomic<JoystickReader> g_joystickReader{nullptr};
std::mutex g_speakerLock;
std::string g_speaker = "/dev/console";

// The joystick's value for one DATA letter: a button's bit when pressed, an
// axis scaled to 0 to 10000, else -1.
long JoystickValue(const joystick::State& state, char which) {
    switch (which) {
        case '1':
        case '2':
        case '3':
        case '4': {
            // The value is the bit itself, not 1: '3' gives a shift of 2, so pressed button 3
            // returns 4.
            unsigned bit = 1u << (which - '1');
            return (state.buttons & bit) ? static_cast<long>(bit) : 0;
        }
        case 'X':
        case 'x':
            return joystick::Scaled(state.x);
        case 'Y':
        case 'y':
            return joystick::Scaled(state.y);
        case 'Z':
        case 'z':
            return joystick::Scaled(state.z);
        default:
            return -1;
    }
}

}  // namespace

void SetJoystickReader(JoystickReader reader) { g_joystickReader.store(reader); }

void SetSpeakerDevice(const std::string& path) {
    std::lock_guard hold(g_speakerLock);
    g_speaker = path;
}

// An unset path, a failed read and an unknown DATA letter all end as the output -1, not as an
// error code. Any DEVICE other than "1", for example "7", uses Joystick2.
VEXIL_DEVICE_HANDLER(JoyTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string device, data;
    if (!net::Attribute(text, store, "DEVICE", &device, "1") ||
        !net::Attribute(text, store, "DATA", &data, "X"))
        return 0;
    std::string path = Setting(store, device == "1" ? SettingId::Joystick1 : SettingId::Joystick2);
    JoystickReader reader = g_joystickReader.load();
    joystick::State state;
    bool read = !path.empty() && (reader ? reader(path, &state) : joystick::ReadState(path, &state));
    // state is looked at only after a successful read, and only the first character of DATA
    // counts, so "x2" reads the x axis.
    long value = read && !data.empty() ? JoystickValue(state, data[0]) : -1;
    return BufSet(store, output, std::to_string(value).c_str());
}

VEXIL_DEVICE_HANDLER(BeepTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string pitch, length;
    if (!net::Attribute(text, store, "PITCH", &pitch, "500") ||
        !net::Attribute(text, store, "LEN", &length, "200"))
        return 0;
    std::string console;
    {
        // The path is copied under the lock and the lock dropped at once, so a long tone does not
        // hold up SetSpeakerDevice or other beeps.
        std::lock_guard hold(g_speakerLock);
        console = g_speaker;
    }
    // The tone holds the request's worker: never past the request's time.
    long milliseconds = DecimalValue(length.c_str());
    long long left = RequestTimeLeft().count();
    // With LEN=5000 and 1200 ms left, the tone lasts 1200 ms. The cast cannot lose anything, since
    // left is smaller than a value that is already a long.
    if (milliseconds > left) milliseconds = static_cast<long>(left);
    speaker::Beep(console, DecimalValue(pitch.c_str()), milliseconds);
    return 1;
}

}  // namespace vexil::device
