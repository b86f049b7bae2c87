/*
 * Downloads one page on a worker thread while a small dialog shows the status and offers Cancel.
 * Download starts the request and sits in a modal loop; the client's events reach the window
 * thread as status texts, and the finished job closes the dialog. Whatever the request threw comes
 * back through the job and is rethrown on the window thread. The address, timeout and proxy are
 * set before Download. While running_ is set, closing the window only asks the request to stop.
 */
#include "editor/dialogs/ui/download_window.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/core/download.h"
#include "editor/dialogs/ui/beside.h"

#include "platform/ui/prompt.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace pennwick {

namespace {

const QString kCaption = QStringLiteral("Open from the Web");

}  // namespace

TfHTTP::TfHTTP(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfHTTP"));
    setWindowTitle(QStringLiteral("HTTP"));
    // CustomizeWindowHint leaves out the default title bar buttons, and none is asked for here;
    // closeEvent still answers close requests that come another way.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    auto* layout = new QHBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgHTTP"));
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
    picture->setFixedSize(32, 32);
    pnlStatus_ = new QLabel(this);
    pnlStatus_->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus_->setAccessibleName(QStringLiteral("Status"));
    pnlStatus_->setMinimumWidth(180);
    pnlStatus_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    btnCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnCancel_->setAccessibleName(QStringLiteral("Cancel"));
    layout->addWidget(picture);
    layout->addWidget(pnlStatus_, 1);
    layout->addWidget(btnCancel_);
    connect(btnCancel_, &QPushButton::clicked, this, [this] { http1_.RequestCancel(); });

    // The client's events come from the request's thread.
    http1_.OnOpen = [this] { showStatus(QStringLiteral("Opening connection...")); };
    http1_.OnSending = [this] { showStatus(QStringLiteral("Sending Query...")); };
    http1_.OnRecvProgress = [this](long long n) { showStatus(QStringLiteral("%1 bytes received").arg(n)); };
    http1_.OnClosed = [this] { showStatus(QStringLiteral("Connection closed")); };
    http1_.OnCancel = [this] { showStatus(QStringLiteral("Operation canceled")); };
    // Every error ends the request as a cancel would, so the status says so.
    http1_.OnError = [this](std::string&) {
        if (http1_.IsOpen()) http1_.Cancel();
    };
    http1_.DefaultPort = 80;
}

// The text is copied into the call because, coming from the request's thread, it runs later, after
// the client's event has returned. Nothing waits for the call, so the window thread can block on
// the job without a deadlock.
void TfHTTP::showStatus(const QString& text) {
    OnWindowThread([this, text] { pnlStatus_->setText(text); });
}

QString TfHTTP::statusText() const { return pnlStatus_->text(); }

void TfHTTP::SetURL(const QString& url) {
    try {
        http1_.SetURL(url.toStdString());
        // Set only once the client has taken the address; a refused one leaves url_ as it was.
        url_ = url;
    } catch (const SocketException&) {
        // Download says it again.
    }
}

void TfHTTP::SetTimeOut(int seconds) {
    timeout_ = seconds;
    http1_.TimeOut = seconds;
}

void TfHTTP::SetProxy(const QString& proxy) {
    proxy_ = proxy;
    http1_.SetProxy(proxy.toStdString());
}

// Esc arrives here. During a download the dialog stays open after the cancel request and is closed
// by Download's finished handler, through QDialog::done.
void TfHTTP::reject() {
    if (running_)
        http1_.RequestCancel();
    else
        QDialog::reject();
}

void TfHTTP::closeEvent(QCloseEvent* event) {
    if (running_) {
        http1_.RequestCancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QString TfHTTP::Download() {
    setWindowTitle(kCaption);
    running_ = true;
    struct Done {
        // A reference, so that every way out of Download, a throw included, resets the window's
        // own running_.
        bool& running;
        ~Done() { running = false; }
    } done{running_};
    try {
        // Copied on the window thread so the worker has its own string and does not read url_.
        const std::string url = url_.toStdString();
        const QFuture<std::exception_ptr> job = StartBeside(
            this,
            [this, url] {
                return Caught([this, url] {
                    http1_.SetURL(url);
                    http1_.Get();
                });
            },
            [this](const std::exception_ptr&) { QDialog::done(QDialog::Accepted); });
        // The finished signal is delivered by the event loop, so its handler cannot close the
        // dialog before exec has begun.
        exec();
        // exec also ends when the program quits; the work reads this window,
        // so it ends first.
        if (const std::exception_ptr failure = job.result()) std::rethrow_exception(failure);
        if (http1_.Body.empty()) {
            AppBox(this, QStringLiteral("Empty document retrieved."), talvern::ui::Icon::warning);
            return QString();
        }
        return DecodeReplyBody(http1_.Headers, http1_.Body);
    } catch (const ECanceledError&) {
        return QString();
    } catch (const ETimedOutError&) {
        talvern::ui::error(kAppTitle, QStringLiteral("Operation timed out."), this);
        return QString();
    }
}

QString OpenFromTheWeb(QWidget* parent, const QString& url, int timeout, const QString& proxy) {
    try {
        TfHTTP window(parent);
        window.setWindowTitle(kCaption);
        window.SetURL(url);
        window.SetTimeOut(timeout);
        window.SetProxy(proxy);
        window.show();
        return window.Download();
    } catch (const SocketException& e) {
        // Unwinding has already destroyed the window, so the box takes `parent`.
        talvern::ui::error(kAppTitle, QString::fromStdString(e.what()), parent);
        return QString();
    }
}

}  // namespace pennwick
