// The tags only the companion build has, and its reduced forms of tags
// that the main engine runs in full.
#pragma once

#include "engine/core/tags.h"

namespace vexil::companion {

// Adds the resolved VAR to the request's persistent variables.
int PersistTag(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition,
               std::size_t* outputPosition);
// Checks that FILENAME turns into a full path; writes nothing.
int CleanPathTag(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition,
                 std::size_t* outputPosition);
// Resolves NAME and OP, then does nothing.
int ServiceStubTag(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition,
                   std::size_t* outputPosition);
// Resolves TYPE (default "text/html"), then does nothing.
int TypeStubTag(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition,
                std::size_t* outputPosition);
// Writes "0": there is no joystick.
int JoystickTag(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition,
                std::size_t* outputPosition);

// One echo toward SERVER: the number the trace gives, the last host reached
// in i_DiedAt.
int RouteTraceTag(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition,
                  std::size_t* outputPosition);

}  // namespace vexil::companion
