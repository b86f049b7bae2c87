// Object and accessible names for the controls of the editor's own windows,
// so tests and the scripted driver find them.
#pragma once

#include <QString>
#include <QWidget>

namespace pennwick {

template <typename W>
W* Named(W* w, const QString& objectName, const QString& accessibleName) {
    w->setObjectName(objectName);
    w->setAccessibleName(accessibleName);
    return w;
}

}  // namespace pennwick
