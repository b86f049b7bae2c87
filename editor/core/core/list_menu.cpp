/*
 * Loads and saves one drop-down menu as numbered values under a single settings key. Loading
 * counts up from 0 and stops at the first missing caption, so the numbers must run without gaps.
 * Saving erases the key first, or entries left from a longer menu would be read as part of the new
 * one.
 */
#include "editor/core/core/list_menu.h"

#include "editor/core/core/settings.h"

namespace pennwick {

namespace {

// ValueName(3, "_Caption") gives "Button3_Caption".
QString ValueName(int n, const char* suffix) {
    return QStringLiteral("Button%1%2").arg(n).arg(QLatin1String(suffix));
}

}  // namespace

QString ReadToolbarName(const QString& key) { return RegGetString(key, QStringLiteral("ToolbarName"), ""); }

QList<ListMenuEntry> LoadListMenu(const QString& key) {
    QList<ListMenuEntry> entries;
    if (key.isEmpty()) return entries;
    // Eighteen values are read although the dialog adds seventeen entries at
    // most: an eighteenth written by hand still shows.
    for (int n = 0; n <= kMaxListEntries; ++n) {
        // The default text tells a missing caption, which ends the menu, from an empty one, which
        // becomes "Untitled" below.
        QString title = RegGetString(key, ValueName(n, "_Caption"), "NOT_FOUND");
        if (title == QLatin1String("NOT_FOUND")) break;
        const QString hint = RegGetString(key, ValueName(n, "_Hint"), "");
        // A hint that doesn't start with "Custom " is an older entry's title. It becomes the
        // caption, and clearing the hint makes later loads leave the entry alone. The store gets
        // the title in full, before it is cut to kMaxListTitle.
        if (!hint.isEmpty() && !hint.startsWith(QLatin1String("Custom "))) {
            title = hint;
            RegPutString(key, ValueName(n, "_Hint"), "");
            RegPutString(key, ValueName(n, "_Caption"), title);
        }
        if (title.isEmpty()) title = QStringLiteral("Untitled");
        title.truncate(kMaxListTitle);
        ListMenuEntry e;
        e.title = title;
        e.startTag = RegGetString(key, ValueName(n, "_StartTag"), "");
        e.endTag = RegGetString(key, ValueName(n, "_EndTag"), "");
        e.fileName = RegGetString(key, ValueName(n, "_Filename"), "");
        // The "-" title alone makes a separator here, and any stored action is ignored.
        // SaveListMenu writes "-" for separators, so they come back as such.
        e.action = title == QLatin1String("-")
                       ? qvSeparator
                       : ActionFromText(RegGetString(key, ValueName(n, "_Action"), "0"));
        entries.push_back(e);
    }
    return entries;
}

bool SaveListMenu(const QString& key, const QString& caption, const QList<ListMenuEntry>& entries) {
    if (key.isEmpty()) return true;
    bool ok = RegEraseKey(key) && RegPutString(key, QStringLiteral("ToolbarName"), caption);
    for (int n = 0; n < entries.size(); ++n) {
        const ListMenuEntry& e = entries[n];
        // Once a write fails, the && skips all that follow and the result is false.
        ok = ok &&
             RegPutString(key, ValueName(n, "_Caption"), e.isSeparator() ? QStringLiteral("-") : e.title) &&
             RegPutString(key, ValueName(n, "_StartTag"), e.startTag) &&
             RegPutString(key, ValueName(n, "_EndTag"), e.endTag) &&
             RegPutString(key, ValueName(n, "_Filename"), e.fileName) &&
             RegPutString(key, ValueName(n, "_Action"), static_cast<int>(e.action));
    }
    return ok;
}

}  // namespace pennwick
