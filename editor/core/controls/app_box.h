// The editor's message box: captioned with the program's title, asked
// through the prompt service.
#pragma once

#include "platform/ui/prompt.h"

#include <QString>

class QWidget;

namespace pennwick {

// A box captioned with the program's title, and the answer to it.
talvern::ui::Answer AppBox(QWidget* parent, const QString& text,
                           talvern::ui::Icon icon = talvern::ui::Icon::information,
                           talvern::ui::Buttons buttons = talvern::ui::Buttons::ok);
// A warning box captioned with the program's title.
void Warn(const QString& text, QWidget* parent);

}  // namespace pennwick
