/*
 * Shows pages in two ways: a text browser filled from memory, and a web engine view that keeps its
 * own list of addresses. Navigate, GoBack, GoForward and Refresh go through load, which records
 * what was asked for and starts the engine; loaded then matches the engine's report against that
 * record and announces the page. Links started by a page are caught in BrowserPage, judged by
 * mayFollow and sent on through Navigate.
 */
#include "editor/core/ui/preview.h"

#include "editor/core/core/colors.h"
#include "editor/core/core/preview_links.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <unistd.h>

namespace pennwick {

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
    // The slash at the end makes the folder itself the base: from /a/b/ the name x.png resolves to
    // /a/b/x.png, without the slash to /a/x.png.
    document()->setBaseUrl(folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder + QLatin1Char('/')));
    setHtml(text);
}

void TqvHTMLViewer::Clear() { clear(); }

void TqvHTMLViewer::SetDefaults(const QString& fontName, int fontSize, unsigned int fontColor,
                                unsigned int linkColor) {
    QFont f(fontName);
    // Qt takes only point sizes above zero, so a setting of 0 or less falls back to 12.
    f.setPointSize(fontSize > 0 ? fontSize : 12);
    document()->setDefaultFont(f);
    QPalette p = palette();
    p.setColor(QPalette::Text, ColorOfNumber(fontColor));
    p.setColor(QPalette::Link, ColorOfNumber(linkColor));
    setPalette(p);
}

// ---- browser view ----

void PrepareBrowserEngine() {
    // The engine's sandbox cannot start for root; other users keep it.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine shares its GL contexts with the window's; Qt needs this
    // before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Every navigation the page itself starts (a link, a form, a script) passes
// the view's link rules and then goes through Navigate, so that Back and
// Next know it.
class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile* profile, TqvBrowserControl* view)
        : QWebEnginePage(profile, view), view_(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type == NavigationTypeTyped || type == NavigationTypeReload || type == NavigationTypeBackForward)
            return true;  // the view's own loads
        if (!view_->mayFollow(url)) return false;
        // Frames load inside the page, and a redirect continues a load already under way, so
        // neither becomes a history entry.
        if (!isMainFrame || type == NavigationTypeRedirect) return true;
        // With page.html#a shown, a link to page.html#b compares equal once both fragments are
        // cut; the engine just scrolls and history_ stays as it is.
        if (url.toString(QUrl::RemoveFragment) == QUrl(view_->location_).toString(QUrl::RemoveFragment))
            return true;  // an anchor within the page
        QPointer<TqvBrowserControl> view = view_;
        const QString to = url.toString();
        // The engine is still waiting for the answer to this request, so the new load starts from
        // the event loop after it has been refused.
        QTimer::singleShot(0, view, [view, to] {
            if (view) view->Navigate(to);
        });
        return false;
    }

private:
    TqvBrowserControl* view_;
};

TqvBrowserControl::TqvBrowserControl(QWidget* parent) : QWebEngineView(parent) {
    setObjectName(QStringLiteral("msie"));
    setAccessibleName(QStringLiteral("Browser"));
    // Off the record: nothing of a previewed page is kept on disk.
    profile_ = new QWebEngineProfile(this);
    setPage(new BrowserPage(profile_, this));
    connect(page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loaded(info); });
}

TqvBrowserControl::~TqvBrowserControl() {
    // The page goes before its profile, as the engine requires.
    delete page();
    delete profile_;
}

void TqvBrowserControl::Navigate(const QString& address) {
    // A new address drops what lay ahead: with A, B, C and at_ at 0, going to D leaves A, D and
    // at_ at 1. Before the first call at_ is -1, so nothing is kept.
    history_ = history_.mid(0, at_ + 1);
    history_ << address;
    at_ = int(history_.size()) - 1;
    load(address);
}

void TqvBrowserControl::GoBack() {
    // Only at_ moves and the list stays whole, so that GoForward can return.
    if (at_ > 0) load(history_[--at_]);
}

void TqvBrowserControl::GoForward() {
    if (at_ + 1 < history_.size()) load(history_[++at_]);
}

void TqvBrowserControl::Refresh() {
    if (at_ >= 0) load(history_[at_]);
}

void TqvBrowserControl::Stop() {
    if (loading_) stop();
    // With loading_ off, loaded ignores a report that still comes in for the abandoned load.
    loading_ = false;
    busy_ = false;
}

void TqvBrowserControl::Clear() {
    Stop();
    anchor_.clear();
    // Loading this empty page raises no documentComplete, because loading_ is off. The history
    // stays, so Refresh can bring the last page back.
    setHtml(QString());
}

// Call this after Navigate and before the page arrives: load clears the name, and loaded uses it
// once.
void TqvBrowserControl::ShowAnchor(const QString& name) { anchor_ = name; }

bool TqvBrowserControl::mayFollow(const QUrl& to) const {
    const QString scheme = to.scheme().toLower();
    // Other schemes, such as mailto, match neither test and are refused.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return true;
    // A page from the web may not lead to the author's own files.
    return scheme == QLatin1String("file") && QUrl(location_).scheme().toLower() == QLatin1String("file");
}

void TqvBrowserControl::load(const QString& address) {
    Stop();
    anchor_.clear();
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (web) {
        location_ = address;
        requested_ = url;
    } else {
        // An address without a web or file scheme is taken as a plain path. location_ then holds
        // its file URL, by which mayFollow recognises a local page.
        const QString file = scheme == QLatin1String("file") ? url.toLocalFile() : address;
        requested_ = QUrl::fromLocalFile(file);
        location_ = requested_.toString();
    }
    loading_ = true;
    // loading_ covers both kinds of load, busy_ only a web fetch, so Escape does not interrupt a
    // local file.
    busy_ = web;
    if (web) emit fetching(address);
    QWebEngineView::load(requested_);
}

void TqvBrowserControl::loaded(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || !loading_) return;
    // The end of a load that was stopped or replaced is not this page's.
    const QUrl ended = info.url().adjusted(QUrl::RemoveFragment);
    // A redirected load ends under another address than the one requested, so the view's current
    // address is accepted as well.
    if (ended != requested_.adjusted(QUrl::RemoveFragment) && ended != url().adjusted(QUrl::RemoveFragment))
        return;
    loading_ = false;
    busy_ = false;
    if (!anchor_.isEmpty()) {
        // JSON quotes and escapes the name for the script, and the array is there because a JSON
        // document needs one as its root; [0] takes the name out again.
        const QString name =
            QString::fromUtf8(QJsonDocument(QJsonArray{anchor_}).toJson(QJsonDocument::Compact));
        page()->runJavaScript(
            QStringLiteral("(function(n){var e=document.getElementById(n)||document.getElementsByName(n)[0];"
                           "if(e)e.scrollIntoView();})(%1[0]);")
                .arg(name));
        anchor_.clear();
    }
    // A failed load gets here too, since the status is tested only for a start.
    emit documentComplete(location_);
}

bool TqvBrowserControl::stopOnEscape(const QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || !busy_) return false;
    Stop();
    emit documentComplete(location_);
    return true;
}

void TqvBrowserControl::keyPressEvent(QKeyEvent* event) {
    if (!stopOnEscape(event)) QWebEngineView::keyPressEvent(event);
}

bool TqvBrowserControl::event(QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool TqvBrowserControl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && stopOnEscape(static_cast<QKeyEvent*>(event))) return true;
    return QWebEngineView::eventFilter(watched, event);
}

}  // namespace pennwick
