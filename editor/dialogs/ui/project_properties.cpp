/*
 * Edits a project's root directory, its mapping from a local path to a URL, and its list of files.
 * SetProjectFile() has to come before the dialog is shown: it makes a working copy of the project
 * file, and adding or removing files changes that copy and the table, not the project. The table
 * is filled after the first show with rows read beside the window thread, and until they land OK,
 * Cancel and closing are ignored. accept() writes the copy over the project file, reject()
 * discards it, and both store the column widths and the mapping histories.
 */
#include "editor/dialogs/ui/project_properties.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/core/project_store.h"
#include "editor/dialogs/ui/beside.h"
#include "editor/dialogs/ui/dialog_base.h"
#include "editor/dialogs/ui/link_window.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cerrno>

namespace pennwick {

// Plain strings only, so that rows can be built beside the window thread; the items of the table
// are made from them later, in appendRow().
struct FileRow {
    QString file, type, size, description, created, modified;
};

namespace {

const QString kListKey = kRootKey + QStringLiteral("\\ProjectList");
const int kColumnWidths[] = {300, 50, 50, 150, 140, 140};

// Reads the file's details and, for HTML, its title from the disk, which is why fill() calls it
// beside the window thread. A missing file still gets a row, with its type and "File not found"
// but no size or dates.
FileRow rowOf(const QString& file) {
    const QFileInfo info(file);
    FileRow r;
    r.file = file;
    const QString ext = info.suffix();
    // Only the part after the last dot counts: "index.html" gives "HTML File", and a name without
    // an extension gives just "File".
    r.type = ext.isEmpty() ? QStringLiteral("File") : ext.toUpper() + QStringLiteral(" File");
    if (info.exists()) {
        // Rounded up to whole kilobytes: 1 byte gives 1024 / 1024 = 1 KB, 1024 bytes still give 1
        // KB, 1025 give 2 KB, and an empty file gives 0 KB.
        r.size = QStringLiteral("%1 KB").arg((info.size() + 1023) / 1024);
        r.description = IsHTMLExtension(file) ? DocumentTitleOf(file) : QString();
        // Some file systems don't record when a file was created; the time of the last metadata
        // change then stands in.
        r.created = QLocale().toString(
            info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime(), QLocale::ShortFormat);
        r.modified = QLocale().toString(info.lastModified(), QLocale::ShortFormat);
    } else {
        r.description = QStringLiteral("File not found");
    }
    return r;
}

// The three dots say nothing when read aloud, so the button gets a spoken name as well.
QToolButton* folderButton(QWidget* parent, const char* object) {
    auto* b = new QToolButton(parent);
    b->setText(QStringLiteral("..."));
    b->setObjectName(QString::fromLatin1(object));
    b->setAccessibleName(QStringLiteral("Browse"));
    return b;
}

// Takes the number from errno at the moment of the call, so a caller must leave nothing in between
// that could change it. The callers append the end of the sentence themselves.
QString errorText(const char* what) {
    return QStringLiteral("Error #%1 - unable to %2").arg(errno).arg(QString::fromLatin1(what));
}

}  // namespace

TfProjectProperties::TfProjectProperties(QWidget* parent) : QDialog(parent) {
    RouteStoreMessagesToBoxes();
    setObjectName(QStringLiteral("TfProjectProperties"));
    setWindowTitle(QStringLiteral("Projects Properties"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    // Created in the order they stand, which is the focus chain's.
    buildRootPage(pages);
    buildMappingPage(pages);
    layout->addWidget(pages);
    layout->addWidget(buildFileList(), 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    // accept and reject are virtual, so these connections reach this class's own versions, which
    // deal with the working copy.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 480);
    // Needs txtRoot_, so it can't move above the building of the pages.
    PrepareDialog(*this, txtRoot_);
}

void TfProjectProperties::buildRootPage(QTabWidget* pages) {
    auto* rootPage = new QWidget(pages);
    auto* rootGrid = new QGridLayout(rootPage);
    txtRoot_ = new QLineEdit(rootPage);
    txtRoot_->setObjectName(QStringLiteral("txtRoot"));
    txtRoot_->setAccessibleName(QStringLiteral("Project root directory"));
    txtRoot_->setMaxLength(255);
    auto* rootButton = folderButton(rootPage, "btnRoot");
    auto* note = new QLabel(
        QStringLiteral(
            "Note: This setting is for display purposes only and will not modify your HTML documents.  "
            "It is used when you right click on the project tree and select a display type of "
            "\"Relative path and file name.\""),
        rootPage);
    note->setWordWrap(true);
    rootGrid->addWidget(txtRoot_, 0, 0);
    rootGrid->addWidget(rootButton, 0, 1);
    rootGrid->addWidget(note, 1, 0, 1, 2);
    rootGrid->setRowStretch(2, 1);
    pages->addTab(rootPage, QStringLiteral("Project root directory"));
    connect(rootButton, &QToolButton::clicked, this, [this] { browseFolder(txtRoot_); });
}

void TfProjectProperties::buildMappingPage(QTabWidget* pages) {
    auto* mapPage = new QWidget(pages);
    auto* mapGrid = new QGridLayout(mapPage);
    qvMapFrom_ = new TqvSavedCombo(mapPage);
    qvMapFrom_->setObjectName(QStringLiteral("qvMapFrom"));
    qvMapFrom_->setAccessibleName(
        QStringLiteral("When browsing files in this project, replace this local path"));
    qvMapFrom_->SetRegistryKey(kRootKey + QStringLiteral("\\URLMappings"), QStringLiteral("MapFrom"));
    qvMapTo_ = new TqvSavedCombo(mapPage);
    qvMapTo_->setObjectName(QStringLiteral("qvMapTo"));
    qvMapTo_->setAccessibleName(QStringLiteral("with this URL"));
    qvMapTo_->SetRegistryKey(kRootKey + QStringLiteral("\\URLMappings"), QStringLiteral("MapTo"));
    // The registry keys must be set before the items are loaded. The change handlers are connected
    // further down, after the loading, so that filling the boxes doesn't count as a change by the
    // user.
    qvMapFrom_->LoadItems();
    qvMapTo_->LoadItems();
    auto* mapButton = folderButton(mapPage, "btnMapFrom");
    auto* fromLabel =
        new QLabel(QStringLiteral("When browsing files in this project, replace this local path"), mapPage);
    fromLabel->setBuddy(qvMapFrom_);
    auto* toLabel = new QLabel(QStringLiteral("with this URL"), mapPage);
    toLabel->setBuddy(qvMapTo_);
    mapGrid->addWidget(fromLabel, 0, 0, 1, 2);
    mapGrid->addWidget(qvMapFrom_, 1, 0);
    mapGrid->addWidget(mapButton, 1, 1);
    mapGrid->addWidget(toLabel, 2, 0, 1, 2);
    mapGrid->addWidget(qvMapTo_, 3, 0);
    mapGrid->setRowStretch(4, 1);
    mapGrid->setColumnStretch(0, 1);
    pages->addTab(mapPage, QStringLiteral("Mapping"));
    connect(mapButton, &QToolButton::clicked, this, [this] {
        browseFolder(qvMapFrom_->lineEdit());
        changed_ = true;
    });
    for (TqvSavedCombo* box : {qvMapFrom_, qvMapTo_})
        connect(box, &QComboBox::editTextChanged, this, [this] { changed_ = true; });
}

QWidget* TfProjectProperties::buildFileList() {
    pnlFiles_ = new QWidget(this);
    pnlFiles_->setObjectName(QStringLiteral("pnlFiles"));
    // The panel stays disabled until fill() has put the rows in, so that files can't be added or
    // removed while the list is still being read.
    pnlFiles_->setEnabled(false);
    auto* filesLayout = new QVBoxLayout(pnlFiles_);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    files_ = new QStandardItemModel(0, 6, this);
    files_->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size"),
                                       QStringLiteral("Description"), QStringLiteral("Created"),
                                       QStringLiteral("Modified")});
    qvProjectFileView_ = new QTreeView(pnlFiles_);
    qvProjectFileView_->setObjectName(QStringLiteral("qvProjectFileView"));
    qvProjectFileView_->setAccessibleName(QStringLiteral("Files"));
    qvProjectFileView_->setModel(files_);
    qvProjectFileView_->setRootIsDecorated(false);
    qvProjectFileView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    qvProjectFileView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With editing on, a double click could open an editor in the cell; here it is meant to open
    // the file.
    qvProjectFileView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    qvProjectFileView_->setContextMenuPolicy(Qt::CustomContextMenu);
    qvProjectFileView_->setMinimumHeight(160);
    for (int i = 0; i < 6; ++i)
        qvProjectFileView_->setColumnWidth(
            i, RegGetInt(kListKey, QStringLiteral("ColWidth_%1").arg(i), kColumnWidths[i]));
    filesLayout->addWidget(qvProjectFileView_);
    // Anything but a stored "0" turns full paths on, and so does having no stored value yet.
    showFullPath_ = RegGetString(kListKey, QStringLiteral("ShowFullPath"), true) != QLatin1String("0");
    connect(qvProjectFileView_, &QTreeView::doubleClicked, this, [this] { OpenSelected(); });
    connect(qvProjectFileView_, &QWidget::customContextMenuRequested, this,
            &TfProjectProperties::showFileMenu);
    return pnlFiles_;
}

// The dialog starts at the directory now in the edit field, and the field changes only if a
// directory is chosen.
void TfProjectProperties::browseFolder(QLineEdit* edit) {
    TqvBrowseDlg dialog;
    dialog.Title = QStringLiteral("Select Directory");
    dialog.Directory = edit->text();
    if (dialog.Execute(this)) edit->setText(dialog.Directory);
}

void TfProjectProperties::showFileMenu(const QPoint& at) {
    const int selected = static_cast<int>(selectedFiles().size());
    QMenu menu(this);
    QAction* open =
        menu.addAction(QStringLiteral("&Open in Editor"), this, &TfProjectProperties::OpenSelected);
    open->setEnabled(selected >= 1);
    menu.setDefaultAction(open);
    menu.addAction(QStringLiteral("Add files to project..."), this, [this] {
        talvern::ui::FileRequest request;
        request.caption = QStringLiteral("Add File to Project");
        request.filter =
            QStringLiteral("HTML Documents (%1);;Text Files (*.txt);;Style Sheets (*.css);;All Files (*)")
                .arg(HTMLExtensionMask(QStringLiteral(" ")).trimmed());
        // Adds the file only if it exists, as a name from the file dialog need not belong to a
        // file.
        if (const std::optional<QString> file = talvern::ui::chooseFile(request, this))
            if (QFileInfo::exists(*file)) AddFiles({*file});
    });
    menu.addAction(QStringLiteral("Remove selected files"), this, &TfProjectProperties::RemoveSelectedFiles);
    QAction* full = menu.addAction(QStringLiteral("Show full paths"));
    full->setCheckable(true);
    full->setChecked(showFullPath_);
    connect(full, &QAction::triggered, this, [this](bool on) { SetShowFullPath(on); });
    // Wraps a callback so that it gets the path of the selected file. The selection is read when
    // the entry is chosen, and nothing happens unless exactly one file is selected and the
    // callback is set.
    const auto one = [this](const std::function<void(const QString&)>& fn) {
        return [this, fn] {
            const QStringList f = selectedFiles();
            if (f.size() == 1 && fn) fn(f.front());
        };
    };
    menu.addAction(
            QStringLiteral("&Verify Links..."), this,
            one(hooks.verifyLinks ? hooks.verifyLinks : [this](const QString& f) { VerifyLinks(f, this); }))
        ->setEnabled(selected == 1);
    menu.addAction(QStringLiteral("&Document Weight"), this, one(hooks.documentWeight))
        ->setEnabled(selected == 1);
    menu.addAction(QStringLiteral("&Properties..."), this, one(hooks.documentProperties))
        ->setEnabled(selected == 1);
    menu.exec(qvProjectFileView_->viewport()->mapToGlobal(at));
}

TfProjectProperties::~TfProjectProperties() = default;

// The working copy stands beside the project file, with ".tmp" added to its name. If it can't be
// made the user sees an error and the result is false.
bool TfProjectProperties::SetProjectFile(const QString& file) {
    file_ = file;
    temp_ = file + QStringLiteral(".tmp");
    const auto [from, to] = ReadProjectMappings(file);
    qvMapFrom_->setCurrentText(from);
    qvMapTo_->setCurrentText(to);
    QByteArray bytes;
    if (!ReadFileText(file, bytes) || SaveTextFileQuietly(temp_, bytes).kind != SaveOutcome::saved) {
        talvern::ui::error(kAppTitle, errorText("create temporary") + QStringLiteral(" project file."), this);
        changed_ = false;
        return false;
    }
    // Cleared at the end because setting the two mapping texts above fires the change handlers,
    // which set it.
    changed_ = false;
    return true;
}

void TfProjectProperties::SetRootText(const QString& root) { txtRoot_->setText(root); }
QString TfProjectProperties::RootText() const { return txtRoot_->text(); }

void TfProjectProperties::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the title and the first fill belong to the first time
    // only.
    if (activated_) return;
    activated_ = true;
    setWindowTitle(QStringLiteral("Project Properties - ") +
                   (QFileInfo::exists(temp_) ? ProjectNameOf(file_) : QStringLiteral("[Untitled]")));
    // A timer of zero runs once control is back in the event loop, so the showing isn't held up by
    // reading the project file.
    QTimer::singleShot(0, this, &TfProjectProperties::fill);
}

void TfProjectProperties::fill() {
    filled_ = false;
    pnlFiles_->setEnabled(false);
    files_->removeRows(0, files_->rowCount());
    // A list that can't be loaded is treated as an empty one. The names come from the working
    // copy, so files added or removed in this session are already taken into account.
    const QStringList list = LoadProjectFileList(temp_, true).value_or(QStringList());
    // Titles come from the files: read beside the window thread. Only the
    // latest fill lands; an earlier one still running is passed over.
    const int run = ++fillRun_;
    StartBeside(
        this,
        [list] {
            QList<FileRow> rows;
            for (const QString& f : list) rows << rowOf(f);
            return rows;
        },
        [this, run](const QList<FileRow>& rows) {
            // If the path display is switched twice in quick succession, say as runs 2 and 3, run
            // 2 finds fillRun_ at 3 and adds nothing. Without this test the files would be listed
            // twice.
            if (run != fillRun_) return;
            for (const FileRow& r : rows) appendRow(r);
            // From here on OK, Cancel and closing work again.
            filled_ = true;
            pnlFiles_->setEnabled(true);
        });
}

// Reads the file on the window thread, unlike fill(); it serves the files just added by
// AddFiles().
void TfProjectProperties::addRow(const QString& file) { appendRow(rowOf(file)); }

void TfProjectProperties::appendRow(const FileRow& r) {
    QList<QStandardItem*> items;
    // For "/a/b/index.html" the last slash is at 4, so the name starts at 5. Without a slash
    // lastIndexOf() gives -1 and the whole text is kept.
    auto* name = new QStandardItem(showFullPath_ ? r.file : r.file.mid(r.file.lastIndexOf(u'/') + 1));
    // The full path goes with the row whatever the column shows. Selecting, removing and opening
    // files rely on it, not on the visible name.
    name->setData(r.file, Qt::UserRole);
    items << name;
    for (const QString& t : {r.type, r.size, r.description, r.created, r.modified})
        items << new QStandardItem(t);
    files_->appendRow(items);
}

QStringList TfProjectProperties::ListedFiles() const {
    QStringList out;
    for (int i = 0; i < files_->rowCount(); ++i) out << files_->item(i, 0)->data(Qt::UserRole).toString();
    return out;
}

QStringList TfProjectProperties::selectedFiles() const {
    QStringList out;
    // selectedRows() gives one index per row, in the first column, which is where the full path is
    // stored.
    for (const QModelIndex& i : qvProjectFileView_->selectionModel()->selectedRows())
        out << i.data(Qt::UserRole).toString();
    return out;
}

void TfProjectProperties::AddFiles(const QStringList& chosen) {
    QStringList docs = chosen;
    // The working copy is changed first; if that fails the table stays as it was. The new rows
    // follow docs as it stands after this call, not the list passed in.
    if (!AddProjectDocuments(temp_, docs)) return;
    changed_ = true;
    for (const QString& d : docs) addRow(d);
    if (files_->rowCount() > 0) {
        const QModelIndex last = files_->index(files_->rowCount() - 1, 0);
        qvProjectFileView_->scrollTo(last);
        qvProjectFileView_->setFocus();
        qvProjectFileView_->setCurrentIndex(last);
    }
}

void TfProjectProperties::RemoveSelectedFiles() {
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty() || !RemoveProjectDocuments(temp_, chosen)) return;
    changed_ = true;
    // Runs from the bottom up because removing a row moves the ones below it: going down, removing
    // row 2 would bring row 3 to its place and the loop would step over it.
    for (int i = files_->rowCount() - 1; i >= 0; --i)
        if (chosen.contains(files_->item(i, 0)->data(Qt::UserRole).toString())) files_->removeRow(i);
}

void TfProjectProperties::SetShowFullPath(bool on) {
    showFullPath_ = on;
    RegPutString(kListKey, QStringLiteral("ShowFullPath"), on);
    // The visible names are fixed when the rows are made, so the table is built anew, which also
    // drops the selection.
    fill();
}

// A missing file gets its warning and the loop goes on with the rest. The project passed along is
// the real file, not the working copy.
void TfProjectProperties::OpenSelected() {
    for (const QString& f : selectedFiles()) {
        if (!QFileInfo::exists(f)) {
            AppBox(this, QStringLiteral("Unable to locate file \"%1\".").arg(f), talvern::ui::Icon::warning);
        } else if (hooks.openDocument) {
            hooks.openDocument(f, file_);
        }
    }
}

void TfProjectProperties::removeTemp() {
    // The working copy and the backup its saves left are the dialog's own.
    QFile::remove(temp_);
    QFile::remove(temp_ + QStringLiteral(".bak"));
}

// The texts now in the boxes must join their histories before these are saved, or a newly typed
// mapping would be missing from the list next time.
void TfProjectProperties::saveSettings() {
    qvMapFrom_->AddCurrentText();
    qvMapTo_->AddCurrentText();
    qvMapFrom_->SaveItems();
    qvMapTo_->SaveItems();
    for (int i = 0; i < 6; ++i)
        RegPutString(kListKey, QStringLiteral("ColWidth_%1").arg(i), qvProjectFileView_->columnWidth(i));
}

void TfProjectProperties::accept() {
    // Ignored while the list is being read. activated_ is tested too, so that a dialog that has
    // not been shown, and so has not begun to fill, can still be accepted.
    if (!filled_ && activated_) return;
    const QString root = txtRoot_->text();
    // An empty root is allowed. This class doesn't store the root; it can be fetched with
    // RootText().
    if (!root.isEmpty() && !QFileInfo(root).isDir()) {
        AppBox(this,
               QStringLiteral("The project root directory does not exist.  Please enter another directory."),
               talvern::ui::Icon::warning);
        txtRoot_->setFocus();
        return;
    }
    QByteArray bytes;
    errno = 0;
    bool ok = ReadFileText(temp_, bytes);
    if (ok) {
        QByteArray old;
        // The former content is copied to a ".bak" file before the project file is overwritten.
        if (ReadFileText(file_, old)) SaveTextFileQuietly(file_ + QStringLiteral(".bak"), old);
        const SaveOutcome outcome = SaveTextFileQuietly(file_, bytes);
        ok = outcome.kind == SaveOutcome::saved;
        // errorText() reads errno, so the error kept in the outcome is put there for the message
        // below.
        if (!ok) errno = outcome.error;
    }
    if (!ok) {
        talvern::ui::error(kAppTitle, errorText("save changes") + QStringLiteral(" to project."), this);
        // The dialog stays open and the working copy is still there, so the user can try again; it
        // is removed only after a successful write.
        return;
    }
    removeTemp();
    // The mappings bypass the working copy and are written for the project file itself, once its
    // content has been replaced.
    WriteProjectMappings(file_, qvMapFrom_->currentText(), qvMapTo_->currentText());
    saveSettings();
    QDialog::accept();
}

void TfProjectProperties::reject() {
    if (!filled_ && activated_) return;
    removeTemp();
    changed_ = false;
    // The column widths and mapping histories are kept even when the changes to the project are
    // dropped.
    saveSettings();
    QDialog::reject();
}

void TfProjectProperties::closeEvent(QCloseEvent* event) {
    if (!filled_ && activated_) {
        event->ignore();
        return;
    }
    // QDialog's handler calls reject(), so closing from the title bar also removes the working
    // copy.
    QDialog::closeEvent(event);
}

}  // namespace pennwick
