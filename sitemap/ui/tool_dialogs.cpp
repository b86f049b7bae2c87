/*
 * Two dialogs built the same way: a standard item model feeds a list view, and the current row
 * decides what the dialog yields. The first fills its list after the window is up, keeps each
 * program's full path in an item role behind the shown file name, and on acceptance either records
 * an association or starts the program. The second copies the texts of the current wizard as the
 * selection moves and leaves the caller to read the command line after it closes.
 */
#include "sitemap/ui/tool_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/text/ascii.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/ui/link_model.h"

namespace lorvish {

namespace {
using talvern::ui::nameControl;
// Holds the full path of a program row; the row's visible text is only the file name, so accept()
// must read this role.
constexpr int kPathRole = Qt::UserRole + 1;
}  // namespace

// ---- Edit With ----

ProcessRecord& EditWithDialog::started() {
    // Built on the first call and kept until the program ends, so the record outlives the dialog
    // that started the process.
    static ProcessRecord record;
    return record;
}

EditWithDialog::EditWithDialog(const QString& verb, const QString& path, QWidget* parent)
    : QDialog(parent), verb_(verb), path_(path) {
    setWindowTitle(verb + QStringLiteral(" With"));
    nameControl(this, verb + QStringLiteral(" With"));
    setWindowIcon(NamedIcon(QStringLiteral("LORVISH")));
    // Without an extension there is no file type to tie a program to, so the check box below
    // starts cleared and disabled.
    hasExtension_ = !ExtensionOf(path.toStdString()).empty();
    auto* layout = new QVBoxLayout(this);
    // Both places are filled in one pass, so a file name that itself contains "%1" is shown
    // unchanged.
    auto* prompt =
        new QLabel(QStringLiteral("Click the program you want to use to %1 the file '%2'.\nIf the program "
                                  "you want is not in the list, click Other.")
                       .arg(verb, QFileInfo(path).fileName()));
    prompt->setWordWrap(true);
    nameControl(prompt, QStringLiteral("Prompt"));
    layout->addWidget(prompt);
    list_ = new QListView;
    nameControl(list_, QStringLiteral("Programs"));
    list_->setModel(&programs_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setMinimumHeight(180);
    layout->addWidget(list_, 1);
    always_ = new QCheckBox(QStringLiteral("Always &use this program for this type of file"));
    nameControl(always_, QStringLiteral("Always use this program for this type of file"));
    always_->setChecked(hasExtension_);
    always_->setEnabled(hasExtension_);
    layout->addWidget(always_);
    auto* buttons = new QDialogButtonBox;
    ok_ = buttons->addButton(QDialogButtonBox::Ok);
    // No row is current yet; the connection made in fill(), or addProgram(), turns the button on.
    ok_->setEnabled(false);
    ok_->setDefault(true);
    // An action button triggers neither accepted nor rejected, hence its own connection to other()
    // below.
    auto* other = buttons->addButton(QStringLiteral("O&ther..."), QDialogButtonBox::ActionRole);
    // Qt makes push buttons in a dialog auto-default, and one with focus would then take Enter in
    // place of OK.
    other->setAutoDefault(false);
    auto* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setAutoDefault(false);
    talvern::ui::nameButtons(buttons);
    connect(other, &QPushButton::clicked, this, &EditWithDialog::other);
    connect(buttons, &QDialogButtonBox::accepted, this, &EditWithDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(list_, &QListView::doubleClicked, this, &EditWithDialog::accept);
    // The window shows before the registry is walked.
    QTimer::singleShot(300, this, &EditWithDialog::fill);
    resize(420, 380);
    list_->setFocus();
}

// The timer and addProgram() can both get here; the flag keeps a second call from appending every
// program again.
void EditWithDialog::fill() {
    if (filled_) return;
    filled_ = true;
    QFileIconProvider icons;
    for (const std::string& program : CollectOpenPrograms()) {
        const QString p = QString::fromStdString(program);
        auto* item = new QStandardItem(icons.icon(QFileInfo(p)), QFileInfo(p).fileName());
        item->setData(p, kPathRole);
        programs_.appendRow(item);
    }
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& i) { ok_->setEnabled(i.isValid()); });
}

// Filling first puts the new row after the collected ones and sets filled_, without which accept()
// would ignore the choice. A path already in the list gets another row.
void EditWithDialog::addProgram(const QString& path) {
    fill();
    auto* item = new QStandardItem(QFileIconProvider().icon(QFileInfo(path)), QFileInfo(path).fileName());
    item->setData(path, kPathRole);
    programs_.appendRow(item);
    // The item has an index only once the model holds it, so this must follow appendRow().
    const QModelIndex i = programs_.indexFromItem(item);
    list_->scrollTo(i);
    list_->setCurrentIndex(i);
    list_->setFocus();
    ok_->setEnabled(true);
}

// Does nothing until the list is filled; a chooser that returns no file leaves the list as it was.
void EditWithDialog::other() {
    if (!filled_) return;
    talvern::ui::FileRequest r;
    r.caption = QStringLiteral("Select Program for files of type ") +
                QString::fromStdString(ExtensionOf(path_.toStdString()));
    if (const auto chosen = talvern::ui::chooseFile(r, this)) addProgram(*chosen);
}

bool EditWithDialog::alwaysUse() const { return hasExtension_ && always_->isChecked(); }

// OK and a double click both arrive here. With no current row or an unfilled list it returns
// without closing the dialog.
void EditWithDialog::accept() {
    const QModelIndex i = list_->currentIndex();
    if (!filled_ || !i.isValid()) return;
    const std::string program = i.data(kPathRole).toString().toStdString();
    if (alwaysUse()) {
        RecordAssociation(path_.toStdString(), verb_.toStdString(), program);
    } else {
        Start s;
        s.program = program;
        s.args = {path_.toStdString()};
        started().start(s);
    }
    // Named through the base class, since a plain accept() would call this override again.
    QDialog::accept();
}

// ---- Select Wizard ----

SelectWizardDialog::SelectWizardDialog(std::vector<Wizard> wizards, QWidget* parent)
    : QDialog(parent), wizards_(std::move(wizards)) {
    setWindowTitle(QStringLiteral("Select Wizard"));
    nameControl(this, QStringLiteral("Select Wizard"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListView;
    nameControl(list_, QStringLiteral("Wizards"));
    list_->setModel(&names_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setMinimumHeight(140);
    // Rows are added in the order of wizards_, so a row number is also the index show() uses.
    for (const Wizard& w : wizards_) names_.appendRow(new QStandardItem(QString::fromStdString(w.name)));
    layout->addWidget(list_, 1);
    auto* group = new QGroupBox(QStringLiteral("Description"));
    auto* groupLayout = new QVBoxLayout(group);
    description_ = new QLabel(QStringLiteral("None"));
    description_->setWordWrap(true);
    nameControl(description_, QStringLiteral("Description"));
    groupLayout->addWidget(description_);
    layout->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& i) { show(i.row()); });
    connect(list_, &QListView::doubleClicked, this, &QDialog::accept);
    // Comes after the connection above so that the first wizard's texts are loaded through the
    // signal. With no wizards, commandLine_ stays empty and OK still closes the dialog.
    if (!wizards_.empty()) list_->setCurrentIndex(names_.index(0, 0));
    resize(380, 320);
    list_->setFocus();
}

// An invalid index reports row -1, which the range check turns away.
void SelectWizardDialog::show(int row) {
    if (row < 0 || row >= static_cast<int>(wizards_.size())) return;
    const Wizard& w = wizards_[row];
    // A value that is missing leaves what was shown before.
    if (w.hasDescription) description_->setText(QString::fromStdString(w.description));
    if (w.hasCommandLine) commandLine_ = w.commandLine;
}

}  // namespace lorvish
