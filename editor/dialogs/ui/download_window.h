// The small window that shows one web page's download and lets the user
// cancel it. The request runs beside the window thread; the window stays
// painted and Cancel, Esc and the close box stop it.
#pragma once

#include "editor/dialogs/core/tag_http.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace pennwick {

class TfHTTP : public QDialog {
    Q_OBJECT
public:
    explicit TfHTTP(QWidget* parent = nullptr);

    void SetURL(const QString& url);
    void SetTimeOut(int seconds);
    // Raises "Proxy port is required".
    void SetProxy(const QString& proxy);
    // The page's text; empty when canceled, timed out (after saying so) or
    // empty. Socket errors and "Invalid URL" pass to the caller.
    QString Download();

    QString statusText() const;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showStatus(const QString& text);

    TagHTTP http1_;
    QLabel* pnlStatus_;
    QPushButton* btnCancel_;
    QString url_, proxy_;
    int timeout_ = 60;
    bool running_ = false;
};

// The whole open-from-the-web command: the window, the download and its
// error box. The page's text, empty when nothing is to be opened.
QString OpenFromTheWeb(QWidget* parent, const QString& url, int timeout, const QString& proxy);

}  // namespace pennwick
