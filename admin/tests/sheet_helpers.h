// What the in-process sheet tests share: boxes answered and recorded,
// controls found by their names and typed into as one paste, and a sheet
// over a store of its own.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "admin/pages/sheet.h"
#include "admin/pages/waiter.h"
#include "admin/tests/test_store.h"
#include "platform/testsupport/answers.h"
#include "platform/ui/prompt.h"

namespace pelgrant_test {

// Every box recorded and answered with `answer` (No unless a test says
// otherwise) where it offers that, else with its default, its check box
// cleared. No box may show a format's "%" where its value belongs.
struct Prompts : talvern::test::Answers {
    Prompts() : Answers(talvern::ui::Answer::no, false) {}
    ~Prompts() { valuesShown(); }
    // Forgets the boxes so far.
    void clear() {
        valuesShown();
        seen.clear();
    }

private:
    void valuesShown() const {
        for (const auto& p : seen) EXPECT_FALSE(p.text.contains(QLatin1Char('%'))) << p.text.toStdString();
    }
};

template <class W = QWidget>
W* Control(QWidget* top, const char* name) {
    W* w = top->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(nullptr, w) << name;
    return w;
}

inline void Type(QWidget* top, const char* name, const char* text) {
    QLineEdit* e = Control<QLineEdit>(top, name);
    e->selectAll();
    e->insert(QString::fromLatin1(text));
}

// True once the window's waits on the store, and the work that follows
// each, are over.
// Runs the event loop, as the program's own runs, until `done` holds
// (false after 30 s). QTest::qWaitFor sleeps between its rounds, so a short
// wait could end there unseen by the timers a test runs meanwhile.
inline bool RunUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(30000);
    // Wakes the loop to look at the deadline when nothing else comes.
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline bool Settled(const pelgrant::StoreWaiter& waiter) {
    return RunUntil([&waiter] { return !waiter.waiting(); });
}

// True once the sheet's own work (OK, Apply Now, Cancel, a change of page,
// Retry) and every wait on the store are over.
inline bool Settled(const pelgrant::AdminSheet& sheet) {
    return RunUntil([&sheet] { return !sheet.busy() && !sheet.waiting(); });
}

// OK or Apply Now, and what it waits for.
inline void Ok(pelgrant::AdminSheet& sheet) {
    sheet.ok();
    EXPECT_TRUE(Settled(sheet));
}
inline void Apply(pelgrant::AdminSheet& sheet) {
    sheet.applyNow();
    EXPECT_TRUE(Settled(sheet));
}

// Next, and what it waits for.
template <class Wizard>
void Next(Wizard& w) {
    w.next();
    EXPECT_TRUE(Settled(w.waiter()));
}

// A property sheet over a store of its own, as a page's tests see it: the
// fixture seeds `store` and sets `session`, then opens the sheet on its pages.
struct SheetFixture {
    Store store;
    pelgrant::Session session;
    std::unique_ptr<pelgrant::AdminSheet> sheet;

    SheetFixture() { session.serverRoot = store.root(); }
    // One page of each class, in this order; shown once page `first` is read.
    template <class... Pages>
    void open(int first = 0) {
        sheet = std::make_unique<pelgrant::AdminSheet>(session);
        (sheet->addPage(new Pages(*sheet)), ...);
        sheet->begin(first);
        EXPECT_TRUE(Settled(*sheet));
        sheet->show();
    }
    template <class W = QWidget>
    W* control(const char* name) {
        return Control<W>(sheet.get(), name);
    }
    void set(const char* name, const char* text) { Type(sheet.get(), name, text); }
    // To the page of that title, as its tab does.
    void page(const char* title) {
        auto* tabs = sheet->findChild<QTabWidget*>();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QLatin1String(title)) tabs->setCurrentIndex(i);
        EXPECT_TRUE(Settled(*sheet));
    }
    // `item` of the combo box `combo`, picked as a person does, and what that starts.
    void choose(const char* combo, const QString& item) {
        auto* c = control<QComboBox>(combo);
        const int i = c->findText(item);
        ASSERT_LE(0, i) << item.toStdString();
        c->setCurrentIndex(i);
        emit c->activated(i);
        EXPECT_TRUE(Settled(*sheet));
    }
    // A click on the button `name`, and what it starts.
    void click(const char* name) {
        control<QAbstractButton>(name)->click();
        EXPECT_TRUE(Settled(*sheet));
    }
    QString active() const { return sheet->activePage()->title(); }
};

}  // namespace pelgrant_test
