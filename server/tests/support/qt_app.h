// The one QApplication of a Qt test program, made on first use and deleted
// before the process ends (as in the program), so that the font and platform
// libraries release what they hold.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

namespace testsupport {

inline QApplication*& qt_app_slot() {
    static QApplication* app = nullptr;
    return app;
}

class QtAppEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete qt_app_slot();
        qt_app_slot() = nullptr;
    }
};

inline const auto* const qt_app_environment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

inline QApplication* qt_app() {
    static int argc = 1;
    static char name[] = "quendor_test";
    static char* argv[] = {name, nullptr};
    if (!qt_app_slot()) qt_app_slot() = new QApplication(argc, argv);
    return qt_app_slot();
}

}  // namespace testsupport
