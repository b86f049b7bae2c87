// Temporary names and files.
#pragma once

#include <cstdint>

extern "C" void get_temp_name(char* out);

// The counter normally lives in the shared counter block; bind it there at
// start-up (an internal counter is used until then).
void bind_temp_counter(uint32_t* counter);
// Creates the folder with mode 0700 when missing, or tightens our own folder
// to 0700; 0 for a shared (sticky) or foreign folder, or on failure.
int prepare_temp_dir(const char* dir);
// Opens a new temporary file: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600; -1 on failure.
int open_temp_file(const char* path, int extra_flags);
