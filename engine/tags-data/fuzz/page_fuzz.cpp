// libFuzzer target: the page interpreter. Each input runs as a page through
// the resolver (with the core and page-language tags) and, the same bytes,
// as an expression. Tags that write files, sleep, load libraries or reach a
// database are switched off, and the store dump, whose output holds the
// previous dumps (its growth is a matter of the request's bounds, not of
// memory safety): the rest is what a page can do to the engine.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "block.h"
#include "budget.h"
#include "errors.h"
#include "expr.h"
#include "globals.h"
#include "memory.h"
#include "register.h"
#include "services.h"
#include "settings.h"
#include "tags.h"

namespace {

std::string g_folder;
std::string g_page;

void StartEngine() {
    char folder[] = "/tmp/vexil-page-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    g_folder = folder;
    g_page = g_folder + "/page.vx";
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
    });
    vexil::UpdateSettings([](vexil::EngineSettings& e) {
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
    for (const char* name :
         {"iFile",        "iCopyFile",       "idir",       "iDownload",  "iILog",       "itempname",
          "iGetMimeFile", "iMultiPart",      "iNap",       "iMacro",     "iConfig",     "vexil",
          "iSQL",         "isqltrans",       "isqlmore",   "isqltables", "isqlcolumns", "isqlstats",
          "isqlprocs",    "isqlproccolumns", "idsn",       "idbquery",   "iSQLRow",     "iCounter",
          "iRandom",      "iBanner",         "iBannerLog", "iTimeSlot",  "iHeapDump"}) {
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

    store = NewStore();
    std::vector<char> expression(text.begin(), text.end());
    expression.push_back('\0');
    char* result = nullptr;
    vexil::EvalExpression(store, expression.data(), &result);
    vexil::MemFree(result);
    block_free(store);
    vexil::GlobalVarsFree();
    return 0;
}
