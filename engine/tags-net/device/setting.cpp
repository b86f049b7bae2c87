/*
 * Reads a setting as a std::string, falling back to the default when the lookup fails or yields no
 * value.
 */
#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/tags-net/device/device_tags.h"

namespace vexil::device {

std::string Setting(Block* store, const char* subkey, const char* name, const char* defaultText) {
    // Without a store, a temporary block serves the lookup; it is freed only after value has been
    // copied into text.
    Block* own = store ? nullptr : block_create();
    char* value = nullptr;
    std::string text =
        GetRegSetting(store ? store : own, subkey, name, &value, defaultText, nullptr, 1) && value
            ? value
            : defaultText;
    MemFree(value);
    if (own) block_free(own);
    return text;
}

std::string Setting(Block* store, SettingId id) {
    const SettingRow& row = RowOf(id);
    return Setting(store, row.key, row.name, row.fallback);
}

}  // namespace vexil::device
