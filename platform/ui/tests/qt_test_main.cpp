// main() of the Qt programs' tests: GoogleTest under an offscreen application.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;  // the test's options are GoogleTest's, not Qt's
    QApplication app(qtArgc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
