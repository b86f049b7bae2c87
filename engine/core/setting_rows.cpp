/*
 * Builds the settings table as a constant and stops compilation when a row breaks a rule that
 * lookup by id or the settings loader relies on.
 */
#include "engine/core/setting_rows.h"

#include "engine/core/engine_settings.h"

namespace vexil {
namespace {

using Id = SettingId;
using Type = SettingType;
using S = EngineSettings;

constexpr SettingRow kRows[] = {
#include "engine/core/setting_rows.def"
};

// What the rows promise their readers, checked as the table is compiled.
consteval bool WellFormed(std::span<const SettingRow> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SettingRow& r = rows[i];
        if (static_cast<std::size_t>(r.id) != i) return false;  // RowOf indexes by id
        const SettingInto& m = r.into;
        // The loader picks how to read a value by which member is set, not by the row's type, so
        // the two must agree.
        if ((m.text && r.type != Type::Text) || (m.on && r.type != Type::Switch) ||
            ((m.number || m.wide) && r.type != Type::Number) || (m.texts && r.type != Type::Texts))
            return false;
        if (r.type != Type::Number && (r.least != LONG_MIN || r.scale != 1)) return false;
        // Only a wide member is multiplied: with scale 1048576, a value of 8 is kept as 8388608,
        // while a plain number would stay 8.
        if (r.scale != 1 && !m.wide) return false;
        if (!r.meaning || !*r.meaning) return false;
    }
    return true;
}
static_assert(WellFormed(kRows), "a row's place, member, bounds or meaning does not fit it");

}  // namespace

std::span<const SettingRow> SettingRows() { return kRows; }

// Unchecked index: the id must be that of a row in the table.
const SettingRow& RowOf(SettingId id) { return kRows[static_cast<std::size_t>(id)]; }

}  // namespace vexil
