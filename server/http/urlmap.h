// URL mapping (document, CGI and redirect maps) and content types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/config.h"

struct TCB;

// The kinds of the loaded maps, by the numbers the loader gives them.
enum MapKind : int {
    kMapRedirect = KIND_REDIRECT,
    kMapDocument = KIND_DOC_MAP,
    kMapDosCgi = KIND_DOS_CGI,
    kMapWinCgi = KIND_WIN_CGI,
    kMapShellCgi = KIND_SHELL_CGI,
};

// Builds the URL, redirect and type tables from the configuration record;
// after init_config at start-up and at every reload (no transaction active).
void load_site_tables();
void free_site_tables();

// Table builders (load_site_tables uses them; extension code may too).
void clear_url_maps();
void add_url_mapping(const char* url, const char* folder, int kind);
void add_redirect(const char* url, const char* target);
void load_type_map();
void free_type_map();

// Maps the decoded, normalised URL path in buf (size bytes) to a file path in
// place and returns its kind; for a redirect buf receives the target. A path
// that would leave the folder it was mapped to ends the request with 403.
int map_url(char* buf, size_t size, TCB* tcb);
// File path back to a URL path of the request's identity, in place.
void unmap_file(char* path, TCB* tcb);

// The first index document of a folder (IndexDoc names in order, wildcards
// allowed; hidden and ignored files skipped); out receives folder/name.
int find_index_document(const char* folder, char* out, size_t size);

// Content type of a file name: never null (the default type when none fits).
const char* content_type_of(const char* name);

// Exported to extension modules.
extern "C" {
int url_to_file(char* buf, int index_flag, TCB* tcb);  // buf holds 1,024 bytes
void file_to_url(char* buf, TCB* tcb);
void set_content_type(const char* name, TCB* tcb);
char* get_content_type(const char* name, TCB* tcb);  // heap copy or null; caller frees
}
void set_content_length(int32_t length, TCB* tcb);

// The reply for a file that could not be opened or looked up (errno err).
[[noreturn]] void die_file_access(const char* path, int err, TCB* tcb);
