/*
 * Reads a tag's directives into an Attr, keeping short values inside the object to spare a memory
 * block. The Read and ReadRaw forms locate the directive, then a shared step tries KeepShort and
 * otherwise calls the general reader. The held pointer refers either to the inline buffer or to a
 * block, and Release must tell the two apart.
 */
#include "engine/core/tag_args.h"

#include "engine/core/allocator.h"
#include "engine/core/budget.h"
#include "platform/text/ascii.h"

namespace vexil {

void Attr::Release() {
    if (value_ == small_) {
        // An inline value has no block to free, only its charge against the request's memory to
        // give back.
        CountRequestMemory(-static_cast<long long>(counted_));
        counted_ = 0;
    } else {
        MemFree(value_);
    }
    value_ = nullptr;
}

bool Attr::KeepShort(Block* store, const char* value, std::size_t length) {
    // What the reader's copy would take; where the budget would refuse it,
    // the reader runs and fails as it does.
    std::size_t counted = length + AllocGran() + 1;
    // All refusals come before Release, so a failed try leaves the old value as it was. A value of
    // 5 characters is charged as 6 plus AllocGran().
    if (!store || length >= kSmall || !RequestMemoryAllows(counted)) return false;
    // The old value goes before the copy, so the new text must not lie inside it.
    Release();
    std::memcpy(small_, value, length);
    small_[length] = '\0';
    value_ = small_;
    counted_ = counted;
    CountRequestMemory(static_cast<long long>(counted));
    return true;
}

int Attr::ReadFound(DirectiveFound kind, const DirectiveValue& found, const char* text, Block* store,
                    const char* name, const char* defaultText) {
    // A value (or default) without "==" and without a colon is the reader's
    // result as it stands.
    switch (kind) {
        case DirectiveFound::Absent: {
            const char* value = defaultText ? defaultText : "";
            std::size_t length = std::strlen(value);
            if (!std::memchr(value, ':', length) && KeepShort(store, value, length)) return 1;
            break;
        }
        case DirectiveFound::Value:
            // A value marked full or holding a colon needs the resolving reader. The length is
            // passed along because KeepShort adds the NUL itself.
            if (!found.full && !std::memchr(found.begin, ':', found.length) &&
                KeepShort(store, found.begin, found.length))
                return 1;
            break;
        default:
            break;
    }
    // The reader gets the address of the pointer and must not find the inline buffer there, which
    // is no engine block.
    if (value_ == small_) Release();
    return GetDirectiveResolved(text, store, name, &value_, defaultText);
}

int Attr::Read(const char* text, Block* store, const char* name, const char* defaultText) {
    DirectiveValue found;
    return ReadFound(FindDirectiveValue(text ? text : "", name, &found), found, text, store, name,
                     defaultText);
}

int Attr::Read(const DirectiveStarts& tag, Block* store, const char* name, const char* defaultText) {
    DirectiveValue found;
    return ReadFound(FindDirectiveValue(tag, name, &found), found, tag.text(), store, name, defaultText);
}

// A cheap text search spares the full read when the name occurs nowhere. A miss leaves the value
// null, not the empty text that the default of Read stands for. A hit proves little, as the name
// may stand inside another value, so Read decides.
int Attr::ReadRare(const char* text, Block* store, const char* name) {
    // The reader finds a directive only where its name stands, in any case.
    if (text && store && name && *name && ascii::findNoCase(text, name) == std::string_view::npos) {
        Release();
        return 1;
    }
    return Read(text, store, name, "");
}

// Unlike ReadFound, this has no colon test, because the raw text is wanted unresolved; a full
// value is kept too and reported through the flag.
int Attr::ReadRawFound(DirectiveFound kind, const DirectiveValue& found, const char* text, Block* store,
                       const char* name, const char* defaultText, unsigned* full) {
    switch (kind) {
        case DirectiveFound::Absent: {
            const char* value = defaultText ? defaultText : "";
            if (KeepShort(store, value, std::strlen(value))) {
                // A default was never written in the tag, so it does not count as full.
                if (full) *full = 0;
                return 1;
            }
            break;
        }
        case DirectiveFound::Value:
            if (KeepShort(store, found.begin, found.length)) {
                if (full) *full = found.full ? 1 : 0;
                return 1;
            }
            break;
        default:
            break;
    }
    if (value_ == small_) Release();
    return GetDirective(text, store, name, &value_, defaultText, full);
}

int Attr::ReadRaw(const char* text, Block* store, const char* name, const char* defaultText, unsigned* full) {
    DirectiveValue found;
    return ReadRawFound(FindDirectiveValue(text ? text : "", name, &found), found, text, store, name,
                        defaultText, full);
}

int Attr::ReadRaw(const DirectiveStarts& tag, Block* store, const char* name, const char* defaultText,
                  unsigned* full) {
    DirectiveValue found;
    return ReadRawFound(FindDirectiveValue(tag, name, &found), found, tag.text(), store, name, defaultText,
                        full);
}

}  // namespace vexil
