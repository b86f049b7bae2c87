// Hands this family's handlers to the engine core's tag table.
#pragma once

namespace vexil::data {

// Puts every handler of the family in its tag's slot; to be called at engine
// start before the core registers the build's names. 1, or 0 when a name is
// missing from the core's tag number table.
int RegisterDataTags();

}  // namespace vexil::data
