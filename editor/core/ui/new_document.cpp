/*
 * Provides two modal windows that choose where a new document comes from: a template in a folder,
 * or a web address. Neither opens the document itself; accept() checks the choice, and the caller
 * reads it from the window after it has closed. The template list is refilled after a template is
 * added or deleted. In the web window, typed addresses, favourites and bookmarks all end up in one
 * address box, so a single check covers them.
 */
#include "editor/core/ui/new_document.h"

#include "editor/core/controls/modal.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/named.h"
#include "editor/dialogs/core/tag_dialogs.h"
#include "editor/dialogs/ui/tag_windows.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// A template name is one file name in the template folder, nothing more.
bool usableTemplateName(const QString& name) {
    // The name becomes part of a path, where "a/b" or ".." would lead to another place and a null
    // character would cut the path short. Blanks around a name are allowed; a name of blanks alone
    // is not.
    return !name.trimmed().isEmpty() && !name.contains(u'/') && name != s(".") && name != s("..") &&
           !name.contains(QChar(0));
}

}  // namespace

// ---- TfNew ----

TfNew::TfNew(QWidget* parent, const QString& folder)
    : QDialog(parent), folder_(folder.isEmpty() ? TemplateFolder() : folder) {
    setObjectName(s("TfNew"));
    setWindowTitle(s("New HTML Document"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(style()->standardIcon(QStyle::SP_FileDialogNewFolder).pixmap(32, 32));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto* text = new QLabel(
        s("Select from an existing template, or choose \"Blank Document\" to start with an empty page:"));
    text->setWordWrap(true);
    top->addWidget(text, 1);
    layout->addLayout(top);
    auto* row = new QHBoxLayout;
    list_ = Named(new QListView, s("lstTemplates"), s("Templates"));
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setIconSize(QSize(16, 16));
    list_->setMinimumSize(260, 200);
    // Owned by the list, so both go away together with the dialog.
    model_ = new QStandardItemModel(list_);
    list_->setModel(model_);
    text->setBuddy(list_);
    row->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(s("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(s("btnCancel"));
    // The action role keeps the window open: such a button triggers neither accepted nor rejected
    // and only does what is connected to it below.
    auto* add = Named(buttons->addButton(s("&New Template"), QDialogButtonBox::ActionRole),
                      s("btnNewTemplate"), s("New Template"));
    auto* remove = Named(buttons->addButton(s("&Delete Template"), QDialogButtonBox::ActionRole),
                         s("btnDeleteTemplate"), s("Delete Template"));
    row->addWidget(buttons);
    layout->addLayout(row, 1);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfNew::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, &TfNew::NewTemplate);
    connect(remove, &QPushButton::clicked, this, &TfNew::DeleteTemplate);
    // A double click takes the same path as OK, including the check for a selection.
    connect(list_, &QListView::doubleClicked, this, &TfNew::accept);
    // Needs the list and its model in place, since it fills one and selects in the other.
    Fill();
    PrepareModalDialog(*this, list_);
}

// Rebuilds the list from the folder and selects the first row. With no rows the index is invalid,
// nothing is selected and SelectedName() gives an empty string.
void TfNew::Fill() {
    model_->clear();
    const QIcon doc = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString& name : TemplateChoices(folder_)) {
        auto* item = new QStandardItem(doc, name);
        item->setSizeHint(QSize(-1, 18));
        model_->appendRow(item);
    }
    list_->setCurrentIndex(model_->index(0, 0));
}

// A list can have a current row that is not selected, after a Ctrl+click for instance, so both are
// asked for before a name is given.
QString TfNew::SelectedName() const {
    const QModelIndex at = list_->currentIndex();
    return at.isValid() && list_->selectionModel()->isSelected(at) ? at.data().toString() : QString();
}

// Looks for the exact name, case included. Without a match the present selection stays.
bool TfNew::SelectName(const QString& name) {
    for (int r = 0; r < model_->rowCount(); ++r)
        if (model_->item(r)->text() == name) {
            list_->setCurrentIndex(model_->index(r, 0));
            return true;
        }
    return false;
}

QString TfNew::SelectedTemplateFile() const { return TemplateFileOf(folder_, SelectedName()); }

// With nothing selected OK does nothing and the window stays, so an accepted dialog has a name to
// give.
void TfNew::accept() {
    if (SelectedName().isEmpty()) return;
    QDialog::accept();
}

// Copies a chosen file into the template folder under a name the user gives. Cancelling either the
// file or the name window leaves the folder as it was.
void TfNew::NewTemplate() {
    ui::FileRequest request;
    request.caption = s("Select a file to create a template from:");
    request.filter = s("HTML Documents (") + HTMLExtensionMask(s(" ")) +
                     s(");;Text Files (*.txt);;Style Sheets (*.css);;All Files (*)");
    const std::optional<QString> from = ui::chooseFile(request, this);
    if (!from || from->isEmpty()) return;
    QInputDialog ask(this);
    ask.setObjectName(s("dlgTemplateName"));
    ask.setWindowTitle(s("Template Name"));
    ask.setLabelText(s("Enter a name for this template:"));
    // Drops only the last extension: "report.v2.html" suggests "report.v2".
    ask.setTextValue(QFileInfo(*from).completeBaseName());
    if (RunModal(ask) != QDialog::Accepted) return;
    const QString name = ask.textValue();
    if (!usableTemplateName(name)) {
        Warn(s("A template name cannot hold a \"/\" and cannot be empty, \".\" or \"..\"."), this);
        return;
    }
    QDir().mkpath(folder_);  // a failure shows as the copy's own error
    QByteArray bytes;
    int error = 0;
    if (!ReadFileText(*from, bytes)) {
        // Zero stands for success further down, so a failed read without an error code must still
        // get a number of its own. The save below does the same with EACCES.
        error = errno ? errno : EIO;
    } else {
        const SaveOutcome out = SaveTextFileQuietly(TemplateFileOf(folder_, name), bytes);
        if (out.kind != SaveOutcome::saved) error = out.error ? out.error : EACCES;
    }
    if (error) ui::error(kAppTitle, s("Error creating template (#%1).").arg(error), this);
    // Runs after a failure too, so the list shows what the folder really holds. If the new name is
    // not listed, the first row that Fill() selected stays selected.
    Fill();
    SelectName(name);
}

void TfNew::DeleteTemplate() {
    const QString name = SelectedName();
    if (name.isEmpty()) return;
    // The blank document is an entry of the list like the others but has to stay, so it is turned
    // away before any file is touched.
    if (name == kBlankDocument) {
        ui::inform(kAppTitle, s("The blank document template cannot be deleted."), this);
        return;
    }
    RecycleFile(TemplateFileOf(folder_, name));
    // The list is read again instead of removing the row, so a template that could not be recycled
    // shows up again.
    Fill();
}

// ---- TfOpenFromWeb ----

TfOpenFromWeb::TfOpenFromWeb(QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfOpenFromWeb"));
    setWindowTitle(s("Open from the Web"));
    auto* layout = new QHBoxLayout(this);
    auto* picture = new QLabel;
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
    picture->setAlignment(Qt::AlignTop);
    layout->addWidget(picture);
    auto* group = new QGroupBox;
    auto* g = new QVBoxLayout(group);
    auto* urlLabel = new QLabel(s("&URL"));
    g->addWidget(urlLabel);
    address_ = Named(new TqvSavedCombo, s("cboURL"), s("URL"));
    address_->setMinimumWidth(360);
    address_->setEditable(true);
    address_->SetRegistryKey(kRootKey, s("OpenFromWeb"));
    // Comes after the registry key, so the box starts with the scheme whatever the saved addresses
    // did to its text.
    address_->setEditText(s("http://"));
    urlLabel->setBuddy(address_);
    // The combo box hands its focus events to its edit box directly.
    address_->installEventFilter(this);
    address_->lineEdit()->installEventFilter(this);
    g->addWidget(address_);
    auto* t = new QHBoxLayout;
    auto* after = new QLabel(s("Timeout after"));
    t->addWidget(after);
    timeout_ = Named(new QSpinBox, s("spnTimeout"), s("Timeout after"));
    // The spin box enforces these limits on SetTimeOut() as well: 2 becomes 5 and 1000 becomes
    // 300.
    timeout_->setRange(5, 300);
    timeout_->setSingleStep(5);
    timeout_->setValue(30);
    after->setBuddy(timeout_);
    t->addWidget(timeout_);
    t->addWidget(new QLabel(s("seconds")));
    t->addStretch(1);
    g->addLayout(t);
    g->addStretch(1);
    layout->addWidget(group, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(s("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(s("btnCancel"));
    favorites_ = Named(buttons->addButton(s("&Favorites"), QDialogButtonBox::ActionRole), s("btnFavorites"),
                       s("Favorites"));
    bookmarks_ = Named(buttons->addButton(s("&Bookmarks"), QDialogButtonBox::ActionRole), s("btnBookmarks"),
                       s("Bookmarks"));
    // Hidden buttons leave no gap, so Bookmarks takes Favorites' place.
    favorites_->setVisible(QFileInfo(FavoritesFolder()).isDir());
    bookmarks_->setVisible(QFileInfo(BookmarkFile()).isFile());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfOpenFromWeb::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(favorites_, &QPushButton::clicked, this, &TfOpenFromWeb::chooseFavorite);
    connect(bookmarks_, &QPushButton::clicked, this, &TfOpenFromWeb::chooseBookmark);
    PrepareModalDialog(*this, address_);
}

// Hands over the address after OK and after Cancel alike. The combo box is still alive here, since
// child widgets are deleted only after this body has run.
TfOpenFromWeb::~TfOpenFromWeb() { address_->AddCurrentText(); }

// An empty address brings back the bare scheme, which is also the text eventFilter() looks for.
void TfOpenFromWeb::SetURL(const QString& url) { address_->setEditText(url.isEmpty() ? s("http://") : url); }

QString TfOpenFromWeb::URL() const { return address_->currentText(); }

void TfOpenFromWeb::SetTimeOut(int seconds) { timeout_->setValue(seconds); }

int TfOpenFromWeb::TimeOut() const { return timeout_->value(); }

bool TfOpenFromWeb::eventFilter(QObject* watched, QEvent* event) {
    // Typing goes on after the scheme instead of replacing it.
    if (event->type() == QEvent::FocusIn && (watched == address_ || watched == address_->lineEdit()) &&
        URL() == s("http://")) {
        QLineEdit* edit = address_->lineEdit();
        QMetaObject::invokeMethod(
            edit,
            [edit] {
                edit->deselect();
                edit->setCursorPosition(int(edit->text().size()));
            },
            Qt::QueuedConnection);
    }
    // The event is passed on in every case, so normal focus handling still takes place.
    return QDialog::eventFilter(watched, event);
}

// A bad address keeps the window open with the text in place for correcting. The text is checked
// as typed; the caller trims it afterwards.
void TfOpenFromWeb::accept() {
    if (!ValidWebAddress(URL())) {
        Warn(s("Please enter a valid URL."), this);
        return;
    }
    QDialog::accept();
}

void TfOpenFromWeb::chooseFavorite() {
    ui::FileRequest request;
    request.filter = s("Internet Shortcuts (*.URL *.url)");
    request.suggested = FavoritesFolder();
    const std::optional<QString> file = ui::chooseFile(request, this);
    // Only fills the address box. The user still has to press OK, so a shortcut's address goes
    // through the same check as a typed one.
    if (file && QFileInfo(*file).isFile()) address_->setEditText(ShortcutURLOf(*file));
}

void TfOpenFromWeb::chooseBookmark() {
    const QString file = BookmarkFile();
    // The button's visibility was settled when the window was made, and the file may have gone
    // since.
    if (!QFileInfo(file).isFile()) return;
    TfBookmarks dialog(this);
    dialog.LoadBookmarkFile(file);
    // Cancelling the bookmark window leaves the address already in the box.
    if (RunModal(dialog) == QDialog::Accepted) address_->setEditText(dialog.SelectedURL());
}

}  // namespace pennwick
