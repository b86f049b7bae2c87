/*
 * The handlers here follow one pattern: clear the output, resolve the attributes they use, then
 * act on them or stop. An attribute that cannot be read ends the handler with 0. PersistTag and
 * CleanPathTag also demand a non-empty value through Required, while the others that read
 * attributes pass a default and accept what comes back.
 */
#include "engine/companion/own_tags.h"

#include <cstdint>
#include <string>

#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tag_args.h"
#include "engine/tags-net/probe/ping.h"

namespace vexil::companion {
namespace {

// The attribute, or error 710 when it is missing or resolves to nothing.
bool Required(Attr& a, const char* text, Block* store, const char* name) {
    if (!a.Read(text, store, name, "")) return false;
    // An attribute that was read but is empty raises 710 here; a failed read returns above without
    // setting it.
    if (!a.empty()) return true;
    SetError(store, 710);
    return false;
}

}  // namespace

int PersistTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr var;
    if (!Required(var, text, store, "VAR")) return 0;
    return AddPersistVar(store, var.c_str());
}

int CleanPathTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr file;
    if (!Required(file, text, store, "FILENAME")) return 0;
    char* path = nullptr;
    int ok = GetAbsPath(store, file.c_str(), &path);
    // Only the success of the conversion matters here, so the path is released on both outcomes.
    MemFree(path);
    return ok;
}

int ServiceStubTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr name, op;
    // A failed NAME stops the check before OP is resolved.
    return name.Read(text, store, "NAME", "") && op.Read(text, store, "OP", "") ? 1 : 0;
}

int TypeStubTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr type;
    return type.Read(text, store, "TYPE", "text/html") ? 1 : 0;
}

int JoystickTag(const char*, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    return BufSet(store, output, "0");
}

int RouteTraceTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr server, timeout, hops;
    if (!server.Read(text, store, "SERVER", "localhost") || !timeout.Read(text, store, "TIMEOUT", "8000") ||
        !hops.Read(text, store, "MAXHOPS", "20"))
        return 0;
    long wait = DecimalValue(timeout.c_str());
    std::string reached;
    int status = 0;
    // A negative wait is passed as 0. The cast below turns a result of -1 into 4294967295.
    long value =
        net::PingHost(server.c_str(), wait < 0 ? 0 : wait, net::HopLimit(hops.c_str()), &reached, &status);
    // Written unsigned, as the trace library's 32-bit result.
    std::string number = std::to_string(static_cast<std::uint32_t>(value));
    if (!BufSet(store, output, number.c_str())) return 0;
    // The output is already written here, so a failure to store the variable returns 0 with the
    // number still in place.
    if (!block_revise(store, "i_DiedAt", reached.c_str())) {
        SetError(store, 110);
        return 0;
    }
    return 1;
}

}  // namespace vexil::companion
