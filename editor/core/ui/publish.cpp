/*
 * Sends files to a site in two steps: TfPublish asks for the address and login, then
 * TfPublishProgress shows the transfer while a worker runs it. PublishFiles joins them: it fills
 * the first dialog from the stored settings, saves the answers once accepted, and starts the
 * worker. Progress comes back through a shared record and queued calls to the window thread; a
 * cancel goes the other way through an atomic flag. The progress window lives on the stack of
 * PublishFiles, so the worker has to end before that function returns.
 */
#include "editor/core/ui/publish.h"

#include "editor/core/controls/modal.h"
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/named.h"

#include "platform/crypto/secret.h"
#include "platform/publish/publish.h"
#include "platform/ui/prompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>
#include <memory>

namespace pennwick {

namespace ui = talvern::ui;
namespace pub = talvern::publish;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

const QString kPublishKey = kRootKey + QStringLiteral("\\Publish");

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Converts by length, so a zero byte inside does not cut the text short.
QString Text(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

TfPublish::TfPublish(const QStringList& files, QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfPublish"));
    setWindowTitle(s("Publish"));
    auto* layout = new QVBoxLayout(this);
    auto* siteBox = new QGroupBox(s("Web site"));
    auto* form = new QFormLayout(siteBox);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    url_ = Named(new QLineEdit, s("edtURL"), s("Site address"));
    url_->setMinimumWidth(360);
    url_->setPlaceholderText(s("http://www.example.com/folder/"));
    url_->setToolTip(s("The folder the files go to: http:// or https:// (sent with PUT), ftp:// or sftp://"));
    user_ = Named(new QLineEdit, s("edtUser"), s("User name"));
    password_ = Named(new QLineEdit, s("edtPassword"), s("Password"));
    password_->setEchoMode(QLineEdit::Password);
    auto* urlLabel = new QLabel(s("&Site address:"));
    auto* userLabel = new QLabel(s("&User name:"));
    auto* passwordLabel = new QLabel(s("&Password:"));
    urlLabel->setBuddy(url_);
    userLabel->setBuddy(user_);
    passwordLabel->setBuddy(password_);
    form->addRow(urlLabel, url_);
    form->addRow(userLabel, user_);
    form->addRow(passwordLabel, password_);
    layout->addWidget(siteBox);
    auto* filesLabel = new QLabel(files.size() == 1 ? s("&File to publish:") : s("&Files to publish:"));
    layout->addWidget(filesLabel);
    list_ = Named(new QListView, s("lstFiles"), s("Files to publish"));
    list_->setModel(new QStringListModel(files, list_));
    // The list is for reading only: PublishFiles sends the names it was given, not what the model
    // holds.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    filesLabel->setBuddy(list_);
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(s("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(s("btnCancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfPublish::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    PrepareModalDialog(*this, url_);
}

// Blanks around a pasted address are cut; the user name and password are passed on exactly as
// typed.
QString TfPublish::URL() const { return url_->text().trimmed(); }
QString TfPublish::User() const { return user_->text(); }
QString TfPublish::Password() const { return password_->text(); }
void TfPublish::SetURL(const QString& url) { url_->setText(url); }
void TfPublish::SetUser(const QString& user) { user_->setText(user); }
void TfPublish::SetPassword(const QString& password) { password_->setText(password); }

// The dialog closes only when CheckSiteURL returns an empty string. Otherwise its text is shown
// and the address is left selected, ready to be typed over.
void TfPublish::accept() {
    const std::string why = pub::CheckSiteURL(Utf8(URL()));
    if (!why.empty()) {
        Warn(Text(why), this);
        url_->setFocus(Qt::OtherFocusReason);
        url_->selectAll();
        return;
    }
    QDialog::accept();
}

TfPublishProgress::TfPublishProgress(const QString& url, QWidget* parent) : QDialog(parent), url_(url) {
    setObjectName(s("dlgPublishing"));
    setWindowTitle(s("Publishing"));
    auto* layout = new QVBoxLayout(this);
    label_ = Named(new QLabel(s("Connecting to %1...").arg(url)), s("lblFile"), s("File"));
    label_->setWordWrap(true);
    label_->setMinimumWidth(360);
    layout->addWidget(label_);
    bar_ = Named(new QProgressBar, s("barProgress"), s("Progress"));
    // The bar counts thousandths of the whole job, so progress within one file shows too.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    layout->addWidget(bar_);
    count_ = Named(new QLabel, s("lblCount"), s("Files"));
    layout->addWidget(count_);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    cancelButton_ = buttons->button(QDialogButtonBox::Cancel);
    cancelButton_->setObjectName(s("btnCancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfPublishProgress::reject);
    setSizeGripEnabled(true);
}

void TfPublishProgress::Show(const pub::Progress& p, const QString& file) {
    // A report that arrives after a cancel must not overwrite "Cancelling...", and with no files
    // there is nothing to divide by below.
    if (cancel_.load() || p.files == 0) return;
    label_->setText(s("Sending %1 to %2").arg(file, url_));
    count_->setText(s("File %1 of %2").arg(p.file + 1).arg(p.files));
    // A file is done only when the server says it is whole and in place.
    const double part = p.whole ? 1.0 : p.size == 0 ? 0.0 : std::min(0.999, double(p.sent) / double(p.size));
    // With 4 files and the second (p.file 1) half sent this is 1000 * (1 + 0.5) / 4 = 375. The cap
    // of 0.999 keeps the bar short of 1000 until the last file is reported whole.
    bar_->setValue(int(1000.0 * (double(p.file) + part) / double(p.files)));
}

// Runs when the worker has ended, however it went, so Accepted says only that the transfer is
// over; the outcome is in the watcher's result.
void TfPublishProgress::Finished() {
    finished_ = true;
    done(QDialog::Accepted);
}

// Cancel, Escape and the title bar's close button come here. While the transfer runs they only
// raise the flag, and Finished closes the window later.
void TfPublishProgress::reject() {
    // The transfer's connections are cut at once; the window waits for it
    // to end, so the result is known when it closes.
    if (finished_) {
        QDialog::reject();
        return;
    }
    cancel_ = true;
    cancelButton_->setEnabled(false);
    label_->setText(s("Cancelling..."));
}

// Returns 0 when published, 1 when the transfer ended in another way, and -1 when none was started
// because the list was empty or the dialog was cancelled.
int PublishFiles(QWidget* owner, const QStringList& files) {
    if (files.isEmpty()) {
        ui::inform(kAppTitle, s("No files passed."), owner);
        return -1;
    }
    TfPublish dialog(files, owner);
    dialog.SetURL(RegGetString(kPublishKey, s("URL"), ""));
    dialog.SetUser(RegGetString(kPublishKey, s("User"), ""));
    {
        std::string stored = talvern::RevealSecret(Utf8(RegGetString(kPublishKey, s("Password"), "")));
        dialog.SetPassword(Text(stored));
        // Wipes this plain copy before the string gives its memory back.
        talvern::Cleanse(stored);
    }
    if (RunModal(dialog) != QDialog::Accepted) return -1;

    // Shared, since both this function and the worker's task hold it.
    auto site = std::make_shared<pub::Site>();
    site->url = Utf8(dialog.URL());
    site->user = Utf8(dialog.User());
    site->password = Utf8(dialog.Password());
    site->timeoutSeconds = WebTimeout(RegGetString(kRootKey, s("Timeout"), "30"));
    // Saved before the transfer starts, so after a failed attempt the next dialog still has the
    // address and user name filled in.
    RegPutString(kPublishKey, s("URL"), dialog.URL());
    RegPutString(kPublishKey, s("User"), dialog.User());
    {
        // Kept only sealed; where it cannot be sealed it is asked for again.
        std::string sealed = site->password.empty() ? std::string() : talvern::ProtectSecret(site->password);
        // An empty value is written as well, so leaving the password blank removes one stored
        // earlier.
        RegPutString(kPublishKey, s("Password"), Text(sealed));
    }
    // The transfer uses the copy in site, and the dialog object lives until this function returns,
    // so its field is emptied now.
    dialog.SetPassword(QString());

    std::vector<std::string> names;
    for (const QString& f : files) names.push_back(Utf8(f));
    TfPublishProgress progress(dialog.URL(), owner);
    // The worker's progress reaches the window by queued calls, the latest
    // only: a fast transfer does not flood the window thread.
    struct Latest {
        QMutex mutex;
        pub::Progress at;
        // True while a call is waiting in the window's event queue; read and written under mutex,
        // as is at.
        bool posted = false;
    };
    auto latest = std::make_shared<Latest>();
    // The window outlives the worker (it is waited for below); a call still
    // queued when the window goes is dropped with it.
    TfPublishProgress* window = &progress;
    const pub::ProgressFn report = [latest, window, files](const pub::Progress& p) {
        QMutexLocker lock(&latest->mutex);
        latest->at = p;
        // If five reports come before the window thread gets to them, the first posts a call, the
        // other four only replace at, and that single call shows the fifth.
        if (latest->posted) return;
        latest->posted = true;
        QMetaObject::invokeMethod(
            window,
            [latest, window, files] {
                pub::Progress at;
                {
                    QMutexLocker inner(&latest->mutex);
                    at = latest->at;
                    // Cleared under the same lock that reads at, so a report arriving after this
                    // posts a new call and the last one is not lost.
                    latest->posted = false;
                }
                // An index past the end of the list has no file name to show, so that report is
                // skipped.
                if (at.file < size_t(files.size()))
                    window->Show(at, QFileInfo(files[qsizetype(at.file)]).fileName());
            },
            Qt::QueuedConnection);
    };
    std::atomic<bool>* cancel = &progress.CancelFlag();
    QFutureWatcher<pub::Result> watcher;
    // Connected before setFuture, so that a transfer that ends at once is still noticed.
    QObject::connect(&watcher, &QFutureWatcher<pub::Result>::finished, &progress,
                     &TfPublishProgress::Finished);
    watcher.setFuture(QtConcurrent::run(
        [site, names, report, cancel] { return pub::PublishFiles(*site, names, report, *cancel); }));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // A transfer that is already over opens no window. Otherwise the finished signal, delivered
    // inside the modal loop, closes it through Finished.
    if (!watcher.isFinished()) RunModal(progress);
    QApplication::restoreOverrideCursor();
    if (!watcher.isFinished()) {
        // The window was closed from outside: the transfer is stopped before
        // the window it reports to goes.
        cancel->store(true);
        watcher.waitForFinished();
    }
    const pub::Result result = watcher.result();
    // The worker reads this same Site, so the password is wiped only after it has ended. Describe
    // gets the site afterwards and has to manage without it.
    talvern::Cleanse(site->password);
    const QString text = Text(pub::Describe(result, *site, names.size()));
    // Success and a cancel are told as plain information, a site that was unreachable or untrusted
    // as a warning, and a refused or failed transfer as an error.
    switch (result.outcome) {
        case pub::Outcome::published:
        case pub::Outcome::cancelled:
            ui::inform(kAppTitle, text, owner);
            break;
        case pub::Outcome::unreachable:
        case pub::Outcome::untrusted:
            Warn(text, owner);
            break;
        case pub::Outcome::refused:
        case pub::Outcome::failed:
            ui::error(kAppTitle, text, owner);
            break;
    }
    return result.outcome == pub::Outcome::published ? 0 : 1;
}

}  // namespace pennwick
