// What the editor's own windows share: object and accessible names for
// their controls, so tests and the scripted driver find them (and, from
// app_box.h, the program's message box).
#pragma once

#include "editor/core/controls/app_box.h"

#include <QColor>
#include <QHBoxLayout>
#include <QIcon>
#include <QString>
#include <QWidget>

namespace pennwick {

// A tool-bar page's row of buttons, made on first use; its last item is a
// stretch, so buttons go in before it.
QHBoxLayout* PageRow(QWidget* page);

// A colour bar's cell: the colour in a thin frame, so a white one shows too.
QIcon ColorCell(const QColor& color);

template <typename W>
W* Named(W* w, const QString& objectName, const QString& accessibleName) {
    w->setObjectName(objectName);
    w->setAccessibleName(accessibleName);
    return w;
}

}  // namespace pennwick
