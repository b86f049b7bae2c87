// What the request entries of every server interface share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/block.h"
#include "engine/core/fault_guard.h"
#include "engine/core/gate.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/requests.h"
#include "engine/core/services.h"

namespace vexil {

// Boot-log texts of the entries are written for the first requests only.
inline bool EarlyRequest() { return RequestCount() < 4; }

// A Connection header asking to keep the connection: "Keep-Alive" without
// case, blanks trimmed.
inline bool AsksKeepAlive(const std::string& value) {
    std::size_t a = value.find_first_not_of(' ');
    if (a == std::string::npos) return false;
    std::string trimmed = value.substr(a, value.find_last_not_of(' ') - a + 1);
    const char* want = "keep-alive";
    if (trimmed.size() != 10) return false;
    for (std::size_t i = 0; i < 10; ++i)
        if (AsciiLower(static_cast<unsigned char>(trimmed[i])) != want[i]) return false;
    return true;
}

// A body length as a 64-bit count: blanks, a sign, digits; none, or one that
// no allocation could hold, reads as 0 or as too large to allocate.
inline long long BodyLength(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (n > (1LL << 50)) return negative ? 0 : n;
        n = n * 10 + (*text - '0');
    }
    return negative ? -n : n;
}

// Room for a body of n bytes and its NUL, or null when no block can hold it.
inline char* BodyBuffer(long long n) {
    return n > 0 && static_cast<unsigned long long>(n) < UINT32_MAX - 256
               ? MemAlloc(static_cast<std::size_t>(n) + 1)
               : nullptr;
}

// The server record every entry files as "i_priv_srv".
inline ServerBlock ServerRecord(std::int32_t kind) {
    ServerBlock server{};
    std::memcpy(server.tag, "SBLOCK", 7);
    server.kind = kind;
    return server;
}

// The page path and tag-call marker for a fault report.
inline std::string FaultPlace(Block* store, const char* between) {
    if (!store) return "";
    return std::string(block_find(store, "i_path")) + between + block_find(store, "i_priv_tcall");
}

// Ends a body of `got` bytes read into a BodyBuffer, stores it as
// "i_priv_post" (NUL bytes kept) and releases the buffer.
inline int StoreBody(Block* store, char* buffer, std::size_t got) {
    if (char* fitted = MemRealloc(buffer, got)) buffer = fitted;
    int ok = block_add_data(store, "i_priv_post", buffer);
    MemFree(buffer);
    return ok;
}

// Ends a response head with its blank line; 0 when no room can be had.
inline int EndHead(char** head) {
    if (BufAppend(nullptr, head, "\r\n")) return 1;
    std::size_t n = std::strlen(*head);
    char* grown = MemRealloc(*head, n + 3);
    if (!grown) return 0;
    *head = grown;
    std::memcpy(*head + n, "\r\n", 3);
    return 1;
}

// What one request holds from the gate to its end.
struct EntryRequest {
    GateTicket ticket;
    Block* store = nullptr;
    char* head = nullptr;
    char* body = nullptr;

    // Through the gate, with a store that files the server's record as
    // "i_priv_srv"; a store that cannot be had is a fault.
    Block* Begin(const ServerBlock& server) {
        RequestGateEnter(&ticket);
        store = block_create();
        if (!store) throw std::bad_alloc();
        block_add_server(store, "i_priv_srv", &server);
        return store;
    }
    // A request that ends before its page runs: the store goes, the gate opens.
    void Refuse() {
        block_free(store);
        store = nullptr;
        RequestGateLeave(&ticket);
    }

    // The regular end, each release traced with the interface's own text.
    void Finish(const char* storeFreed, const char* headFreed, const char* bodyFreed) {
        block_free(store);
        store = nullptr;
        DiagLog(storeFreed, true);
        MemFree(head);
        head = nullptr;
        DiagLog(headFreed, true);
        MemFree(body);
        body = nullptr;
        DiagLog(bodyFreed, true);
        RequestGateLeave(&ticket);
    }
    // After a fault: what is left is released, a fault while freeing the store
    // swallowed.
    void Abandon() {
        if (store) {
            SessionEnd(store, 0);
            Block* held = store;
            Guarded([held] { block_free(held); });
            store = nullptr;
        }
        MemFree(head);
        MemFree(body);
        head = body = nullptr;
        RequestGateLeave(&ticket);
    }
};

}  // namespace vexil
