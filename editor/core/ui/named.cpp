#include "editor/core/ui/named.h"

#include "editor/core/core/startup.h"

#include <QPainter>
#include <QPixmap>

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

QHBoxLayout* PageRow(QWidget* page) {
    if (auto* row = qobject_cast<QHBoxLayout*>(page->layout())) return row;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(1);
    row->addStretch();
    return row;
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
