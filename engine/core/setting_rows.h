// The engine's settings as one table (setting_rows.def): what each reader of
// the settings key asks for, and what the configuration reference lists.
#pragma once

#include <cstddef>
#include <span>

namespace vexil {

enum class SettingType {
    Text,    // a string value
    Switch,  // a string read by the truth rule (IsTrueSetting)
    Number,  // a string read as a decimal number
    Texts,   // a multi-string
    Table,   // every value of the subkey: name to text
};

struct SettingRow {
    const char* key;  // below the settings key; "" is the key itself
    const char* name;
    SettingType type;
    const char* fallback;  // what a missing value reads as
    const char* meaning;
};

enum class SettingId : std::size_t {
#define VEXIL_SETTING(id, key, name, type, fallback, meaning) id,
#include "engine/core/setting_rows.def"
#undef VEXIL_SETTING
};

std::span<const SettingRow> SettingRows();
const SettingRow& RowOf(SettingId id);

}  // namespace vexil
