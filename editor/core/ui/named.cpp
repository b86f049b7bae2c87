#include "editor/core/ui/named.h"

#include "editor/core/core/startup.h"

#include "platform/ui/prompt.h"

namespace pennwick {

void Warn(const QString& text, QWidget* parent) {
    talvern::ui::Prompt p;
    p.caption = kAppTitle;
    p.text = text;
    p.icon = talvern::ui::Icon::warning;
    talvern::ui::ask(p, parent);
}

}  // namespace pennwick
