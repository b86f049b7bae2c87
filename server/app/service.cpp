// Process start, run modes, service-manager state, events and the owner-only
// control socket.
#include "server/app/service.h"
#include "server/core/truerand.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "server/app/control.h"
#include "server/app/window.h"
#include "server/core/config.h"
#include "server/core/control_queue.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/fault.h"
#include "server/core/hooks.h"
#include "server/core/logfiles.h"
#include "server/core/tempname.h"
#include "server/core/trace.h"
#include "server/ext/extensions.h"
#include "server/ext/tvapi_exports.h"
#include "server/http/secure.h"
#include "server/http/transaction.h"
#include "server/http/urlmap.h"
#include "server/net/hostnames.h"
#include "server/net/listener.h"

namespace {

constexpr std::uint32_t EVENT_STARTED_DESKTOP = 0x6FEE07D0;
constexpr std::uint32_t EVENT_STARTED_SERVICE_SHOWN = 0x6FEE07D1;
constexpr std::uint32_t EVENT_STARTED_SERVICE_HIDDEN = 0x6FEE07D2;
constexpr std::uint32_t EVENT_PAUSED = 0x6FEE07D3;
constexpr std::uint32_t EVENT_CONTINUED = 0x6FEE07D4;
constexpr std::uint32_t EVENT_ENDED_DESKTOP = 0x6FEE07D5;
constexpr std::uint32_t EVENT_ENDED_SERVICE = 0x6FEE07D6;
constexpr std::uint32_t EVENT_SERVICE_CALL_FAILED = 0xEFEE1F40;

std::atomic<int> service_state{SERVICE_START_PENDING};

// ---- Control socket ----

std::thread control_socket_thread;
std::atomic<bool> control_socket_stop{false};
int control_socket_fd = -1;
std::string control_socket_path;

std::string state_name(int s) {
    switch (s) {
        case SERVICE_START_PENDING:
            return "START_PENDING";
        case SERVICE_RUNNING:
            return "RUNNING";
        case SERVICE_PAUSED:
            return "PAUSED";
        case SERVICE_STOP_PENDING:
            return "STOP_PENDING";
        default:
            return "STOPPED";
    }
}

std::string handle_control_command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "pause") {
        service_control_handler(CONTROL_PAUSE);
    } else if (word == "continue") {
        service_control_handler(CONTROL_CONTINUE);
    } else if (word == "stop") {
        service_control_handler(CONTROL_STOP);
    } else if (word == "cycle") {
        unsigned long mask = 0;
        if (!(in >> mask)) return "ERR cycle needs a mask\n";
        post_window_message(WM_CYCLE_LOGS, mask, 0);
    } else if (word == "reopen") {
        post_window_message(WM_REOPEN_LOGS, 0, 0);
    } else if (word == "status") {
        const std::string& refused = reload_refusal();
        return "OK " + state_name(service_state.load()) + " " + status_text() +
               (refused.empty() ? ""
                                : "; reload of RevNumber " + std::to_string(refused_rev_number()) +
                                      " refused: " + refused) +
               "\n";
    } else {
        return "ERR unknown command\n";
    }
    return "OK " + state_name(service_state.load()) + "\n";
}

void serve_control_client(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        ::close(fd);
        return;
    }
    std::string buf;
    char chunk[256];
    for (int rounds = 0; rounds < 50 && buf.find('\n') == std::string::npos && buf.size() < 1024; ++rounds) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    auto nl = buf.find('\n');
    std::string reply = handle_control_command(nl == std::string::npos ? buf : buf.substr(0, nl));
    (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(fd);
}

void control_socket_main() {
    while (!control_socket_stop.load()) {
        struct pollfd p {
            control_socket_fd, POLLIN, 0
        };
        if (poll(&p, 1, 200) <= 0) continue;
        int fd = accept4(control_socket_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve_control_client(fd);
    }
}

// ---- Signals: SIGTERM and SIGINT are the service's STOP ----

std::thread signal_thread;

void signal_main(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR2) return;  // our own wake-up at the end
        service_control_handler(CONTROL_STOP);
    }
}

std::atomic<bool> service_main_ran{false};

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

ServiceState current_service_state() { return static_cast<ServiceState>(service_state.load()); }

void report_service_state(ServiceState state, int check_point, int wait_hint) {
    service_state = state;
    if (!g_process.service) return;
    std::string msg;
    switch (state) {
        case SERVICE_START_PENDING:
            msg = "STATUS=Starting (check point " + std::to_string(check_point) + ")";
            break;
        case SERVICE_RUNNING:
            msg = "READY=1\nSTATUS=Running";
            break;
        case SERVICE_PAUSED:
            msg = "STATUS=Paused";
            break;
        case SERVICE_STOP_PENDING:
            msg = "STOPPING=1\nSTATUS=Stopping";
            break;
        case SERVICE_STOPPED:
            msg = "STATUS=Stopped";
            break;
    }
    if (wait_hint > 0) msg += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(wait_hint * 1000LL);
    if (sd_notify(0, msg.c_str()) < 0) {
        report_event(EVENT_SERVICE_CALL_FAILED, {std::to_string(errno), "SetServiceStatus"});
        post_close_request();
    }
}

namespace {

// The stop's wait hint is a promise to the service manager: a worker held
// inside a module (a driver that spins, a page that never ends) must not
// hold the process past it. The orderly stop gets most of it.
constexpr auto kStopBound = std::chrono::milliseconds(8000);

void arm_stop_bound() {
    static std::once_flag armed;
    std::call_once(armed, [] {
        std::thread([] {
            std::this_thread::sleep_for(kStopBound);
            std::fprintf(stderr, "Stop forced: workers still busy after %d ms.\n",
                         static_cast<int>(kStopBound.count()));
            std::fflush(nullptr);
            _exit(exit_status());
        }).detach();
    });
}

}  // namespace

void service_control_handler(ServiceControl code) {
    switch (code) {
        case CONTROL_STOP:
            arm_stop_bound();
            g_paused = true;
            report_service_state(SERVICE_STOP_PENDING, 1, 10000);
            post_close_request();
            return;
        case CONTROL_PAUSE:
            if (current_service_state() == SERVICE_RUNNING) {
                g_paused = true;
                report_event(EVENT_PAUSED);
                if (active_connections() == 0) set_status_text("Talvern paused");
                report_service_state(SERVICE_PAUSED);
                return;
            }
            break;
        case CONTROL_CONTINUE:
            if (current_service_state() == SERVICE_PAUSED) {
                g_paused = false;
                report_event(EVENT_CONTINUED);
                if (active_connections() == 0) set_status_text("Talvern idle");
                report_service_state(SERVICE_RUNNING);
                return;
            }
            break;
        default:
            break;
    }
    report_service_state(current_service_state());
}

void read_run_mode(int show_command) {
    g_process.show = show_command;
    g_process.service = g_process.tray = g_process.quiet = false;
    std::uint32_t mode = 0;
    if (!read_root_bin("ServiceMode", mode)) return;
    switch (mode) {
        case 1:
            g_process.service = g_process.nt;
            break;
        case 2:
            if (g_process.nt) {
                g_process.service = true;
                g_process.show = 0;
                g_process.quiet = true;
            }
            break;
        case 3:
            g_process.show = 0;
            g_process.tray = true;
            break;
        case 4:
            g_process.service = g_process.nt;
            g_process.show = 0;
            g_process.tray = true;
            break;
        default:
            break;
    }
}

void read_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] != '-' || w[1] == '\0') break;
        if (std::strcmp(w, "--") == 0) break;
        for (const char* p = w + 1; *p; ++p) {
            switch (*p) {
                case 'd':
                    g_process.no_dns = true;
                    set_name_lookups_possible(0);
                    break;
                case 'z':
                    g_process.no_audio = true;
                    break;
                default:
                    trace("%s%s%c\n", argv[0], ": illegal option -- ", *p);
                    break;
            }
        }
    }
}

void start_control_socket(const std::string& server_root) {
    if (control_socket_fd >= 0) return;
    control_socket_path = server_root + "/" + CONTROL_SOCKET_NAME;
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (control_socket_path.size() >= sizeof addr.sun_path) {
        trace("Control socket path too long: %s\n", control_socket_path.c_str());
        return;
    }
    std::strcpy(addr.sun_path, control_socket_path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(control_socket_path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(control_socket_path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        trace("Could not open the control socket %s, code = %d\n", control_socket_path.c_str(), errno);
        ::close(fd);
        return;
    }
    control_socket_fd = fd;
    control_socket_stop = false;
    control_socket_thread = std::thread(control_socket_main);
}

void stop_control_socket() {
    if (control_socket_fd < 0) return;
    control_socket_stop = true;
    if (control_socket_thread.joinable()) control_socket_thread.join();
    ::close(control_socket_fd);
    control_socket_fd = -1;
    ::unlink(control_socket_path.c_str());
}

namespace {

bool config_failed = false;

// The start-up delay, cut short by a stop: true when the server is to stop.
// Other control messages wait for the control loop.
bool startup_delay_stopped(unsigned ms) {
    std::vector<std::pair<unsigned, std::uintptr_t>> kept;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool stop = false;
    while (!stop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        unsigned message = 0;
        std::uintptr_t param = 0;
        if (wait_control_message(message, param, static_cast<int>(std::min<long long>(left.count(), 200)))) {
            if (message == CTL_SERVER_EXIT)
                stop = true;
            else
                kept.emplace_back(message, param);
        }
        if (g_exit_flag || window_finished()) stop = true;
    }
    for (const auto& [message, param] : kept) post_control_message(message, param);
    return stop;
}

// Start-up proper; false when the server cannot start.
bool start_up(int argc, char** argv) {
    try {
        if (tracing(kTraceTransactions)) trace("Starting UI thread...\n");
        // The window lives on the main thread; wait until it exists.
        start_window();
        while (!main_window()) {
            if (window_finished()) {
                // Closed before start-up saw it: a stop, not a failure.
                g_exit_flag = true;
                return false;
            }
            wait_for_window_change(200);
        }
        std::shared_ptr<Config> config = build_config(false);
        {
            ConfigHold building(config);
            load_site_tables();
        }
        publish_config(config);
        load_extensions();
        open_counters(g_config.server_root.c_str());
        bind_temp_counter(&g_counters->temp_counter.word);
        open_logs();
        start_workers(transaction_loop);
        read_options(argc, argv);
        resolve_local_host();
        init_entropy_pool();
        // NTLM needs each user's NT hash or a domain controller, neither of
        // which exists here: challenges offer Basic only.
        if (tracing(kTraceAuth)) trace("NTLM authentication not available.\n");
        install_key_ring_ui();
        init_sec();
        open_key_ring(true);
        load_certificates(true);
        start_control_socket(g_config.server_root);
        return true;
    } catch (const ServerException&) {
        config_failed = true;
        return false;
    }
}

void shut_down() {
    if (workers_started()) stop_workers();
    free_extensions();
    free_certificates();
    close_key_ring(true);
    TimerProc();
    sleep_ms(500);
    post_close_request();
    for (int i = 0; i < 150 && !window_finished(); ++i) sleep_ms(200);
    stop_control_socket();
    close_logs();
    free_site_tables();
    free_config();
    close_counters();
    if (tracing(kTraceControl)) trace("Cleanup complete. Exiting.\n");
    std::fflush(stderr);
    if (g_process.service) report_service_state(SERVICE_STOPPED);
    service_state = SERVICE_STOPPED;
    report_event(g_process.service ? EVENT_ENDED_SERVICE : EVENT_ENDED_DESKTOP);
    close_event_log();
}

}  // namespace

namespace {

// A second server on the root of a running one would take over its start-up
// log before failing on its counters file: it is told here instead, on the
// standard error it was started with.
bool root_taken() {
    std::string root;
    if (!read_root_text("ServerRoot", root) || root.empty()) return false;
    const long pid = counters_holder(root);
    if (pid == 0) return false;
    if (pid > 0)
        std::fprintf(stderr, "quendor: the server root %s is in use by process %ld\n", root.c_str(), pid);
    else
        std::fprintf(stderr, "quendor: the server root %s is in use by another process\n", root.c_str());
    return true;
}

}  // namespace

// The standard error the server was started with (the journal, a
// terminal): abort.log takes its place, and a failed start is told here too.
int g_first_stderr = -1;

// abort.log in place of standard error; false, with the reason on standard
// error, when it cannot be opened.
bool open_abort_log() {
    const int fd = open("abort.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        char here[4096] = "the current folder";
        if (!getcwd(here, sizeof here)) std::strcpy(here, "the current folder");
        std::fprintf(stderr, "quendor: cannot open abort.log in %s: %s\n", here, std::strerror(errno));
        return false;
    }
    std::fflush(stderr);
    g_first_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    dup2(fd, 2);
    close(fd);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    return true;
}

// What abort.log says of a failed start, on the first standard error.
void tell_failed_start() {
    if (g_first_stderr < 0) return;
    std::fflush(stderr);
    const int fd = open("abort.log", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        if (write(g_first_stderr, block, static_cast<size_t>(n)) < 0) break;
    close(fd);
}

int service_main(int argc, char** argv) {
    if (service_main_ran.exchange(true)) return 0;
    if (root_taken()) return 1;
    if (!open_abort_log()) return 1;
    open_event_log();
    if (g_process.service) report_service_state(SERVICE_START_PENDING, 1, 10000);

    if (!start_up(argc, argv)) {
        // A stop asked for while starting is not a failure.
        set_exit_status(g_exit_flag && !config_failed ? 0 : 1);
        shut_down();
        if (exit_status() != 0) tell_failed_start();
        return exit_status();
    }
    if (g_process.service) report_service_state(SERVICE_START_PENDING, 2, 10000);

    report_service_state(SERVICE_RUNNING);
    // The window exists (start-up waited for it): no pause before it is
    // minimised and the listeners open.
    if (g_process.show) minimize_window();
    set_status_text("Talvern Idle");
    if (g_process.service)
        report_event(g_process.show ? EVENT_STARTED_SERVICE_SHOWN : EVENT_STARTED_SERVICE_HIDDEN);
    else
        report_event(EVENT_STARTED_DESKTOP);
    if (!g_process.service) enable_window_commands();
    if (tracing(kTraceControl)) trace("Initialization complete.\n");
    if (g_config.startup_delay && startup_delay_stopped(g_config.startup_delay)) {
        if (tracing(kTraceControl)) trace("Stopped during the start-up delay.\n");
        g_exit_flag = true;
        shut_down();
        return exit_status();
    }

    start_listener(false);
    if (g_config.ssl_port != 0) start_listener(true);
    if (g_config.sound_start) play_sound("TalvernStart");

    control_loop();
    if (tracing(kTraceControl)) trace("Exited monitor.\n");
    g_exit_flag = true;
    stop_listeners();
    shut_down();
    return exit_status();
}

namespace {

constexpr const char* kUsage =
    "Usage: quendor [-d] [-z]\n"
    "       quendor -h | --help\n"
    "Runs the web server with the settings of its registry.\n"
    "  -d          do not look up client host names or the local host name\n"
    "  -z          never take entropy from audio input\n"
    "  -h, --help  print this help and exit\n";

// Help and unknown options are answered before anything is read or opened,
// so that neither serves nor writes into the logs of a server already running.
// -1 when the program is to go on, else its exit status.
int early_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] != '-' || w[1] == '\0' || std::strcmp(w, "--") == 0) break;
        if (std::strcmp(w, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        bool known = w[1] != '-';
        for (const char* p = w + 1; known && *p; ++p) known = *p == 'd' || *p == 'z' || *p == 'h';
        if (!known) {
            std::fprintf(stderr, "quendor: unknown option %s (quendor --help lists the options)\n", w);
            return 2;
        }
        if (std::strchr(w, 'h')) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    return -1;
}

// Started as root, the server takes the account its settings belong to, the
// owner of the registry store (the service account the package's set-up
// makes), before it opens or makes any file: the logs, abort.log, the
// counters and the store's own journal would be root's, and the service
// could open none of them. It keeps the right to listen on the low ports.
// A store of root's (a server meant to run as root) leaves it root. False,
// with the reason on standard error, when the account cannot be taken.
bool take_service_account() {
    if (geteuid() != 0) return true;
    const std::string folder = winreg::storeFolder();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return true;
    const passwd* pw = getpwuid(st.st_uid);
    const std::string name = pw ? pw->pw_name : std::to_string(st.st_uid);
    const gid_t gid = pw ? pw->pw_gid : st.st_gid;
    const bool grouped = pw ? initgroups(pw->pw_name, gid) == 0 : setgroups(0, nullptr) == 0;
    prctl(PR_SET_KEEPCAPS, 1);
    if (!grouped || setgid(gid) != 0 || setuid(st.st_uid) != 0) {
        std::fprintf(
            stderr, "quendor: started as root, cannot take the account %s that owns the settings in %s: %s\n",
            name.c_str(), folder.c_str(), std::strerror(errno));
        return false;
    }
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    caps[0].effective = caps[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    // Until capset takes, every right root had is still permitted, the one to
    // become root again among them.
    if (syscall(SYS_capset, &head, caps) != 0) {
        std::fprintf(stderr, "quendor: started as root, cannot give up root's rights: %s\n",
                     std::strerror(errno));
        return false;
    }
    if (setuid(0) == 0) {
        std::fputs("quendor: started as root, could become root again after taking its account\n", stderr);
        return false;
    }
    prctl(PR_SET_KEEPCAPS, 0);
    if (pw) {
        setenv("HOME", pw->pw_dir, 1);
        setenv("USER", pw->pw_name, 1);
        setenv("LOGNAME", pw->pw_name, 1);
    }
    return true;
}

}  // namespace

int program_entry(int argc, char** argv) {
    if (int status = early_options(argc, argv); status >= 0) return status;
    if (!take_service_account()) return 1;
    // SIGTERM and SIGINT are handled by one thread of ours; block them
    // everywhere else before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    install_fatal_fault_guard();

    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    g_process.headless =
        platform && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0);

    read_run_mode(1);

    // The argument vector of the desktop mode: "httpd" and the command line,
    // at most 255 characters, split at white space.
    std::string joined = "httpd";
    for (int i = 1; i < argc; ++i) joined += std::string(" ") + argv[i];
    if (joined.size() > 255) joined.resize(255);
    std::vector<std::string> words;
    {
        std::istringstream in(joined);
        std::string w;
        while (in >> w) words.push_back(w);
    }
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    int n = static_cast<int>(words.size());

    window_app_starting();
    signal_thread = std::thread(signal_main, set);
    int status = 0;
    std::thread server;
    run_window(argc, argv, [&] {
        server = std::thread([&] {
            status = service_main(n, args.data());
            window_quit();
        });
    });
    if (server.joinable()) server.join();
    pthread_kill(signal_thread.native_handle(), SIGUSR2);
    signal_thread.join();
    return status;
}
