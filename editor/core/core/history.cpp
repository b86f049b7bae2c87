/*
 * Keeps a most-recent-first list in memory and copies it to numbered values in the settings store.
 * SetRegistryKey comes first, since without a key loading, saving and adding do nothing.
 */
#include "editor/core/core/history.h"

#include "editor/core/core/settings.h"

namespace pennwick {

void SavedHistory::SetRegistryKey(const QString& root, const QString& name) {
    key_ = root.endsWith(QLatin1Char('\\')) ? root + name : root + QLatin1Char('\\') + name;
    LoadItems();
}

void SavedHistory::LoadItems() {
    if (key_.isEmpty()) return;
    items.clear();
    for (int n = 0; n < maxItems; ++n) {
        const QString item = RegGetString(key_, QStringLiteral("Item%1").arg(n), "");
        if (item.isEmpty()) break;
        items << item;
    }
}

void SavedHistory::SaveItems() const {
    if (key_.isEmpty()) return;
    // Erasing first keeps old higher-numbered values from outliving a shorter list.
    RegEraseKey(key_);
    for (int n = 0; n < items.size() && n < maxItems; ++n)
        RegPutString(key_, QStringLiteral("Item%1").arg(n), items[n]);
}

void SavedHistory::AddHistoryItem(const QString& text) {
    if (key_.isEmpty() || text.isEmpty()) return;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].compare(text, Qt::CaseInsensitive) == 0) {
            items.removeAt(i);
            break;
        }
    // A repeated entry was removed above, so the newest spelling is kept.
    items.prepend(text);
    SaveItems();
}

}  // namespace pennwick
