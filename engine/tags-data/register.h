// Hands this family's handlers to the engine core's tag table.
#pragma once

namespace vexil::data {

// Registers every handler of the family by tag name; to be called at engine
// start, before or after the core registers the build's names. 1, or 0 when
// a registration is refused.
int RegisterDataTags();
// Lets go of what the family installed engine-wide (the hit counter).
void UnloadDataTags();

}  // namespace vexil::data
