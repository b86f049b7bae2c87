/*
 * Lets the user choose a colour from a drop-down list or a small panel of cells, both falling back
 * on PickColor() for any other colour. PickColor() runs the installed picker if there is one, else
 * Qt's dialog with custom colours loaded from and saved to the settings. The drop-down keeps its
 * state in choice_: changes are made there first, and sync() then copies them to the widget.
 */
#include "editor/core/controls/color_controls.h"

#include "editor/core/controls/modal.h"
#include "editor/core/core/settings.h"

#include <QColorDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

namespace pennwick {

QColor ColorOfCustomEntry(const QString& entry) {
    // The entries hold the dialog's colour numbers, red in the lowest byte.
    const int v = CustomColorValue(entry);
    // For v = 0x0080FF this gives red 255, green 128, blue 0, the reverse of QRgb's byte order.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

void LoadCustomColors(const QString& rootKey, QWidget* parentOfDialog) {
    Q_UNUSED(parentOfDialog);
    // The one-argument overload reads the stored entries; entry i goes to slot i of the table that
    // all of Qt's colour dialogs share.
    const QStringList entries = pennwick::LoadCustomColors(rootKey);
    for (int i = 0; i < entries.size(); ++i) QColorDialog::setCustomColor(i, ColorOfCustomEntry(entries[i]));
}

bool SaveCustomColorsOfDialog(const QString& rootKey) {
    QStringList entries;
    for (int i = 0; i < QColorDialog::customCount() && i < kCustomColorCount; ++i) {
        const QColor c = QColorDialog::customColor(i);
        // Packs red lowest, as ColorOfCustomEntry() unpacks it: red 255, green 128, blue 0 becomes
        // 0x0080FF.
        entries << CustomColorEntry(i, c.red() | (c.green() << 8) | (c.blue() << 16));
    }
    return SaveCustomColors(rootKey, entries);
}

namespace {

ColorPicker g_picker;

std::optional<QColor> DialogPicker(const QColor& initial, const QString& root, QWidget* parent) {
    // Loading comes before the dialog is built, so that it opens with the stored colours. An empty
    // root skips both loading and saving.
    if (!root.isEmpty()) LoadCustomColors(root, parent);
    QColorDialog dlg(initial, parent);
    dlg.setOption(QColorDialog::DontUseNativeDialog);
    if (RunModal(dlg) != QDialog::Accepted) return std::nullopt;
    if (!root.isEmpty()) SaveCustomColorsOfDialog(root);
    return dlg.selectedColor();
}

QIcon Swatch(const QColor& fill, QSize size) {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(fill);
    // A one-pixel pen draws the right and bottom edges just outside the rectangle's size, so a 26
    // by 12 icon needs a 25 by 11 rectangle to keep its whole border.
    p.drawRect(QRect(QPoint(0, 0), size - QSize(1, 1)));
    return QIcon(pm);
}

}  // namespace

std::optional<QColor> PickColor(const QColor& initial, const QString& root, QWidget* parent) {
    return g_picker ? g_picker(initial, root, parent) : DialogPicker(initial, root, parent);
}

// The old picker is saved in the initialiser, before the body overwrites it. Nested scopes must
// end in reverse order, or a later destructor puts back the wrong picker.
ColorPickerScope::ColorPickerScope(ColorPicker picker) : previous_(std::move(g_picker)) {
    g_picker = std::move(picker);
}
ColorPickerScope::~ColorPickerScope() { g_picker = std::move(previous_); }

// ---- colour box ----

TqvColorCombo::TqvColorCombo(QWidget* parent) : QComboBox(parent) {
    setMinimumWidth(111);
    setMaxVisibleItems(10);
    setIconSize(QSize(26, 12));
    // The mask drops the alpha byte, since choice_ holds plain 0xRRGGBB numbers.
    choice_.background = palette().color(QPalette::Base).rgb() & 0xFFFFFF;
    for (int i = 0; i < ColorChoice::kEntries; ++i) {
        // The separator takes up a row of its own, so that row numbers in the box equal the
        // indexes in choice_.
        if (i == ColorChoice::kSeparator)
            insertSeparator(i);
        else
            addItem(choice_.EntryText(i));
    }
    sync();
    choice_.SetIndex(ColorChoice::kCustom);
    sync();
    // Connected last, so that filling the box triggers neither handler. The activated signal
    // reports a user's choice; currentIndexChanged also fires for changes made by code, and
    // syncing_ keeps those made by sync() from being written back to choice_.
    connect(this, &QComboBox::activated, this, &TqvColorCombo::chosen);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!syncing_) choice_.SetIndex(index);
    });
}

QColor TqvColorCombo::SwatchColor(int index) const {
    return index == ColorChoice::kUnassigned ? UnassignedColor : QColor::fromRgb(choice_.EntryColor(index));
}

// Rewrites every text and swatch as well as the selection, because captions and the custom colour
// can change while the index stays the same.
void TqvColorCombo::sync() {
    syncing_ = true;
    for (int i = 0; i < ColorChoice::kEntries; ++i) {
        if (i == ColorChoice::kSeparator) continue;
        setItemText(i, choice_.EntryText(i));
        setItemIcon(i, Swatch(SwatchColor(i), iconSize()));
    }
    setCurrentIndex(choice_.Index());
    syncing_ = false;
}

void TqvColorCombo::SetUnassignedCaption(const QString& caption) {
    choice_.unassignedCaption = caption.left(255);
    sync();
}

QColor TqvColorCombo::GetColor() const { return QColor::fromRgb(choice_.GetColor()); }

// Setting a colour from code emits no ColorSelect; that signal comes only from chosen() and
// keyPressEvent().
void TqvColorCombo::SetColor(const QColor& color) {
    choice_.SetColor(static_cast<int>(color.rgb() & 0xFFFFFF));
    sync();
}

void TqvColorCombo::SetHTMLColor(const QString& text) {
    choice_.SetHTMLColor(text);
    sync();
}

void TqvColorCombo::chosen(int index) {
    // A choice of the separator row counts as "Custom..." and opens the dialog.
    if (index == ColorChoice::kSeparator) index = ColorChoice::kCustom;
    if (index != ColorChoice::kCustom) {
        choice_.SetIndex(index);
        sync();
        emit ColorSelect(this, GetColor());
        return;
    }
    const int before = choice_.Index();
    const std::optional<QColor> picked = PickColor(QColor::fromRgb(choice_.custom), RegRoot, this);
    if (!picked) {
        // A cancelled dialog changes nothing.
        choice_.SetIndex(before);
        sync();
        return;
    }
    // The colour is stored before the index is set and sync() runs, so the swatch and GetColor()
    // in the signal already show the new one.
    choice_.custom = static_cast<int>(picked->rgb() & 0xFFFFFF);
    choice_.SetIndex(ColorChoice::kCustom);
    sync();
    emit ColorSelect(this, GetColor());
}

// The arrow keys step over the separator between "Custom..." and the names.
void TqvColorCombo::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const int at = currentIndex();
    int to = -1;
    if (at == ColorChoice::kCustom && (key == Qt::Key_Right || key == Qt::Key_Down))
        to = ColorChoice::kFirstNamed;
    else if (at == ColorChoice::kFirstNamed && (key == Qt::Key_Left || key == Qt::Key_Up))
        to = ColorChoice::kCustom;
    else if (key == Qt::Key_Right || key == Qt::Key_Left)
        to = std::clamp(at + (key == Qt::Key_Right ? 1 : -1), 0, ColorChoice::kEntries - 1);
    // Keys not handled above, such as Up and Down away from the separator, keep the combo box's
    // own behaviour.
    if (to < 0) {
        QComboBox::keyPressEvent(event);
        return;
    }
    choice_.SetIndex(to);
    sync();
    // Reaching "Custom..." by arrow key only selects it: no dialog opens and no colour is
    // reported.
    if (to != ColorChoice::kCustom) emit ColorSelect(this, GetColor());
    event->accept();
}

// ---- palette panel ----

namespace {

// One clickable cell of the panel. It reports its colour through the callback when the mouse is
// released inside it, so dragging off the cell before releasing cancels the click.
class ColorCell : public QWidget {
public:
    ColorCell(const QColor& color, std::function<void(const QColor&)> onClick, QWidget* parent)
        : QWidget(parent), color_(color), onClick_(std::move(onClick)) {
        setFixedSize(16, 16);
        setAccessibleName(color.name(QColor::HexRgb).toUpper());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Qt::gray);
        p.setBrush(color_);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint())) onClick_(color_);
    }

private:
    QColor color_;
    std::function<void(const QColor&)> onClick_;
};

}  // namespace

QList<QColor> TqvColorSelection::CellColors() {
    QList<QColor> out;
    for (int rgb : {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
                    0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF})
        out << QColor::fromRgb(static_cast<QRgb>(rgb));
    return out;
}

TqvColorSelection::TqvColorSelection(QWidget* parent) : QFrame(parent) {
    setFixedSize(76, 96);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    const QList<QColor> colors = CellColors();
    for (int i = 0; i < colors.size(); ++i) {
        // Four cells to a row, 18 pixels apart with a 2 pixel margin: i = 5 gives row 2, column 2,
        // at (20, 20). The last row ends at 72, just above the button at 73.
        const int row = i / 4 + 1, column = i % 4 + 1;
        auto* cell = new ColorCell(
            colors[i], [this](const QColor& c) { pick(c); }, this);
        cell->move(18 * column - 16, 18 * row - 16);
    }
    auto* other = new QPushButton(QStringLiteral("Other..."), this);
    other->setObjectName(QStringLiteral("btnOther"));
    other->setAccessibleName(QStringLiteral("Other..."));
    other->setGeometry(4, 73, 68, 19);
    connect(other, &QPushButton::clicked, this, &TqvColorSelection::ChooseOther);
}

void TqvColorSelection::pick(const QColor& color) {
    // Stored before the signal, so a slot that calls SelectedColor() gets the new colour.
    selected_ = color;
    emit ColorSelect(this, color);
}

// Cancelling hides the panel, while a picked colour is reported just like a click on a cell and
// leaves hiding to others.
void TqvColorSelection::ChooseOther() {
    const std::optional<QColor> picked = PickColor(selected_, RegRoot, this);
    if (!picked) {
        hide();
        return;
    }
    pick(*picked);
}

}  // namespace pennwick
