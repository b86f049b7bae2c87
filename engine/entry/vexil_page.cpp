// vexil-page: runs one page, or one expression, through the engine as a
// request entry would, and prints what the page produced.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/errors.h"
#include "engine/core/expr.h"
#include "engine/core/globals.h"
#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/core/tags.h"
#include "engine/entry/startup.h"
#include "engine/tags-net/pay/payment.h"

namespace {

using namespace vexil;

constexpr const char kUsage[] =
    "usage: vexil-page [-q QUERY] [-c COOKIE] [-v NAME=VALUE]... [-d] (PAGE | -e EXPR)\n"
    "  -q QUERY       the request's query string\n"
    "  -c COOKIE      the request's Cookie header value\n"
    "  -v NAME=VALUE  sets a request variable (may be repeated)\n"
    "  -d             lists the request variables on standard error afterwards\n"
    "  -e EXPR        prints the value of an expression instead of running a page\n"
    "Reads the engine settings from the registry; exit status 0 on success, 1 on failure.\n";

// What the command line asked for. One target field serves both modes: it holds the text of the
// expression when expression is set and the path of the page otherwise.
struct Options {
    std::string query;
    std::string cookie;
    std::vector<std::pair<std::string, std::string>> variables;
    bool dump = false;
    bool expression = false;
    std::string target;
};

// Prints the reason, if there is one, then the usage text, and returns the exit status to end
// with: 1 for a mistake, 0 when help was asked for with -h.
int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "vexil-page: %s\n", problem);
    std::fputs(kUsage, stderr);
    return problem ? 1 : 0;
}

// Returns false when the program should end at once, with its exit status in status. On true,
// status is left untouched and exactly one target has been given.
bool ParseOptions(int argc, char** argv, Options& options, int& status) {
    int c;
    bool haveTarget = false;
    // The leading "+" makes getopt stop at the first word that is no option, so options must come
    // before the page. In "page.htm -d" the -d counts as a second target and is refused below.
    while ((c = ::getopt(argc, argv, "+q:c:v:de:h")) != -1) {
        switch (c) {
            case 'q':
                options.query = optarg;
                break;
            case 'c':
                options.cookie = optarg;
                break;
            case 'v': {
                // The first "=" divides name from value: "a=b=c" sets a to "b=c", "a=" sets an
                // empty value, and "=x" is refused because it has no name.
                const char* sign = std::strchr(optarg, '=');
                if (!sign || sign == optarg) {
                    status = Usage("-v takes NAME=VALUE");
                    return false;
                }
                options.variables.emplace_back(std::string(optarg, static_cast<std::size_t>(sign - optarg)),
                                               sign + 1);
                break;
            }
            case 'd':
                options.dump = true;
                break;
            case 'e':
                options.expression = true;
                options.target = optarg;
                haveTarget = true;
                break;
            case 'h':
                status = Usage(nullptr);
                return false;
            default:
                status = Usage("unknown option");
                return false;
        }
    }
    if (optind < argc) {
        // optind is the first word getopt left over. A page beside -e is refused, and so is a
        // second page.
        if (haveTarget || optind + 1 < argc) {
            status = Usage("give one page or one -e expression");
            return false;
        }
        options.target = argv[optind];
        haveTarget = true;
    }
    if (!haveTarget) {
        status = Usage("no page given");
        return false;
    }
    return true;
}

}  // namespace

namespace {

// What the engine's start-up prepares before the first request.
bool StartEngine() {
    // Settings load before everything else. A failure here returns with nothing else set up, which
    // is why main may leave without calling StopEngine.
    if (!LoadRegSettings()) {
        std::fprintf(stderr, "vexil-page: the engine settings in the registry have no API value\n");
        return false;
    }
    ReadErrorSettings();
    BuildErrorTables();
    SetPassThroughHandler(PassThroughHandler);
    InitTagTable();
    InstallCoreHandlers();
    RegisterTagFamilies();
    net::PaymentLocksCreate();
    RegisterBuildTags();
    InitOperatorTable();
    ReadDisabledTags();
    GlobalVarsCreate();
    SetJavascriptStore(ReadSettingsTable("Javascripts", true));
    SessionsInit();
    return true;
}

// Takes down what StartEngine built; main calls it only after a successful start and after Run has
// freed its request store.
void StopEngine() {
    DisconnectTagFamilies();
    net::PaymentLocksClose();
    SessionsClose();
    // The table handed over in StartEngine is taken back here. The shared pointer is cleared
    // before the block is freed, so it never points at freed memory.
    Block* scripts = JavascriptStore();
    SetJavascriptStore(nullptr);
    block_free(scripts);
    GlobalVarsFree();
    FreeErrorTables();
}

// Writes to standard error to keep the page's own output on standard output unmixed. Entries
// without a name are skipped, and a null value prints as empty.
void Dump(Block* store) {
    Block* cursor = store;
    char* name = nullptr;
    char* value = nullptr;
    while (block_next(&cursor, &name, &value))
        if (name && *name) std::fprintf(stderr, "%s=%s\n", name, value ? value : "");
}

void WriteText(const char* text) {
    if (text) std::fwrite(text, 1, std::strlen(text), stdout);
}

// Builds the variable store of one request, runs the target against it and returns the exit
// status. The store lives until the end, since the page, the error texts and the dump all use it.
int Run(const Options& options) {
    // The page runs inside the limits a request of the server has.
    RequestBudget budget;
    Block* store = block_create();
    if (!store) return 1;
    ServerBlock server{};
    // Seven bytes take in the six letters and the terminating zero.
    std::memcpy(server.tag, "SBLOCK", 7);
    server.kind = kServerCGI;
    block_add_server(store, "i_priv_srv", &server);
    std::string path;
    if (!options.expression) {
        std::error_code error;
        // The path is made absolute and its dots are folded by text alone: "sub/../a.htm" run in
        // /srv becomes /srv/a.htm. The error_code form does not throw for a failed lookup of the
        // current folder; the path then stays as typed.
        path = std::filesystem::absolute(options.target, error).lexically_normal().string();
        if (error) path = options.target;
        block_add(store, "i_path", path.c_str());
    }
    block_add(store, "i_query_string", options.query.c_str());
    ParseQueryText(store, options.query.c_str());
    if (!options.cookie.empty()) ParseCookies(store, options.cookie.c_str());
    // Applied after the query and the cookies, so a -v value has the last word on a name they also
    // set.
    for (const auto& [name, value] : options.variables) block_revise(store, name.c_str(), value.c_str());
    SessionBegin(store);

    int status = 0;
    if (options.expression) {
        // The evaluator takes a writable, zero-terminated buffer and the options are const, so it
        // works on a copy.
        std::vector<char> expression(options.target.begin(), options.target.end());
        expression.push_back('\0');
        char* result = nullptr;
        if (EvalExpression(store, expression.data(), &result)) {
            WriteText(result);
            std::fputc('\n', stdout);
        } else {
            std::fprintf(stderr, "vexil-page: error %s %s\n", block_find(store, "i_error"),
                         block_find(store, "i_errortext"));
            status = 1;
        }
        MemFree(result);
    } else {
        char* page = nullptr;
        char* output = nullptr;
        if (!::iReadFile(store, path.c_str(), 0, nullptr, &page, 1)) {
            std::fprintf(stderr, "vexil-page: %s: %s\n", path.c_str(), block_find(store, "i_errortext"));
            status = 1;
        } else {
            int ok = ::ResolveVexil(store, page, &output);
            // Output goes out even when the page failed, followed by the error text, so whatever
            // was produced before the stop is still seen.
            WriteText(output);
            if (IsBlock(store, "i_priv_error")) WriteText(block_find(store, "i_priv_error"));
            // A page stopped quietly leaves an empty error text.
            bool quiet = IsBlock(store, "i_priv_error") && !*block_find(store, "i_priv_error");
            if (!ok && !quiet) status = 1;
        }
        MemFree(page);
        MemFree(output);
    }
    // Flushed before the dump, so that the page comes ahead of the variable list when both streams
    // share a terminal.
    std::fflush(stdout);
    if (options.dump) Dump(store);
    SessionEnd(store, 1);
    block_free(store);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = 0;
    if (!ParseOptions(argc, argv, options, status)) return status;
    if (!StartEngine()) return 1;
    status = Run(options);
    StopEngine();
    return status;
}
