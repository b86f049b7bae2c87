/*
 * Keeps one compile-time table of the values stored in the server's tree and reads single values
 * from the tree by its rows. A caller gets a row from a lookup by key and name, opens the key that
 * keyPath builds, and passes both to a reader, which checks the stored type and size and answers
 * with a Status. textOr and numberOr do the opening and reading in one call and turn every failure
 * into the caller's fallback. The table is constant and the functions keep no state between calls.
 * Readers hand back the value as stored: a row's default, scale and Settings member are data for
 * the caller and are not applied here.
 */
#include "platform/config/server_tree.h"

#include <stdexcept>

#include "platform/text/ascii.h"

namespace servertree {

namespace {

using winreg::BYTE;
using winreg::DWORD;

// These short names exist for the table below and stay in the unnamed namespace, so they cannot
// clash with names in other sources.
constexpr Type T = Type::Text;
constexpr Type N = Type::Number;
// Rows of this type describe a whole key of entries, not one value. In the table they have a null
// name, and findList relies on both marks to tell them from named rows of the same key.
constexpr Type L = Type::List;
// Used for the anonymous accounts only: the AnonUsername value and the MultiHome\AnonAccount list.
constexpr Need NT = Need::RequiredOnNt;
constexpr Need O = Need::Optional;
constexpr Applies Restart = Applies::Restart;
// Marks rows that something other than the loader reads. Such a row must leave .into unset, or
// wellFormed stops the build.
constexpr Reader Other = Reader::Other;
using S = Settings;
// The largest 32-bit number. wellFormed divides it by a row's scale to find the highest value that
// still fits after scaling.
constexpr std::uint32_t kAny = 0xFFFFFFFFu;
// Seconds that still fit in milliseconds.
constexpr std::uint32_t kMaxSeconds = 0xFFFFFFFFu / 1000;

// The defaults are those of the tree a fresh installation writes.
constexpr Value kValues[] = {
    {.key = "",
     .name = "ServerRoot",
     .type = T,
     .text = "/var/lib/talvern/server",
     .into = &S::server_root,
     .meaning = "Folder of the server's own files; relative paths of the other values are joined to it."},
    {.key = "",
     .name = "TempDir",
     .type = T,
     .text = "temp",
     .into = &S::temp_dir,
     .meaning = "Folder of temporary files (request bodies, CGI files), relative to the server root."},
    {.key = "",
     .name = "ServerAdmin",
     .type = T,
     .text = "webmaster@localhost",
     .into = &S::server_admin,
     .meaning = "Address of the administrator shown in error pages and given to CGI programs."},
    {.key = "",
     .name = "ServerName",
     .type = T,
     .text = "localhost",
     .into = &S::server_name,
     .meaning = "Host name of the server in self-made URLs and SERVER_NAME."},
    {.key = "",
     .name = "StartupDelay",
     .type = N,
     .need = O,
     .high = kMaxStartupDelay,
     .applies = Restart,
     .meaning = "Milliseconds to wait before starting; larger than the range: no wait."},
    {.key = "",
     .name = "MaxUploadSize",
     .type = N,
     .need = O,
     .number = kDefaultMaxUploadSize,
     .into = &S::max_upload_size,
     .meaning = "Largest PUT body in bytes; a larger one gets 413 before anything is written."},
    {.key = "",
     .name = "LoadLibrary",
     .type = T,
     .applies = Restart,
     .into = &S::load_library,
     .meaning = "Extension modules loaded at start-up, separated by \";\"."},
    {.key = "",
     .name = "TCP Port",
     .type = N,
     .high = 65535,
     .number = 8080,
     .applies = Restart,
     .into = &S::tcp_port,
     .meaning = "Port of plain HTTP."},
    {.key = "",
     .name = "SSL Port",
     .type = N,
     .high = 65535,
     .number = 8443,
     .applies = Restart,
     .into = &S::ssl_port,
     .meaning = "Port of HTTPS."},
    {.key = "",
     .name = "SendTimeout",
     .type = N,
     .high = kMaxSeconds,
     .number = 60,
     .into = &S::send_timeout,
     .scale = 1000,
     .meaning = "Seconds a send to a client may wait."},
    {.key = "",
     .name = "RecvTimeout",
     .type = N,
     .high = kMaxSeconds,
     .number = 60,
     .into = &S::recv_timeout,
     .scale = 1000,
     .meaning = "Seconds a receive from a client may wait."},
    {.key = "",
     .name = "MinTransferBytes",
     .type = N,
     .need = O,
     .number = 1024,
     .into = &S::min_transfer_bytes,
     .meaning =
         "Bytes a reply waiting on its client must move in each SendTimeout seconds, and a request body in "
         "each RecvTimeout seconds; a client that moves fewer is cut off."},
    {.key = "",
     .name = "SSLHandshakeTimeout",
     .type = N,
     .need = O,
     .low = 1,
     .high = kMaxSeconds,
     .number = 10,
     .into = &S::handshake_timeout,
     .scale = 1000,
     .meaning =
         "Seconds a secure connection has from its opening to the end of its handshake; one that has not "
         "finished it by then is closed."},
    {.key = "",
     .name = "MaxConnects",
     .type = N,
     .high = 0x7FFFFFFFu,
     .number = 1024,
     .applies = Restart,
     .into = &S::max_connects,
     .meaning =
         "Connections open at once; beyond it clients get the busy reply (local clients still pass). One "
         "client address, the local one too, may hold at most a quarter of them (256 of the default 1024); a "
         "kept connection waiting for its next request does not count there. A connection waiting on its "
         "client holds a descriptor and its buffers, not a worker; one waiting for its next request holds "
         "under a kilobyte."},
    {.key = "",
     .name = "RevNumber",
     .type = N,
     .into = &S::rev_number,
     .meaning = "Revision of the tree: a writer adds 1 and the server reloads; bit 31 also cuts active "
                "connections."},
    {.key = "",
     .name = "KeepAlive",
     .type = N,
     .number = 3,
     .into = &S::keep_alive,
     .meaning =
         "Bits of which connections stay open between requests: 0x1 plain ones, 0x2 TLS ones too (with 0x1), "
         "0x4 those of Secure-method requests; 0: none."},
    {.key = "",
     .name = "NumInitialThreads",
     .type = N,
     .low = 1,
     .number = 4,
     .applies = Restart,
     .into = &S::num_initial_threads,
     .meaning = "Worker threads started with the server."},
    {.key = "",
     .name = "ThreadCreationThreshold",
     .type = N,
     .number = 2,
     .into = &S::thread_creation_threshold,
     .meaning = "Waiting connections at which the pool grows."},
    {.key = "",
     .name = "ThreadCreationIncrement",
     .type = N,
     .number = 2,
     .into = &S::thread_creation_increment,
     .meaning = "Worker threads added each time the pool grows."},
    {.key = "",
     .name = "MaxThreads",
     .type = N,
     .low = 1,
     .number = 32,
     .into = &S::max_threads,
     .meaning = "Most worker threads."},
    {.key = "",
     .name = "FreeThreadShare",
     .type = N,
     .need = O,
     .high = 90,
     .number = 25,
     .into = &S::free_thread_share,
     .meaning =
         "Percent of MaxThreads that requests running a program or an extension module never take: they "
         "stay free for files and other clients, and such a request beyond the rest gets the busy reply."},
    {.key = "",
     .name = "Exact IfModSince",
     .type = N,
     .into = &S::exact_if_mod_since,
     .meaning = "If-Modified-Since matches only the exact time (0: not modified since then or later)."},
    {.key = "",
     .name = "WinLogSystemDate",
     .type = N,
     .number = 1,
     .into = &S::win_log_system_date,
     .meaning =
         "Dates of the tab-separated access log as MM/DD/YYYY hh:mm:ss (0: the locale's own form); the "
         "statistics tool needs it."},
    {.key = "",
     .name = "TooBusyMsg",
     .type = T,
     .text = "The server is too busy to answer your request. Please try again in a few moments.",
     .into = &S::too_busy_msg,
     .meaning = "Text of the reply when no connection is free."},
    {.key = "",
     .name = "ExtPreDLL",
     .type = T,
     .applies = Restart,
     .into = &S::ext_pre_dll,
     .meaning = "Module of the hook run before each request; empty: none."},
    {.key = "",
     .name = "ExtPreEntry",
     .type = T,
     .applies = Restart,
     .into = &S::ext_pre_entry,
     .meaning = "Its entry point."},
    {.key = "",
     .name = "ExtErrDLL",
     .type = T,
     .applies = Restart,
     .into = &S::ext_err_dll,
     .meaning = "Module of the hook run for error replies; empty: none."},
    {.key = "",
     .name = "ExtErrEntry",
     .type = T,
     .applies = Restart,
     .into = &S::ext_err_entry,
     .meaning = "Its entry point."},

    {.key = "Logs",
     .name = "LogDir",
     .type = T,
     .text = "logs",
     .into = &S::log_dir,
     .meaning = "Folder of the logs, relative to the server root."},
    {.key = "Logs",
     .name = "ServerLog",
     .type = T,
     .text = "server.log",
     .into = &S::server_log,
     .meaning = "The server trace log, a file of LogDir (a name with a \"..\" part or an absolute one is "
                "refused, and the error log says so); empty: none."},
    {.key = "Logs",
     .name = "ErrorLog",
     .type = T,
     .text = "error.log",
     .into = &S::error_log,
     .meaning =
         "The error log, a file of LogDir (refused as ServerLog is; the trace log says so); empty: none."},
    {.key = "Logs",
     .name = "TransferLog",
     .type = T,
     .text = "access.log",
     .into = &S::transfer_log,
     .meaning = "The access log, a file of LogDir (refused as ServerLog is); empty: none."},
    {.key = "Logs",
     .name = "LogKeepCycles",
     .type = N,
     .into = &S::log_keep_cycles,
     .meaning = "Cycled files kept of each log (the oldest go at a cycle); 0: all."},
    {.key = "Logs",
     .name = "CycleSize",
     .type = N,
     .into = &S::cycle_size,
     .meaning = "Kilobytes at which a log is cycled; 0: never by size."},
    {.key = "Logs",
     .name = "CycleInterval",
     .type = N,
     .into = &S::cycle_interval,
     .meaning = "When logs are cycled: 1 to 24 daily at that hour minus 1, 25 weekly, 26 monthly; 0: never "
                "by time."},
    {.key = "Logs",
     .name = "TraceFlags",
     .type = N,
     .into = &S::trace_flags,
     .meaning = "Bits of what the server trace log records; 0: nothing."},
    {.key = "Logs",
     .name = "DNSRevLookup",
     .type = N,
     .into = &S::dns_rev_lookup,
     .meaning = "Looks up client host names for the logs (1) or logs addresses (0)."},
    {.key = "Logs",
     .name = "WinLogFormat",
     .type = N,
     .into = &S::win_log_format,
     .meaning = "Access-log format: 0 common, 1 tab-separated (0x10: with the query), 2 combined."},
    {.key = "Logs",
     .name = "ExtLogDLL",
     .type = T,
     .applies = Restart,
     .into = &S::ext_log_dll,
     .meaning = "Module of the hook run for each log line; empty: none."},
    {.key = "Logs",
     .name = "ExtLogEntry",
     .type = T,
     .applies = Restart,
     .into = &S::ext_log_entry,
     .meaning = "Its entry point."},

    {.key = "",
     .name = "AnonUsername",
     .type = T,
     .need = NT,
     .text = "nobody",
     .into = &S::anon_username,
     .meaning = "Account of anonymous requests, \"account\" or \"account:password\"."},

    {.key = "Access\\Basic",
     .name = "DefaultRealm",
     .type = T,
     .text = "Web Server",
     .into = &S::default_realm,
     .meaning = "Realm of protected paths that name none."},
    {.key = "Access\\Basic",
     .name = "NTRealmName",
     .type = T,
     .text = "System Accounts",
     .into = &S::nt_realm_name,
     .meaning = "Realm whose users are the system's accounts."},
    {.key = "Access\\Basic\\<path>",
     .name = "Access Options",
     .type = N,
     .meaning =
         "Bits of one protected path: 0x1 any check passes, 0x2 HTTPS only, 0x4 no listing, 0x8 no programs, "
         "0x10 run as the client's account, 0x400 client certificate."},
    {.key = "Access\\Basic\\<path>",
     .name = "Order",
     .type = N,
     .meaning = "1: allow, then deny; else deny, then allow."},
    {.key = "Access\\Basic\\<path>\\*allow",
     .name = nullptr,
     .type = L,
     .need = O,
     .meaning = "Addresses and host patterns let in."},
    {.key = "Access\\Basic\\<path>\\*deny",
     .name = nullptr,
     .type = L,
     .need = O,
     .meaning = "Addresses and host patterns refused."},
    {.key = "Access\\Publish\\<path>",
     .name = "Access Options",
     .type = N,
     .meaning =
         "Bits of one path open to PUT and DELETE (0x80 executable files, 0x100 new folders, the rest as for "
         "Basic)."},

    {.key = "Authentication",
     .name = "ExtAuthDLL",
     .type = T,
     .applies = Restart,
     .into = &S::ext_auth_dll,
     .meaning = "Module of the hook that checks logons; empty: none."},
    {.key = "Authentication",
     .name = "ExtAuthEntry",
     .type = T,
     .applies = Restart,
     .into = &S::ext_auth_entry,
     .meaning = "Its entry point."},
    // The realm the editors select first; the server reads its own under Access\Basic.
    {.key = "Authentication\\Basic",
     .name = "DefaultRealm",
     .type = T,
     .need = O,
     .text = "Web Server",
     .reader = Other,
     .meaning =
         "Realm the administration program selects first; the server reads its own under Access\\Basic."},

    {.key = "CGI",
     .name = "ConsExecName",
     .type = T,
     .text = "/bin/sh",
     .into = &S::cons_exec_name,
     .meaning = "Read and not used: DOS programs do not run."},
    {.key = "CGI",
     .name = "ConsExecOption",
     .type = T,
     .text = "-c",
     .into = &S::cons_exec_option,
     .meaning = "Read and not used."},
    {.key = "CGI",
     .name = "ConsExecOptionDebug",
     .type = T,
     .text = "-c",
     .into = &S::cons_exec_option_debug,
     .meaning = "Read and not used."},
    {.key = "CGI",
     .name = "ConsInitTemplate",
     .type = T,
     .into = &S::cons_init_template,
     .meaning = "Read and not used."},
    {.key = "CGI",
     .name = "ConsExecTemplate",
     .type = T,
     .text = "%s",
     .into = &S::cons_exec_template,
     .meaning = "Read and not used."},
    {.key = "CGI",
     .name = "ConsQuietCmd",
     .type = T,
     .into = &S::cons_quiet_cmd,
     .meaning = "Read and not used."},
    {.key = "CGI",
     .name = "WinExecTemplate",
     .type = T,
     .text = "~s ~p ~v",
     .into = &S::win_exec_template,
     .meaning = "Arguments of a profile program (`WinExeMap`): ~s program, ~p profile, ~v more."},
    {.key = "CGI",
     .name = "ShellExecName",
     .type = T,
     .text = "*",
     .into = &S::shell_exec_name,
     .meaning = "Program that runs a standard program (`ShellExeMap`); \"*\": the program itself."},
    {.key = "CGI",
     .name = "ShellExecTemplate",
     .type = T,
     .text = "~s ~p ~a",
     .into = &S::shell_exec_template,
     .meaning = "Its arguments: ~s program, ~p path, ~a query words."},
    {.key = "CGI",
     .name = "MaxExecMinutes",
     .type = N,
     .number = 5,
     .into = &S::max_exec_minutes,
     .meaning = "Minutes a program may run before its process group is killed."},
    {.key = "CGI",
     .name = "TranslateToShortNames",
     .type = N,
     .into = &S::translate_to_short_names,
     .meaning = "Read and not used."},
    {.key = "CGI",
     .name = "OldDosShell",
     .type = N,
     .into = &S::old_dos_shell,
     .meaning = "Read and not used."},
    {.key = "CGI",
     .name = "NCSAExtraHeaders",
     .type = N,
     .number = 1,
     .into = &S::ncsa_extra_headers,
     .meaning =
         "Request headers reach programs as HTTP_* (0: the standard header names such as Cookie, Host or "
         "Accept-Language, SHTTP-* and those of BareHeaderNames under their bare names, every other one as "
         "HTTP_*)."},
    {.key = "CGI",
     .name = "BareHeaderNames",
     .type = T,
     .need = O,
     .meaning =
         "With NCSAExtraHeaders 0: more request headers that reach programs under their bare names, "
         "separated by \";\" (X-Site-Token or X_SITE_TOKEN; '-' reads as '_', case is folded). A listed name "
         "still arrives only as HTTP_* when it holds anything but letters, digits, '-' and '_', when the "
         "server sets it itself, or when a loader, shell or library reads it: the names IFS, ENV, SHELL, "
         "HOME, TMPDIR, TEMP, TMP, HOSTALIASES, LOCALDOMAIN, LANG, LANGUAGE, SHELLOPTS, BASHOPTS, PS1, PS2, "
         "PS3, PS4, GLOBIGNORE, ZDOTDIR, INPUTRC, POSIXLY_CORRECT, CDPATH, FCEDIT, SHLVL, USER, LOGNAME, "
         "PWD, OLDPWD, MAIL, EDITOR, VISUAL, BROWSER, DISPLAY, NOTIFY_SOCKET, HTTPS, NETRC, GNUPGHOME, "
         "KUBECONFIG, MFLAGS, MAKEFILES and every name matching LD_*, DYLD_*, GLIBC*, LIBC_*, MALLOC*, "
         "MEMUSAGE*, SEGFAULT*, PCPROFILE*, GMON*, GCONV*, GETCONF*, NIS_*, NLS*, LOC*, LC_*, TZ*, RES_*, "
         "RESOLV*, ASAN_*, UBSAN_*, LSAN_*, TSAN_*, *PATH*, *_OPTIONS, *OPT, *OPTS, *RC, *_CONF*, *CONFIG*, "
         "*_FILE, *_DIR, *_DIRS, *_HOME, *INIT, *INIT_*, *FLAGS, *PAGER, *OPEN, *CLOSE, *ASKPASS, "
         "*AUTHORITY, *DEBUG, *_HOOKS, BASH*, HIST*, PROMPT*, TERM*, LESS*, MANPAGER, MAN_*, COLUMNS*, PHP*, "
         "PYTHON*, PERL*, RUBY*, GEM_*, BUNDLE_*, NODE_*, NPM_*, JAVA*, _JAVA*, JDK_*, LUA*, TCL*, R_*, GO*, "
         "CARGO_*, RUST*, COR_*, CORECLR_*, COMPLUS_*, DOTNET_*, ASPNETCORE_*, GUILE_*, OCAML*, ERL_*, SSL*, "
         "OPENSSL*, GNUTLS*, NSS_*, KRB5*, GPG_*, SSH_*, GIT_*, CURL*, WGET*, *PROXY*, DOCKER_*, PG*, ODBC*, "
         "MYSQL*, LDAP*, XDG_*, DBUS_*, SUDO_*, GTK_*, GDK_*, GIO_*, QT_*, WAYLAND_*, SYSTEMD_*, LISTEN_*, "
         "SCRIPT_*, SERVER_*, REQUEST_*, REMOTE_*, REDIRECT_*, HTTPS* ('*': any run of characters)."},

    {.key = "MultiHome\\URLPrefix",
     .name = nullptr,
     .type = L,
     .meaning = "Identities by URL prefix: prefix to the identity's key."},
    {.key = "MultiHome\\HostName",
     .name = nullptr,
     .type = L,
     .meaning = "Identities by host name: name to the identity's key."},
    {.key = "MultiHome\\TransferLog",
     .name = nullptr,
     .type = L,
     .meaning = "Each identity's access log: identity's key to the log's name, a file of LogDir (refused as "
                "ServerLog is)."},
    {.key = "MultiHome\\AdminEmail",
     .name = nullptr,
     .type = L,
     .meaning = "Each identity's administrator: address to the identity's key."},
    {.key = "MultiHome\\AnonAccount",
     .name = nullptr,
     .type = L,
     .need = NT,
     .meaning = "Each identity's anonymous account: \"account:password\" to the identity's key."},

    {.key = "",
     .name = "TVDocsDir",
     .type = T,
     .text = "tvdocs",
     .into = &S::tvdocs_dir,
     .meaning = "Folder served as /~tvdocs/, relative to the server root."},

    {.key = "DirIndex",
     .name = "IconDir",
     .type = T,
     .text = "icons",
     .into = &S::icon_dir,
     .meaning = "Folder of the listing icons, served as /~icons/."},
    {.key = "DirIndex",
     .name = "IndexDoc",
     .type = T,
     .text = "index.html;index.htm;default.htm",
     .meaning = "Documents sent for a folder, first found, separated by \";\"."},
    {.key = "DirIndex",
     .name = "ReadmeName",
     .type = T,
     .text = "#readme",
     .into = &S::readme_name,
     .meaning = "File shown below a listing (NAME.html, .htm or .txt)."},
    {.key = "DirIndex",
     .name = "HeadingName",
     .type = T,
     .text = "#header",
     .into = &S::heading_name,
     .meaning = "File shown above a fancy listing (NAME.html, .htm or .txt)."},
    {.key = "DirIndex",
     .name = "DescriptionName",
     .type = T,
     .text = "#descript",
     .into = &S::description_name,
     .meaning = "File of the listing's descriptions."},
    {.key = "DirIndex",
     .name = "DefaultIcon",
     .type = T,
     .text = "generic.gif",
     .into = &S::default_icon,
     .meaning = "Icon of a file of no known type."},
    {.key = "DirIndex",
     .name = "BlankIcon",
     .type = T,
     .text = "blank.gif",
     .into = &S::blank_icon,
     .meaning = "Icon of the listing's heading line."},
    {.key = "DirIndex",
     .name = "SubDirIcon",
     .type = T,
     .text = "folder.gif",
     .into = &S::subdir_icon,
     .meaning = "Icon of a folder."},
    {.key = "DirIndex",
     .name = "ParDirIcon",
     .type = T,
     .text = "back.gif",
     .into = &S::pardir_icon,
     .meaning = "Icon of the parent folder."},
    {.key = "DirIndex",
     .name = "EnableIndexing",
     .type = N,
     .number = 1,
     .into = &S::enable_indexing,
     .meaning = "Lists a folder that has no index document (0: 403)."},
    {.key = "DirIndex",
     .name = "FancyIndexing",
     .type = N,
     .number = 1,
     .into = &S::fancy_indexing,
     .meaning = "Listings with icons, sizes and dates (0: names only)."},
    {.key = "DirIndex",
     .name = "IconsAreLinks",
     .type = N,
     .into = &S::icons_are_links,
     .meaning = "Icons are links too."},
    {.key = "DirIndex",
     .name = "ExtractHTML",
     .type = N,
     .number = 1,
     .into = &S::extract_html,
     .meaning = "An HTML file's title is its description."},
    {.key = "DirIndex",
     .name = "DisplayContentType",
     .type = N,
     .into = &S::display_content_type,
     .meaning = "A file's content type is its description."},
    {.key = "DirIndex",
     .name = "HTML3Tables",
     .type = N,
     .number = 1,
     .into = &S::html3_tables,
     .meaning = "Listings as HTML tables (0: preformatted text)."},
    {.key = "DirIndex\\IconMap",
     .name = nullptr,
     .type = L,
     .meaning = "Icons by content type or \"major/*\": type to icon file."},
    {.key = "DirIndex\\Ignore",
     .name = nullptr,
     .type = L,
     .meaning = "File-name patterns a listing leaves out."},

    {.key = "DocMap",
     .name = "/",
     .type = T,
     .text = "docroot",
     .into = &S::doc_root,
     .meaning = "Folder of the document root, relative to the server root."},
    {.key = "DocMap", .name = nullptr, .type = L, .meaning = "Document folders: URL path to folder."},
    {.key = "RedirMap",
     .name = nullptr,
     .type = L,
     .meaning =
         "Redirections: URL path to target. A URL path ending in \"*\" matches every path it begins "
         "(else only itself); when the target ends in \"*\" too, the rest of the path is added to it."},
    {.key = "ConsExeMap",
     .name = nullptr,
     .type = L,
     .meaning = "Folders of DOS programs: URL path to folder (answered with 501)."},
    {.key = "WinExeMap",
     .name = nullptr,
     .type = L,
     .meaning = "Folders of profile programs: URL path to folder."},
    {.key = "ShellExeMap",
     .name = nullptr,
     .type = L,
     .meaning = "Folders of standard programs: URL path to folder."},
    {.key = "AssocMap",
     .name = nullptr,
     .type = L,
     .meaning = "Handlers by extension: \".ext\" to the program."},

    {.key = "TypeMap",
     .name = "",
     .type = T,
     .text = "text/plain",
     .into = &S::default_type,
     .meaning = "Content type of a file of no known extension."},
    {.key = "TypeMap", .name = nullptr, .type = L, .meaning = "Content types: extension to type."},

    // Each image map of the configuration, read when a request names it.
    {.key = "ImageMaps\\<path>",
     .name = nullptr,
     .type = L,
     .need = O,
     .reader = Other,
     .meaning = "One image map kept in the tree: each value a line of the map (shape, URL, points)."},

    // Read by the run-mode choice and the reload protocol, not the loader.
    {.key = "",
     .name = "ServiceMode",
     .type = N,
     .need = O,
     .low = 1,
     .high = 4,
     .applies = Restart,
     .reader = Other,
     .meaning = "Run mode: 1 service, 2 hidden quiet service, 3 tray icon, 4 service with tray icon; other: "
                "a window."},
    {.key = "",
     .name = "ConfigDone",
     .type = N,
     .need = O,
     .reader = Other,
     .meaning = "Raised by 1 once a reload is done, so that a writer can wait for it."},

    // Read by the Java bridge modules that LoadLibrary names, not by the server.
    {.key = "Java",
     .name = "ClassPath",
     .type = T,
     .need = O,
     .applies = Restart,
     .reader = Other,
     .meaning = "Class path of the bridge's normal build."},
    {.key = "Java",
     .name = "DebugClassPath",
     .type = T,
     .need = O,
     .applies = Restart,
     .reader = Other,
     .meaning = "Class path of the bridge's debug build."},
    {.key = "Java",
     .name = "SecurityManager",
     .type = T,
     .need = O,
     .applies = Restart,
     .reader = Other,
     .meaning = "Security manager class of servlets."},
    {.key = "Java",
     .name = "JDKRoot",
     .type = T,
     .need = O,
     .applies = Restart,
     .reader = Other,
     .meaning = "Root folder of the Java kit; without it the bridge is not set up."},
    {.key = "Java",
     .name = "MaxNativeStack",
     .type = N,
     .need = O,
     .applies = Restart,
     .reader = Other,
     .meaning = "Largest native stack of a Java thread."},
    {.key = "Java",
     .name = "MaxJavaStack",
     .type = N,
     .need = O,
     .applies = Restart,
     .reader = Other,
     .meaning = "Largest Java stack of a Java thread."},
    {.key = "Java",
     .name = "MaxJavaHeap",
     .type = N,
     .need = O,
     .applies = Restart,
     .reader = Other,
     .meaning = "Largest Java heap."},
};

// What the rows promise their readers, checked as the table is compiled.
consteval bool wellFormed(std::span<const Value> rows) {
    // Each row is judged by itself, and the first broken rule ends the check. The order matters in
    // one place: scale is tested for zero before anything divides by it.
    for (const Value& v : rows) {
        // A row may name no member at all, as StartupDelay, IndexDoc and the lists do. Both flags
        // are then false and the member rules below do not apply to it.
        const bool text = v.into.text != nullptr, number = v.into.number != nullptr;
        // This line and the next tie the member's kind to the row's type. Together they also keep
        // a List row from naming a member, since List is neither Text nor Number.
        if (text && v.type != Type::Text) return false;
        if (number && v.type != Type::Number) return false;
        // A member on such a row would suggest that the loader fills it, although another reader
        // owns the value.
        if (v.reader == Reader::Other && (text || number)) return false;
        // Equal bounds are allowed and mean a single legal number. A scale of 0 has to be refused
        // here, because the range check further down divides by it.
        if (v.low > v.high || v.scale == 0) return false;
        // A scale says how the stored number is multiplied for its member, as seconds become
        // milliseconds with 1000. Without a number member there is nothing to scale, so the scale
        // must stay 1.
        if (v.scale != 1 && !number) return false;
        // A scaled number must still fit once scaled.
        if (v.high > kAny / v.scale) return false;
        // The loader falls back to a number's default: it must be one it accepts.
        if (v.type == Type::Number && v.reader == Reader::Loader && (v.number < v.low || v.number > v.high))
            return false;
        // The null test comes first, so that the text is only looked into when there is one. An
        // empty meaning is refused like an absent one.
        if (!v.meaning || !*v.meaning) return false;
    }
    // An empty table passes too, since only a broken row gives false.
    return true;
}
// A bad row stops the build, so code that uses the table needs no checks of its own for these
// rules. The message covers the whole table and does not say which row failed. For example,
// SendTimeout passes with scale 1000 because its upper bound 4294967 gives 4294967000, still below
// 4294967295; an upper bound of 4294968 would fail.
static_assert(wellFormed(kValues), "a row's member, range, default or meaning does not fit its type");

// The null test must come first: a list row has no name, and a string_view cannot be made from a
// null pointer. A null name matches nothing, not even an empty b, while the empty name of the
// TypeMap default row is a real name and matches "".
bool sameName(const char* a, std::string_view b) { return a && ascii::equalsNoCase(a, b); }

// The value's bytes and type; false when it cannot be read.
bool query(winreg::HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data) {
    // Counts bytes, not characters. The first call below sets it to the length of the stored data;
    // the second takes it as the room in the buffer and sets it to the length delivered.
    DWORD size = 0;
    // With no buffer this call only asks for the type and the length. Any failure gives false, so
    // the readers report an absent value and an unreadable one alike as Status::Missing.
    if (winreg::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != winreg::ERROR_SUCCESS)
        return false;
    // The buffer must have its full length before the second call, which writes straight into it.
    // This also drops whatever the caller had in data.
    data.assign(size, 0);
    // An empty value exists and counts as read. Its type is already known from the first call, and
    // there are no bytes left to fetch.
    if (size == 0) return true;
    // The type is fetched again together with the bytes, so that the two belong to the same read
    // if the value was changed between the calls.
    if (winreg::RegQueryValueEx(key, name, nullptr, &type, data.data(), &size) != winreg::ERROR_SUCCESS)
        return false;
    // The second call may deliver fewer bytes than the first announced. Cutting the buffer keeps
    // the zeros it was filled with from being taken for data.
    data.resize(size);
    return true;
}

// Longest text that readText accepts, counted without the zero bytes at its end: 1023 bytes pass
// and 1024 give Status::TooLong.
constexpr std::size_t kMaxTextBytes = 1023;

}  // namespace

// The span covers the static table, so it and pointers to its rows stay valid for the life of the
// program. The rows come in table order.
std::span<const Value> values() { return kValues; }

// Finds a named row by comparing key and name without case, from the top of the table. Were two
// rows to share both, the earlier one would win. A key such as "Access\Basic\<path>" is matched as
// written, so the caller passes that pattern and not a real path.
const Value* find(std::string_view key, std::string_view name) {
    for (const Value& v : kValues)
        if (ascii::equalsNoCase(v.key, key) && sameName(v.name, name)) return &v;
    // Also reached for a key that has only a list row, such as "RedirMap": list rows have no name
    // and cannot match here. Use findList for them.
    return nullptr;
}

// For callers that name a row they know to be in the table. The reference points into the static
// table and never dangles. Where the name comes from input and may be unknown, find is the one to
// use, as it answers with null instead of throwing.
const Value& row(std::string_view key, std::string_view name) {
    if (const Value* v = find(key, name)) return *v;
    // A wrong key or name is a mistake in the calling program and not a state of the tree, hence
    // logic_error. Whether the value is actually stored plays no part here.
    throw std::logic_error("no row for \"" + std::string(name) + "\" in \"" + std::string(key) + "\"");
}

// Finds the row for a key's entries as a whole. "DocMap" shows why this is apart from find: it has
// a named row "/" and a list row, and only the second is returned here, whatever their order in
// the table.
const Value* findList(std::string_view key) {
    for (const Value& v : kValues)
        if (!v.name && v.type == Type::List && ascii::equalsNoCase(v.key, key)) return &v;
    // Null is also the answer for a key that has named values only, such as "Logs".
    return nullptr;
}

// Relates to findList as row does to find: the key must have a list row in the table, and an
// unknown one throws instead of giving null.
const Value& list(std::string_view key) {
    if (const Value* v = findList(key)) return *v;
    throw std::logic_error("no list row for \"" + std::string(key) + "\"");
}

// Turns a row's key, which is relative to the tree, into the path that is opened under the machine
// key. A "<path>" part is not replaced, so the caller has to put the real name in before the
// result can be opened.
std::string keyPath(std::string_view key) {
    std::string path = kRootKey;
    // The top of the tree has the empty key, and its path must not end in a separator. So "" gives
    // kRootKey alone, and "Logs" gives kRootKey followed by "\Logs".
    if (!key.empty()) path.append("\\").append(key);
    return path;
}

// Reads the value that v names from the key already opened by the caller; v.key is not looked at.
// out is written only with Status::Ok, so whatever the caller put there survives a failure. The
// row's default text is not filled in.
Status readText(winreg::HKEY key, const Value& v, std::string& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!query(key, v.name, type, data)) return Status::Missing;
    // The stored type decides, not the row's: a number stored under a text value's name is refused
    // and not converted.
    if (type != winreg::REG_SZ) return Status::WrongType;
    // Text may be stored with one zero at its end, with several or with none. The loop brings all
    // of these to the same length, and data made up of zeros alone becomes the empty text with
    // Status::Ok.
    std::size_t n = data.size();
    while (n > 0 && data[n - 1] == 0) --n;
    // Must follow the loop, so that the closing zeros do not count: 1023 characters and their zero
    // are 1024 bytes and still pass.
    if (n > kMaxTextBytes) return Status::TooLong;
    // The length is passed along, so a zero byte inside the text is kept and does not cut it
    // short.
    out.assign(reinterpret_cast<const char*>(data.data()), n);
    return Status::Ok;
}

// Reads a number and checks it against the row's range, without scaling: SendTimeout stored as 60
// gives 60, not 60000. out is left alone for Missing, WrongType and TooLong, but it is set for
// OutOfRange.
Status readNumber(winreg::HKEY key, const Value& v, std::uint32_t& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!query(key, v.name, type, data)) return Status::Missing;
    // Numbers are accepted in either form, and both are put together from their bytes in the same
    // way below.
    if (type != winreg::REG_BINARY && type != winreg::REG_DWORD) return Status::WrongType;
    // Must come before the loop: a fifth byte would be shifted by 32, which is undefined for a
    // 32-bit number.
    if (data.size() > 4) return Status::TooLong;
    std::uint32_t n = 0;
    // The lowest byte comes first, whatever the byte order of the machine. The bytes 90 1F give
    // 0x90 + 0x1F00 = 0x1F90, which is 8080. Fewer than four bytes leave the upper part 0, and an
    // empty value reads as 0. Each byte is widened to unsigned before the shift, so that a high
    // top byte does not land in the sign bit of an int.
    for (std::size_t i = 0; i < data.size(); ++i) n |= std::uint32_t{data[i]} << (8 * i);
    // Stored before the range check, so that a caller told OutOfRange can still see or report the
    // number found.
    out = n;
    // Both bounds belong to the range: for FreeThreadShare 90 is Ok and 91 is OutOfRange. An empty
    // value, read as 0, is out of range for a row whose low is 1, such as MaxThreads.
    return n < v.low || n > v.high ? Status::OutOfRange : Status::Ok;
}

// Splits a value of several zero-ended texts. The result replaces the content of out and is not
// added to it; with Missing or WrongType, out keeps what it had. Neither the length of a text nor
// their number is limited here.
Status readMultiText(winreg::HKEY key, const Value& v, std::vector<std::string>& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!query(key, v.name, type, data)) return Status::Missing;
    if (type != winreg::REG_MULTI_SZ) return Status::WrongType;
    // Cleared only once the value is known to have the right type, so that a failed read does not
    // cost the caller its old list.
    out.clear();
    std::string cur;
    // The bytes "a", 0, "b", 0, 0 give the two texts a and b: each of the first two zeros closes a
    // text, and the last one finds cur empty and ends the loop.
    for (BYTE b : data) {
        if (b != 0) {
            cur += static_cast<char>(b);
        } else if (cur.empty()) {
            // Anything stored after that point is ignored, and a value that begins with a zero
            // gives an empty list. An empty text can therefore never be an element.
            break;  // the empty text that ends the list
        } else {
            out.push_back(std::move(cur));
            // A string that was moved from holds unspecified content, so it has to be emptied
            // before the next text is gathered in it.
            cur.clear();
        }
    }
    // Takes a last text whose closing zero is absent: "a", 0, "b" still gives a and b. After a
    // properly ended list cur is empty and nothing is added.
    if (!cur.empty()) out.push_back(std::move(cur));
    return Status::Ok;
}

// Opens the row's key below machine for this one read. Suits named rows with a fixed key; one with
// "<path>" would be looked up under that literal text. The row's own default is used only if the
// caller passes it as the fallback.
std::string textOr(winreg::HKEY machine, const Value& v, std::string fallback) {
    winreg::Key key;
    std::string out;
    // The order of the two conditions matters: key may be read only after it was opened. A stored
    // empty text is Status::Ok and is returned as such, so it does not bring in the fallback.
    if (key.open(machine, keyPath(v.key)) == winreg::ERROR_SUCCESS &&
        readText(key.get(), v, out) == Status::Ok)
        return out;
    // A key that does not open and a value that is missing, of another type or too long all end
    // here. A caller that must tell them apart has to use readText.
    return fallback;
}

// The counterpart of textOr for numbers, with the same demands on the row. The fallback is
// returned as given and is not checked against the row's range.
std::uint32_t numberOr(winreg::HKEY machine, const Value& v, std::uint32_t fallback) {
    winreg::Key key;
    std::uint32_t out = 0;
    // Only Ok counts. For a number outside the range readNumber has already filled out, but that
    // number is dropped: a stored TCP Port of 70000 gives the fallback, not 70000 and not the
    // nearest legal port.
    if (key.open(machine, keyPath(v.key)) == winreg::ERROR_SUCCESS &&
        readNumber(key.get(), v, out) == Status::Ok)
        return out;
    return fallback;
}

}  // namespace servertree
