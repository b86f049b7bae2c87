// The tag launchers over the in-memory editor in a scratch space, for the
// window tests.
#pragma once

#include "editor/core/core/memory_editor.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/ui/launchers.h"

#include <QStringList>

namespace pennwick_test {

struct LauncherFixture {
    Sandbox box;
    pennwick::MemoryEditor editor;
    QStringList urlChoices;
    pennwick::TagLaunchers launchers{Host()};
    pennwick::LauncherHost Host() {
        pennwick::LauncherHost h;
        h.editor = [this] { return static_cast<pennwick::EditorBase*>(&editor); };
        h.baseFolder = [this] { return box.path() + QStringLiteral("/"); };
        h.urlChoices = [this] { return urlChoices; };
        return h;
    }
};

}  // namespace pennwick_test
