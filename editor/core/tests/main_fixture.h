// The main window of the window tests, in a sandbox of the test's own:
// start() makes it, once the test has stored the settings it starts with.
#pragma once

#include "editor/core/core/startup.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"

#include <gtest/gtest.h>

#include <memory>

namespace pennwick_test {

class MainWindowFixture : public ::testing::Test {
protected:
    void start() {
        w = std::make_unique<pennwick::TfMain>();
        w->InterpretCommandLine({});
        w->AfterCreate();
    }
    pennwick::TqvHTMLEditor& editor() { return *w->ActiveEditor(); }
    Sandbox box;
    std::unique_ptr<pennwick::TfMain> w;
};

}  // namespace pennwick_test
