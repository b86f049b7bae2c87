// The tag launchers' host over an editor of text alone, as the launcher
// tests give it.
#pragma once

#include "editor/core/core/memory_editor.h"
#include "editor/dialogs/ui/launchers.h"

namespace pennwick_test {

inline pennwick::LauncherHost HostOf(pennwick::MemoryEditor& editor) {
    pennwick::LauncherHost h;
    h.editor = [&editor] { return static_cast<pennwick::EditorBase*>(&editor); };
    return h;
}

}  // namespace pennwick_test
