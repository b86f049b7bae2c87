// The main window for the Browse page's tests, started in a sandbox of its own.
#pragma once

#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/main_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/main_window.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTabWidget>

#include <memory>

namespace pennwick_test {

// Every notice silenced, so that only the boxes under test show.
inline void SilenceNotices() {
    for (const char* n : {"BrowserCaps", "MSIE 3.01"})
        pennwick::RegPutString(pennwick::kRootKey + QStringLiteral("\\ShowAgainMsg"), QString::fromUtf8(n),
                               "0");
}

class PreviewFixture : public MainWindowFixture {
protected:
    void start() {
        MainWindowFixture::start();
        pages = w->findChild<QTabWidget*>(QStringLiteral("pgHTML"));
    }
    QTabWidget* pages = nullptr;
};

}  // namespace pennwick_test
