// morvat: access-log statistics of the web server.
#include <QApplication>
#include <string>
#include <vector>

#include "logstats/ui/app.h"
#include "platform/ui/script.h"
#include "platform/ui/session.h"

int main(int argc, char** argv) {
    // Every argument is the tool's own: Qt is given none of them, so a path
    // on the command line can never pass for a Qt option.
    std::vector<std::string> args(argv + 1, argv + argc);
    talvern::ui::prepareDisplay();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    talvern::ui::ScriptHooks hooks;
    hooks.busy = &morvat::CStatsApp::Busy;
    talvern::ui::startProgram(QStringLiteral("MORVAT"), hooks);
    return morvat::CStatsApp().InitInstance(args);
}
