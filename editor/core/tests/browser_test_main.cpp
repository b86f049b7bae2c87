// main() of the browser view's tests: GoogleTest under an offscreen
// application, with the browser engine readied first as the program does.
#include "editor/core/ui/preview.h"

#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_ADDRESS__)
// Only this binary runs the browser engine, and only here are these off: the
// engine frees some of its own objects through a base of another size (a
// mismatch the sanitizer cannot be told to ignore by frame), and it and the
// font and GL libraries it drives keep what they build until the process ends.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    pennwick::PrepareBrowserEngine();
    int qtArgc = 1;  // the test's options are GoogleTest's, not Qt's
    QApplication app(qtArgc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
