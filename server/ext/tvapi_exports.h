// The functions the server exports to modules only (the others are the
// server's own routines under their exported names).
#pragma once

#include <cstddef>
#include <string>

struct TCB;

inline constexpr int kErrorNoData = 232;
inline constexpr int kErrorMoreData = 234;
inline constexpr int kErrorInvalidIndex = 1413;

extern "C" {
int bind_tvapi(int major, int minor, int exact);
void* tvapi_malloc(size_t size, TCB* tcb);
void* tvapi_realloc(void* block, size_t size, TCB* tcb);
char* tvapi_strdup(const char* text, TCB* tcb);
void tvapi_free(void* block);
void tvapi_log_event(void* module, const char* text);
// errno holds 0 or one of the kError codes afterwards.
int get_server_variable(const char* name, char* buffer, int size, TCB* tcb);
void init_sec();
void TimerProc();
}

// As get_server_variable, into a string that grows to the value.
int server_variable(const char* name, std::string* value, TCB* tcb);
