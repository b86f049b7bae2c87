// The menu of a user-defined drop-down button as the settings store keeps
// it: "ToolbarName" and, per entry n, "Button<n>_Caption", "_StartTag",
// "_EndTag", "_Filename" and "_Action".
#pragma once

#include "editor/core/core/tag_actions.h"

#include <QList>
#include <QString>

namespace pennwick {

// Entries and separators together, not counting "Customize..." and the
// separator under it.
inline constexpr int kMaxListEntries = 17;
inline constexpr int kMaxListTitle = 15;
inline constexpr int kMaxListTagText = 1000;

struct ListMenuEntry {
    TqvAction action = qvSimpleTag;
    QString title;  // "-" for a separator
    QString startTag, endTag, fileName;
    bool isSeparator() const { return action == qvSeparator; }
    friend bool operator==(const ListMenuEntry&, const ListMenuEntry&) = default;
};

// "ToolbarName" of the key; empty when missing.
QString ReadToolbarName(const QString& key);

// The entries of the key, up to the first missing caption. Older entries that
// kept their title in "_Hint" are rewritten in the store as they are read.
QList<ListMenuEntry> LoadListMenu(const QString& key);

// Erases the key and writes the caption and every entry.
bool SaveListMenu(const QString& key, const QString& caption, const QList<ListMenuEntry>& entries);

}  // namespace pennwick
