/*
 * Reads and writes settings as registry strings. The typed overloads turn their value or default
 * into text with SettingText and pass it to the QString versions, which alone open a key for
 * reading or create one for writing. The custom colours are built on these calls, with a list that
 * is loaded and saved as a whole.
 */
#include "editor/core/core/settings.h"

#include "editor/core/core/colors.h"
#include "platform/registry/registry.h"
#include "platform/text/ascii.h"

namespace pennwick {

namespace {

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

QString SettingText(int value) { return QString::number(value); }
QString SettingText(bool value) { return value ? QStringLiteral("-1") : QStringLiteral("0"); }
bool SettingIsTrue(const QString& text) { return text == QLatin1String("-1"); }

QString RegGetString(const QString& key, const QString& name, const QString& def) {
    winreg::Key k;
    if (k.open(winreg::HKEY_CURRENT_USER, utf8(key), winreg::KEY_READ) != winreg::ERROR_SUCCESS) return def;
    std::string out;
    if (k.queryString(utf8(name), out) != winreg::ERROR_SUCCESS) return def;
    return QString::fromUtf8(out);
}
// Without this overload a string literal would pick the bool version, because pointer to bool is a
// built-in conversion and QString is not.
QString RegGetString(const QString& key, const QString& name, const char* def) {
    return RegGetString(key, name, QString::fromUtf8(def));
}
QString RegGetString(const QString& key, const QString& name, int def) {
    return RegGetString(key, name, SettingText(def));
}
QString RegGetString(const QString& key, const QString& name, bool def) {
    return RegGetString(key, name, SettingText(def));
}

bool RegGetBool(const QString& key, const QString& name, bool def) {
    // The default counts only when no string can be read: a stored "1" reads as false even if the
    // default is true.
    return SettingIsTrue(RegGetString(key, name, def));
}

int RegGetInt(const QString& key, const QString& name, int def) {
    int v = def;
    return ascii::parseNumber(utf8(RegGetString(key, name, def)), v) ? v : def;
}

bool RegPutString(const QString& key, const QString& name, const QString& value) {
    winreg::Key k;
    if (k.create(winreg::HKEY_CURRENT_USER, utf8(key)) != winreg::ERROR_SUCCESS) return false;
    return k.setString(utf8(name), utf8(value)) == winreg::ERROR_SUCCESS;
}
bool RegPutString(const QString& key, const QString& name, const char* value) {
    return RegPutString(key, name, QString::fromUtf8(value));
}
bool RegPutString(const QString& key, const QString& name, int value) {
    return RegPutString(key, name, SettingText(value));
}
bool RegPutString(const QString& key, const QString& name, bool value) {
    return RegPutString(key, name, SettingText(value));
}

bool RegEraseKey(const QString& key) {
    winreg::LONG rc = winreg::RegDeleteTree(winreg::HKEY_CURRENT_USER, utf8(key).c_str());
    // A missing key counts as erased, which lets SaveCustomColors work the first time.
    return rc == winreg::ERROR_SUCCESS || rc == winreg::ERROR_FILE_NOT_FOUND;
}

namespace {

QString customColorsKey(const QString& rootKey) { return rootKey + QStringLiteral("\\CustomColors"); }
// Value names count from 1 while indexes count from 0.
QString customColorName(int index) { return QStringLiteral("Color%1").arg(index + 1); }

}  // namespace

QStringList LoadCustomColors(const QString& rootKey) {
    QStringList entries;
    const QString key = customColorsKey(rootKey);
    for (int i = 0; i < kCustomColorCount; ++i) {
        QString entry = RegGetString(key, customColorName(i), QString());
        entries << (entry.isEmpty() ? CustomColorEntry(i, 0xFFFFFF) : entry);
    }
    return entries;
}

bool SaveCustomColors(const QString& rootKey, const QStringList& entries) {
    const QString key = customColorsKey(rootKey);
    // Erasing first keeps entries of a longer, older list from surviving; if it fails, nothing is
    // written.
    if (!RegEraseKey(key)) return false;
    bool ok = true;
    // The write stands before "&& ok", so one failure does not skip the remaining entries.
    for (int i = 0; i < entries.size(); ++i) ok = RegPutString(key, customColorName(i), entries[i]) && ok;
    return ok;
}

int CustomColorValue(const QString& entry) {
    qsizetype eq = entry.indexOf(QLatin1Char('='));
    return HexTextToColor(eq < 0 ? entry : entry.mid(eq + 1));
}

QString CustomColorEntry(int index, int value) {
    // The mask and the padding give exactly six digits: index 2 with value 0xFF makes
    // "ColorC=0000FF". An index of 0 to 15 gives the letters A to P.
    return QStringLiteral("Color") + QChar(u'A' + index) + QLatin1Char('=') +
           QStringLiteral("%1").arg(value & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

}  // namespace pennwick
