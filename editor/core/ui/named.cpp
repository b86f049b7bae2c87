#include "editor/core/ui/named.h"

#include "editor/core/core/startup.h"

#include "platform/ui/prompt.h"

#include <QPainter>
#include <QPixmap>

namespace pennwick {

void Warn(const QString& text, QWidget* parent) {
    talvern::ui::Prompt p;
    p.caption = kAppTitle;
    p.text = text;
    p.icon = talvern::ui::Icon::warning;
    talvern::ui::ask(p, parent);
}

QIcon ColorCell(const QColor& color) {
    QPixmap p(12, 12);
    p.fill(color);
    QPainter painter(&p);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(0, 0, 11, 11);
    return QIcon(p);
}

}  // namespace pennwick
