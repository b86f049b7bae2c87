/*
 * Starts the tone with one ioctl, sleeps for its length and stops it with another, so the caller's
 * thread is held even when nothing sounds.
 */
#include "platform/speaker/speaker.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace speaker {

bool Beep(const std::string& console, long hertz, long milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    // The timer's clock over the tone gives the divisor KIOCSOUND takes.
    constexpr long kClock = 1193180;
    int fd = hertz >= 37 && hertz <= 32767
                 ? ::open(console.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                 : -1;
    // 440 Hz gives 1193180 / 440 = 2711. A zero pitch never reaches this division, as it leaves fd
    // at -1.
    bool sounding = fd >= 0 && ::ioctl(fd, KIOCSOUND, kClock / hertz) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (sounding) ::ioctl(fd, KIOCSOUND, 0);
    if (fd >= 0) ::close(fd);
    return sounding;
}

}  // namespace speaker
