/*
 * Runs a tabbed property sheet whose pages read, check and write their own values. Work started
 * from a button or a tab change goes through chain(), which takes one job at a time and turns
 * others away until it ends. A tab change asks the active page to let go, then makes the new page
 * active and has it read its values; OK and Apply Now ask in the same way before the pages write.
 * The sheet and its pages share the active index, each page's loaded and modified flags, and the
 * session, whose configChanged decides what Cancel asks.
 */
#include "admin/pages/sheet.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "admin/core/reglayer.h"
#include "platform/ui/placement.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"
#include "platform/ui/session.h"

// Outside any namespace, as the resource's own functions are.
static void initResources() { Q_INIT_RESOURCE(pelgrant); }

namespace pelgrant {

namespace ui = talvern::ui;

QIcon programIcon() {
    // The static's initialiser runs once, on the first call, so the resource is registered before
    // the path below is looked up.
    static const bool loaded = (initResources(), true);
    (void)loaded;
    return QIcon(QStringLiteral(":/pelgrant/pelgrant.png"));
}

namespace {
const QString kTitle = QString::fromLatin1(kAppTitle);

// A page in its tab: as large as the page wants, and scrolled when the
// screen is smaller than that.
class PageScroll : public QScrollArea {
public:
    explicit PageScroll(QWidget* page) {
        setWidget(page);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
    }
    // QScrollArea limits its own hint to a fixed number of text lines, which would make large
    // pages scroll even on a roomy screen. This one asks for the page's full wish, never below its
    // minimum, plus the frame on both sides.
    QSize sizeHint() const override {
        const int f = 2 * frameWidth();
        return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) + QSize(f, f);
    }
};
}  // namespace

AdminPage::AdminPage(AdminSheet& sheet, const QString& title, const QString& helpName)
    : sheet_(sheet), title_(title) {
    // The folder ends in a slash, so the name is simply appended. An unreadable file leaves
    // helpPath_ empty, and pageShown() then hides the Help button.
    QString path = AdminSheet::helpFolder() + helpName;
    if (QFileInfo(path).isReadable()) helpPath_ = path;
    ui::nameControl(this, title);
}

// setUp() runs once only, even if it fails: created_ is set before the read, so showing the page
// again does not repeat it, and only retry() does. From that moment until the read succeeds
// notLoaded() is true, which is why callers update the bar before and after this call rather than
// during it.
Task<> AdminPage::activate() {
    activating_ = true;
    if (!created_) {
        created_ = true;
        initialised_ = co_await guarded(setUp());
        // Nothing on it can be taken for the values it did not read.
        setEnabled(initialised_);
    }
    if (initialised_) {
        // Some pages read again each time they are shown: a read given up
        // there leaves the page not loaded too.
        std::exception_ptr error;
        // The exception is kept and thrown again inside guarded(), so the failure is handled there
        // like that of any other work. The inner catch only notes Abandoned and passes it on. Any
        // other error leaves the page initialised with the values it had.
        try {
            co_await onSetActive();
        } catch (...) {
            error = std::current_exception();
        }
        bool abandoned = false;
        guarded([&] {
            try {
                if (error) std::rethrow_exception(error);
            } catch (const Abandoned&) {
                abandoned = true;
                throw;
            }
        });
        if (abandoned) {
            initialised_ = false;
            setEnabled(false);
        }
    }
    activating_ = false;
}

// Clearing created_ makes activate() run setUp() again in full, also when it was a later
// onSetActive() that was given up. A page that is loaded is left alone.
Task<> AdminPage::retry() {
    if (!notLoaded()) co_return;
    created_ = false;
    co_await activate();
}

void AdminPage::setModified(bool on) {
    modified_ = on;
    sheet_.pageModified();
}

// configChanged stays set for the session, so cancelSteps() no longer asks whether to exit without
// changes.
void AdminPage::written() {
    setModified(false);
    sheet_.cancelToClose();
    session().configChanged = true;
}

// The field is looked up by object name among the page's children, so a check must name its
// control exactly; with no match the warning is shown and the focus stays. Focus is set after the
// prompt, which would otherwise take it away.
void AdminPage::refuse(const CheckFailure& failure) {
    ui::Prompt p;
    p.caption = kTitle;
    p.text = QString::fromStdString(failure.message);
    p.icon = ui::Icon::warning;
    ui::ask(p, this);
    if (auto* field = findChild<QWidget*>(QString::fromStdString(failure.field))) {
        field->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    }
}

Session& AdminPage::session() { return sheet_.session(); }
winreg::HKEY AdminPage::serverRoot() { return sheet_.session().serverRoot; }

QString AdminSheet::helpFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/help/pelgrant/");
}

AdminSheet::AdminSheet(Session& session, QWidget* parent) : QDialog(parent), session_(session) {
    QString title = kTitle;
    if (session.identityHost)
        title = QStringLiteral("Talvern Properties for ") + QString::fromStdString(*session.identityHost);
    else if (session.remote)
        title = QStringLiteral("Talvern Properties on ") + QString::fromStdString(session.machineName);
    setWindowTitle(title);
    setWindowIcon(programIcon());
    ui::nameControl(this, QStringLiteral("Properties"));
    ui::keepWhole(this, [this] { place(); });

    tabs_ = new QTabWidget(this);
    // Two filters are needed: mouse presses arrive at the tab bar, Ctrl+Tab and its kin at the tab
    // widget.
    tabs_->tabBar()->installEventFilter(this);
    tabs_->installEventFilter(this);
    auto make = [this](const QString& text) {
        auto* b = new QPushButton(text, this);
        // Buttons in a QDialog are auto-default by default, so Enter would press whichever has the
        // focus. Turning that off keeps OK as the default.
        b->setAutoDefault(false);
        ui::nameControl(b, ui::controlName(text));
        return b;
    };
    okButton_ = make(QStringLiteral("OK"));
    okButton_->setDefault(true);
    cancelButton_ = make(QStringLiteral("Cancel"));
    // Y: "&A" belongs to the pages' Add buttons.
    applyButton_ = make(QStringLiteral("Appl&y Now"));
    applyButton_->setEnabled(false);
    helpButton_ = make(QStringLiteral("Help"));
    QPushButton* aboutButton = make(QStringLiteral("About"));

    status_ = new QLabel(this);
    ui::nameControl(status_, QStringLiteral("Status"));
    waiter_ = std::make_unique<StoreWaiter>(this, status_, session.profile.storeTimeout, session.remote);
    // Names the active page while its values are incomplete, either never read or being read now,
    // and gives null once it can be relied on.
    waiter_->unreadPage = [this]() -> QWidget* {
        AdminPage* page = activePage();
        return page && (!page->initialised() || page->activating()) ? page : nullptr;
    };

    notLoaded_ = new QWidget(this);
    ui::nameControl(notLoaded_, QStringLiteral("Not loaded"));
    auto* notLoadedRow = new QHBoxLayout(notLoaded_);
    notLoadedRow->setContentsMargins(0, 0, 0, 0);
    notLoadedRow->addWidget(new QLabel(QStringLiteral("This page was not loaded."), notLoaded_));
    QPushButton* retry = make(QStringLiteral("&Retry"));
    retry->setParent(notLoaded_);
    notLoadedRow->addWidget(retry);
    notLoadedRow->addStretch();
    notLoaded_->hide();
    connect(retry, &QPushButton::clicked, this, [this] { chain(retryActive()); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(aboutButton);
    buttons->addWidget(helpButton_);
    buttons->addWidget(status_, 1);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(applyButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(notLoaded_);
    layout->addLayout(buttons);

    connect(okButton_, &QPushButton::clicked, this, [this] { ok(); });
    connect(applyButton_, &QPushButton::clicked, this, [this] { applyNow(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(helpButton_, &QPushButton::clicked, this, [this] { guarded([this] { help(); }); });
    connect(aboutButton, &QPushButton::clicked, this, [this] { about(); });
}

void AdminSheet::addPage(AdminPage* page) {
    // Tab number and position in pages_ must stay equal, since active_ indexes both. The scroll
    // area takes ownership of the page; pages_ only points to it.
    pages_.push_back(page);
    tabs_->addTab(new PageScroll(page), page->title());
}

void AdminSheet::begin(int index, std::function<void()> then) {
    if (pages_.empty()) {
        if (then) then();
        return;
    }
    // The signal is connected after the index is set, so opening the first page does not go
    // through changed(), which would try to leave a page that is not there yet.
    tabs_->setCurrentIndex(index);
    connect(tabs_, &QTabWidget::currentChanged, this, &AdminSheet::changed);
    chain(showPage(index), [this, then = std::move(then)] {
        // Shown already while its first reads ran: now placed as it will stay.
        if (isVisible()) place();
        if (then) then();
    });
}

// Work that is turned away is not started and its `then` is not called. busy_ is cleared before
// `then` runs, so `then` may chain more work. The flag handed over by start() is ignored, so
// `then` must find out for itself how the work went.
void AdminSheet::chain(Task<> work, std::function<void()> then) {
    // One at a time: a second OK or Apply Now while the first runs does
    // nothing, nor does one that code gets in while a page's own work waits.
    if (busy_ || waiting()) return;
    busy_ = true;
    start(std::move(work), [this, then = std::move(then)](bool) {
        busy_ = false;
        if (then) then();
    });
}

// Activating the layout first brings the size hints up to date. With no usable screen area the
// sheet keeps its size and position.
void AdminSheet::place() {
    if (QLayout* l = layout()) l->activate();
    const QRect area = ui::availableArea(this);
    if (area.isEmpty()) return;
    const QMargins frame = ui::frameMargins(this);
    const QSize room = area.size().shrunkBy(frame);
    // The width is then raised to fit the tab bar: with a bar wanting 900, a sheet 700 wide and
    // tabs 680 wide, it needs at least 900 + 20 + 8 = 928.
    QSize wanted = sizeHint().expandedTo(minimumSizeHint());
    // Every tab in sight where the screen has the room, not behind scroll arrows.
    wanted.setWidth(
        std::max(wanted.width(), tabs_->tabBar()->sizeHint().width() + width() - tabs_->width() + 8));
    const QSize size = wanted.boundedTo(room);
    // A page that cannot shrink scrolls inside its tab instead.
    setMinimumSize(minimumSizeHint().boundedTo(room));
    resize(size);
    // The frame is added back before centring because move() places the outer corner of a window,
    // frame included.
    move(ui::centred(size.grownBy(frame), area).topLeft());
}

AdminPage* AdminSheet::activePage() const {
    return active_ >= 0 ? pages_[static_cast<std::size_t>(active_)] : nullptr;
}

// A page that was not loaded has nothing to check and can always be left. If the page throws,
// `left` is still false, so the page stays. guarded() stands first in the result so that && cannot
// skip handling the error.
Task<bool> AdminSheet::leaveActive() {
    AdminPage* page = activePage();
    if (!page || !page->initialised()) co_return true;
    bool left = false;
    std::exception_ptr error;
    try {
        left = co_await page->onKillActive();
    } catch (...) {
        error = std::current_exception();
    }
    co_return guarded([&] {
        if (error) std::rethrow_exception(error);
    }) &&
        left;
}

bool AdminSheet::eventFilter(QObject* watched, QEvent* event) {
    // The page is asked before its tab is left, so a refusal never shows
    // the other page at all, whether a click or Ctrl+Tab leaves it.
    int at = -1;
    // A press beside the tabs gives -1, which falls through to the normal handling below.
    if (watched == tabs_->tabBar() && event->type() == QEvent::MouseButtonPress)
        at = tabs_->tabBar()->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (watched == tabs_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        int step = 0;
        if (ctrl && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_PageDown)) step = 1;
        if (ctrl && (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_PageUp ||
                     (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier))))
            step = -1;
        // Adding the count keeps the sum from going negative: with 5 tabs, stepping back from 0
        // gives (0 - 1 + 5) % 5 = 4.
        if (step != 0 && tabs_->count() > 1) at = (active_ + step + tabs_->count()) % tabs_->count();
    }
    // The event is swallowed even when chain() turns the change away, so the tab widget never
    // switches by itself. A press on the current tab passes through.
    if (at >= 0 && at != active_) {
        chain(goTo(at));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Catches changes the event filter does not see, such as arrow keys on the tab bar.
void AdminSheet::changed(int index) {
    if (index == active_ || index < 0) return;
    // The tab shows the page left until that page agrees to go.
    {
        QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(active_);
    }
    chain(goTo(index));
}

Task<> AdminSheet::goTo(int index) {
    const bool left = co_await leaveActive();
    if (!left) co_return;
    {
        // Already asked: the change does not ask again.
        QSignalBlocker block(tabs_);
        // The blocker's scope ends before the read is awaited; signals held back during that wait
        // would hide further tab changes from changed().
        tabs_->setCurrentIndex(index);
    }
    co_await showPage(index);
}

Task<> AdminSheet::showPage(int index) {
    // Set before anything else, so that activePage(), the bar and the waiter's unreadPage already
    // mean the new page while it reads.
    active_ = index;
    // The bar speaks of the page shown, never of the one left: while the
    // new page reads (and its notice is up) it is hidden.
    pageShown();
    co_await pages_[static_cast<std::size_t>(index)]->activate();
    pageShown();
}

Task<> AdminSheet::retryActive() {
    if (AdminPage* page = activePage()) {
        // Read again: until that read ends the page is not known to be unloaded.
        notLoaded_->hide();
        co_await page->retry();
    }
    pageShown();
}

void AdminSheet::pageShown() {
    AdminPage* page = activePage();
    helpButton_->setVisible(page && !page->helpPath().isEmpty());
    notLoaded_->setVisible(page && page->notLoaded());
}

void AdminSheet::cancelToClose() {
    cancelButton_->setText(QStringLiteral("Close"));
    ui::nameControl(cancelButton_, QStringLiteral("Close"));
}

void AdminSheet::pageModified() {
    bool any = false;
    for (AdminPage* p : pages_) any = any || p->modified();
    applyButton_->setEnabled(any);
}

// With four pages and page 2 active the order is 2, 0, 1, 3. The first failure stops the run;
// pages written before it stay written.
Task<bool> AdminSheet::writePages() {
    std::vector<AdminPage*> order;
    if (AdminPage* a = activePage()) order.push_back(a);
    for (AdminPage* p : pages_)
        if (p != activePage()) order.push_back(p);
    for (AdminPage* p : order) {
        const bool written = co_await guarded(p->onOK());
        if (!written) co_return false;
    }
    co_return true;
}

void AdminSheet::ok() { chain(okSteps()); }

void AdminSheet::applyNow() { chain(applySteps()); }

void AdminSheet::cancel(std::function<void(bool)> then) {
    auto closes = std::make_shared<bool>(false);
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine's frame while captures would die with the temporary lambda at the
    // first suspension. The shared flag carries the result to `then`.
    chain(
        [](AdminSheet* sheet, std::shared_ptr<bool> closes) -> Task<> {
            *closes = co_await sheet->cancelSteps();
        }(this, closes),
        [closes, then = std::move(then)] {
            if (then) then(*closes);
        });
}

Task<> AdminSheet::okSteps() {
    const bool left = co_await leaveActive();
    if (!left) co_return;
    ui::Prompt p;
    p.caption = QStringLiteral("Immediate Reset");
    p.text = QStringLiteral(
        "Terminate active connections (if any) and update the server settings now?\n\n"
        "Answer No to have the server wait until it goes idle (if needed) before updating.");
    p.icon = ui::Icon::question;
    p.buttons = ui::Buttons::yesNoCancel;
    p.defaultButton = ui::Answer::no;
    ui::Answer answer = ui::ask(p, this).answer;
    if (answer == ui::Answer::cancel) co_return;
    // Set before the pages write, so it is in place for their onOK(). Apply Now does not ask and
    // leaves it as it stands.
    session_.resetNow = answer == ui::Answer::yes;
    const bool written = co_await writePages();
    if (!written) co_return;
    // Reached only when every page was written. cancelSteps() reads closing_ to learn whether the
    // sheet really closed.
    closing_ = true;
    accept();
}

Task<> AdminSheet::applySteps() {
    const bool left = co_await leaveActive();
    if (left) co_await writePages();
}

Task<bool> AdminSheet::cancelSteps() {
    // Edits not yet written are offered for saving; staying is the safe answer.
    if (std::any_of(pages_.begin(), pages_.end(), [](AdminPage* p) { return p->modified(); })) {
        ui::Prompt p;
        p.caption = kTitle;
        p.text = QStringLiteral(
            "You have made changes that are not saved yet. Save them before you exit?\n\n"
            "Yes saves them, No leaves them unsaved, Cancel goes back to the property sheet.");
        p.icon = ui::Icon::question;
        p.buttons = ui::Buttons::yesNoCancel;
        p.defaultButton = ui::Answer::cancel;
        const ui::Answer answer = ui::ask(p, this).answer;
        if (answer == ui::Answer::cancel) co_return false;
        if (answer == ui::Answer::yes) {
            // This asks the reset question too, and can end early on a refusal, a Cancel there or
            // a failed write; closing_ is then still false and the sheet stays open.
            co_await okSteps();
            co_return closing_;
        }
        // The base class's reject() is called by name, as the sheet's own would lead back to
        // cancel().
        closing_ = true;
        QDialog::reject();
        co_return true;
    }
    if (!session_.configChanged && !(session_.profile.flags & kFlagNoExitConfirm)) {
        ui::Prompt p;
        p.caption = kTitle;
        p.text = QStringLiteral(
            "No changes have been made to the server's configuration. Are you sure you want to exit?");
        p.icon = ui::Icon::question;
        p.buttons = ui::Buttons::yesNo;
        p.defaultButton = ui::Answer::yes;
        p.checkText = QStringLiteral("Don't display this in the future");
        ui::Reply r = ui::ask(p, this);
        // The tick is kept whichever answer is given, so a No with the box ticked also stops later
        // questions.
        if (r.checked) session_.profile.flags |= kFlagNoExitConfirm;
        if (r.answer != ui::Answer::yes) co_return false;
    }
    closing_ = true;
    QDialog::reject();
    co_return true;
}

void AdminSheet::reject() {
    // Escape and the window's close button are the sheet's Cancel.
    if (closing_) {
        QDialog::reject();
        return;
    }
    cancel();
}

void AdminSheet::help() {
    AdminPage* page = activePage();
    if (!page || page->helpPath().isEmpty()) {
        ui::error(kTitle, QStringLiteral("No URL has been set for help on this page."), this);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page->helpPath())))
        ui::error(
            kTitle,
            QStringLiteral("There is no application configured to view local HTML files. Your web browser "
                           "should handle this. Check your web browser's installation."),
            this);
}

// Does not go through chain(), so it neither sets busy_ nor waits for it. The labels and the
// button belong to the local box and go with it.
void AdminSheet::about() {
    QDialog box(this);
    box.setWindowTitle(QStringLiteral("About Talvern Server Properties"));
    ui::nameControl(&box, QStringLiteral("About Talvern Server Properties"));
    auto* layout = new QVBoxLayout(&box);
    auto* icon = new QLabel(&box);
    icon->setPixmap(windowIcon().pixmap(32, 32));
    layout->addWidget(icon);
    // The version the server names in its Server header, from the same build value.
    layout->addWidget(
        new QLabel(QStringLiteral("Talvern Properties (" TALVERN_VERSION " export grade)"), &box));
    auto* ok = new QPushButton(QStringLiteral("OK"), &box);
    ok->setDefault(true);
    ui::nameControl(ok, QStringLiteral("OK"));
    connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    layout->addWidget(ok);
    ui::fitCaption(&box);
    ui::execDialog(box);
}

}  // namespace pelgrant
