// The colour box of the tag dialogs (unassigned, custom and the sixteen named
// HTML colours) and the small pop-up palette of sixteen cells.
#pragma once

#include "editor/core/core/color_choice.h"

#include <QColor>
#include <QComboBox>
#include <QFrame>

#include <functional>
#include <optional>

class QPushButton;

namespace pennwick {

// The colour a custom-colour entry ("ColorA=BBGGRR") holds.
QColor ColorOfCustomEntry(const QString& entry);
// The colour dialog's sixteen custom colours from and to ROOT\CustomColors.
void LoadCustomColors(const QString& rootKey, QWidget* parentOfDialog);
bool SaveCustomColorsOfDialog(const QString& rootKey);

// Opens the colour dialog on INITIAL with the sixteen custom colours kept
// under ROOT\CustomColors (when ROOT is set), saves them back on OK; the
// chosen colour, or none when cancelled. Tests install their own.
using ColorPicker =
    std::function<std::optional<QColor>(const QColor& initial, const QString& root, QWidget* parent)>;
std::optional<QColor> PickColor(const QColor& initial, const QString& root, QWidget* parent);
class ColorPickerScope {
public:
    explicit ColorPickerScope(ColorPicker picker);
    ~ColorPickerScope();
    ColorPickerScope(const ColorPickerScope&) = delete;
    ColorPickerScope& operator=(const ColorPickerScope&) = delete;

private:
    ColorPicker previous_;
};

class TqvColorCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TqvColorCombo(QWidget* parent = nullptr);

    bool ForceHex() const { return choice_.forceHex; }
    void SetForceHex(bool on) { choice_.forceHex = on; }
    QString RegRoot;
    QColor UnassignedColor = Qt::white;
    QString UnassignedCaption() const { return choice_.unassignedCaption; }
    void SetUnassignedCaption(const QString& caption);

    QColor GetColor() const;
    void SetColor(const QColor& color);
    bool IsUnassigned() const { return choice_.IsUnassigned(); }
    QString GetHTMLColor() const { return choice_.GetHTMLColor(); }
    void SetHTMLColor(const QString& text);
    static QString ColorToHTML(const QColor& color) {
        return ColorChoice::ColorToHTML(color.rgb() & 0xFFFFFF);
    }
    static QColor HexToColor(const QString& text) { return QColor::fromRgb(ColorChoice::HexToColor(text)); }

    const ColorChoice& Choice() const { return choice_; }
    // The colour an entry shows in its swatch.
    QColor SwatchColor(int index) const;

signals:
    void ColorSelect(QObject* sender, const QColor& color);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void chosen(int index);
    void sync();
    ColorChoice choice_;
    bool syncing_ = false;
};

class TqvColorSelection : public QFrame {
    Q_OBJECT
public:
    explicit TqvColorSelection(QWidget* parent = nullptr);
    QString RegRoot;
    QColor SelectedColor() const { return selected_; }
    // The cells' colours, row by row.
    static QList<QColor> CellColors();
    void ChooseOther();

signals:
    void ColorSelect(QObject* sender, const QColor& color);

private:
    void pick(const QColor& color);
    QColor selected_ = Qt::white;
};

}  // namespace pennwick
