// Process start, run modes, service-manager integration and events.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/events.h"
#include "server/core/process.h"

// Service states as the service manager sees them.
enum ServiceState {
    SERVICE_START_PENDING,
    SERVICE_RUNNING,
    SERVICE_PAUSED,
    SERVICE_STOP_PENDING,
    SERVICE_STOPPED
};
void report_service_state(ServiceState state, int check_point = 0, int wait_hint = 0);
ServiceState current_service_state();

// Service control codes, from SIGTERM and the control socket.
enum ServiceControl { CONTROL_STOP, CONTROL_PAUSE, CONTROL_CONTINUE, CONTROL_INTERROGATE };
void service_control_handler(ServiceControl code);

// Run mode from ServiceMode (1 to 4); anything else is a desktop program shown.
void read_run_mode(int show_command);

// Reads the options "dz" from the argument vector; other letters are traced
// as "%s: illegal option -- %c".
void read_options(int argc, char** argv);

// The whole life of the server; returns the exit status (0 after a normal
// stop, 1 when start-up or a reload failed).
int service_main(int argc, char** argv);
// Program entry: run mode, argument vector, the window side on this thread
// and the server on its own.
int program_entry(int argc, char** argv);

// The owner-only control socket in the server root ("quendor.ctl").
inline constexpr const char* CONTROL_SOCKET_NAME = "quendor.ctl";
void start_control_socket(const std::string& server_root);
void stop_control_socket();
