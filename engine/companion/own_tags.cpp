#include "engine/companion/own_tags.h"

#include <cstdint>
#include <string>

#include "engine/core/directives.h"
#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/tags-net/probe/ping.h"

namespace vexil::companion {
namespace {

// One resolved attribute, released with the scope.
struct Attribute {
    char* value = nullptr;
    ~Attribute() { MemFree(value); }
    bool read(const char* text, Block* store, const char* name, const char* defaultText) {
        return GetDirectiveResolved(text, store, name, &value, defaultText) != 0;
    }
    bool empty() const { return !value || !*value; }
};

void Release(char** output) {
    MemFree(*output);
    *output = nullptr;
}

// The attribute, or error 710 when it is missing or resolves to nothing.
bool Required(Attribute& a, const char* text, Block* store, const char* name) {
    if (!a.read(text, store, name, "")) return false;
    if (!a.empty()) return true;
    SetError(store, 710);
    return false;
}

}  // namespace

int PersistTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    Attribute var;
    if (!Required(var, text, store, "VAR")) return 0;
    return AddPersistVar(store, var.value);
}

int CleanPathTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    Attribute file;
    if (!Required(file, text, store, "FILENAME")) return 0;
    char* path = nullptr;
    int ok = GetAbsPath(store, file.value, &path);
    MemFree(path);
    return ok;
}

int ServiceStubTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    Attribute name, op;
    return name.read(text, store, "NAME", "") && op.read(text, store, "OP", "") ? 1 : 0;
}

int TypeStubTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    Attribute type;
    return type.read(text, store, "TYPE", "text/html") ? 1 : 0;
}

int JoystickTag(const char*, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    return BufSet(store, output, "0");
}

int RouteTraceTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    Attribute server, timeout, hops;
    if (!server.read(text, store, "SERVER", "localhost") || !timeout.read(text, store, "TIMEOUT", "8000") ||
        !hops.read(text, store, "MAXHOPS", "20"))
        return 0;
    long wait = DecimalValue(timeout.value ? timeout.value : "");
    std::string reached;
    int status = 0;
    long value = net::PingHost(server.value ? server.value : "", wait < 0 ? 0 : wait,
                               net::HopLimit(hops.value ? hops.value : ""), &reached, &status);
    // Written unsigned, as the trace library's 32-bit result.
    std::string number = std::to_string(static_cast<std::uint32_t>(value));
    if (!BufSet(store, output, number.c_str())) return 0;
    if (!block_revise(store, "i_DiedAt", reached.c_str())) {
        SetError(store, 110);
        return 0;
    }
    return 1;
}

}  // namespace vexil::companion
