/*
 * Turns the build profile's rows of codes and texts into two lookup tables, from which SetError
 * fills a request's store. A code raised while no tables stand is still recorded, with empty
 * texts.
 */
#include "engine/core/errors.h"

#include <string>

#include "engine/core/block.h"
#include "engine/core/logs.h"
#include "engine/core/profile.h"

namespace vexil {
namespace {

Block* g_errorTable = nullptr;
Block* g_hintTable = nullptr;

// Keys are the code in decimal, so 720 is stored under "720", the form the lookups below ask for.
Block* BuildTable(const CodeText* rows, std::size_t count) {
    Block* table = block_create();
    if (!table) return nullptr;
    for (std::size_t i = 0; i < count; ++i)
        block_add(table, std::to_string(rows[i].code).c_str(), rows[i].text);
    return table;
}

}  // namespace

int BuildErrorTables() {
    // Drops the tables of an earlier build, which the assignments below would otherwise leak.
    FreeErrorTables();
    const BuildProfile& profile = Profile();
    g_errorTable = BuildTable(profile.errors, profile.errorCount);
    if (!g_errorTable) return 0;
    g_hintTable = BuildTable(profile.hints, profile.hintCount);
    // If only the hints fail, the error table stays until the next FreeErrorTables.
    return g_hintTable ? 1 : 0;
}

void FreeErrorTables() {
    block_free(g_errorTable);
    block_free(g_hintTable);
    // Nulled so that a second call cannot free the same tables again.
    g_errorTable = g_hintTable = nullptr;
}

// A missing table (block_find of null) gives the empty text.
const char* ErrorText(int code) { return block_find(g_errorTable, std::to_string(code).c_str()); }
const char* HintText(int code) { return block_find(g_hintTable, std::to_string(code).c_str()); }
Block* ErrorTable() { return g_errorTable; }
Block* HintTable() { return g_hintTable; }

}  // namespace vexil

extern "C" int SetError(Block* store, int code) {
    using namespace vexil;
    std::string digits = std::to_string(code);
    DiagLog("Entering SetError", false);
    DiagLogPlain(digits.c_str(), true);
    // Tested after the trace, so a call without a store still reaches the diagnostic log.
    if (!store) return 1;
    // The executor reads this back as a number to choose how to trap the failure, so it must stay
    // plain decimal.
    block_revise(store, "i_error", digits.c_str());
    block_revise(store, "i_errortext", ErrorText(code));
    block_revise(store, "i_hinttext", HintText(code));
    if (ServerBlock* server = block_find_server(store, "i_priv_srv"); server && server->kind == kServerISAPI)
        SetIsapiLogData(store, code, server);
    return 1;
}
