/*
 * Runs the style editor: a form of style attributes with a live preview, a list of saved styles,
 * and a small chooser for the form in which a style is inserted. Most fields sit in slots_, a map
 * from a StyleRecord slot number to its widget, so clearing, filling and gathering are loops over
 * that map; the two colors are handled beside it. Edits pass through touched, which sets modified_
 * and redraws the preview, while filling_ silences it during changes made by the code. Actions
 * that would drop the form's contents, such as New, Clear and closing, first go through AskToSave.
 * Saved styles live in the caller's StyleList, which is written on each save.
 */
#include "editor/dialogs/ui/style_windows.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/controls/color_controls.h"
#include "editor/core/controls/modal.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/ui/dialog_base.h"

#include "platform/ui/prompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace pennwick {

namespace ui = talvern::ui;

// ---- the form chooser ----

TfStyleTagSelect::TfStyleTagSelect(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfStyleTagSelect"));
    setWindowTitle(QStringLiteral("Select a Style Tag"));
    auto* layout = new QVBoxLayout(this);
    // The order matters: the position in this array is the number StyleKind returns, and the
    // object name is that position plus one.
    const char* options[] = {"<STYLE>..</STYLE>", "<SPAN STYLE>..</SPAN>", "STYLE=", "{ }"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(options[i]), this);
        b->setObjectName(QStringLiteral("optStyle%1").arg(i + 1));
        // One button is checked from the start, and buttons with the same parent exclude each
        // other, so there is a choice even if the user just presses OK.
        b->setChecked(i == 0);
        layout->addWidget(b);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    PrepareDialog(*this, findChild<QRadioButton*>(QStringLiteral("optStyle1")));
    // Wide enough for its caption beside the title bar's buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);
}

// Tests the first three buttons and takes the fourth as the remaining case. With "STYLE=" checked,
// optStyle3 is found at i = 2 and 2 is returned; with "{ }" checked, the loop finds none and the
// result is 3.
int TfStyleTagSelect::StyleKind() const {
    for (int i = 0; i < 3; ++i)
        if (findChild<QRadioButton*>(QStringLiteral("optStyle%1").arg(i + 1))->isChecked()) return i;
    return 3;
}

// ---- the style dialog ----

namespace {

// An editable combo takes free text and its items are mere suggestions; a fixed one allows only
// its items. Adding items to an empty combo makes the first one current, which is why the form is
// cleared once it has been built.
QComboBox* Choice(QWidget* parent, const char* name, const QStringList& items, bool editable = true) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(editable);
    c->addItems(items);
    return c;
}

// "pt" must stay first: ClearFields selects index 0, and Fill falls back to it.
const QStringList& Units() {
    static const QStringList units = {QStringLiteral("pt"), QStringLiteral("in"), QStringLiteral("cm"),
                                      QStringLiteral("px")};
    return units;
}

// nullopt stands for Cancel only; an empty name comes back as an empty string, and SaveUnder then
// asks again.
std::optional<QString> AskName(QWidget* parent, const QString& name) {
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("dlgInput"));
    box.setWindowTitle(QStringLiteral("Save"));
    box.setLabelText(QStringLiteral("Style Name:"));
    box.setTextValue(name);
    if (RunModal(box) != QDialog::Accepted) return std::nullopt;
    return box.textValue();
}

}  // namespace

// Keeps a reference to the style list, so the list must outlive the dialog. Both groups have to be
// built before refillSaved and ClearFields run, since these use the saved list, the fields and the
// preview label without checking for null.
TfStyleSheet::TfStyleSheet(StyleList& styles, QWidget* parent) : QDialog(parent), styles_(styles) {
    setObjectName(QStringLiteral("TfStyleSheet"));
    setWindowTitle(QStringLiteral("Style"));
    // In the order they stand: the attributes, the saved styles, the buttons.
    QGroupBox* attributes = buildAttributes();
    QGroupBox* savedBox = buildSavedStyles();
    auto* buttons = new QDialogButtonBox(this);
    auto* insert = buttons->addButton(QStringLiteral("&Insert"), QDialogButtonBox::AcceptRole);
    insert->setObjectName(QStringLiteral("btnInsert"));
    auto* close = buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnCancel"));
    auto* clear = buttons->addButton(QStringLiteral("Clear"), QDialogButtonBox::ResetRole);
    clear->setObjectName(QStringLiteral("btnClear"));
    connect(insert, &QPushButton::clicked, this, &TfStyleSheet::Insert);
    connect(close, &QPushButton::clicked, this, &TfStyleSheet::reject);
    connect(clear, &QPushButton::clicked, this, [this] {
        // Cancel in the question leaves the fields as they are. Unlike New, this keeps the chosen
        // entry of the saved list.
        if (AskToSave()) ClearFields();
    });
    auto* body = new QHBoxLayout;
    body->addWidget(attributes, 1);
    body->addWidget(savedBox);
    auto* all = new QVBoxLayout(this);
    all->addLayout(body, 1);
    all->addWidget(buttons);
    refillSaved({});
    ClearFields();
    modified_ = false;
    PrepareDialog(*this, slots_.value(kFontFamily));
    // Makes Insert the button that Enter presses.
    insert->setDefault(true);
}

// Builds the form and enters each widget in slots_ under its record slot. The change signals are
// connected last, in one pass over the map, so a field added through the helpers below needs no
// connection of its own.
QGroupBox* TfStyleSheet::buildAttributes() {
    auto* attributes = new QGroupBox(QStringLiteral("Attributes"), this);
    attributes->setObjectName(QStringLiteral("grpAttr"));
    auto* form = new QFormLayout(attributes);
    auto number = [attributes](const char* name) {
        auto* e = new QLineEdit(attributes);
        e->setObjectName(QString::fromLatin1(name));
        // Limits which characters can be typed, not the shape of the number: "1-2" passes. Code
        // that needs a number must still check the conversion, as refreshPreview does.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.\\-]*")), e));
        return e;
    };
    // One row fills two slots: the number goes under slot and its unit under slot + 1. For a font
    // size of 12 pt, kFontSize holds "12" and kFontSize + 1 holds "pt". The slot after each
    // measure must therefore belong to its unit.
    auto withUnit = [&](const char* label, const char* edit, const char* unit, int slot) {
        QLineEdit* e = number(edit);
        QComboBox* u = Choice(attributes, unit, Units(), false);
        auto* row = new QHBoxLayout;
        row->addWidget(e, 1);
        row->addWidget(u);
        auto* l = new QLabel(QString::fromUtf8(label), attributes);
        l->setBuddy(e);
        form->addRow(l, row);
        slots_.insert(slot, e);
        slots_.insert(slot + 1, u);
    };
    auto choice = [&](const char* label, const char* name, const QStringList& items, int slot) {
        QComboBox* c = Choice(attributes, name, items);
        form->addRow(QString::fromUtf8(label), c);
        slots_.insert(slot, c);
    };
    // The list is left empty here because ClearFields loads the installed fonts.
    choice("Font &family:", "cboFontFamily", {}, kFontFamily);
    choice("Font &weight:", "cboFontWeight", {QStringLiteral("normal"), QStringLiteral("bold")}, kFontWeight);
    choice("Font st&yle:", "cboFontStyle", {QStringLiteral("italic")}, kFontStyle);
    withUnit("Font si&ze:", "txtFontSize", "cboFontSizeAttr", kFontSize);
    withUnit("&Leading:", "txtFontLeading", "cboFontLeadingAttr", kLeading);
    color_ = new TqvColorCombo(attributes);
    color_->setObjectName(QStringLiteral("qvColor"));
    form->addRow(QStringLiteral("C&olor:"), color_);
    choice("Text d&ecoration:", "cboTextDecoration",
           {QStringLiteral("italic"), QStringLiteral("line-through"), QStringLiteral("underline"),
            QStringLiteral("none")},
           kTextDecoration);
    choice("Text &align:", "cboTextAlign",
           {QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right")}, kTextAlign);
    withUnit("Text inden&t:", "txtTextIndent", "cboTextIndentAttr", kTextIndent);
    withUnit("Left &margin:", "txtLeftMarginSize", "cboLeftMarginAttr", kLeftMargin);
    withUnit("&Right margin:", "txtRightMarginSize", "cboRightMarginAttr", kRightMargin);
    background_ = new TqvColorCombo(attributes);
    background_->setObjectName(QStringLiteral("qvColorBG"));
    form->addRow(QStringLiteral("Bac&kground:"), background_);
    // The color controls are not in slots_, so they are set up and connected here, and the loops
    // over the map do not reach them.
    for (TqvColorCombo* c : {color_, background_}) {
        c->RegRoot = kRootKey;
        c->SetForceHex(RegGetBool(kRootKey, QStringLiteral("ForceHexColor"), false));
        connect(c, &TqvColorCombo::ColorSelect, this, &TfStyleSheet::touched);
    }
    for (QWidget* w : slots_) {
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            // currentTextChanged also fires when code changes the text, so filling_ has to be set
            // around such changes. textEdited, used for the line edits below, fires only for the
            // user's typing.
            connect(c, &QComboBox::currentTextChanged, this, &TfStyleSheet::touched);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            connect(e, &QLineEdit::textEdited, this, &TfStyleSheet::touched);
        }
    }
    return attributes;
}

QGroupBox* TfStyleSheet::buildSavedStyles() {
    auto* savedBox = new QGroupBox(QStringLiteral("Saved Styles"), this);
    auto* sl = new QVBoxLayout(savedBox);
    saved_ = Choice(savedBox, "cboSavedStyles", {}, false);
    sl->addWidget(saved_);
    auto* save = new QPushButton(QStringLiteral("&Save"), savedBox);
    save->setObjectName(QStringLiteral("btnSaveStyle"));
    auto* fresh = new QPushButton(QStringLiteral("&New"), savedBox);
    fresh->setObjectName(QStringLiteral("btnNewStyle"));
    auto* del = new QPushButton(QStringLiteral("&Delete"), savedBox);
    del->setObjectName(QStringLiteral("btnDeleteStyle"));
    for (QPushButton* b : {save, fresh, del}) sl->addWidget(b);
    // activated fires only when the user picks an entry. Code that changes the index, such as
    // refillSaved or DeleteChosen, does not load a style this way and has to fill the form itself.
    connect(saved_, &QComboBox::activated, this, [this] {
        StyleRecord r;
        if (saved_->currentIndex() < 0 || !styles_.GetStyle(saved_->currentText(), r))
            ClearFields();
        else
            Fill(r);
    });
    connect(save, &QPushButton::clicked, this, [this] {
        // With no saved style chosen, the name box opens empty; otherwise it proposes the chosen
        // name, so that accepting it saves under the same name.
        const QString name = saved_->currentIndex() < 0 ? QString() : saved_->currentText();
        SaveUnder(name);
    });
    connect(fresh, &QPushButton::clicked, this, &TfStyleSheet::NewStyle);
    connect(del, &QPushButton::clicked, this, &TfStyleSheet::DeleteChosen);
    preview_ = new QLabel(QStringLiteral("AaYy"), this);
    preview_->setObjectName(QStringLiteral("pnlPreview"));
    preview_->setMinimumSize(160, 90);
    // A label does not paint its own background by default, and without this the palette color set
    // in refreshPreview would not show.
    preview_->setAutoFillBackground(true);
    preview_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    sl->addWidget(preview_, 1);
    return savedBox;
}

// Changes made while the form is being filled are ignored: they are not the user's edits, and a
// redraw for each field would show half-filled states. ClearFields and Fill redraw once at their
// end instead.
void TfStyleSheet::touched() {
    if (filling_) return;
    modified_ = true;
    refreshPreview();
}

// Reads the names anew and selects the given one, or none if it is empty or not found. With "b",
// "A" and "c" stored, the list reads A, b, c, and choosing "b" selects index 1.
void TfStyleSheet::refillSaved(const QString& choose) {
    QStringList names = styles_.StyleNames();
    names.sort(Qt::CaseInsensitive);
    saved_->clear();
    saved_->addItems(names);
    // Needed even when nothing is to be chosen, because addItems has just made the first entry
    // current.
    saved_->setCurrentIndex(choose.isEmpty() ? -1 : static_cast<int>(names.indexOf(choose)));
}

// Empties the fields and reloads the font list. It leaves modified_ and the choice in the saved
// list alone; both are up to the caller.
void TfStyleSheet::ClearFields() {
    filling_ = true;
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        if (auto* e = qobject_cast<QLineEdit*>(it.value())) e->clear();
        if (auto* c = qobject_cast<QComboBox*>(it.value())) {
            if (c->isEditable())
                c->setEditText(QString());
            else
                c->setCurrentIndex(0);  // the unit combos: "pt"
        }
    }
    auto* family = static_cast<QComboBox*>(slots_.value(kFontFamily));
    QStringList fonts = QFontDatabase::families();
    fonts.sort();
    family->clear();
    family->addItems(fonts);
    // Must follow addItems, which puts the first font's name into the emptied box.
    family->setEditText(QString());
    color_->SetHTMLColor(QString());
    background_->SetHTMLColor(QString());
    filling_ = false;
    refreshPreview();
}

// Copies the form into the record and returns false if the record refused a value. The style's
// name is not a field of the form, so SaveUnder sets it separately.
bool TfStyleSheet::Gather(StyleRecord& r) const {
    bool ok = true;
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        QString text;
        if (auto* e = qobject_cast<QLineEdit*>(it.value())) text = e->text();
        if (auto* c = qobject_cast<QComboBox*>(it.value())) text = c->currentText();
        // SetSlot stands before the && so that it runs even after an earlier refusal; with ok
        // first, one bad value would keep all later fields out of the record.
        ok = r.SetSlot(it.key(), text) && ok;
    }
    ok = r.SetSlot(kTextColor, color_->GetHTMLColor()) && ok;
    ok = r.SetSlot(kBackground, background_->GetHTMLColor()) && ok;
    return ok;
}

// Drops Gather's result, because the preview should show whatever was accepted while the user is
// still typing.
StyleRecord TfStyleSheet::gather() const {
    StyleRecord r;
    Gather(r);
    return r;
}

// The reverse of Gather: puts the record's slots into the widgets. filling_ is set meanwhile, so
// loading a style does not count as an edit.
void TfStyleSheet::Fill(const StyleRecord& r) {
    filling_ = true;
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        const QString text = r.Slot(it.key());
        if (auto* e = qobject_cast<QLineEdit*>(it.value())) e->setText(text);
        if (auto* c = qobject_cast<QComboBox*>(it.value())) {
            if (c->isEditable())
                c->setEditText(text);
            else
                c->setCurrentIndex(std::max(0, static_cast<int>(c->findText(text))));
        }
    }
    color_->SetHTMLColor(r.Slot(kTextColor));
    background_->SetHTMLColor(r.Slot(kBackground));
    filling_ = false;
    refreshPreview();
}

// Works from a freshly gathered record, so it can be called after any change, but the colors come
// straight from their controls. An unassigned color falls back to the dialog's own background or
// to black text.
void TfStyleSheet::refreshPreview() {
    const StyleRecord r = gather();
    QPalette p = preview_->palette();
    p.setColor(QPalette::Window,
               background_->IsUnassigned() ? palette().color(QPalette::Window) : background_->GetColor());
    p.setColor(QPalette::WindowText, color_->IsUnassigned() ? Qt::black : color_->GetColor());
    preview_->setPalette(p);
    const QString align = r.Slot(kTextAlign);
    // Only "left" and "right" are told apart; "center", an empty field and any other text are
    // shown centered.
    preview_->setAlignment((align == QLatin1String("left")    ? Qt::AlignLeft
                            : align == QLatin1String("right") ? Qt::AlignRight
                                                              : Qt::AlignHCenter) |
                           Qt::AlignVCenter);
    bool ok = false;
    const double size = r.Slot(kFontSize).toDouble(&ok);
    QFont f(r.Slot(kFontFamily).isEmpty() ? QStringLiteral("Times New Roman") : r.Slot(kFontFamily));
    // The size is used only if it is a number above 0 and below 200. "12" gives 12, while "", "0"
    // and "300" give 10; a font size must be positive for Qt to accept it.
    f.setPointSizeF(ok && size > 0 && size < 200 ? size : 10);
    f.setBold(r.Slot(kFontWeight) == QLatin1String("bold"));
    // The word "italic" is offered under both font style and text decoration, so either one slants
    // the sample.
    f.setItalic(r.Slot(kFontStyle) == QLatin1String("italic") ||
                r.Slot(kTextDecoration) == QLatin1String("italic"));
    f.setStrikeOut(r.Slot(kTextDecoration) == QLatin1String("line-through"));
    f.setUnderline(r.Slot(kTextDecoration) == QLatin1String("underline"));
    preview_->setFont(f);
}

// Asks for a name, stores the form under it and writes the styles out. Returns true only when the
// file was written; Cancel, a refused value and a failed write return false and leave modified_ as
// it was.
bool TfStyleSheet::SaveUnder(const QString& name) {
    std::optional<QString> chosen = name;
    // An accepted empty name brings the box back; only a name or Cancel ends the loop.
    do {
        chosen = AskName(this, *chosen);
        if (!chosen) return false;
    } while (chosen->isEmpty());
    StyleRecord r;
    // The name goes in first, and a refused name skips Gather. Either refusal stops here, before
    // the style list has been touched.
    if (!r.SetSlot(kStyleName, *chosen) || !Gather(r)) {
        AppBox(this, kStyleCharsetWarning, ui::Icon::warning);
        return false;
    }
    styles_.PutStyle(r);
    bool backupFailed = false;
    const bool written = styles_.SaveStyles(&backupFailed);
    // A failed backup is reported but does not decide the result; that depends on written alone,
    // so both messages can appear for one save.
    if (backupFailed) ui::error(kAppTitle, kStyleBackupError, this);
    if (!written) {
        ui::error(kAppTitle, kStyleSaveError, this);
        return false;
    }
    refreshPreview();
    // Selects the name as the record holds it, and the list is refilled because a new name may
    // have joined it.
    refillSaved(r.Name());
    modified_ = false;
    return true;
}

bool TfStyleSheet::AskToSave() {
    // An unchanged form needs no question, and the caller goes straight on.
    if (!modified_) return true;
    // "[Untitled]" appears only in the question; SaveUnder is given an empty name in that case.
    const QString name = saved_->currentIndex() < 0 ? QStringLiteral("[Untitled]") : saved_->currentText();
    const ui::Answer a =
        AppBox(this, QStringLiteral("Save changes to style \"") + name + QStringLiteral("\"?"),
               ui::Icon::question, ui::Buttons::yesNoCancel);
    // modified_ stays set, so the question comes again at the next attempt.
    if (a == ui::Answer::cancel) return false;
    if (a == ui::Answer::yes) SaveUnder(saved_->currentIndex() < 0 ? QString() : saved_->currentText());
    modified_ = false;
    return true;
}

void TfStyleSheet::NewStyle() {
    if (!AskToSave()) return;
    ClearFields();
    // Drops the choice in the saved list, so that the next Save proposes no name.
    saved_->setCurrentIndex(-1);
    if (QWidget* family = slots_.value(kFontFamily); family->isEnabled()) family->setFocus();
}

void TfStyleSheet::DeleteChosen() {
    if (saved_->currentIndex() < 0) return;
    if (!ui::confirm(kAppTitle, QStringLiteral("Delete selected style?"), this)) return;
    if (!styles_.DeleteStyle(saved_->currentText())) {
        ui::error(kAppTitle, kStyleSaveError, this);
        return;
    }
    // Refilling leaves nothing selected, so the last remaining style is chosen and loaded by hand.
    // With three styles left, that is index 2; with none left, the form is emptied.
    refillSaved({});
    if (saved_->count()) {
        saved_->setCurrentIndex(saved_->count() - 1);
        StyleRecord r;
        if (styles_.GetStyle(saved_->currentText(), r)) Fill(r);
    } else {
        ClearFields();
    }
}

// Cancel in the chooser returns to the form with its contents kept. kind_ is set before accept, so
// it is ready by the time the dialog reports Accepted.
void TfStyleSheet::Insert() {
    TfStyleTagSelect select(this);
    if (RunModal(select) != QDialog::Accepted) return;
    kind_ = select.StyleKind();
    accept();
}

// QDialog sends Escape and the title bar's close button here as well, so together with the Close
// button they all ask about unsaved changes. Cancel in that question keeps the dialog open.
void TfStyleSheet::reject() {
    if (AskToSave()) QDialog::reject();
}

}  // namespace pennwick
