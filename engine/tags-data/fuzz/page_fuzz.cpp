// libFuzzer target: the page interpreter. Each input runs as a page through
// the resolver (with the core and page-language tags), once afresh and once
// through a page's plan, and, the same bytes, as an expression. The file
// tags work in a folder of the run's own, the query tags on an in-memory
// SQLite database (the datasource "mem", also the default): a page can store
// a download, dump the store and query. Tags that sleep, load libraries,
// change the settings or the logs, or count hits in files stay off: the rest
// is what a page can do to the engine.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/errors.h"
#include "engine/core/expr.h"
#include "engine/core/globals.h"
#include "engine/core/memory.h"
#include "engine/core/odbc_env.h"
#include "engine/core/odbc_pool.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/tags-data/register.h"

namespace {

std::string g_folder;
std::string g_page;

void StartEngine() {
    // Under TMPDIR, which the fuzzing script empties after each run: a
    // crash leaves the folder behind.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexil-page-fuzz-XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (!::mkdtemp(folder.data())) std::abort();
    g_folder = folder.data();
    g_page = g_folder + "/page.vx";
    std::atexit([] {
        vexil::OdbcPoolDrain();
        vexil::OdbcEnvironmentEnd();
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
    });
    // The driver manager reads its ini files from the run's folder.
    std::ofstream(g_folder + "/odbcinst.ini")
        << "[ODBC]\nDontDLClose=1\n\n[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
           "DontDLClose=1\n";
    std::ofstream(g_folder + "/odbc.ini") << "[mem]\nDriver=SQLite3\nDatabase=:memory:\nTimeout=100\n";
    std::ofstream(g_folder + "/user.ini") << "";
    ::setenv("ODBCSYSINI", g_folder.c_str(), 1);
    ::setenv("ODBCINI", (g_folder + "/user.ini").c_str(), 1);
    vexil::UpdateSettings([](vexil::EngineSettings& e) {
        e.dsn = "mem";
        e.maxIteration = 3;
        e.errorLog = false;
        e.diaglog = false;
        e.requestSeconds = 0;  // the fuzzer's own timeout bounds a run
    });
    vexil::BuildErrorTables();
    vexil::SetPassThroughHandler(vexil::PassThroughHandler);
    vexil::InitTagTable();
    vexil::InstallCoreHandlers();
    vexil::data::RegisterDataTags();
    vexil::RegisterBuildTags();
    vexil::InitOperatorTable();
    for (const char* name : {"iILog", "iNap", "iMacro", "iConfig", "iCounter"}) {
        std::string copy = name;
        vexil::DisableTag(copy.data());
    }
}

Block* NewStore() {
    Block* store = block_create();
    block_add(store, "i_path", g_page.c_str());
    block_add(store, "a", "<ival>");
    block_add(store, "n", "x' or '1'='1");
    block_add(store, "k", "3");
    // A request body of bytes with no text end in them, as downloads are.
    char* body = vexil::MemAlloc(5);
    std::memcpy(body, "ab\0cd", 5);
    vexil::block_add_data(store, "i_priv_post", body);
    vexil::MemFree(body);
    return store;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // A page runs inside a request's memory budget, as the server runs it.
    vexil::RequestBudget budget;
    vexil::GlobalVarsCreate();
    Block* store = NewStore();
    char* output = nullptr;
    ResolveVexil(store, text.c_str(), &output);
    vexil::MemFree(output);
    block_free(store);

    // Again as a request's page, through the plan the thread keeps of it.
    store = NewStore();
    output = nullptr;
    vexil::ResolvePage(store, text.data(), &output);
    vexil::MemFree(output);
    block_free(store);

    store = NewStore();
    std::vector<char> expression(text.begin(), text.end());
    expression.push_back('\0');
    char* result = nullptr;
    vexil::EvalExpression(store, expression.data(), &result);
    vexil::MemFree(result);
    block_free(store);
    vexil::GlobalVarsFree();
    // Each input starts on an empty database: the kept connection held the last one's.
    vexil::OdbcPoolDrain();
    return 0;
}
