// The ground of the program's wizards: the classic look, the buttons named
// for a person and the driver, the wait's status at the foot of the page
// shown, and the waits of their pages on the store.
#pragma once

#include <QString>
#include <QWizard>
#include <cstdint>
#include <functional>
#include <memory>

#include "admin/pages/waiter.h"

class QLabel;
class QWizardPage;

namespace pelgrant {

class StoreWizard : public QWizard {
public:
    StoreWizard(const QString& title, std::uint32_t limitSeconds, QWidget* parent);
    ~StoreWizard() override;
    StoreWaiter& waiter() { return *waiter_; }
    // A wait of a page ends first; Escape then means the wait, not the wizard.
    void reject() override;

private:
    std::unique_ptr<StoreWaiter> waiter_;
};

// A wizard page's text, wrapped to the page's width.
QLabel* wrapped(const QString& text, QWidget* parent);

// Next on a wizard page whose check waits on the store: Next starts the
// check and stays on the page; a check that passes presses Next again, and
// then the page lets it go.
class NextAfterCheck {
public:
    explicit NextAfterCheck(QWizardPage* page) : page_(page) {}
    // For validatePage: true when the check has just passed; else starts
    // `check`, which is given what to call once the page may be left.
    bool operator()(const std::function<void(std::function<void()> pass)>& check);

private:
    QWizardPage* page_;
    bool passed_ = false;
};

}  // namespace pelgrant
