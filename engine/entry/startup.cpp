/*
 * Ties the engine's start and stop to the loading and unloading of the shared library. A static
 * object's constructor runs Attach, which places and opens the boot log, runs EngineInit, binds to
 * the host where the settings ask for it, and only then raises the started flag. Its destructor
 * runs Detach, which may fetch a last page, takes the engine down and gives running fetches up to
 * five seconds. Fetches run on detached threads, counted under one lock, so that both sides can
 * wait for them. A start that fails leaves the library loaded with the flag down.
 */
#include "engine/entry/startup.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/block.h"
#include "engine/core/errors.h"
#include "engine/core/gate.h"
#include "engine/core/globals.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/odbc_env.h"
#include "engine/core/profile.h"
#include "engine/core/requests.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"
#include "engine/core/tags.h"
#include "engine/tags-data/query_core.h"
#include "engine/tags-data/register.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/ftp/ftp_tags.h"
#include "engine/tags-net/image/image_tags.h"
#include "engine/tags-net/io/mail_merge.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/ldap/ldap_tags.h"
#include "engine/tags-net/pay/pay_tags.h"
#include "engine/tags-net/pay/payment.h"
#include "engine/tags-net/probe/probe_tags.h"
#include "engine/tags-net/sys/sys_tags.h"
#include "platform/config/server_tree.h"
#include "platform/registry/registry.h"

namespace vexil {
namespace {

// Raised as the last part of Attach, so it stays false when any step of the start gave up. Detach
// reads it too, to decide on the shutdown page.
std::atomic<bool> g_started{false};
Block* g_scripts = nullptr;

// Fetches still running; unloading waits for them so that none outlives the code.
std::mutex g_fetchLock;
std::condition_variable g_fetchDone;
// Guarded by g_fetchLock. It counts all fetches together, so waiting for 0 waits for every one of
// them.
int g_fetches = 0;

void LogBoth(const char* text) { BootLog(text, true); }

// Tries the host's addresses in turn until one accepts the connection; the reply is read and
// dropped. With an empty request and the path /b.vx it sends "GET /b.vx HTTP/1.0" and a blank
// line.
void FetchOnce(std::string host, std::string path, std::string request, long port) {
    if (request.empty()) request = "GET " + path + " HTTP/1.0\r\n\r\n";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Bounds each single send and receive to five seconds, not the fetch as a whole.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            // MSG_NOSIGNAL turns a connection closed by the peer into an error return; a SIGPIPE
            // could end the whole host process.
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size())) {
                char sink[4096];
                while (::recv(fd, sink, sizeof sink, 0) > 0) {
                }
            }
            ::close(fd);
            // Once an address has accepted the connection no other is tried, even if the send
            // failed.
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
}

}  // namespace

bool EngineStarted() { return g_started.load(); }

// The strings are copied into the thread, so the caller's pointers need to live only for the call.
// A null request is allowed, but host and path must not be null.
int FetchPage(const char* host, const char* path, const char* request, long port, bool wait) {
    {
        std::lock_guard<std::mutex> hold(g_fetchLock);
        // Counted before the thread starts; counted inside it, a waiter could see 0 while the
        // fetch was still to come.
        ++g_fetches;
    }
    std::thread([h = std::string(host), p = std::string(path), r = std::string(request ? request : ""),
                 port] {
        FetchOnce(h, p, r, port);
        std::lock_guard<std::mutex> hold(g_fetchLock);
        --g_fetches;
        g_fetchDone.notify_all();
    }).detach();
    if (wait) {
        std::unique_lock<std::mutex> hold(g_fetchLock);
        // Waits for the shared count, so an earlier fetch that is still running holds this call up
        // as well.
        g_fetchDone.wait_for(hold, std::chrono::seconds(5), [] { return g_fetches == 0; });
    }
    return 1;
}

// Returns 0 at the first of the settings, the sessions, the request gate or the payment locks that
// fails, and undoes nothing itself; Detach still runs EngineUnload at unload.
int EngineInit() {
    if (!LoadRegSettings()) return 0;
    if (!SessionsInit()) return 0;
    LogBoth("Sessions Initialized");
    DiagLog("Common Initialization Entry Point", true);
    BuildErrorTables();
    VirtualPaths = ReadSettingsTable("virtualpaths", false);
    GlobalVarsCreate();
    // Kept in g_scripts as well as handed on, because EngineUnload frees it.
    g_scripts = ReadSettingsTable("Javascripts", true);
    SetJavascriptStore(g_scripts);
    LogBoth("Blocks Built");
    // A refused environment fails only the database tags, as the start goes on.
    OdbcEnvironmentStart();
    LogBoth("ODBC Started");
    ::tzset();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    LogBoth("RTL Init");
    LogBoth("Winsock Started");
    if (!RequestGateCreate()) return 0;
    if (!net::PaymentLocksCreate()) return 0;
    net::TouchLinkInit();
    LogBoth("Process Control Started");
    device::OleInit();
    device::VidCapInit();
    InitOperatorTable();
    LogBoth("Math Parser Initialized");
    SetPassThroughHandler(PassThroughHandler);
    // The tag table is set up before the handlers and families fill it, and the disabled tags are
    // read after that, when the tags to shut off are registered.
    InitTagTable();
    InstallCoreHandlers();
    RegisterTagFamilies();
    RegisterBuildTags();
    if (Profile().onStart) Profile().onStart();
    DiagLog("About to shutoff tags indicated", true);
    LogBoth("Shutting off Disabled Tags");
    ReadDisabledTags();
    ReadErrorSettings();
    PumpMessages();
    LogBoth("Language Initialized");
    DiagLog("Initialization Done Setting Globals", true);
    LogBoth("Vexil Initialized Successfully.");
    return 1;
}

// Also runs after a start that gave up part way, so a step added here must cope with something
// that was not set up.
int EngineUnload() {
    LogBoth("Vexil DLL Being Unloaded");
    SessionsClose();
    LogBoth("Sessions Closed");
    // The shared pointer is cleared before the block behind it is freed, so that it does not point
    // at freed memory.
    SetJavascriptStore(nullptr);
    block_free(g_scripts);
    g_scripts = nullptr;
    FreeErrorTables();
    block_free(VirtualPaths);
    VirtualPaths = nullptr;
    GlobalVarsFree();
    LogBoth("Lists Collapsed");
    DisconnectTagFamilies();
    data::UnloadDataTags();
    LogBoth("WinSock DeReferenced");
    if (Profile().onStop) Profile().onStop();
    OdbcEnvironmentEnd();
    LogBoth("ODBC Environment Cleaned Up");
    device::VidCapClose();
    LogBoth("Capture Cleaned Up");
    device::OleUninit();
    LogBoth("DDE Cleaned Up");
    net::TouchLinkFree();
    net::PaymentLocksClose();
    RequestGateClose();
    PumpMessages();
    LogBoth("Handles Closed");
    BootLog("The staff of Dravikware ", true);
    BootLog("thank you for using Vexil!", true);
    BootLog("", true);
    BootLog("The end of the day is an excellent time to hunt for Easter Eggs.", true);
    return 1;
}

namespace {

// In a server's tree the boot log goes beside the server's own logs: the
// library's folder (/usr/lib/talvern when installed) is no place for a log.
// A server root of another account's is not this process's server (a scratch
// store that imported the default tree names the installed server's root):
// the log then stays in the store's own folder.
void PlaceBootLog() {
    const std::string root =
        servertree::textOr(winreg::HKEY_LOCAL_MACHINE, servertree::row("", "ServerRoot"), "");
    if (root.empty()) return;
    std::string dir =
        servertree::textOr(winreg::HKEY_LOCAL_MACHINE, servertree::row("Logs", "LogDir"), "logs");
    // A relative folder is taken from the server root: /srv/w and logs give /srv/w/logs.
    if (dir.empty() || dir[0] != '/') dir = root + "/" + dir;
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0 && st.st_uid != ::geteuid()) dir = winreg::storeFolder();
    // Named after the library, so that two engines of one server keep two logs.
    const std::string beside = BootLogPath();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    const std::string name = beside.substr(beside.rfind('/') + 1);
    // If the chosen folder cannot be written, the log path stays as it was.
    if (!name.empty() && ::access(dir.c_str(), W_OK) == 0) SetBootLogPath(dir + "/" + name);
}

void Attach() {
    BeginEngineStart();
    // The path has to be settled before OpenBootLog opens the file.
    PlaceBootLog();
    OpenBootLog();
    if (!EngineInit()) return;
    auto settings = CurrentSettings();
    if (settings->serverKind == 3) {
        using Bind = int (*)(int, int, int);
        // Looked up among the symbols already loaded in the process. A missing function or a
        // refused bind ends the start here, with the started flag still down.
        auto bind = reinterpret_cast<Bind>(::dlsym(RTLD_DEFAULT, "bind_tvapi"));
        if (!bind) {
            BootLog("Could not find Talvern Server executable.", true);
            return;
        }
        if (!bind(1, 1, 0)) {
            BootLog("Could not bind to Talvern Server - Incompatible Version", true);
            return;
        }
    }
    if (!settings->bootPage.empty()) {
        BootLog("Hitting Boot Page", true);
        // Not waited for, since that could hold up the loading of the library for up to five
        // seconds.
        FetchPage("localhost", settings->bootPage.c_str(), nullptr, settings->bootPort, false);
    }
    BootLog("API Init Completed", true);
    g_started.store(true);
    MarkEngineReady();
}

void Detach() {
    auto settings = CurrentSettings();
    if (g_started.load() && !settings->shutDownPage.empty()) {
        BootLog("Hitting Shutdown Page", true);
        // Fetched before EngineUnload takes the engine down, and waited for, so that the page gets
        // its chance to run first.
        FetchPage("localhost", settings->shutDownPage.c_str(), nullptr, settings->bootPort, true);
    }
    EngineUnload();
    // A boot fetch still running must not outlive the library's code.
    std::unique_lock<std::mutex> hold(g_fetchLock);
    g_fetchDone.wait_for(hold, std::chrono::seconds(5), [] { return g_fetches == 0; });
}

// The library's load and unload, once per load on the loading thread. A
// static object of the last-linked layer: built after, and destroyed before,
// the core's own statics that the start and stop use.
struct Lifetime {
    Lifetime() { Attach(); }
    ~Lifetime() { Detach(); }
} g_lifetime;

}  // namespace
}  // namespace vexil
