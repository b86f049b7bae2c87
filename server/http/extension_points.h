// Where the transaction calls up into extension modules. The extension
// layer fills these at start; an empty slot means no module serves it.
#pragma once

#include <cstddef>

struct TCB;

struct ExtensionPoints {
    // After URL normalisation, before method dispatch; 1: the hook answered.
    int (*pre_processor)(TCB* tcb) = nullptr;
    // A path that begins with "/~tvapi/"; `text` is what follows it.
    void (*run_generator)(const char* text, TCB* tcb) = nullptr;
    // The length of the name of the generator that would serve `text`, 0 for none.
    size_t (*generator_name_length)(const char* text) = nullptr;
    // Documents of type "wwwserver/tvapi" and "wwwserver/isapi".
    void (*run_api_process)(const char* method, const char* path, const char* query, TCB* tcb) = nullptr;
    void (*isapi_runner)(const char* method, const char* path, const char* query, TCB* tcb) = nullptr;
    // Opens the file to send (path null: file_handle is open) and runs the
    // post-processors on it.
    void (*run_post_processors)(const char* path, TCB* tcb) = nullptr;
    // The authentication hook: 0 refuses, 1 admits, 2 goes on with the
    // server's own check.
    int (*auth_hook)(TCB* tcb) = nullptr;
};

extern ExtensionPoints g_extension_points;
