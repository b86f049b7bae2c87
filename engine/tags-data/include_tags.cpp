// Text from elsewhere, or kept out of the page: includes, functions, macro
// libraries, comments and the pause.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/directives.h"
#include "engine/core/execute.h"
#include "engine/core/extensions.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/system.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"

namespace vexil::data {
namespace {

// The whole file as a text (it ends at its first zero byte).
int ReadWhole(Block* store, const std::string& path, std::string* text) {
    char* buffer = nullptr;
    int ok = iReadFile(store, path.c_str(), 0, nullptr, &buffer, 1);
    if (ok) *text = buffer ? buffer : "";
    MemFree(buffer);
    return ok;
}

}  // namespace

VEXIL_DATA_HANDLER(IncludeTag) {
    ClearOutput(output);
    Attr name, parse;
    if (!name.Read(text, store, "NAME", "") || !parse.Read(text, store, "PARSE", "true")) return 0;
    if (name.empty() && !name.Read(text, store, "TEMPLATE", "")) return 0;
    if (name.empty()) return Fail(store, 710);
    std::string path, body;
    if (!FullPathOf(store, name.c_str(), &path)) return 0;
    if (!block_revise(store, "i_priv_included", path.c_str())) return Fail(store, 110);
    if (!ReadWhole(store, path, &body)) return 0;
    // A file included on every page (a head, a foot) is planned as one.
    if (IsTrue(parse.c_str())) return ResolvePage(store, body.data(), output);
    return SetOutput(store, output, body);
}

VEXIL_DATA_HANDLER(FunctionTag) {
    ClearOutput(output);
    Attr alias, file;
    if (!alias.Read(text, store, "ALIAS", "") || !file.Read(text, store, "FILE", "")) return 0;
    if (alias.empty()) return Fail(store, 710);
    std::string body;
    if (file.empty()) {
        // Function texts do not nest: the first closer ends the function.
        std::size_t at = *pagePos, end = 0;
        if (!FindTagInPage(store, page, "/IFUNCTION", &at, &end)) return 0;
        body.assign(page + *pagePos, end + 1 - *pagePos);
        *pagePos = end + 1;
    } else {
        std::string path;
        if (!FullPathOf(store, file.c_str(), &path) || !ReadWhole(store, path, &body)) return 0;
    }
    return block_revise(store, alias.c_str(), body.c_str()) ? 1 : Fail(store, 110);
}

VEXIL_DATA_HANDLER(FuncCallTag) {
    ClearOutput(output);
    Attr alias;
    if (!alias.Read(text, store, "ALIAS", "")) return 0;
    std::string function = block_find(store, alias.c_str());
    if (function.empty()) return Fail(store, 750);
    Block* call = block_create();
    if (!call) return Fail(store, 110);
    // The first pair is taken for ALIAS; the values stay as the executor gave them.
    int ok = 1;
    for (int n = 2; ok; ++n) {
        char* name = nullptr;
        char* value = nullptr;
        int end = 1;
        ok = GetDirectiveY(text, store, n, &name, &value, &end);
        if (ok && !end && !block_revise(call, name, value)) ok = Fail(store, 110);
        MemFree(name);
        MemFree(value);
        if (end) break;
    }
    if (ok) {
        const char* handler = block_find(store, "i_priv_evexil");
        if (*handler) block_revise(call, "i_priv_evexil", handler);
        int resolved = ResolvePage(call, function.data(), output);
        if (!resolved || IsBlock(call, "i_priv_error")) {
            // The function's failure ends the caller's text with its error output.
            block_revise(store, "i_priv_error", block_find(call, "i_priv_error"));
            if (IsBlock(call, "i_priv_redir")) {
                block_revise(store, "i_priv_protocol_status", block_find(call, "i_priv_protocol_status"));
                block_revise(store, "i_priv_redir", block_find(call, "i_priv_redir"));
            }
            *pagePos = std::strlen(page);
            ok = 0;
        }
    }
    block_free(call);
    return ok;
}

namespace {

using ResourceFunction = const void* (*)(const char* type, const char* name);
using DecryptFunction = int (*)(const void* resource, char** text, int* code);

// The library stays loaded for one tag.
struct Library {
    void* handle = nullptr;
    ~Library() { FreeDll(handle); }
};

}  // namespace

VEXIL_DATA_HANDLER(MacroTag) {
    ClearOutput(output);
    Attr pageName, file;
    if (!pageName.Read(text, store, "PAGE", "") || !file.Read(text, store, "FILE", "")) return 0;
    if (pageName.empty() || file.empty()) return Fail(store, 710);
    // Loading runs the library's code: only a library the operator put in
    // the extension folder, by name, never a file a page can reach.
    Library library;
    library.handle = LoadExtension(store, file.str());
    if (!library.handle) return Fail(store, 1300);
    auto resource = reinterpret_cast<ResourceFunction>(GetDllProc(library.handle, "VexilResource"));
    const void* bytes = resource ? resource("VEXIL", pageName.c_str()) : nullptr;
    if (!bytes) return Fail(store, 160);
    auto decrypt = reinterpret_cast<DecryptFunction>(GetDllProc(library.handle, "Decrypt"));
    if (!decrypt) return Fail(store, 1320);
    char* macro = nullptr;
    int code = 0, done = 0;
    try {
        done = decrypt(bytes, &macro, &code);
    } catch (...) {
        MemFree(macro);
        return Fail(store, 1330);
    }
    if (!done) {
        MemFree(macro);
        return Fail(store, code);
    }
    int ok = ResolveVexil(store, macro ? macro : "", output);
    MemFree(macro);
    return ok;
}

VEXIL_DATA_HANDLER(RemBlockTag) {
    ClearOutput(output);
    std::size_t at = *pagePos, end = 0;
    if (!FindTagInPage(store, page, "/IREMBLOCK", &at, &end)) return 0;
    *pagePos = end + 1;
    return 1;
}

VEXIL_DATA_HANDLER(NapTag) {
    ClearOutput(output);
    Attr time;
    if (!time.Read(text, store, "TIME", "0")) return 0;
    long ms = Number(time.c_str());
    if (ms <= 0) return 1;
    // Never past the request's time: a pause that would outlast it sleeps
    // what is left and fails as a request out of time does.
    std::chrono::milliseconds left = RequestTimeLeft();
    if (std::chrono::milliseconds(ms) < left) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 1;
    }
    std::this_thread::sleep_for(left);
    RequestTimeSpent();
    return Fail(store, 110);
}

}  // namespace vexil::data
