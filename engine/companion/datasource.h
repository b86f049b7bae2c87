// The companion's start-up connection to the default data source: made when
// the engine starts, kept for its life, shared by hit logging and the legacy
// database tag. One user at a time holds it.
#pragma once

#include <sql.h>

#include <functional>

#include "engine/core/vexil.h"

namespace vexil::companion {

// Connects with the DSN, UID and PWord settings and says so in the boot log.
void DefaultConnectionStart();
void DefaultConnectionStop();
// Runs `use` with the connection under its lock; false when there is none.
bool WithDefaultConnection(const std::function<void(SQLHDBC)>& use);
// Hit logging: adds 1 to the counter rows of the request's page.
int LogHit(Block* store);

}  // namespace vexil::companion
