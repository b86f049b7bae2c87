#include "admin/pages/store_wizard.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWizardPage>
#include <utility>

#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

// Classic style, the caption, and the buttons named and labelled for a
// person and the driver (the commit page's Next too). Returns the label of
// the waits' status.
QLabel* prepare(QWizard& wizard, const QString& title) {
    wizard.setWindowTitle(title);
    ui::nameControl(&wizard, title);
    wizard.setWizardStyle(QWizard::ClassicStyle);
    const std::pair<QWizard::WizardButton, const char*> names[] = {{QWizard::BackButton, "Back"},
                                                                   {QWizard::NextButton, "Next"},
                                                                   {QWizard::FinishButton, "Finish"},
                                                                   {QWizard::CancelButton, "Cancel"}};
    for (const auto& [b, n] : names) ui::nameControl(wizard.button(b), QString::fromLatin1(n));
    wizard.setButtonText(QWizard::BackButton, QStringLiteral("< &Back"));
    wizard.setButtonText(QWizard::NextButton, QStringLiteral("&Next >"));
    // The commit page's Next, as the other pages' (the driver and a person look for one Next).
    wizard.setButtonText(QWizard::CommitButton, QStringLiteral("&Next >"));
    ui::nameControl(wizard.button(QWizard::CommitButton), QStringLiteral("Next"));
    // The status of a wait sits where the wizard's own controls do not.
    wizard.setButton(QWizard::CustomButton1, new QPushButton(&wizard));
    wizard.button(QWizard::CustomButton1)->hide();
    // Outside a layout it would be drawn over the page's corner, cut short.
    auto* status = new QLabel(&wizard);
    ui::nameControl(status, QStringLiteral("Status"));
    QObject::connect(&wizard, &QWizard::currentIdChanged, status, [&wizard, status] {
        QWizardPage* page = wizard.currentPage();
        if (auto* layout = page ? qobject_cast<QBoxLayout*>(page->layout()) : nullptr)
            layout->addWidget(status);
    });
    return status;
}

}  // namespace

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

StoreWizard::StoreWizard(const QString& title, std::uint32_t limitSeconds, QWidget* parent)
    : QWizard(parent) {
    waiter_ = std::make_unique<StoreWaiter>(this, prepare(*this, title), limitSeconds);
}

StoreWizard::~StoreWizard() = default;

void StoreWizard::reject() {
    if (waiter_->waiting()) return;
    QWizard::reject();
}

bool NextAfterCheck::operator()(const std::function<void(std::function<void()> pass)>& check) {
    if (std::exchange(passed_, false)) return true;
    check([this] {
        passed_ = true;
        if (auto* wizard = qobject_cast<QWizard*>(page_->window())) wizard->next();
    });
    return false;
}

}  // namespace pelgrant
