#include "engine/core/setting_rows.h"

namespace vexil {
namespace {

const SettingRow kRows[] = {
#define VEXIL_SETTING(id, key, name, type, fallback, meaning) \
    {key, name, SettingType::type, fallback, meaning},
#include "engine/core/setting_rows.def"
#undef VEXIL_SETTING
};

}  // namespace

std::span<const SettingRow> SettingRows() { return kRows; }

const SettingRow& RowOf(SettingId id) { return kRows[static_cast<std::size_t>(id)]; }

}  // namespace vexil
