// Events for the system log (ident "WebServer").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Reports event `id` to syslog as "0x%08X" and its strings.
void report_event(std::uint32_t id, std::initializer_list<std::string> strings = {});
void open_event_log();
void close_event_log();
