// What the editor's own windows share: object and accessible names for
// their controls, so tests and the scripted driver find them, and the
// warning box for a refusal the user can mend.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

namespace pennwick {

// A warning box captioned with the program's title.
void Warn(const QString& text, QWidget* parent);

// A colour bar's cell: the colour in a thin frame, so a white one shows too.
QIcon ColorCell(const QColor& color);

template <typename W>
W* Named(W* w, const QString& objectName, const QString& accessibleName) {
    w->setObjectName(objectName);
    w->setAccessibleName(accessibleName);
    return w;
}

}  // namespace pennwick
