// The text a browser view shows arrives from the engine later: the tests
// wait until it holds what they look for.
#pragma once

#include <QString>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace pennwick {

inline bool PageShows(QWebEngineView* view, const QString& text, int timeoutMs = 60000) {
    struct Seen {
        bool asked = false;
        bool found = false;
    };
    auto seen = std::make_shared<Seen>();
    return QTest::qWaitFor(
        [&] {
            if (!seen->asked) {
                seen->asked = true;
                view->page()->toPlainText([seen, text](const QString& shown) {
                    seen->found = shown.contains(text);
                    seen->asked = false;
                });
            }
            return seen->found;
        },
        timeoutMs);
}

}  // namespace pennwick
