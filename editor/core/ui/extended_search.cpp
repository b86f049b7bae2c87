/*
 * Builds the dialogs that search or replace text across many documents, and the two windows that
 * list the outcome. One dialog class serves both jobs: the flag given at construction decides
 * which widgets exist, and those that belong only to replacing stay null when finding. The stored
 * texts are copied into the memos on every show and copied back only when the dialog is accepted,
 * so Cancel leaves them as they were. The scope buttons decide which of the other controls are
 * enabled. The result windows are filled row by row from outside; the find list hands a chosen
 * path on through a signal.
 */
#include "editor/core/ui/extended_search.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/controls/modal.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/file_view.h"
#include "editor/dialogs/core/project_store.h"

#include "platform/ui/prompt.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace pennwick {

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// The Part's text without "&" and a final ":".
QString plain(const char* text) {
    // "Fi&nd what:" becomes "Find what". Every ampersand goes, but only one colon, and only at the
    // very end.
    QString t = s(text).remove(u'&');
    if (t.endsWith(u':')) t.chop(1);
    return t;
}

// Gives back the same pointer with its own type, so the call can wrap a new expression. The text
// may be the visible caption as it stands, because plain() strips the mnemonic before it becomes
// the accessible name.
template <typename W>
W* named(W* w, const char* name, const char* text) {
    w->setObjectName(s(name));
    w->setAccessibleName(plain(text));
    return w;
}

QPlainTextEdit* memo(const char* name, const char* label) {
    auto* m = named(new QPlainTextEdit, name, label);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves to the next control instead of entering a tab character, so the keyboard can leave
    // the memo.
    m->setTabChangesFocus(true);
    return m;
}

// The find list's column widths live under this key: the window reads them when it is built and
// writes them when it is destroyed.
const QString kFindList = kRootKey + QStringLiteral("\\FindList");
// Widths for a first run, in the order of the file view's six columns. The first is wide because
// that window shows full paths as captions.
constexpr int kFindWidths[6] = {300, 50, 50, 150, 140, 140};

}  // namespace

TfExtendedSearch::TfExtendedSearch(bool replace, QWidget* parent) : QDialog(parent), replace_(replace) {
    setObjectName(replace ? s("TfExtendedReplace") : s("TfExtendedFind"));
    setWindowTitle(replace ? s("Extended Replace") : s("Extended Find"));
    auto* layout = new QVBoxLayout(this);
    auto* findLabel = new QLabel(s("Fi&nd what:"));
    find_ = memo("memFind", "Fi&nd what:");
    findLabel->setBuddy(find_);
    layout->addWidget(findLabel);
    layout->addWidget(find_, 1);
    // replacement_ is created only here, so in the find dialog it keeps its null default and every
    // later use has to test it.
    if (replace_) {
        auto* replaceLabel = new QLabel(s("Re&place with:"));
        replacement_ = memo("memReplace", "Re&place with:");
        replaceLabel->setBuddy(replacement_);
        layout->addWidget(replaceLabel);
        layout->addWidget(replacement_, 1);
    }
    find_->installEventFilter(this);
    if (replacement_) replacement_->installEventFilter(this);

    auto* group = named(new QGroupBox(replace_ ? s("Replace &Where") : s("Find &Where")), "grpWhere",
                        replace_ ? "Replace &Where" : "Find &Where");
    auto* grid = new QGridLayout(group);
    // The button ids are the Scope values themselves, so checkedId() can be returned as the scope
    // without a table. The find dialog has no buttons for ids 0 and 1.
    scopes_ = new QButtonGroup(this);
    int row = 0;
    if (replace_) {
        auto* current = named(new QRadioButton(s("Current &document only")), "rbCurrentDocument",
                              "Current &document only");
        auto* open =
            named(new QRadioButton(s("All &open documents")), "rbOpenDocuments", "All &open documents");
        scopes_->addButton(current, currentDocument);
        scopes_->addButton(open, openDocuments);
        grid->addWidget(current, row++, 0, 1, 3);
        grid->addWidget(open, row++, 0, 1, 3);
    }
    auto* inProject = named(new QRadioButton(s("All documents in this p&roject:")), "rbProject",
                            "All documents in this p&roject:");
    projects_ = named(new QComboBox, "cboProjects", "Projects");
    scopes_->addButton(inProject, project);
    grid->addWidget(inProject, row, 0);
    grid->addWidget(projects_, row++, 1, 1, 2);
    auto* inFolder = named(new QRadioButton(s("All documents in this fo&lder:")), "rbFolder",
                           "All documents in this fo&lder:");
    folder_ = named(new QLineEdit, "txtFolder", "Folder");
    // The path changes only through browse() or SetFolder(), never by typing.
    folder_->setReadOnly(true);
    browse_ = named(new QPushButton(s("...")), "btnFolder", "Browse");
    browse_->setMaximumWidth(40);
    scopes_->addButton(inFolder, folder);
    grid->addWidget(inFolder, row, 0);
    grid->addWidget(folder_, row, 1);
    grid->addWidget(browse_, row++, 2);
    recurse_ = named(new QCheckBox(s("Include subfolders")), "chkRecurse", "Include subfolders");
    grid->addWidget(recurse_, row++, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);

    auto* options = new QHBoxLayout;
    matchCase_ = named(new QCheckBox(s("&Match case")), "chkMatchCase", "&Match case");
    options->addWidget(matchCase_);
    if (replace_) {
        backups_ = named(new QCheckBox(s("Make &Backups")), "chkMakeBackups", "Make &Backups");
        backups_->setChecked(true);
        options->addWidget(backups_);
    }
    options->addStretch();
    layout->addLayout(options);

    auto* buttons = new QDialogButtonBox;
    ok_ = named(buttons->addButton(replace_ ? s("Replace &All") : s("&Find"), QDialogButtonBox::AcceptRole),
                replace_ ? "cmdReplace" : "cmdFind", replace_ ? "Replace &All" : "&Find");
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(s("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // An empty search text cannot be accepted: the button follows each edit of the memo.
    connect(find_, &QPlainTextEdit::textChanged, this,
            [this] { ok_->setEnabled(!find_->toPlainText().isEmpty()); });
    // Moving the choice toggles two buttons, the old and the new, so this runs twice.
    // updateScope() works only from the current state, which makes the repeat harmless.
    connect(scopes_, &QButtonGroup::idToggled, this, [this] { updateScope(); });
    connect(browse_, &QPushButton::clicked, this, [this] { browse(); });
    // Comes after all the controls are built, because updateScope() touches projects_, browse_,
    // recurse_ and backups_. Finding starts with the folder, as the two document scopes exist only
    // when replacing.
    SetScope(replace_ ? currentDocument : folder);
    // The memo is still empty and has sent no textChanged, so the button needs its first state set
    // by hand.
    ok_->setEnabled(false);
    resize(480, replace_ ? 440 : 340);
    PrepareModalDialog(*this, find_);
    ok_->setDefault(true);
}

// Only stores the text; the memo takes it at the next show. Called while the dialog is open, it
// changes nothing visible, and accept() then overwrites it with the memo's content.
void TfExtendedSearch::SetFindText(const QString& text) { findText_ = text; }

int TfExtendedSearch::Scope() const { return scopes_->checkedId(); }

void TfExtendedSearch::SetScope(int scope) {
    // button() gives null for an id that has no button, such as currentDocument in the find
    // dialog; the choice then stays as it was.
    if (QAbstractButton* b = scopes_->button(scope)) b->setChecked(true);
    // Checking a button that is already checked sends no signal, so the controls are brought into
    // line explicitly.
    updateScope();
}

QString TfExtendedSearch::Folder() const { return folder_->text(); }
void TfExtendedSearch::SetFolder(const QString& folder) { folder_->setText(folder); }
bool TfExtendedSearch::Recurse() const { return recurse_->isChecked(); }
bool TfExtendedSearch::MatchCase() const { return matchCase_->isChecked(); }
// backups_ is null in the find dialog, which therefore reports false.
bool TfExtendedSearch::MakeBackups() const { return backups_ && backups_->isChecked(); }
bool TfExtendedSearch::ProjectChosen() const { return projects_->currentIndex() >= 0; }

QString TfExtendedSearch::ProjectFile() const {
    if (!ProjectChosen()) return QString();
    QString dir = GetProjectDir();
    // With "/work" as the directory and "Site" chosen, the result is "/work/Site.pwp". The slash
    // is added only when missing, and an empty directory gets none, which would otherwise turn the
    // name into a path at the root.
    if (!dir.isEmpty() && !dir.endsWith(u'/')) dir += u'/';
    return dir + projects_->currentText() + s(".pwp");
}

void TfExtendedSearch::PreselectProject(const QString& projectFile) {
    // The name is remembered as well as selected, because showEvent() refills the list and would
    // lose a bare selection. An empty path forgets the name but leaves the current choice alone.
    preselect_ = projectFile.isEmpty() ? QString() : ProjectNameOf(projectFile);
    // findText() gives -1 for a project that is not listed, which leaves nothing chosen.
    if (!preselect_.isEmpty()) projects_->setCurrentIndex(projects_->findText(preselect_));
}

// Enables only what the chosen scope uses. Disabling a box does not clear it, so Recurse() and
// MakeBackups() still report the check mark while their box is grey.
void TfExtendedSearch::updateScope() {
    const int scope = Scope();
    projects_->setEnabled(scope == project);
    browse_->setEnabled(scope == folder);
    recurse_->setEnabled(scope == folder);
    if (backups_) backups_->setEnabled(scope == folder || scope == project);
}

void TfExtendedSearch::browse() {
    TqvBrowseDlg dialog;
    dialog.Title = s("Select Directory");
    dialog.Directory = folder_->text();
    // The old path stays when the user cancels.
    if (dialog.Execute(this)) folder_->setText(dialog.Directory);
}

// Brings the dialog up to date each time it appears: texts from the stored strings, projects from
// a new listing. Edits that were cancelled disappear here.
void TfExtendedSearch::showEvent(QShowEvent* event) {
    find_->setPlainText(findText_);
    if (replacement_) replacement_->setPlainText(replaceText_);
    ok_->setEnabled(!findText_.isEmpty());
    // Must be read before clear(), which would empty it. The choice is carried over by name, since
    // its index may differ in the new list.
    const QString chosen = projects_->currentText();
    projects_->clear();
    for (const QString& f : ListProjectFiles()) projects_->addItem(ProjectNameOf(f));
    const QString keep = preselect_.isEmpty() ? chosen : preselect_;
    // A combo box selects the first item added to it when empty, so the index is set in every
    // case. With no name to keep, -1 undoes that automatic choice; a project that has vanished
    // also ends at -1.
    projects_->setCurrentIndex(keep.isEmpty() ? -1 : projects_->findText(keep));
    find_->setFocus();
    find_->selectAll();
    QDialog::showEvent(event);
}

bool TfExtendedSearch::eventFilter(QObject* watched, QEvent* event) {
    // Entering a memo selects its whole text.
    if (event->type() == QEvent::FocusIn)
        if (auto* m = qobject_cast<QPlainTextEdit*>(watched)) m->selectAll();
    // Handing the event on lets the memo still process its focus change after the selection is
    // made.
    return QDialog::eventFilter(watched, event);
}

void TfExtendedSearch::accept() {
    // The project scope needs a real choice. Returning before the base call keeps the dialog open
    // with the focus on the list.
    if (Scope() == project && !ProjectChosen()) {
        projects_->setFocus();
        AppBox(this, s("Please select a project."));
        return;
    }
    // toPlainText() separates lines with a bare \n, so no existing \r\n is doubled: "a", newline,
    // "b" grows from 3 to 4 characters. Both texts are stored before the base call, so they are
    // current when the dialog reports its result.
    findText_ = find_->toPlainText().replace(u'\n', s("\r\n"));
    if (replacement_) replaceText_ = replacement_->toPlainText().replace(u'\n', s("\r\n"));
    QDialog::accept();
}

// ---- Replace Results ----

TfExtReplaceResults::TfExtReplaceResults(QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfExtReplaceResults"));
    setWindowTitle(s("Replace Results"));
    rows_.setHorizontalHeaderLabels({s("File"), s("# Matches"), s("Message")});
    auto* layout = new QVBoxLayout(this);
    view_ = new QTreeView;
    view_->setObjectName(s("lvResults"));
    view_->setAccessibleName(s("Results"));
    view_->setModel(&rows_);
    view_->setRootIsDecorated(false);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setAllColumnsShowFocus(true);
    view_->header()->setSectionsClickable(true);
    view_->header()->setStretchLastSection(true);
    // The view's own sorting stays off; header clicks go to SortBy(), which reorders the model
    // itself.
    connect(view_->header(), &QHeaderView::sectionClicked, this, &TfExtReplaceResults::SortBy);
    layout->addWidget(view_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(700, 360);
    PrepareModalDialog(*this, view_);
}

void TfExtReplaceResults::AddResult(const QString& file, int count, const QString& message) {
    auto* number = new QStandardItem(QString::number(count));
    // The count is kept as a number beside its text, because SortBy() compares values: as text,
    // "12" would come before "3".
    number->setData(count, Qt::UserRole);
    number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rows_.appendRow({new QStandardItem(file), number, new QStandardItem(message)});
    view_->resizeColumnToContents(0);
}

void TfExtReplaceResults::SortBy(int column) {
    ascending_ = !ascending_;  // the first click sorts descending
    // takeRow() hands over the items of each row, so until they are appended again below they
    // belong to this list and not to the model.
    QList<QList<QStandardItem*>> rows;
    while (rows_.rowCount() > 0) rows << rows_.takeRow(0);
    const bool up = ascending_;
    // The stable sort keeps rows that compare equal in their present order, so an earlier sort by
    // another column survives within them.
    std::stable_sort(rows.begin(), rows.end(), [column, up](const auto& a, const auto& b) {
        // Counts 3 and 12 give -9: ascending puts 3 first, descending puts 12 first. The other
        // columns compare by the rules of the user's locale.
        const int order = column == 1 ? a[1]->data(Qt::UserRole).toInt() - b[1]->data(Qt::UserRole).toInt()
                                      : QString::localeAwareCompare(a[column]->text(), b[column]->text());
        return up ? order < 0 : order > 0;
    });
    for (const auto& r : rows) rows_.appendRow(r);
}

// ---- Find Results ----

TfExtFindResults::TfExtFindResults(QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfExtFindResults"));
    setWindowTitle(s("Find Results"));
    auto* layout = new QVBoxLayout(this);
    files_ = new TqvFileView;
    files_->setObjectName(s("qvFindList"));
    files_->setAccessibleName(s("Documents found"));
    // Set before the calls that read them: CreateColumns() looks at FullRowSelect, and AddFile()
    // builds its captions by ShowFullPath.
    files_->ShowFullPath = true;
    files_->FullRowSelect = true;
    files_->CreateColumns();
    // Replaces the widths CreateColumns() has just set with the stored ones, or with the defaults
    // above when none are stored.
    for (int i = 0; i < 6; ++i)
        files_->setColumnWidth(i, RegGetInt(kFindList, QStringLiteral("ColWidth_%1").arg(i), kFindWidths[i]));
    // The view turns dragging on for itself; this window lists files only to be opened.
    files_->setDragEnabled(false);
    files_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(files_, 1);
    auto* menu = new QMenu(this);
    menu->setObjectName(s("mnuPopupFind"));
    QAction* open = menu->addAction(s("&Open"));
    open->setObjectName(s("mnuOpen"));
    menu->setDefaultAction(open);
    menu->addAction(s("Cancel Menu"))->setObjectName(s("mnuCancelMenu"));
    connect(open, &QAction::triggered, this, &TfExtFindResults::OpenSelected);
    connect(files_, &QWidget::customContextMenuRequested, this, [this, menu, open](const QPoint& at) {
        // A right click on empty space may find nothing selected, so Open is enabled afresh each
        // time the menu appears.
        open->setEnabled(!files_->SelectedRows().isEmpty());
        menu->popup(files_->viewport()->mapToGlobal(at));
    });
    connect(files_, &QAbstractItemView::doubleClicked, this, [this] { OpenSelected(); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(760, 380);
    PrepareModalDialog(*this, files_);
}

// files_ is a child widget and is destroyed by the base class after this body, so its widths can
// still be read here.
TfExtFindResults::~TfExtFindResults() {
    for (int i = 0; i < 6; ++i)
        RegPutString(kFindList, QStringLiteral("ColWidth_%1").arg(i), files_->columnWidth(i));
}

void TfExtFindResults::AddFile(const QString& file) { files_->AddFile(file); }

// With several rows selected only the topmost is opened, because SelectedRows() sorts upward. The
// window stays open, so more files can follow.
void TfExtFindResults::OpenSelected() {
    const QList<int> rows = files_->SelectedRows();
    if (!rows.isEmpty()) emit openFile(files_->ItemPath(rows.first()));
}

}  // namespace pennwick
