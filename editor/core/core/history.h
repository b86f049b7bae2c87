// A typed history kept in the settings store as "Item0", "Item1", ... under
// one key, most recent first.
#pragma once

#include <QString>
#include <QStringList>

namespace pennwick {

class SavedHistory {
public:
    // How many entries are read back and stored.
    int maxItems = 15;

    const QString& Key() const { return key_; }
    // The key becomes ROOT\NAME; then the entries are loaded.
    void SetRegistryKey(const QString& root, const QString& name);
    // Up to the first empty "Item<n>"; nothing without a key.
    void LoadItems();
    // Erases the key and writes the first maxItems entries.
    void SaveItems() const;
    // Moves TEXT to the top (an entry equal to it without case is replaced)
    // and saves. The list in memory keeps every entry; the store keeps
    // maxItems.
    void AddHistoryItem(const QString& text);

    QStringList items;

private:
    QString key_;
};

}  // namespace pennwick
