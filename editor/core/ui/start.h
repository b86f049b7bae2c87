// The program's start: the single-instance hand-over, the first-run
// defaults, the splash, the main window and its post-create set-up.
#pragma once

#include <QString>

namespace pennwick {

// Runs the editor; returns the process's exit status. A second start hands
// its file to the running editor and returns 0 once that one has handled
// it, 1 when no answer came.
int RunPennwick(int& argc, char** argv);

}  // namespace pennwick
