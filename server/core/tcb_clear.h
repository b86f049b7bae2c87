// Clearing a control block but for the parts a list keeps: a reused block
// for its next connection, a kept connection for its next request; and
// what a connection between requests keeps of it while it holds none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "server/include/tcb.h"

// A part of the block left as it is, or a text emptied by its first byte.
struct TcbKept {
    size_t at, size;
    bool text;
};
#define TCB_TEXT(f) \
    TcbKept { offsetof(TCB, f), sizeof(TCB::f), true }
#define TCB_BUFFER(f) \
    TcbKept { offsetof(TCB, f), sizeof(TCB::f), false }
// The fields first to last and whatever lies between them.
#define TCB_SPAN(first, last) \
    TcbKept { offsetof(TCB, first), offsetof(TCB, last) + sizeof(TCB::last) - offsetof(TCB, first), false }

// The parts in the block's order, none overlapping the next.
constexpr bool tcb_kept_in_order(std::span<const TcbKept> kept) {
    size_t end = 0;
    for (const TcbKept& k : kept) {
        if (k.at < end || k.size == 0) return false;
        end = k.at + k.size;
    }
    return end <= sizeof(TCB);
}

// Two lists in the block's order, as one.
template <typename L, typename R>
constexpr auto tcb_merged(const L& a, const R& b) {
    constexpr size_t A = sizeof(L) / sizeof(TcbKept), B = sizeof(R) / sizeof(TcbKept);
    std::array<TcbKept, A + B> out{};
    size_t i = 0, j = 0, n = 0;
    while (i < A || j < B) out[n++] = j == B || (i < A && a[i].at < b[j].at) ? a[i++] : b[j++];
    return out;
}

// Whether n bytes from p are all zero, a word at a time.
inline bool all_zero(const unsigned char* p, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i) any |= p[i];
    return any == 0;
}

// Zeroes the block but for what `kept` names.
void clear_tcb_except(TCB* t, std::span<const TcbKept> kept);
// Whether the block is as clear_tcb_except(t, kept) leaves it.
bool tcb_cleared_except(const TCB* t, std::span<const TcbKept> kept);

// Calls f(at, size) for the first n parts of a list fixed at compile time,
// each with constants: the compiler turns a copy or clear of a small part
// into a few stores instead of a call. Kept connections pay these for every
// request.
template <const auto& list, size_t n, typename F>
inline void tcb_each_fixed(F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) { (f(list[I].at, list[I].size), ...); }
    (std::make_index_sequence<n>{});
}
// The same over the first `count` of a table's `spans`: a member can't be
// a template argument of its own for every compiler the tree is built with.
template <const auto& table, typename F>
inline void tcb_each_span(F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) { (f(table.spans[I].at, table.spans[I].size), ...); }
    (std::make_index_sequence<table.count>{});
}

// What clear_tcb_except(t, kept) zeroes, merged into as few parts as it takes.
template <const auto& kept>
struct TcbGaps {
    static constexpr size_t kKeptCount = sizeof(kept) / sizeof(TcbKept);
    static constexpr auto gaps_of() {
        std::array<TcbKept, kKeptCount + 1> out{};
        size_t n = 0, from = 0;
        for (const TcbKept& k : kept) {
            if (k.at > from) out[n++] = {from, k.at - from, false};
            from = k.at + k.size;
        }
        if (from < sizeof(TCB)) out[n++] = {from, sizeof(TCB) - from, false};
        return std::pair{out, n};
    }
    static constexpr auto kGaps = gaps_of().first;
    static constexpr size_t kCount = gaps_of().second;
    static constexpr auto texts_of() {
        std::array<TcbKept, kKeptCount> out{};
        size_t n = 0;
        for (const TcbKept& k : kept)
            if (k.text) out[n++] = k;
        return std::pair{out, n};
    }
    static constexpr auto kTexts = texts_of().first;
    static constexpr size_t kTextCount = texts_of().second;
};

// clear_tcb_except for a list fixed at compile time.
template <const auto& kept>
inline void clear_tcb_except_fixed(TCB* t) {
    using G = TcbGaps<kept>;
    auto* base = reinterpret_cast<unsigned char*>(t);
    tcb_each_fixed<G::kGaps, G::kCount>([base](size_t at, size_t size) { std::memset(base + at, 0, size); });
    tcb_each_fixed<G::kTexts, G::kTextCount>([base](size_t at, size_t) { base[at] = 0; });
}

// What a request's fields start from where zero would say something: no
// length of its own and no If-Modified-Since length.
inline void start_request_fields(TCB* t) {
    t->content_length = -1;
    t->ims_length = -1;
}

// What a kept connection carries into its next request, in the block's
// order. The rest of the block is the request's own and starts from zero,
// a field added later too unless it is named here; the request's long
// texts (TCB_TEXT) are emptied by their first byte only.
inline constexpr TcbKept kCarried[] = {
    // The connection: its links, socket, client and, for a secure one, the
    // identity resolved once.
    TCB_SPAN(next, identity_name),
    TCB_TEXT(url),
    TCB_TEXT(url_params),
    TCB_TEXT(query_string),
    TCB_TEXT(accept),
    TCB_TEXT(referer),
    // The credentials, kept for the connection.
    TCB_SPAN(auth_type, auth_password),
    TCB_TEXT(location),
    // The user who passed, and the file handle the request's end closed
    // (-1, which zero is not).
    TCB_SPAN(checked_user, file_handle),
    // The list's back link and the local address.
    TCB_SPAN(prev, local_ip_text),
    TCB_TEXT(norm_url),
    TCB_TEXT(cgi_script_name),
    // Read only up to range_count.
    TCB_BUFFER(ranges),
    // Scratch, the worker's handle and the program's, none running now.
    TCB_SPAN(work_buffer, cgi_thread),
    // The buffers, with the next request's bytes already read.
    TCB_SPAN(out_buffer, in_ptr),
    // What access control and the URL mapping set anew, and the temporary
    // files' names, emptied as the files are deleted.
    TCB_SPAN(access_granted, map_depth),
    TCB_TEXT(cgi_temp_base),
    TCB_TEXT(cgi_batch_file),
    TCB_TEXT(cgi_input_file),
    TCB_TEXT(cgi_output_file),
    TCB_TEXT(cgi_accept_file),
    TCB_TEXT(cgi_profile_file),
    TCB_BUFFER(temp_file_count),
    // The identity's access log (-1 for none, which zero is not) and the
    // buffer each request line is read into.
    TCB_SPAN(access_log, request_buffer),
    // How ISAPI writes go out and its event, the times each request takes
    // anew, the identity's admin address, and the authentication kept for
    // the connection.
    TCB_SPAN(flush_each_write, authenticated),
    // Pragma: noreplace, the account and NTLM state, and the secure session.
    TCB_SPAN(no_replace, ssl_connection),
};
static_assert(tcb_kept_in_order(kCarried));

// A request's own texts and lists, in the block's order. Clearing them whole
// for every request of a kept connection would cost more than the rest of
// a small request's work: a text is emptied by its first byte, and a list's
// entries are emptied as they are freed (it is read up to its count only).
// The credentials' text is not among them: it is cleared whole.
inline constexpr TcbKept kRequestTexts[] = {
    TCB_TEXT(request_line),
    TCB_TEXT(method),
    TCB_TEXT(if_modified_since),
    TCB_TEXT(unless_modified_since),
    TCB_TEXT(from),
    TCB_TEXT(user_agent),
    TCB_TEXT(content_type),
    TCB_TEXT(content_encoding),
    TCB_TEXT(last_modified),
    TCB_TEXT(status_text),
    TCB_BUFFER(request_headers),
    TCB_BUFFER(response_headers),
    TCB_TEXT(host),
    TCB_TEXT(path_info),
    TCB_TEXT(path_translated),
    TCB_TEXT(script_name),
    TCB_TEXT(assoc_param),
};
static_assert(tcb_kept_in_order(kRequestTexts));

// What the next request of a kept connection starts from.
inline constexpr auto kBetweenRequests = tcb_merged(kCarried, kRequestTexts);
static_assert(tcb_kept_in_order(kBetweenRequests));

// The parts of what a kept connection carries that hold nothing between
// requests: the buffers are scratch (the input's unread bytes are kept
// apart), no request reads the NTLM token buffers a request before left,
// and the long texts are empty.
inline constexpr TcbKept kScratch[] = {
    TCB_BUFFER(ranges),         TCB_BUFFER(work_buffer), TCB_BUFFER(out_buffer), TCB_BUFFER(in_buffer),
    TCB_BUFFER(request_buffer), TCB_BUFFER(ntlm_in),     TCB_BUFFER(ntlm_out),
};
static_assert(tcb_kept_in_order(kScratch));

// What a connection between requests keeps of its block while the block
// serves others: kCarried's spans less the scratch, in the block's order.
struct TcbStowed {
    TcbKept spans[std::size(kCarried) + std::size(kScratch)];
    size_t count = 0;
    size_t bytes = 0;  // their sum
};
constexpr TcbStowed tcb_stowed() {
    TcbStowed out{};
    for (const TcbKept& k : kCarried) {
        if (k.text) continue;
        size_t at = k.at;
        const size_t end = k.at + k.size;
        for (const TcbKept& x : kScratch) {
            if (x.at + x.size <= at || x.at >= end) continue;
            if (x.at > at) out.spans[out.count++] = {at, x.at - at, false};
            at = x.at + x.size;
        }
        if (at < end) out.spans[out.count++] = {at, end - at, false};
    }
    for (size_t i = 0; i < out.count; ++i) out.bytes += out.spans[i].size;
    return out;
}
inline constexpr TcbStowed kStowed = tcb_stowed();
static_assert(tcb_kept_in_order(std::span<const TcbKept>(kStowed.spans, kStowed.count)));
