/*
 * Edits which style secures which URL path, writing each change to the registry straight away. The
 * first showing queues a read of the relevant paths and the known styles; fill() puts them into
 * the two lists and showStyle() fetches the style of the chosen path. Registry work goes through
 * jobs_ as a pair of functions, one that does the work on copied values and one that brings the
 * answer to the page. The counter showing_ ties an answer to the choice that asked for it, so a
 * late one cannot overwrite a newer choice. The dialog at the end offers the paths that can be
 * added.
 */
#include "sitemap/ui/secure_page.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/text/ascii.h"
#include "platform/ui/session.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/node.h"
#include "sitemap/core/secure_edit.h"
#include "sitemap/core/tools.h"
#include "sitemap/ui/link_model.h"
#include "sitemap/ui/mapper.h"
#include "sitemap/ui/secure_style.h"

namespace lorvish {

namespace {

using talvern::ui::nameControl;

// Shown once jobs_ gives up waiting. updateButtons() then keeps the controls off for as long as
// this page lives, which is why the text asks for the sheet to be opened again.
constexpr const char* kUnanswered =
    "The registry did not answer. Close the sheet and open it again to try again.";
constexpr const char* kWaiting = "Waiting for the registry...";

QString q(const std::string& s) { return QString::fromStdString(s); }

QStringList qList(const std::vector<std::string>& v) {
    QStringList out;
    for (const std::string& s : v) out << q(s);
    return out;
}

QPushButton* button(const QString& text, const QString& name) {
    auto* b = new QPushButton(text);
    b->setAutoDefault(false);
    nameControl(b, name);
    return b;
}

// The model stays the caller's and must outlive the box. The width is set by a minimum of 24
// characters, not by the contents, so a long path does not widen the whole sheet.
QComboBox* dropDown(QStringListModel& model, const QString& name) {
    auto* c = new QComboBox;
    c->setModel(&model);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(24);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    nameControl(c, name);
    return c;
}

}  // namespace

std::string SecurePagePathOf(const CNode& node, bool withIdentities) {
    return SecurePagePath(withIdentities ? node.identityPrefix().value_or("") : std::string(),
                          node.directory(), node.file().value_or(""));
}

int InsertSorted(QStringListModel& model, const QString& text) {
    const std::string key = ascii::toLower(text.toStdString());
    int row = 0;
    // Compares without regard to case and goes past equal entries: "/B" put into "/a", "/b", "/c"
    // lands at row 2. The list must already be in this order, and duplicates are not looked for.
    while (row < model.rowCount() && ascii::toLower(model.index(row).data().toString().toStdString()) <= key)
        ++row;
    model.insertRows(row, 1);
    model.setData(model.index(row), text);
    return row;
}

SecurePage::SecurePage(Mapper& app, const CNode& node, QWidget* parent)
    : QWidget(parent), app_(app), pagePath_(q(SecurePagePathOf(node, identities().HasIdentities()))) {
    nameControl(this, QStringLiteral("Secure HTTP"));
    jobs_ = new StoreJobs(this);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("Changes apply immediately"));
    nameControl(note, QStringLiteral("Changes apply immediately"));
    layout->addWidget(note);

    auto* grid = new QGridLayout;
    pathList_ = dropDown(paths_, QStringLiteral("Relevant URL paths"));
    auto* pathLabel = new QLabel(QStringLiteral("Relevant URL &paths:"));
    pathLabel->setBuddy(pathList_);
    newPath_ = button(QStringLiteral("&New..."), QStringLiteral("Path/New..."));
    deletePath_ = button(QStringLiteral("&Delete"), QStringLiteral("Path/Delete"));
    grid->addWidget(pathLabel, 0, 0, 1, 4);
    grid->addWidget(pathList_, 1, 0);
    grid->addWidget(newPath_, 1, 1);
    grid->addWidget(deletePath_, 1, 2);

    styleList_ = dropDown(styles_, QStringLiteral("This path's style"));
    auto* styleLabel = new QLabel(QStringLiteral("&This path's style:"));
    styleLabel->setBuddy(styleList_);
    newStyle_ = button(QStringLiteral("Ne&w..."), QStringLiteral("Style/New..."));
    editStyle_ = button(QStringLiteral("&Edit..."), QStringLiteral("Style/Edit..."));
    deleteStyle_ = button(QStringLiteral("De&lete"), QStringLiteral("Style/Delete"));
    grid->addWidget(styleLabel, 2, 0, 1, 4);
    grid->addWidget(styleList_, 3, 0);
    grid->addWidget(newStyle_, 3, 1);
    grid->addWidget(editStyle_, 3, 2);
    grid->addWidget(deleteStyle_, 3, 3);
    grid->setColumnStretch(0, 1);
    grid->setRowMinimumHeight(2, 2 * fontMetrics().height());
    grid->setAlignment(styleLabel, Qt::AlignBottom);
    layout->addLayout(grid);

    state_ = new QLabel;
    state_->setWordWrap(true);
    nameControl(state_, QStringLiteral("State"));
    layout->addWidget(state_);
    layout->addStretch(1);

    // What removing a style would do to the paths that name it is not settled: the button does nothing.
    deleteStyle_->setEnabled(false);
    connect(pathList_, &QComboBox::currentIndexChanged, this, [this] {
        if (!quiet_) showStyle();
    });
    // activated fires for the user's choice only, not for setCurrentIndex, so a style that
    // selectStyle() shows is not written back as if it had been chosen.
    connect(styleList_, &QComboBox::activated, this, [this] {
        giveStyle();
        updateButtons();
    });
    connect(newPath_, &QPushButton::clicked, this, &SecurePage::newPath);
    connect(deletePath_, &QPushButton::clicked, this, &SecurePage::deletePath);
    connect(newStyle_, &QPushButton::clicked, this, &SecurePage::newStyle);
    connect(editStyle_, &QPushButton::clicked, this, &SecurePage::editStyle);

    // The store's wait shows only when it lasts.
    connect(jobs_, &StoreJobs::slow, this, [this] {
        state_->setText(QString::fromLatin1(kWaiting));
        setCursor(Qt::BusyCursor);
    });
    // Takes back the waiting text and cursor that the slow handler set.
    connect(jobs_, &StoreJobs::busyChanged, this, [this](bool busy) {
        if (busy) return;
        state_->clear();
        unsetCursor();
    });
    connect(jobs_, &StoreJobs::gaveUpWaiting, this, [this] {
        state_->setText(QString::fromLatin1(kUnanswered));
        unsetCursor();
        updateButtons();
        emit answered();
    });
    updateButtons();
}

void SecurePage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    start();
}

void SecurePage::start() {
    // A sheet can show the page many times; a second read would replace the lists, including a new
    // path that has no entry yet.
    if (started_) return;
    started_ = true;
    struct Read {
        std::vector<std::string> paths, styles;
    };
    // Both functions hold this block: the job fills it and the answer reads it. The job captures
    // neither the page nor a widget, just copies taken here.
    auto read = std::make_shared<Read>();
    const winreg::HKEY machine = app_.registry().machine;
    const std::string path = pagePath_.toStdString();
    jobs_->run(
        [read, machine, path] {
            const winreg::Key sefrane = OpenSecureHttpKeyForEdit(machine);
            read->paths = SecurePaths(sefrane.get(), path);
            read->styles = SecureStyles(sefrane.get());
        },
        [this, read] { fill(read->paths, read->styles); });
}

void SecurePage::fill(const std::vector<std::string>& paths, const std::vector<std::string>& styles) {
    // Has to be set before updateButtons(), which keeps everything disabled until the first read
    // has come back.
    read_ = true;
    {
        // Filling the list and choosing a row would each fire currentIndexChanged and start a
        // read; with the signals blocked, the single showStyle() below does it. With no paths the
        // chosen index becomes -1, which means no path.
        const QSignalBlocker block(pathList_);
        paths_.setStringList(qList(paths));
        styles_.setStringList(qList(styles));
        // Sorted, so among nested paths the last is the longest.
        pathList_->setCurrentIndex(paths_.rowCount() - 1);
        styleList_->setCurrentIndex(-1);
    }
    updateButtons();
    showStyle();
    pathList_->setFocus();
    emit answered();
}

QString SecurePage::path() const {
    // An empty string means that nothing is chosen; the callers test for that and not for the
    // index.
    return pathList_->currentIndex() < 0 ? QString() : pathList_->currentText();
}

QString SecurePage::style() const {
    return styleList_->currentIndex() < 0 ? QString() : styleList_->currentText();
}

void SecurePage::selectStyle(const QString& name) {
    // A style that is not in the list gives -1 from findText, so the box shows no choice rather
    // than a wrong one.
    styleList_->setCurrentIndex(name.isEmpty() ? -1 : styleList_->findText(name, Qt::MatchExactly));
    updateButtons();
}

void SecurePage::showStyle() {
    // Each call takes a new number. If path A asks as 4 and path B as 5, the answer to 4 finds
    // showing_ at 5 and is dropped. The number goes up before the test for an empty path, so that
    // clearing the choice also outdates a read under way.
    const int token = ++showing_;
    const QString shown = path();
    if (shown.isEmpty()) {
        selectStyle({});
        return;
    }
    auto style = std::make_shared<std::string>();
    const winreg::HKEY machine = app_.registry().machine;
    // The opened key is a temporary that lives to the end of the whole statement, so its handle
    // stays open during the PathStyle call.
    jobs_->run([style, machine,
                p = shown.toStdString()] { *style = PathStyle(OpenSecureHttpKeyForEdit(machine).get(), p); },
               [this, style, token] {
                   // A later choice of path or style wins over this answer.
                   if (token == showing_) selectStyle(q(*style));
                   emit answered();
               });
}

void SecurePage::giveStyle() {
    // Outdates a read still under way, whose answer would otherwise put the old style back over
    // the one just chosen.
    ++showing_;
    const std::string p = path().toStdString(), s = style().toStdString();
    // No path chosen: the choice is shown and nothing is written.
    if (p.empty() || s.empty()) return;
    const winreg::HKEY machine = app_.registry().machine;
    jobs_->run([machine, p, s] { SetPathStyle(OpenSecureHttpKeyForEdit(machine).get(), p, s); },
               [this] { emit answered(); });
}

void SecurePage::newPath() {
    NewSecuredPathDialog dialog(paths_.stringList(), pagePath_, this);
    if (app_.execDialog(dialog) != QDialog::Accepted || dialog.path().isEmpty()) return;
    int row = 0;
    {
        // Without the block, choosing the new row would start a read for a path that has no entry
        // yet. Until a style is given, the path exists in this list alone.
        const QSignalBlocker block(pathList_);
        row = InsertSorted(paths_, dialog.path());
        pathList_->setCurrentIndex(row);
    }
    // Its entry is written once a style is chosen for it.
    ++showing_;
    // Leaves the style empty for the user to choose; that choice fires activated, and giveStyle()
    // then writes the entry.
    selectStyle({});
}

void SecurePage::deletePath() {
    const int row = pathList_->currentIndex();
    if (row < 0) return;
    const winreg::HKEY machine = app_.registry().machine;
    // The path is copied into the job now, since removing the row below changes what path()
    // returns.
    jobs_->run(
        [machine, p = path().toStdString()] { DeletePathStyle(OpenSecureHttpKeyForEdit(machine).get(), p); },
        [this] { emit answered(); });
    {
        const QSignalBlocker block(pathList_);
        paths_.removeRow(row);
        // The choice moves to the row above: deleting row 2 chooses row 1, and deleting row 0
        // chooses the entry that moves up into its place. An emptied list gets -1.
        pathList_->setCurrentIndex(paths_.rowCount() == 0 ? -1 : std::max(row - 1, 0));
    }
    // The signals were blocked during the change, so the style of the newly chosen path has to be
    // asked for here.
    showStyle();
}

void SecurePage::newStyle() {
    SecureStyleDialog dialog(app_, QString(), this);
    if (app_.execDialog(dialog) != QDialog::Accepted || !dialog.saved()) return;
    const QString name = dialog.name();
    // The dialog may have saved under a name that is already listed; InsertSorted would add it a
    // second time.
    if (styleList_->findText(name, Qt::MatchExactly) < 0) InsertSorted(styles_, name);
    // Comes before giveStyle(), which reads the name back from the list. The explicit call is
    // needed because choosing a row from code does not fire activated.
    selectStyle(name);
    giveStyle();
}

void SecurePage::editStyle() {
    const QString name = style();
    if (name.isEmpty()) return;
    SecureStyleDialog dialog(app_, name, this);
    // The path's style is read anew after an edit instead of assuming that the shown choice still
    // holds.
    if (app_.execDialog(dialog) == QDialog::Accepted) showStyle();
}

void SecurePage::updateButtons() {
    // Nothing can be used before the first read has been answered, nor after jobs_ has given up.
    const bool live = read_ && !jobs_->gaveUp();
    for (QWidget* w : std::initializer_list<QWidget*>{pathList_, newPath_, styleList_, newStyle_})
        w->setEnabled(live);
    deletePath_->setEnabled(live && !path().isEmpty());
    editStyle_->setEnabled(live && !style().isEmpty());
}

// ---- New Secured Path ----

NewSecuredPathDialog::NewSecuredPathDialog(const QStringList& taken, const QString& urlPath, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("New Secured Path"));
    nameControl(this, QStringLiteral("New Secured Path"));
    setWindowIcon(NamedIcon(QStringLiteral("LORVISH")));
    std::vector<std::string> owner;
    for (const QString& t : taken) owner.push_back(t.toStdString());
    // The paths already listed are passed along with the page's own path, so the candidates can
    // take them into account.
    candidates_.setStringList(qList(SecuredPathCandidates(urlPath.toStdString(), owner)));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    list_ = dropDown(candidates_, QStringLiteral("URL Path"));
    form->addRow(QStringLiteral("&URL Path:"), list_);
    layout->addLayout(form);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &NewSecuredPathDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The last candidate is chosen at first. With none the index is -1, and accept() then leaves
    // an empty path, which newPath() treats like Cancel.
    list_->setCurrentIndex(candidates_.rowCount() - 1);
    list_->setFocus();
    talvern::ui::fitCaption(this);
}

void NewSecuredPathDialog::accept() {
    // Kept in a member so that the caller can ask for it after the dialog has closed.
    path_ = list_->currentIndex() < 0 ? QString() : list_->currentText();
    QDialog::accept();
}

}  // namespace lorvish
