#include "preview.h"

#include "colors.h"
#include "preview_links.h"

#include "http_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QtConcurrent>

namespace pennwick {

namespace {

// A previewed file larger than this is cut: the view is for reading, and a
// huge one would hold the window thread.
constexpr qint64 kMaxFileBytes = 8 << 20;

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

// ---- internal viewer ----

TqvHTMLViewer::TqvHTMLViewer(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("htmlView"));
    setAccessibleName(QStringLiteral("Preview"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::Box);
}

void TqvHTMLViewer::LoadFromBuffer(const QString& text, const QString& folder) {
    setSearchPaths(folder.isEmpty() ? QStringList() : QStringList{folder});
    document()->setBaseUrl(folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder + QLatin1Char('/')));
    setHtml(text);
}

void TqvHTMLViewer::Clear() { clear(); }

void TqvHTMLViewer::SetDefaults(const QString& fontName, int fontSize, unsigned int fontColor,
                                unsigned int linkColor) {
    QFont f(fontName);
    f.setPointSize(fontSize > 0 ? fontSize : 12);
    document()->setDefaultFont(f);
    QPalette p = palette();
    p.setColor(QPalette::Text, ColorOfNumber(fontColor));
    p.setColor(QPalette::Link, ColorOfNumber(linkColor));
    setPalette(p);
}

// ---- browser view ----

TqvBrowserControl::TqvBrowserControl(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("msie"));
    setAccessibleName(QStringLiteral("Browser"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) { followLink(link); });
}

TqvBrowserControl::~TqvBrowserControl() { Stop(); }

void TqvBrowserControl::Navigate(const QString& address) {
    history_ = history_.mid(0, at_ + 1);
    history_ << address;
    at_ = int(history_.size()) - 1;
    load(address);
}

void TqvBrowserControl::GoBack() {
    if (at_ > 0) load(history_[--at_]);
}

void TqvBrowserControl::GoForward() {
    if (at_ + 1 < history_.size()) load(history_[++at_]);
}

void TqvBrowserControl::Refresh() {
    if (at_ >= 0) load(history_[at_]);
}

void TqvBrowserControl::Stop() {
    if (stop_) stop_->store(true);
    stop_.reset();
    ++generation_;
    busy_ = false;
}

void TqvBrowserControl::load(const QString& address) {
    Stop();
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        location_ = address;
        busy_ = true;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        stop_ = stop;
        const unsigned generation = generation_;
        const std::string target = address.toStdString();
        auto* watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, generation, address] {
            watcher->deleteLater();
            if (generation != generation_) return;  // stopped, or another page asked for
            busy_ = false;
            document()->setBaseUrl(QUrl(address));
            setHtml(watcher->result());
            emit documentComplete(address);
        });
        emit fetching(address);
        watcher->setFuture(QtConcurrent::run([target, stop]() -> QString {
            httpclient::Request request;
            if (!httpclient::requestFor(target, request))
                return QStringLiteral("<p>This address cannot be shown here: ") +
                       escaped(QString::fromStdString(target)) + QStringLiteral("</p>");
            const httpclient::Result r = httpclient::fetch(request, {}, stop.get());
            if (r.error != httpclient::Error::None)
                return QStringLiteral("<p>The page could not be loaded: ") +
                       escaped(QString::fromUtf8(httpclient::describe(r.error))) + QStringLiteral("</p>");
            return QString::fromUtf8(r.response.body);
        }));
        return;
    }
    const QString file = scheme == QLatin1String("file") ? url.toLocalFile() : address;
    location_ = QUrl::fromLocalFile(file).toString();
    QFile f(file);
    QString text;
    if (f.open(QIODevice::ReadOnly) && QFileInfo(file).isFile())
        text = QString::fromUtf8(f.read(kMaxFileBytes));
    else
        text = QStringLiteral("<p>Unable to open ") + escaped(file) + QStringLiteral(".</p>");
    const QString folder = QFileInfo(file).absolutePath();
    setSearchPaths({folder});
    document()->setBaseUrl(QUrl::fromLocalFile(folder + QLatin1Char('/')));
    setHtml(text);
    emit documentComplete(location_);
}

void TqvBrowserControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && busy_) {
        Stop();
        emit documentComplete(location_);
        return;
    }
    QTextBrowser::keyPressEvent(event);
}

void TqvBrowserControl::followLink(const QUrl& link) {
    if (link.toString().startsWith(QLatin1Char('#'))) {
        scrollToAnchor(link.fragment());
        return;
    }
    const QUrl base(location_);
    const QUrl to = base.resolved(link);
    const QString scheme = to.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    // A page from the web may not lead to the author's own files.
    const bool fromWeb = base.scheme().toLower() != QLatin1String("file");
    if (web || (scheme == QLatin1String("file") && !fromWeb)) Navigate(to.toString());
}

}  // namespace pennwick
