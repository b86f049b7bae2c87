// Where a session store would plug in. None exists: every hook answers at
// once, so no variable outlives its request.
#include "engine/core/services.h"

namespace vexil {

int SessionsInit() { return 1; }
int SessionsClose() { return 1; }
int SessionBegin(Block*) { return 1; }
int SessionEnd(Block*, int) { return 1; }
int SetSessionVar(Block*, const char*, const char*) { return 1; }
int IsSessionVar(Block*, const char*) { return 0; }
int GetSessionVar(Block*, const char*, char**, const char*) { return 1; }

}  // namespace vexil
