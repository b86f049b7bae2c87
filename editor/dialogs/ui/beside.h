// Slow work off the window thread: the work runs on a thread of its own
// while the window thread goes on with its events, and the call returns when
// the work is done (rethrowing what it threw).
#pragma once

#include <functional>

namespace pennwick {

void RunBeside(const std::function<void()>& work);

// Runs `fn` on the window thread (at once when called there).
void OnWindowThread(const std::function<void()>& fn);

}  // namespace pennwick
