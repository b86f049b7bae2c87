// The fixed JavaScript reference of the script tree: objects, their
// properties and methods, and the reserved words, each leaf with the text it
// inserts.
#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace pennwick {

// Picture numbers of the tree's image list.
enum ScriptPicture {
    kPicObject = 0,
    kPicFunction = 1,
    kPicWindow = 2,
    kPicProperty = 3,
    kPicButton = 4,
    kPicCheckbox = 5,
    kPicRadio = 6,
    kPicSelect = 7,
    kPicText = 8,
    kPicTextArea = 9,
    kPicLink = 10,
    kPicBook = 11,
    kPicReservedWord = 12
};

struct ScriptNode {
    QString caption;
    int picture = kPicObject;
    QString text;  // what a double click inserts; empty for top-level nodes
    QList<ScriptNode> children;
};

QList<ScriptNode> JavaScriptTree();
int CountScriptNodes(const QList<ScriptNode>& nodes);

// The start and end an entry's text is inserted as: split at the first ")",
// else the first "]", one further left when a double quote stands before it.
std::pair<QString, QString> SplitScriptEntry(const QString& text);

}  // namespace pennwick
