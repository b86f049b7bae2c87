// The functions the server exports to modules only, as the modules' own
// header declares them (the others are the server's own routines under
// their exported names).
#pragma once

#include <cstddef>
#include <string>

#define TVAPI_MODULE_ONLY
#include "server/include/tvapi.h"

inline constexpr int kErrorNoData = TVAPI_ERROR_NO_DATA;
inline constexpr int kErrorMoreData = TVAPI_ERROR_MORE_DATA;
inline constexpr int kErrorInvalidIndex = TVAPI_ERROR_INVALID_INDEX;

// As get_server_variable, into a string that grows to the value.
int server_variable(const char* name, std::string* value, TCB* tcb);
