// TfSplash: the borderless start-up window, up from the splash decision
// until the main window's set-up is done.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TfSplash;
}

namespace pennwick {

class TfSplash : public QWidget {
    Q_OBJECT
public:
    TfSplash();
    ~TfSplash() override;

private:
    std::unique_ptr<Ui::TfSplash> ui_;
};

// Shows the splash when `ShowSplash` asks for one; null otherwise.
std::unique_ptr<TfSplash> ShowSplashIfWanted();

}  // namespace pennwick
