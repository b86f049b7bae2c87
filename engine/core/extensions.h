// Loading the operator's extension libraries. Above the settings, which name
// their folder; the plain library loading is in system.h.
#pragma once

#include <string>

#include "engine/core/vexil.h"

namespace vexil {

// A library of the operator's extension folder (the setting ExtensionDir,
// relative to the engine library's folder, "ext" beside it by default). A
// name that is empty or holds "/" or ".." loads nothing: null, as for a
// library that fails to load.
void* LoadExtension(Block* store, const std::string& name);

}  // namespace vexil
