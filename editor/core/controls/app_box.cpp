/*
 * Fills in a prompt captioned with the program's title and asks it; Warn() goes through AppBox()
 * with the default OK button and drops the answer.
 */
#include "editor/core/controls/app_box.h"

#include "editor/core/core/startup.h"

namespace pennwick {

talvern::ui::Answer AppBox(QWidget* parent, const QString& text, talvern::ui::Icon icon,
                           talvern::ui::Buttons buttons) {
    talvern::ui::Prompt p;
    p.caption = kAppTitle;
    p.text = text;
    p.icon = icon;
    p.buttons = buttons;
    return talvern::ui::ask(p, parent).answer;
}

void Warn(const QString& text, QWidget* parent) { AppBox(parent, text, talvern::ui::Icon::warning); }

}  // namespace pennwick
