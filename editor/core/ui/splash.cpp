/*
 * Builds the start-up window from its form, centres it on the primary screen and hands it to the
 * caller, who owns it and takes it down by dropping the pointer.
 */
#include "editor/core/ui/splash.h"

#include "editor/core/core/startup.h"
#include "ui_splash.h"

#include <QGuiApplication>
#include <QScreen>

namespace pennwick {

TfSplash::TfSplash()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::TfSplash>()) {
    ui_->setupUi(this);
    setWindowTitle(kAppTitle);
    setFixedSize(336, 214);
    setAttribute(Qt::WA_StyledBackground);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// Defined here because deleting ui_ needs the complete form class.
TfSplash::~TfSplash() = default;

std::unique_ptr<TfSplash> ShowSplashIfWanted() {
    if (!SplashWanted()) return nullptr;
    auto splash = std::make_unique<TfSplash>();
    splash->show();
    return splash;
}

}  // namespace pennwick
