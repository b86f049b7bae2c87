/*
 * Builds one non-modal box in two shapes, Find or Replace, chosen once by the constructor's flag.
 * It does no searching itself: the buttons emit findNext or replace, and whoever receives the
 * signal reads the text and options back through the getters. Open brings the box to the front
 * ready for typing, and can be called again while it is showing.
 */
#include "editor/core/ui/search_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pennwick {

namespace {

// ActionRole makes the button neither accept nor reject the dialog, so the box stays up between
// searches. The accessible name is the caption without its mnemonic mark: "Replace &All" is read
// as "Replace All".
QPushButton* button(QDialogButtonBox* box, const QString& text, const QString& name) {
    QPushButton* b = box->addButton(text, QDialogButtonBox::ActionRole);
    b->setObjectName(name);
    b->setAccessibleName(QString(text).remove(u'&'));
    return b;
}

}  // namespace

TfSearchDialog::TfSearchDialog(bool replace, QWidget* parent) : QDialog(parent) {
    setObjectName(replace ? QStringLiteral("cdgReplace") : QStringLiteral("cdgFind"));
    setWindowTitle(replace ? QStringLiteral("Replace") : QStringLiteral("Find"));
    setModal(false);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    find_ = new QLineEdit;
    find_->setObjectName(QStringLiteral("edtFind"));
    find_->setAccessibleName(QStringLiteral("Find what"));
    form->addRow(QStringLiteral("Fi&nd what:"), find_);
    if (replace) {
        replacement_ = new QLineEdit;
        replacement_->setObjectName(QStringLiteral("edtReplace"));
        replacement_->setAccessibleName(QStringLiteral("Replace with"));
        form->addRow(QStringLiteral("Re&place with:"), replacement_);
    }
    wholeWord_ = new QCheckBox(QStringLiteral("Match &whole word only"));
    wholeWord_->setObjectName(QStringLiteral("chkWholeWord"));
    matchCase_ = new QCheckBox(QStringLiteral("Match &case"));
    matchCase_->setObjectName(QStringLiteral("chkMatchCase"));
    auto* box = new QDialogButtonBox(Qt::Vertical);
    QPushButton* next = button(box, QStringLiteral("&Find Next"), QStringLiteral("btnFindNext"));
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, &TfSearchDialog::findNext);
    if (replace) {
        // The constructor's bool parameter hides the signal of the same name, so the lambdas must
        // reach the signal through this->.
        connect(button(box, QStringLiteral("&Replace"), QStringLiteral("btnReplace")), &QPushButton::clicked,
                this, [this] { emit this->replace(false); });
        connect(button(box, QStringLiteral("Replace &All"), QStringLiteral("btnReplaceAll")),
                &QPushButton::clicked, this, [this] { emit this->replace(true); });
    }
    QPushButton* cancel = box->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAutoDefault(false);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* left = new QVBoxLayout;
    left->addLayout(form);
    left->addWidget(wholeWord_);
    left->addWidget(matchCase_);
    left->addStretch();
    auto* all = new QHBoxLayout(this);
    all->addLayout(left, 1);
    all->addWidget(box);
    resize(420, sizeHint().height());
}

QString TfSearchDialog::FindText() const { return find_->text(); }
// replacement_ stays null in a Find box, which then gives a null string.
QString TfSearchDialog::ReplaceText() const { return replacement_ ? replacement_->text() : QString(); }
bool TfSearchDialog::MatchCase() const { return matchCase_->isChecked(); }
bool TfSearchDialog::WholeWord() const { return wholeWord_->isChecked(); }

void TfSearchDialog::Open() {
    show();
    raise();
    activateWindow();
    // Focus and selection are set on every call, so typing replaces the previous search text.
    find_->setFocus();
    find_->selectAll();
}

}  // namespace pennwick
