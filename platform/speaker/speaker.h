// The console's speaker.
#pragma once

#include <string>

namespace speaker {

// Sounds `hertz` for `milliseconds` on the console device when it lets this
// process drive its speaker; otherwise only waits as long. Returns whether a
// sound was made.
bool Beep(const std::string& console, long hertz, long milliseconds);

}  // namespace speaker
