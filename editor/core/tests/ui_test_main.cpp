// main() of the window tests: GoogleTest under an offscreen application,
// with the browser engine readied first as the program does.
#include "preview.h"

#include <gtest/gtest.h>

#include <QApplication>

// The browser engine keeps some of what it builds at start-up until the
// process ends; that is the engine's, not the editor's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore.so\n"; }

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    pennwick::PrepareBrowserEngine();
    int qtArgc = 1;  // the test's options are GoogleTest's, not Qt's
    QApplication app(qtArgc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
