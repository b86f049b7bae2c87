// The editor's settings: string values under HKEY_CURRENT_USER in the suite's
// registry. Every call opens its key, works and closes it again, so two
// spellings of one key ("SpeedBar", "Speedbar") are one key and nothing is
// ever stale. Integers are stored as decimal text, Booleans as "-1" and "0".
#pragma once

#include <QString>
#include <QStringList>

namespace pennwick {

// The editor's own root key; callers pass full key paths below HKEY_CURRENT_USER.
inline const QString kRootKey = QStringLiteral("Software\\Pennwick");

// The stored form of a value.
QString SettingText(int value);
QString SettingText(bool value);
// A Boolean reads true only when its text is exactly "-1" ("1" is false).
bool SettingIsTrue(const QString& text);

// The value's text, or the default in its stored form when the key or the
// value is missing (or the value is not a string).
QString RegGetString(const QString& key, const QString& name, const QString& def);
QString RegGetString(const QString& key, const QString& name, const char* def);
QString RegGetString(const QString& key, const QString& name, int def);
QString RegGetString(const QString& key, const QString& name, bool def);
bool RegGetBool(const QString& key, const QString& name, bool def);
// Decimal text in the C locale's form; the default for anything else.
int RegGetInt(const QString& key, const QString& name, int def);

// Creates the key path when missing and writes a REG_SZ value; false when
// the store refused.
bool RegPutString(const QString& key, const QString& name, const QString& value);
bool RegPutString(const QString& key, const QString& name, const char* value);
bool RegPutString(const QString& key, const QString& name, int value);
bool RegPutString(const QString& key, const QString& name, bool value);

// Deletes the key with everything below it; true also when it did not exist.
bool RegEraseKey(const QString& key);

// The colour dialog's sixteen custom colours, kept under ROOT\CustomColors as
// "Color1".."Color16", each holding a whole entry "ColorA=RRGGBB" .. "ColorP=...".
// Missing or empty entries read as white.
inline constexpr int kCustomColorCount = 16;
QStringList LoadCustomColors(const QString& rootKey);
// Erases the key, then writes the entries in order from "Color1".
bool SaveCustomColors(const QString& rootKey, const QStringList& entries);
// The colour number an entry holds (its digits after "="), in the dialog's
// own byte order: 0xBBGGRR.
int CustomColorValue(const QString& entry);
// Builds entry `index` (0 for "ColorA") for a colour number 0xBBGGRR.
QString CustomColorEntry(int index, int value);

}  // namespace pennwick
