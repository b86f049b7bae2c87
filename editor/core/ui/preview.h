// The Browse page's two previews: the internal viewer, fed the document's
// text from memory, and the browser view, sent to a copy of the document or
// to its mapped address, with its own history.
#pragma once

#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QWebEngineView>

class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace pennwick {

// The internal viewer: links are the window's to judge (see HotSpotActionOf),
// so the viewer never opens one by itself.
class TqvHTMLViewer : public QTextBrowser {
    Q_OBJECT
public:
    explicit TqvHTMLViewer(QWidget* parent = nullptr);
    // Shows TEXT with relative names resolved against FOLDER (empty: none);
    // the process's current folder is left as it is.
    void LoadFromBuffer(const QString& text, const QString& folder);
    void Clear();
    // The font and colours of a page that sets none; colours are the
    // settings' colour numbers (blue-green-red).
    void SetDefaults(const QString& fontName, int fontSize, unsigned int fontColor, unsigned int linkColor);
};

// Readies the browser engine; called before the QApplication is made.
void PrepareBrowserEngine();

// The browser view: a local file or a web address, shown by the browser
// engine; Back and Next walk the addresses it was sent to, and a link is
// followed only where the view's link rules allow.
class TqvBrowserControl : public QWebEngineView {
    Q_OBJECT
public:
    explicit TqvBrowserControl(QWidget* parent = nullptr);
    ~TqvBrowserControl() override;

    void Navigate(const QString& address);
    void GoBack();
    void GoForward();
    void Stop();
    void Refresh();
    void Clear();
    // Scrolls the page, once it has arrived, to the anchor or id NAME.
    void ShowAnchor(const QString& name);
    // The address shown (a local file as a file:// URL).
    QString LocationURL() const { return location_; }
    bool Busy() const { return busy_; }

signals:
    // A fetch from the web has begun; documentComplete or Stop ends it.
    void fetching(const QString& address);
    // A page has arrived, or its fetch ended with the engine's message in its place.
    void documentComplete(const QString& address);

protected:
    // Escape stops a fetch, as the Stop button does: typed, it reaches the
    // engine's own widget inside the view (the focus proxy), so the view
    // watches its children's keys too.
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class BrowserPage;
    void load(const QString& address);
    void loaded(const QWebEngineLoadingInfo& info);
    bool mayFollow(const QUrl& to) const;
    bool stopOnEscape(const QKeyEvent* event);

    QWebEngineProfile* profile_ = nullptr;
    QStringList history_;
    int at_ = -1;
    QString location_;
    QUrl requested_;
    QString anchor_;
    bool loading_ = false;
    bool busy_ = false;
};

}  // namespace pennwick
