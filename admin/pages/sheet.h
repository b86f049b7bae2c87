// The property sheet: its pages in their order, OK, Apply Now, Cancel or
// Close, Help and About, and the page base that every page derives from.
#pragma once

#include <QDialog>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "admin/core/pages.h"
#include "admin/core/startup.h"
#include "admin/pages/waiter.h"

class QIcon;
class QLabel;
class QPushButton;
class QTabWidget;

namespace pelgrant {

class AdminSheet;

// The program's icon, for its windows and the About box.
QIcon programIcon();

class AdminPage : public QWidget {
    Q_OBJECT
public:
    AdminPage(AdminSheet& sheet, const QString& title, const QString& helpName);
    QString title() const { return title_; }
    // The page's help document beside the program, empty when missing.
    QString helpPath() const { return helpPath_; }
    bool initialised() const { return initialised_; }
    bool modified() const { return modified_; }
    // Its read failed or was given up: it shows no values and takes no input.
    bool notLoaded() const { return created_ && !initialised_; }
    // Reading its values as it becomes active.
    bool activating() const { return activating_; }

    // Called by the sheet when the page becomes active: the first time the
    // values are read (a failed read leaves the page uninitialised).
    Task<> activate();
    // Reads the values of a page that was not loaded again.
    Task<> retry();
    // False keeps the page active.
    virtual Task<bool> onKillActive() { co_return true; }
    // Writes; does nothing on a page that was never shown.
    virtual Task<> onOK() = 0;

    // Registry work on the sheet's worker (see AdminSheet::store), awaited:
    // `co_await reading(job, args...)` (see StoreWaiter::wait).
    template <class F, class... A>
    auto reading(F job, A... args);
    template <class F, class... A>
    auto writing(F job, A... args);

protected:
    // Reads the values and fills the controls (throws RegError).
    virtual Task<> setUp() = 0;
    virtual Task<> onSetActive() { co_return; }
    // Starts work of the page's own (a button's), shown as guarded() shows it.
    void run(Task<> work) { start(std::move(work)); }
    void setModified(bool on = true);
    // After a write: unmodified, Cancel becomes Close, the server is to reload.
    void written();
    // A failed check: the warning, then the field focused with its text selected.
    void refuse(const CheckFailure& failure);
    Session& session();
    winreg::HKEY serverRoot();

    AdminSheet& sheet_;
    bool initialised_ = false;

private:
    QString title_;
    QString helpPath_;
    bool created_ = false;
    bool activating_ = false;
    bool modified_ = false;
};

class AdminSheet : public QDialog {
    Q_OBJECT
public:
    explicit AdminSheet(Session& session, QWidget* parent = nullptr);
    Session& session() { return session_; }
    void addPage(AdminPage* page);
    // Call once the pages are added: opens on `index`; `then` follows once
    // that page is read.
    void begin(int index = 0, std::function<void()> then = {});
    void cancelToClose();
    void pageModified();
    AdminPage* activePage() const;

    // Runs `job` on the sheet's worker, after the work given before it, and
    // returns at once: `then` is given the job's Outcome from the event loop
    // once the wait is over. Meanwhile the window is painted and takes no
    // input; past a moment it shows `status` and the busy cursor. Escape
    // and the close button end the wait, and so does No when the time limit
    // asks whether to wait on: then the Outcome throws Abandoned and the
    // job's result is dropped. A job owns what it uses (it may outlive the
    // wait).
    template <class F, class Then>
    void store(const QString& status, F job, Then then) {
        waiter_->store(status, std::move(job), std::move(then));
    }
    // The same, for `co_await` (see StoreWaiter::wait).
    template <class F, class... A>
    auto wait(const QString& status, F job, A... args) {
        return waiter_->wait(status, std::move(job), std::move(args)...);
    }
    // A wait runs.
    bool waiting() const { return waiter_->waiting(); }
    // A job was left running: the store may never answer again.
    bool stalled() const { return waiter_->stalled(); }
    const StoreWaiter& waiter() const { return *waiter_; }
    // OK, Apply Now, Cancel, a change of page or a Retry is going on (it
    // waits on the store or asks): another is not taken meanwhile.
    bool busy() const { return busy_; }

    // Each returns at once and goes on from the event loop.
    void ok();
    void applyNow();
    // Cancel or Close; `then` is told whether the sheet closes.
    void cancel(std::function<void(bool)> then = {});
    void reject() override;
    // Sizes the sheet to its pages within the available area of its screen
    // and centres it there (done when it is first shown, again when the
    // window manager's frame around it does not fit, and by begin()).
    void place();

    static QString helpFolder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changed(int index);
    // Leaves the active page for page `index`, if the active page agrees.
    Task<> goTo(int index);
    // Makes page `index` the active one: its bar at once, then its read.
    Task<> showPage(int index);
    Task<> retryActive();
    void help();
    void about();
    // The active page's Help button and, when it was not loaded, its Retry.
    void pageShown();
    // The active page agrees to be left.
    Task<bool> leaveActive();
    // OnOK of the active page, then of every other page; false on a failure.
    Task<bool> writePages();
    Task<> okSteps();
    Task<> applySteps();
    Task<bool> cancelSteps();
    // Runs one of the above unless one runs already.
    void chain(Task<> work, std::function<void()> then = {});

    Session& session_;
    QTabWidget* tabs_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* applyButton_;
    QPushButton* helpButton_;
    QLabel* status_;
    QWidget* notLoaded_;
    std::vector<AdminPage*> pages_;
    int active_ = -1;
    bool closing_ = false;
    bool busy_ = false;
    std::unique_ptr<StoreWaiter> waiter_;
};

template <class F, class... A>
auto AdminPage::reading(F job, A... args) {
    return sheet_.wait(kReadingStatus, std::move(job), std::move(args)...);
}

template <class F, class... A>
auto AdminPage::writing(F job, A... args) {
    return sheet_.wait(kWritingStatus, std::move(job), std::move(args)...);
}

}  // namespace pelgrant
