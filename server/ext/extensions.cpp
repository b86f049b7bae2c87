/*
 * Loads native modules named in the configuration and calls them from the request path under a
 * fault guard. Start-up fills the hook slots and the API module list, then publishes function
 * pointers in g_extension_points, so load_extensions has to run before requests arrive and
 * free_extensions after they stop. Hooks live in plain globals in which request threads change
 * only the enabled flag, while the API list also changes at run time and is protected by
 * g_modules_lock. Calls into a module's request entry go through call_hook_dll, which turns a
 * fault into kHookFault, and each calling point decides what that means for the request.
 * Generators and Process modules may write their reply themselves or leave an open file in the
 * TCB, which send_module_file then post-processes and sends.
 */
#include "server/ext/extensions.h"
#include "server/http/accounts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text/ascii.h"
#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/events.h"
#include "server/core/hooks.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/ext/guard.h"
#include "server/http/access_log.h"
#include "server/http/body.h"
#include "server/http/extension_points.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"
#include "server/net/listener.h"
#include "server/net/netio.h"

namespace {

// A slot owns its dlopen handle until unload_hook closes it. A fault clears only the enabled flag,
// so the code stays mapped for other workers that may still be running in it.
struct Hook {
    char name[64] = "";  // generator name or post-processor content type
    std::string module;
    void* handle = nullptr;
    HookEntry entry = nullptr;
    int enabled = 0;  // cleared for good by the first fault
};

// The single hooks have no table name. Pointers and names here are written by load_extensions and
// free_extensions without a lock.
Hook g_pre, g_log, g_err, g_auth;
constexpr int kMaxTableHooks = 32;
Hook g_generators[kMaxTableHooks];
// Only slots below the count are in use; whatever lies above it is left over and must not be read.
int g_generator_count = 0;
Hook g_post[kMaxTableHooks];
int g_post_count = 0;

// Shared for the look-up every extension request makes, exclusive to change
// the list: a plain lock put the workers to sleep on one another.
std::shared_mutex g_modules_lock;
std::vector<ApiModuleRef> g_modules;  // newest first

// Sub "CGI\DLL" gives the root key, a backslash and "CGI\DLL"; an empty sub gives the root key
// alone, without a trailing backslash.
std::string config_key(const char* sub) {
    return *sub ? std::string(CONFIG_ROOT_KEY) + "\\" + sub : std::string(CONFIG_ROOT_KEY);
}

// Relaxed order is enough because the flag stands alone: a fault changes neither the entry nor the
// module name read after it.
int enabled_of(const Hook& h) { return __atomic_load_n(&h.enabled, __ATOMIC_RELAXED); }

// dlopen, with errno the reason: EACCES when the file may not be read.
void* open_module(const std::string& name, int* code) {
    const std::string path = module_path(name);
    // dlopen reports failure only as text, so the file is opened once beforehand to get a real
    // errno such as EACCES or ENOENT.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *code = errno;
        return nullptr;
    }
    close(fd);
    // Clears an error left by an earlier call, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a request, and
    // RTLD_LOCAL keeps one module's symbols from satisfying another's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The file was readable, so any refusal by the loader becomes ENOEXEC and its wording goes to
    // the trace only.
    if (!handle) {
        const char* why = dlerror();
        trace("dlopen %s: %s\n", path.c_str(), why ? why : "?");
        *code = ENOEXEC;
    }
    return handle;
}

// Fills the slot only on full success. Failures after the first test leave it with a null handle
// and enabled 0, but an empty module name returns before the slot is touched, so the slot must
// already be in its cleared state.
HookEntry load_hook(const std::string& module, const std::string& entry, const char* role, Hook* hook) {
    if (module.empty()) return nullptr;
    int code = 0;
    void* handle = open_module(module, &code);
    if (!handle) {
        trace("External %s DLL %s failed to load. Code = %d\n", role, module.c_str(), code);
        report_event(EVENT_HOOK_LOAD_FAILED, {role, module});
        hook->handle = nullptr;
        hook->enabled = 0;
        return nullptr;
    }
    // A module configured without an entry name is closed again with no trace line and no event.
    if (entry.empty()) {
        dlclose(handle);
        hook->handle = nullptr;
        hook->enabled = 0;
        return nullptr;
    }
    void* address = dlsym(handle, entry.c_str());
    if (!address) {
        dlclose(handle);
        trace("External %s DLL %s is missing entry point %s. Code = %d\n", role, module.c_str(),
              entry.c_str(), ENOENT);
        report_event(EVENT_HOOK_LOAD_FAILED, {role, module});
        hook->handle = nullptr;
        hook->enabled = 0;
        return nullptr;
    }
    trace("External %s DLL %s (%s) enabled.\n", role, module.c_str(), entry.c_str());
    report_event(EVENT_HOOK_ENABLED, {role, module, entry});
    hook->module = module;
    hook->handle = handle;
    hook->entry = reinterpret_cast<HookEntry>(address);
    hook->enabled = 1;
    return hook->entry;
}

// A hook whose settings are under key_path (the table entries).
HookEntry load_hook_dll(const char* key_path, const char* module_value, const char* entry_value,
                        const char* role, Hook* hook) {
    std::string module, entry;
    {
        winreg::HKEY key = OpenRegKey(config_key(key_path).c_str());
        module = reg_string(module_value, key);
        entry = reg_string(entry_value, key);
        winreg::RegCloseKey(key);
    }
    return load_hook(module, entry, role, hook);
}

// The subkeys of a table key, in order, names of at most 62 characters.
void load_table(const char* key_path, const char* module_value, const char* entry_value, const char* role,
                Hook* table, int* count) {
    *count = 0;
    winreg::HKEY key = OpenRegKey(config_key(key_path).c_str());
    // The index i walks the subkeys while *count walks the filled slots, so a failed entry's slot
    // is reused by the next one. With three subkeys of which the second fails, slots 0 and 1 are
    // filled and the count ends at 2.
    for (winreg::DWORD i = 0; *count < kMaxTableHooks; ++i) {
        char name[256];
        winreg::DWORD length = sizeof name;
        if (winreg::RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
        // A longer name ends the enumeration, so the subkeys after it are not loaded either.
        if (length > 62) break;
        Hook& slot = table[*count];
        // The slot may hold the name of an entry that failed before, and load_hook leaves enabled
        // alone when the module value is empty; the reset makes the test below reliable.
        slot = Hook{};
        copy_text(slot.name, sizeof slot.name, name);
        const std::string sub = std::string(key_path) + "\\" + name;
        load_hook_dll(sub.c_str(), module_value, entry_value, role, &slot);
        if (slot.enabled) ++*count;
    }
    winreg::RegCloseKey(key);
}

// Tests the handle and not the flag, since a hook disabled by a fault still has its module open.
void unload_hook(Hook& h) {
    if (h.handle) dlclose(h.handle);
    h.handle = nullptr;
    h.entry = nullptr;
    h.module.clear();
    h.enabled = 0;
}

// The operator hears of a fault without the worker waiting for the answer.
void tell_operator(const std::string& text) {
    // The lambda copies the text because the detached thread outlives this call and the caller's
    // buffer.
    std::thread([text] { prompt("Talvern TVAPI DLL Failure", text, PROMPT_OK); }).detach();
}

int error_hook_point(TCB* tcb) { return call_error_hook(tcb); }
int logging_hook_point(TCB* tcb) { return call_logging_hook(tcb); }

}  // namespace

ApiModule::~ApiModule() {
    // Runs when the last ApiModuleRef goes away. The handle is null if free_extensions has already
    // closed it.
    if (handle) dlclose(handle);
}

// With server_root "/srv", "ext/a.so" becomes "/srv/ext/a.so" and "/opt/a.so" stays as it is. With
// an absolute root a second pass changes nothing, which find_or_load_api_dll relies on when it
// hands a joined path to open_module.
std::string module_path(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return g_config.server_root + "/" + name;
}

void add_api_time(std::uint64_t start) {
    const std::uint64_t now = file_time_now();
    // If the clock was set back during the call nothing is added; the unsigned difference would
    // otherwise wrap to a huge time.
    if (now > start) g_counters->api_exec_time.add(now - start);
}

void report_module_fault(const char* role, const char* module, std::uint32_t code, const std::string& what) {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08lX", static_cast<unsigned long>(code));
    char text[1400];
    std::snprintf(text, sizeof text, "External %s DLL %s generated an exception %s and has been disabled.",
                  role, module, code_text);
    // The exception's own text goes to the trace only; the event and the operator's prompt get
    // just the code.
    if (what.empty())
        trace("%s\n", text);
    else
        trace("%s (%s)\n", text, what.c_str());
    report_event(EVENT_MODULE_FAULTED, {role, module, code_text});
    tell_operator(text);
}

// Runs the entry under the guard and returns its result unchanged. When two workers fault in the
// same hook at once, the atomic exchange hands the old 1 to just one of them, so there is one
// report, yet both callers get kHookFault.
std::int32_t call_hook_dll(HookEntry entry, const char* role, const char* module, int* enabled, TCB* tcb) {
    if (tracing(kTraceTransactions)) trace("Calling %s DLL\n", role);
    std::int32_t result = 0;
    ModuleFault fault;
    if (guarded([&] { result = entry(tcb); }, &fault)) {
        if (tracing(kTraceTransactions))
            trace("The %s DLL returned %lX\n", role,
                  static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
        return result;
    }
    // Only the first fault of a hook is told.
    if (enabled && __atomic_exchange_n(enabled, 0, __ATOMIC_RELAXED))
        report_module_fault(role, module, fault.code, fault.what);
    // Also reached when the flag was already clear or no flag was passed: the caller still has to
    // learn that this call failed.
    return kHookFault;
}

void load_extensions() {
    // Comes first so that the signal handlers are in place before a hook can be called.
    install_module_guard();
    {
        std::lock_guard<std::shared_mutex> lock(g_modules_lock);
        g_modules.clear();
    }
    // The single hooks' settings come checked from the configuration.
    load_hook(g_config.ext_pre_dll, g_config.ext_pre_entry, "pre-processor", &g_pre);
    load_hook(g_config.ext_log_dll, g_config.ext_log_entry, "logging", &g_log);
    load_hook(g_config.ext_err_dll, g_config.ext_err_entry, "error", &g_err);
    load_hook(g_config.ext_auth_dll, g_config.ext_auth_entry, "authentication", &g_auth);
    load_table("CGI\\DLL", "ExtCGIDll", "ExtCGIEntry", "CGI", g_generators, &g_generator_count);
    load_table("PostProc\\Type", "ExtProcDll", "ExtProcEntry", "postprocessing", g_post, &g_post_count);

    const std::string list = g_config.load_library;
    size_t at = 0;
    // Splits at semicolons and skips blanks after each one. For "a.so; b.so" the first piece ends
    // at 4, the blank at 5 is skipped and the second piece starts at 6. Blanks before a semicolon
    // stay part of the name, and empty pieces are ignored.
    while (at < list.size()) {
        size_t semi = list.find(';', at);
        std::string piece = list.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        // Without a TCB a failed load is traced and returns null, so one bad entry does not stop
        // the others.
        if (!piece.empty()) find_or_load_api_dll(piece.c_str(), true, nullptr);
        if (semi == std::string::npos) break;
        at = semi + 1;
        while (at < list.size() && (list[at] == ' ' || list[at] == '\t')) ++at;
    }

    // Set last, because several pointers depend on what has loaded. They are chosen once: a hook
    // that faults later keeps its pointer here, which is why the calling points test the enabled
    // flag again.
    ExtensionPoints& x = g_extension_points;
    x.pre_processor = g_pre.enabled ? call_pre_processor : nullptr;
    x.run_generator = run_generator;
    x.generator_name_length = generator_name_length;
    x.run_api_process = run_api_process;
    x.isapi_runner = isapi_runner;
    x.run_post_processors = g_post_count ? run_post_processors : nullptr;
    x.auth_hook = auth_hook_enabled() ? call_auth_hook : nullptr;
    set_error_hook(g_err.enabled ? error_hook_point : nullptr);
    set_logging_hook(g_log.enabled ? logging_hook_point : nullptr);
}

void free_extensions() {
    // The calling points are withdrawn before the code behind them is unloaded.
    set_error_hook(nullptr);
    set_logging_hook(nullptr);
    g_extension_points = ExtensionPoints{};
    std::vector<ApiModuleRef> modules;
    {
        std::lock_guard<std::shared_mutex> lock(g_modules_lock);
        // The list is emptied under the lock but ended outside it: the hand-shake can take
        // seconds, and a module that led back to identify_module while ending would block on the
        // same lock.
        modules.swap(g_modules);
    }
    for (ApiModuleRef& m : modules) {
        using Terminate = int (*)(std::uint32_t);
        auto terminate = reinterpret_cast<Terminate>(dlsym(m->handle, "TerminateExtension"));
        ModuleFault fault;
        if (terminate) {
            guarded(
                [&] {
                    // Asks the module to end until it answers nonzero. At 250 ms after each of the
                    // first 40 refusals it is given 10 seconds, and the 41st refusal ends the
                    // wait.
                    for (int i = 0; i <= 40 && terminate(1) == 0; ++i) {
                        if (i == 40) break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    }
                },
                &fault);
            // The final notice follows however the asking ended; its answer is not looked at.
            guarded([&] { terminate(2); }, &fault);
        }
        void* handle = m->handle;
        // Cleared before the close, so that ~ApiModule does not close the same handle again, even
        // if the close faults.
        m->handle = nullptr;
        if (!guarded([&] { dlclose(handle); }, &fault)) break;
    }
    modules.clear();
    for (Hook* h : {&g_pre, &g_log, &g_err, &g_auth}) unload_hook(*h);
    for (int i = 0; i < g_generator_count; ++i) unload_hook(g_generators[i]);
    for (int i = 0; i < g_post_count; ++i) unload_hook(g_post[i]);
    // With the counts at zero, generator_for and identify_module no longer look at the table
    // slots.
    g_generator_count = g_post_count = 0;
}

namespace {

// Whether a module's path is module_path(name), compared in place: every
// request to a module looks it up, and the joined path is a new string.
bool module_path_is(const std::string& path, std::string_view name) {
    // Case is ignored, so requests spelling a path differently share one record; the file itself
    // was opened under the spelling of the first load.
    if (!name.empty() && name[0] == '/') return ascii::equalsNoCase(path, name);
    const std::string& root = g_config.server_root;
    // The size is compared first, which keeps the index and both substr calls in range. Root
    // "/srv" and name "a.so" need 4 + 1 + 4 = 9 characters with the slash at index 4.
    return path.size() == root.size() + 1 + name.size() && path[root.size()] == '/' &&
           ascii::equalsNoCase(std::string_view(path).substr(0, root.size()), root) &&
           ascii::equalsNoCase(std::string_view(path).substr(root.size() + 1), name);
}

}  // namespace

// A hit needs only the shared lock. A miss loads the file under the exclusive lock, so two first
// requests for one module cannot add it twice. The returned reference keeps the module mapped and
// must be held for as long as its code may run.
ApiModuleRef find_or_load_api_dll(const char* path, bool at_startup, TCB* tcb) {
    const std::string_view name = path;
    // Caller holds the lock, shared or not.
    auto loaded = [name]() -> ApiModuleRef {
        for (const ApiModuleRef& m : g_modules)
            if (module_path_is(m->path, name)) return m;
        return nullptr;
    };
    {
        std::shared_lock<std::shared_mutex> seen(g_modules_lock);
        if (ApiModuleRef m = loaded()) return m;
    }
    // A shared_mutex cannot be upgraded from shared to exclusive, so there is a moment between the
    // two locks in which nobody holds it.
    std::unique_lock<std::shared_mutex> lock(g_modules_lock);
    // Another request may have loaded it meanwhile.
    if (ApiModuleRef m = loaded()) return m;
    const std::string full = module_path(path);
    int code = 0;
    void* handle = open_module(full, &code);
    if (!handle) {
        // The list is unchanged, so other requests need not wait while the failure is reported.
        lock.unlock();
        char text[1200], shown[1200];
        // Only a request can be answered with 403; at start-up the same error falls through to the
        // trace with its code.
        if (code == EACCES && tcb) {
            std::snprintf(text, sizeof text, "API Extension DLL %s access denied.",
                          path_for_client(path, tcb).c_str());
            die(403, text, tcb);
        }
        std::snprintf(text, sizeof text, "LoadLibrary failed for API extension %s, code=%d", path, code);
        if (!tcb) {
            trace("%s\n", text);
            return nullptr;
        }
        // The same message with the path passed through path_for_client, while the other text
        // keeps it as it was given.
        std::snprintf(shown, sizeof shown, "LoadLibrary failed for API extension %s, code=%d",
                      path_for_client(path, tcb).c_str(), code);
        die_server_error(text, shown, tcb);
    }
    auto m = std::make_shared<ApiModule>();
    m->path = full;
    m->handle = handle;
    // Neither address is checked here: a module may export Process instead, which run_api_process
    // looks up for itself.
    m->get_version = dlsym(handle, "GetExtensionVersion");
    m->proc = dlsym(handle, "HttpExtensionProc");
    g_modules.insert(g_modules.begin(), m);
    trace("API DLL %s loaded %s.\n", path, at_startup ? "at server startup" : "on demand");
    return m;
}

// Drops the module from the list, so the next request for it opens the file again, then ends this
// one. The lock is released before the error is raised.
void unload_api_dll_and_die(const char* message, const char* path, TCB* tcb) {
    {
        std::lock_guard<std::shared_mutex> lock(g_modules_lock);
        // The last request still inside a dropped module unloads it.
        const std::string full = module_path(path);
        std::erase_if(g_modules, [&](const ApiModuleRef& m) { return ascii::equalsNoCase(m->path, full); });
    }
    char text[1400], shown[1400];
    std::snprintf(text, sizeof text, "%s API extension \"%s\"", message, path);
    std::snprintf(shown, sizeof shown, "%s API extension \"%s\"", message,
                  path_for_client(path, tcb).c_str());
    die_server_error(text, shown, tcb);
}

// Searches the hooks, then the API list, then asks the loader. Opening one library twice yields
// the same handle, so a library serving two roles is named by the first match. It takes
// g_modules_lock, so a caller must not already hold it.
void identify_module(void* handle, std::string* role, std::string* name) {
    struct Single {
        Hook* hook;
        const char* role;
    };
    for (const Single& s : {Single{&g_pre, "pre-processor "}, Single{&g_log, "logging "},
                            Single{&g_err, "error "}, Single{&g_auth, "authentication "}}) {
        // An unused slot has a null handle, which must not match a null argument.
        if (s.hook->handle && s.hook->handle == handle) {
            *role = s.role;
            *name = s.hook->module;
            return;
        }
    }
    for (int i = 0; i < g_post_count; ++i)
        if (g_post[i].handle == handle) {
            *role = "post-processor ";
            *name = g_post[i].module;
            return;
        }
    for (int i = 0; i < g_generator_count; ++i)
        if (g_generators[i].handle == handle) {
            *role = "generator ";
            *name = g_generators[i].module;
            return;
        }
    {
        std::lock_guard<std::shared_mutex> lock(g_modules_lock);
        // Modules loaded from the start-up list get the same role text as those loaded by a
        // request.
        for (const ApiModuleRef& m : g_modules)
            if (m->handle == handle) {
                *role = "load-on-demand";
                *name = m->path;
                return;
            }
    }
    // An unknown handle gets an empty role and, if the loader knows it, its file name cut to 1023
    // characters.
    role->clear();
    struct link_map* map = nullptr;
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        *name = std::string(map->l_name).substr(0, 1023);
    else
        name->clear();
}

// --- calling points -------------------------------------------------------

int call_pre_processor(TCB* tcb) {
    if (!enabled_of(g_pre)) return 0;
    const std::int32_t r =
        call_hook_dll(g_pre.entry, "pre-processing", g_pre.module.c_str(), &g_pre.enabled, tcb);
    // Tested before the result is reduced to 0 or 1, because kHookFault is itself nonzero.
    if (r == kHookFault) die(500, "External pre-processor DLL faulted.", tcb);
    return r != 0;
}

// Gives 0 only when the hook itself returned 0; a disabled or faulting hook counts as 1.
int call_logging_hook(TCB* tcb) {
    if (!enabled_of(g_log)) return 1;
    return call_hook_dll(g_log.entry, "logging", g_log.module.c_str(), &g_log.enabled, tcb) == 0 ? 0 : 1;
}

int call_error_hook(TCB* tcb) {
    if (!enabled_of(g_err)) return 0;
    const std::int32_t r = call_hook_dll(g_err.entry, "error", g_err.module.c_str(), &g_err.enabled, tcb);
    // A fault counts as not handled, the same answer as with no hook, and does not raise a further
    // error.
    return r != 0 && r != kHookFault;
}

bool auth_hook_enabled() { return enabled_of(g_auth) != 0; }

int call_auth_hook(TCB* tcb) {
    // A hook disabled by its fault is skipped: the server's own check decides.
    if (!enabled_of(g_auth)) return 2;
    if (tracing(kTraceAuth))
        trace("  Ext auth DLL: user %s, realm %s\n", tcb->auth_user, tcb->auth_realm ? tcb->auth_realm : "");
    const std::int32_t r =
        call_hook_dll(g_auth.entry, "authentication", g_auth.module.c_str(), &g_auth.enabled, tcb);
    if (tracing(kTraceAuth)) trace("  Ext auth DLL returned code %d\n", r);
    // The request that met the fault fails instead of falling back to the server's check; only
    // later ones find the flag cleared and get 2.
    if (r == kHookFault) die(500, "External authentication DLL faulted.", tcb);
    return r;
}

void append_url_params(TCB* tcb) {
    if (!tcb->url_params[0]) return;
    // Path info "/a" with parameters "v=1" becomes "/a;v=1". It is joined in a separate string
    // because path_info is both source and target.
    const std::string info = std::string(tcb->path_info) + ";" + tcb->url_params;
    copy_text(tcb->path_info, sizeof tcb->path_info, info.c_str());
}

void send_module_file(TCB* tcb) {
    if (tcb->file_handle >= 0) {
        // No path is passed, since the file is already open. This precedes fstat because a
        // post-processor may change the file or replace the handle, and the announced length must
        // match what is sent.
        run_post_processors(nullptr, tcb);
        struct stat st {};
        fstat(tcb->file_handle, &st);
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        set_reply_length(size, tcb);
        if (!tcb->http09) send_http_header(tcb, 1);
        tcb->bytes_sent = 0;
        // The module has returned: the file is its whole reply.
        reply_complete(tcb);
        nwrite_file(tcb->file_handle, 0, size, tcb);
        close(tcb->file_handle);
        // Marks the handle as closed, so that later code testing for >= 0 does not use or close it
        // again.
        tcb->file_handle = -1;
    }
    // Also reached when the module left no file and wrote its reply itself.
    nflush(tcb);
}

Hook* generator_for(const char* text) {
    // Matches by prefix and the first slot wins: with "abc" loaded ahead of "abcd", the text
    // "abcd/x" goes to "abc".
    for (int i = 0; i < g_generator_count; ++i)
        if (ascii::startsWithNoCase(text, g_generators[i].name)) return &g_generators[i];
    return nullptr;
}

size_t generator_name_length(const char* text) {
    const Hook* g = generator_for(text);
    return g ? std::strlen(g->name) : 0;
}

namespace {

// What a TVAPI module writes from the worker's thread is queued (see
// queue_module_writes) while it runs.
struct ModuleWrites {
    // Tying the queueing to a scope ends it even when an exception leaves the module call.
    explicit ModuleWrites(TCB* t) : tcb(t) { queue_module_writes(tcb, true); }
    ~ModuleWrites() { queue_module_writes(tcb, false); }
    ModuleWrites(const ModuleWrites&) = delete;
    ModuleWrites& operator=(const ModuleWrites&) = delete;
    TCB* tcb;
};

}  // namespace

void run_generator(const char* text, TCB* tcb) {
    refuse_chunked_body(tcb);
    // A module reads the body as it likes: it is in before the module runs.
    claim_body(UINT32_MAX, tcb);
    const ProgramTurn turn(tcb);
    const ClientAccount account(tcb);
    // Taken after the body is in and the two guards above are built, so that time is not charged
    // to the module.
    const std::uint64_t start = file_time_now();
    Hook* g = generator_for(text);
    char message[1400];
    if (!g) {
        log_access_failure("unknown TVAPI processor DLL", text, tcb);
        std::snprintf(message, sizeof message, "Unknown TVAPI processor DLL %s", text);
        die(404, message, tcb);
    }
    // Serves both the refusal of an already disabled generator and a fault in this call.
    std::snprintf(message, sizeof message, "Generator DLL %s faulted and was disabled.", g->name);
    if (!enabled_of(*g)) die(500, message, tcb);
    // For generator "hello" and text "hello/a/b", n is 5, path_info and the mapped URL are "/a/b",
    // and script_name ends in "hello" as the request spelled it. Text "hellox" gives path_info "x"
    // and maps "/x".
    const size_t n = std::strlen(g->name);
    tcb->path_info[0] = 0;
    tcb->path_translated[0] = 0;
    if (text[n]) {
        copy_text(tcb->path_info, sizeof tcb->path_info, text + n);
        // The rest is mapped as a URL path of its own.
        char mapped[1024];
        std::snprintf(mapped, sizeof mapped, "%s%s", text[n] == '/' ? "" : "/", text + n);
        // On success the buffer holds the file path in place of the URL; on -1 path_translated
        // stays empty.
        if (url_to_file(mapped, 0, tcb) != -1)
            copy_text(tcb->path_translated, sizeof tcb->path_translated, mapped);
    }
    std::snprintf(tcb->script_name, sizeof tcb->script_name, "/~tvapi/%.*s", static_cast<int>(n), text);
    std::int32_t r;
    {
        // The scope closes before send_module_file, so the server's own sending is not queued.
        const ModuleWrites queued(tcb);
        r = call_hook_dll(g->entry, "generator", g->module.c_str(), &g->enabled, tcb);
    }
    add_api_time(start);
    if (tcb->status == 0) tcb->status = 200;
    if (r == kHookFault) die(500, message, tcb);
    send_module_file(tcb);
}

void run_api_process(const char* method, const char* path, const char* query, TCB* tcb) {
    (void)method;
    (void)query;
    refuse_chunked_body(tcb);
    // A module reads the body as it likes: it is in before the module runs.
    claim_body(UINT32_MAX, tcb);
    const ProgramTurn turn(tcb);
    const ClientAccount account(tcb);
    const std::uint64_t start = file_time_now();
    copy_text(tcb->script_name, sizeof tcb->script_name, tcb->cgi_script_name);
    char program[4096];
    lookup_association(path, program, tcb);
    append_url_params(tcb);
    // Never null here, because a failure with a TCB ends the request. The reference has to live
    // through the call: another request may drop the module from the list meanwhile.
    ApiModuleRef m = find_or_load_api_dll(program, false, tcb);
    auto process = reinterpret_cast<HookEntry>(dlsym(m->handle, "Process"));
    if (!process) unload_api_dll_and_die("Missing Process() function in", program, tcb);
    if (tracing(kTraceCgi)) {
        trace("Calling TVAPI/ISA %s\n", program);
        trace("[TVAPI] args \"%s\"\n", tcb->query_string);
    }
    // send_module_file takes any value >= 0 as a file left by the module, so an old one must not
    // remain.
    tcb->file_handle = -1;
    // Being local, the flag starts at 1 for each request, so a fault here does not keep the module
    // from being called again.
    int report = 1;  // every fault of a Process entry is told
    std::int32_t r;
    {
        const ModuleWrites queued(tcb);
        r = call_hook_dll(process, "TVAPI/ISA", program, &report, tcb);
    }
    add_api_time(start);
    if (tcb->status == 0) tcb->status = 200;
    if (r == kHookFault) {
        // Large enough for a full 4096-byte program path plus the sentence around it.
        char message[4400], shown[4400];
        std::snprintf(message, sizeof message,
                      "TVAPI/ISA processor DLL %s faulted. Server may now be compromised", program);
        std::snprintf(shown, sizeof shown,
                      "TVAPI/ISA processor DLL %s faulted. Server may now be compromised",
                      path_for_client(program, tcb).c_str());
        die_server_error(message, shown, tcb);
    }
    send_module_file(tcb);
}

// With a path it opens the file first; with null it works on what the caller left in file_handle.
// A successful return leaves the handle open for the caller to send and close.
void run_post_processors(const char* path, TCB* tcb) {
    if (path) {
        const size_t n = std::strlen(path);
        if (n && (path[n - 1] == ' ' || path[n - 1] == '\t' || path[n - 1] == '\r' || path[n - 1] == '\n'))
            die(403, "Illegal trailing whitespace in filename.", tcb);
        tcb->file_handle = open(path, O_RDONLY | O_CLOEXEC);
        if (tcb->file_handle < 0) die_file_access(path, errno, tcb);
        // Without a Range header the file is read from start to end, so the kernel is told to read
        // ahead.
        if (!tcb->range || !tcb->range[0]) posix_fadvise(tcb->file_handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // The handle is closed first because die does not come back here.
    auto fault = [tcb] {
        if (tcb->file_handle >= 0) close(tcb->file_handle);
        tcb->file_handle = -1;
        die(500, "Postprocessor DLL faulted.", tcb);
    };
    if (!tcb->raw_get && g_post_count) {
        int i = 0;
        int runs = 0;
        // The runs limit stops hooks that keep changing the type back and forth. With slots
        // "text/b" and "text/a" and a "text/a" file, slot 1 runs and sets "text/b", the scan
        // restarts, slot 0 runs, and an unchanged type ends the loop after two runs.
        while (i < g_post_count && runs < g_post_count) {
            Hook& h = g_post[i];
            if (std::strcmp(h.name, "*/*") == 0 || !enabled_of(h) ||
                !ascii::equalsNoCase(h.name, tcb->content_type)) {
                ++i;
                continue;
            }
            ++runs;
            if (call_hook_dll(h.entry, "postprocessor", h.module.c_str(), &h.enabled, tcb) == kHookFault)
                fault();
            if (ascii::equalsNoCase(h.name, tcb->content_type)) break;
            i = 0;  // the type changed: its own post-processor runs next
        }
        for (int j = 0; j < g_post_count; ++j) {
            Hook& h = g_post[j];
            if (std::strcmp(h.name, "*/*") != 0) continue;
            if (enabled_of(h) &&
                call_hook_dll(h.entry, "postprocessor", h.module.c_str(), &h.enabled, tcb) == kHookFault)
                fault();
            break;
        }
    }
    // Hooks may have read through the shared descriptor, so its position is set back to the start.
    if (tcb->file_handle >= 0) lseek(tcb->file_handle, 0, SEEK_SET);
}
