// What the editor's own windows share: object and accessible names for
// their controls, so tests and the scripted driver find them, and the
// program's message box.
#pragma once

#include "platform/ui/prompt.h"

#include <QColor>
#include <QHBoxLayout>
#include <QIcon>
#include <QString>
#include <QWidget>

namespace pennwick {

// A box captioned with the program's title, and the answer to it.
talvern::ui::Answer AppBox(QWidget* parent, const QString& text,
                           talvern::ui::Icon icon = talvern::ui::Icon::information,
                           talvern::ui::Buttons buttons = talvern::ui::Buttons::ok);
// A warning box captioned with the program's title.
void Warn(const QString& text, QWidget* parent);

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
