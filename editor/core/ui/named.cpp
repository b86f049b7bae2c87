/*
 * Builds small shared pieces for the editor's windows: the button row of a page and a framed
 * colour icon.
 */
#include "editor/core/ui/named.h"

#include <QPainter>
#include <QPixmap>

namespace pennwick {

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
    // Outlines extend one pixel beyond the given width, so 11 reaches the last of 12 pixels.
    painter.drawRect(0, 0, 11, 11);
    return QIcon(p);
}

}  // namespace pennwick
