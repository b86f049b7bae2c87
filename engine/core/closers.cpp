/*
 * Keeps the functions that close the objects behind typed values and calls the matching one when a
 * value is released. One table is indexed by value kind; the other is a small set of slots keyed
 * by a four-byte tag, for Gen blocks. Registration fills both, CloseTypedValue reads them and
 * ClearClosers empties them. The entries are atomics, so none of these calls takes a lock.
 */
#include "engine/core/closers.h"

#include <atomic>
#include <cstring>

namespace vexil {
namespace {

constexpr int kKinds = static_cast<int>(ValueKind::Server) + 1;
std::atomic<Closer> g_closers[kKinds];

// A kind of 0 marks a free slot. The closer can still be null just after the kind is claimed, so
// readers test it before calling.
struct GenSlot {
    std::atomic<std::uint32_t> kind{0};
    std::atomic<GenCloser> closer{nullptr};
};
constexpr int kGenSlots = 16;
GenSlot g_gen[kGenSlots];

std::uint32_t KindWord(const char kind[4]) {
    std::uint32_t word;
    std::memcpy(&word, kind, 4);
    return word;
}

}  // namespace

void RegisterCloser(ValueKind kind, Closer closer) { g_closers[static_cast<int>(kind)].store(closer); }

void RegisterGenCloser(const char kind[4], GenCloser closer) {
    std::uint32_t word = KindWord(kind);
    for (GenSlot& slot : g_gen) {
        std::uint32_t seen = 0;
        // Claims a free slot or, when the exchange fails, finds in seen the word already there;
        // registering a kind again therefore replaces its closer instead of taking a second slot.
        if (slot.kind.compare_exchange_strong(seen, word) || seen == word) {
            slot.closer.store(closer);
            return;
        }
    }
}

void ClearClosers() {
    for (auto& c : g_closers) c.store(nullptr);
    for (GenSlot& slot : g_gen) {
        slot.closer.store(nullptr);
        slot.kind.store(0);
    }
}

void CloseTypedValue(ValueKind kind, char* value) {
    if (!value) return;
    switch (kind) {
        case ValueKind::Text:
        case ValueKind::Data:
        case ValueKind::Server:  // the server's handles belong to the server
            return;
        case ValueKind::Image: {
            void* image = reinterpret_cast<ImageBlock*>(value)->image;
            if (Closer c = g_closers[static_cast<int>(kind)].load(); c && image) c(image);
            return;
        }
        case ValueKind::Gen: {
            auto* gen = reinterpret_cast<GenBlock*>(value);
            std::uint32_t word = KindWord(gen->kind);
            for (GenSlot& slot : g_gen)
                if (slot.kind.load() == word) {
                    if (GenCloser c = slot.closer.load()) c(gen->object);
                    return;
                }
            return;
        }
        default:
            if (Closer c = g_closers[static_cast<int>(kind)].load()) c(value);
            return;
    }
}

}  // namespace vexil
