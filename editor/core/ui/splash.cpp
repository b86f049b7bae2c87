#include "splash.h"

#include "startup.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

namespace pennwick {

namespace {

QLabel* label(QWidget* parent, const QString& text, int points, bool bold, int x, int y) {
    auto* l = new QLabel(text, parent);
    QFont f(QStringLiteral("Arial"), points);
    f.setBold(bold);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: silver; background: transparent;"));
    l->move(x, y);
    l->adjustSize();
    return l;
}

}  // namespace

TfSplash::TfSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("TfSplash"));
    setWindowTitle(kAppTitle);
    setFixedSize(336, 214);
    setStyleSheet(QStringLiteral("TfSplash { background: silver; }"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::BusyCursor);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("pnlSplash"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(2);
    panel->setGeometry(3, 3, width() - 6, height() - 6);
    panel->setStyleSheet(QStringLiteral("#pnlSplash { background: black; }"));

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/pennwick/IDB_LOGO.png")));
    logo->setGeometry(9, 13, 151, 189);
    label(this, QStringLiteral("Version 2.5b"), 13, true, 158, 154)->setObjectName(QStringLiteral("lblVersion"));
    label(this, QStringLiteral("HTML editor"), 11, false, 158, 176)->setObjectName(QStringLiteral("lblLine1"));
    label(this, QStringLiteral("Starting..."), 11, false, 158, 192)->setObjectName(QStringLiteral("lblLine2"));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

std::unique_ptr<TfSplash> ShowSplashIfWanted() {
    if (!SplashWanted()) return nullptr;
    auto splash = std::make_unique<TfSplash>();
    splash->show();
    return splash;
}

}  // namespace pennwick
