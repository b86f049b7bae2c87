// The control thread: serves the other threads' control messages, frees
// finished connections, keeps the status text current, polls RevNumber for
// configuration changes and reloads, and drives log cycling.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/control_queue.h"
#include "server/core/process.h"

// Active connection count (from the worker pool).
unsigned long active_connections();

// Runs until the exit message or the exit flag.
void control_loop();

// One turn's worth of the RevNumber poll (tests call it directly).
void poll_rev_number();
// The reload itself; false when the configuration could not be read again.
bool reload_configuration(bool in_use = false);
// Why the last reload was refused; empty once one is taken.
const std::string& reload_refusal();
// The RevNumber whose reload was refused.
std::uint32_t refused_rev_number();
