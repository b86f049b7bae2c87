// Extension modules: the hooks loaded at start (pre-processor, logging,
// error, authentication, generators, post-processors), the shared list of
// API modules loaded by name, and the calls into both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct TCB;

inline constexpr std::int32_t kHookFault = static_cast<std::int32_t>(0xAFEE0FA3u);

inline constexpr std::uint32_t EVENT_HOOK_ENABLED = 0x6FEE07DC;
inline constexpr std::uint32_t EVENT_MODULE_LOGGED = 0x6FEE07DD;
inline constexpr std::uint32_t EVENT_HOOK_LOAD_FAILED = 0xAFEE0FA2;
inline constexpr std::uint32_t EVENT_MODULE_FAULTED = 0xAFEE0FA3;

using HookEntry = std::int32_t (*)(TCB*);

// Loads every hook and the LoadLibrary list and installs the calling points.
void load_extensions();
// Ends the API modules (TerminateExtension hand-shake), then unloads the hooks.
void free_extensions();

// A module of the API list. The record stays alive while a request uses it,
// so dropping it from the list never unloads code that is still running.
struct ApiModule {
    std::string path;
    void* handle = nullptr;
    // The ISAPI entries, looked up once at load (null when missing): a look-up
    // per request takes the loader's lock that every worker contends for.
    void* get_version = nullptr;
    void* proc = nullptr;
    ~ApiModule();
};
using ApiModuleRef = std::shared_ptr<ApiModule>;

// Null only without a TCB (start-up list); with one, failures end the transaction.
ApiModuleRef find_or_load_api_dll(const char* path, bool at_startup, TCB* tcb);
[[noreturn]] void unload_api_dll_and_die(const char* message, const char* path, TCB* tcb);

// Calls a module entry under the fault guard; kHookFault when it faulted.
// A fault clears *enabled and is reported, unless it was already clear.
std::int32_t call_hook_dll(HookEntry entry, const char* role, const char* module, int* enabled, TCB* tcb);
// Reports a module fault the way call_hook_dll does (trace, event, prompt).
void report_module_fault(const char* role, const char* module, std::uint32_t code, const std::string& what);

int call_pre_processor(TCB* tcb);
int call_logging_hook(TCB* tcb);
int call_error_hook(TCB* tcb);
int call_auth_hook(TCB* tcb);
bool auth_hook_enabled();

void run_generator(const char* text, TCB* tcb);
size_t generator_name_length(const char* text);
void run_api_process(const char* method, const char* path, const char* query, TCB* tcb);
void run_post_processors(const char* path, TCB* tcb);

// Path handed to the loader: relative names are joined to the server root.
std::string module_path(const std::string& name);
// Appends ";" and the URL parameters to path_info when there are any.
void append_url_params(TCB* tcb);
// Sends a file a module left in file_handle, as a document, and flushes.
void send_module_file(TCB* tcb);
// Adds the time since `start` (a file time) to the API execution counter.
void add_api_time(std::uint64_t start);

// Role and name of a module by its handle, for tvapi_log_event.
void identify_module(void* handle, std::string* role, std::string* name);

// ISAPI requests (isapi.cpp).
void isapi_runner(const char* method, const char* path, const char* query, TCB* tcb);
