/*
 * Shows a document's links in a checkable list above its read-only source, tests them beside the
 * window thread, and lets the user rewrite a link and save the document. The verifier holds the
 * master list of rows and the table model a copy for the view: refreshRows() copies the whole
 * list, callbacks posted during a run copy single rows, and a tick in the list travels back by
 * signal. A run locks the check boxes and the commands until its completion callback arrives.
 * Changed source text lives in the view until Save() encodes it, and closing goes through
 * closeEvent(), which may ask first.
 */
#include "editor/dialogs/ui/link_window.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/core/files.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/ui/beside.h"
#include "editor/dialogs/ui/link_dialogs.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace pennwick {

namespace {

const QString kVerifyKey = kRootKey + QStringLiteral("\\LinkVerify");

// A round mark in the colour of a row's state, drawn once.
QIcon stateIcon(int picture) {
    // Filled on the first call and not at program start, because a QPixmap needs the application
    // object to exist.
    static QList<QIcon> icons;
    if (icons.isEmpty()) {
        const QColor colours[] = {Qt::lightGray,       Qt::red,    Qt::gray,
                                  QColor(255, 140, 0), Qt::yellow, Qt::darkGreen};
        for (int i = 0; i < 6; ++i) {
            QPixmap pixmap(16, 16);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(colours[i]);
            p.setPen(Qt::black);
            if (i == kLinkUntestedImage)
                p.drawRect(2, 2, 11, 11);
            else
                p.drawEllipse(2, 2, 11, 11);
            icons << QIcon(pixmap);
        }
    }
    // value() gives an empty icon for a number outside 0 to 5, where operator[] would read past
    // the list.
    return icons.value(picture);
}

}  // namespace

// Every quoted form of the selected link, its text navy on yellow.
class QuotedLinkHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;
    // The whole document is highlighted again, since the marks of the former link have to go as
    // well as the new ones appear.
    void setLink(const QString& link) {
        link_ = link;
        rehighlight();
    }

protected:
    // Qt calls this for one text block, that is one line, at a time, so a link broken across two
    // lines gets no mark. In the line href="a.htm" the quoted form is found at 5; the format
    // starts at 6 and covers 5 characters, which leaves the quotes plain, and the search goes on
    // at 5 + 7 = 12.
    void highlightBlock(const QString& text) override {
        if (link_.isEmpty()) return;
        QTextCharFormat format;
        format.setForeground(QColor(0, 0, 128));
        format.setBackground(Qt::yellow);
        const QString quoted = u'"' + link_ + u'"';
        for (qsizetype at = text.indexOf(quoted); at >= 0; at = text.indexOf(quoted, at + quoted.size()))
            setFormat(static_cast<int>(at + 1), static_cast<int>(link_.size()), format);
    }

private:
    QString link_;
};

// A valid parent has no children. The view is a tree view, which asks for the children of rows,
// and a count given there would make the flat list nest into itself.
int LinkRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int LinkRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant LinkRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const LinkRow& r = rows_[index.row()];
    // The tool tip repeats the cell's text, so that a link cut short by a narrow column can still
    // be read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
            case 0:
                return r.link;
            case 1:
                return r.fullUrl;
            default:
                return r.status;
        }
    }
    // The state icon and the check box belong to the first column; the other two hold text alone.
    if (index.column() != 0) return {};
    if (role == Qt::DecorationRole) return stateIcon(r.picture);
    if (role == Qt::CheckStateRole) return r.state == kLinkChecked ? Qt::Checked : Qt::Unchecked;
    return {};
}

QVariant LinkRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const char* names[] = {"Link", "Full URL", "Status"};
    return QString::fromLatin1(names[section]);
}

// While the model is locked the check boxes lose their checkable flag, and setData() refuses
// changes as well, so the set of checked rows stays fixed for the length of a run.
Qt::ItemFlags LinkRowsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == 0 && !locked_) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool LinkRowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || locked_ || !index.isValid()) return false;
    const int state = value.toInt() == Qt::Checked ? kLinkChecked : kLinkUnchecked;
    // This changes the model's own copy only. The stateToggled signal carries the new state to the
    // verifier's row of the same number, which is the one a run looks at.
    rows_[index.row()].state = state;
    emit dataChanged(index, index);
    emit stateToggled(index.row(), state);
    return true;
}

// The reset makes the view forget its current row and selection. Callers that want to keep the row
// must set it again, as refreshRows() does.
void LinkRowsModel::setRows(const QList<LinkRow>& rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

// Replaces one row without a reset, so the selection and the scroll position survive the updates
// that arrive during a run. A row number outside the list is ignored.
void LinkRowsModel::setRow(int row, const LinkRow& value) {
    if (row < 0 || row >= rows_.size()) return;
    rows_[row] = value;
    emit dataChanged(index(row, 0), index(row, 2));
}

// The order of the calls matters: restorePlacement() uses the list, the splitter and the source
// action made by the three build methods, and connectList() needs the selection model that the
// list receives together with its model.
TfLinkTest::TfLinkTest(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfLinkTest"));
    setWindowTitle(QStringLiteral("Link Verification"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // In the order they stand: the commands, the list over the source, the status.
    layout->addWidget(buildToolBar());
    layout->addWidget(buildPanes(), 1);
    layout->addWidget(buildStatusBar());
    restorePlacement();
    connectList();
    connectVerifier();
    lvwLinks_->setFocus();
}

QToolBar* TfLinkTest::buildToolBar() {
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("toolbar"));
    actClose_ =
        addCommand(QStringLiteral("Close link verifier"), "spdClose", QStyle::SP_DialogCloseButton, nullptr);
    // close() and Save() return bool, so they don't fit the void slot type of addCommand() and are
    // connected through lambdas instead.
    connect(actClose_, &QAction::triggered, this, [this] { close(); });
    actSave_ = addCommand(QStringLiteral("Save changes"), "spdSave", QStyle::SP_DialogSaveButton, nullptr);
    connect(actSave_, &QAction::triggered, this, [this] { Save(); });
    addCommand(QStringLiteral("Verify current link"), "spdVerifyCurrent", QStyle::SP_MediaPlay,
               &TfLinkTest::VerifyCurrent);
    addCommand(QStringLiteral("Verify all links"), "spdVerifyAll", QStyle::SP_MediaSeekForward,
               &TfLinkTest::VerifyAll);
    addCommand(QStringLiteral("Modify current link"), "spdModifyCurrent", QStyle::SP_FileDialogDetailedView,
               &TfLinkTest::ModifyLink);
    addCommand(QStringLiteral("Set root URL for relative links"), "spdRoot", QStyle::SP_DirHomeIcon,
               &TfLinkTest::ChangeRoot);
    addCommand(QStringLiteral("Set timeout"), "spdTimeout", QStyle::SP_BrowserReload,
               &TfLinkTest::ChangeTimeout);
    actShowSource_ =
        addCommand(QStringLiteral("Show HTML source"), "spdShowSource", QStyle::SP_FileIcon, nullptr);
    actShowSource_->setCheckable(true);
    addCommand(QStringLiteral("Print"), "spdPrint", QStyle::SP_DriveFDIcon, &TfLinkTest::Print);
    // Made without addCommand() to keep it out of commands_: setRunning() disables that list
    // during a run, which is just when this action has to be enabled.
    actCancel_ = new QAction(style()->standardIcon(QStyle::SP_BrowserStop),
                             QStringLiteral("Cancel verification"), this);
    actCancel_->setObjectName(QStringLiteral("spdCancel"));
    actCancel_->setToolTip(actCancel_->text());
    actCancel_->setEnabled(false);
    connect(actCancel_, &QAction::triggered, this, &TfLinkTest::CancelRun);
    bar->addActions(commands_);
    bar->addAction(actCancel_);
    // The buttons exist only once the actions are in the bar. They take over the names of their
    // actions, so that a button can be found by object name and read out by assistive software.
    for (QAction* a : bar->actions())
        if (QWidget* w = bar->widgetForAction(a)) {
            w->setObjectName(a->objectName());
            w->setAccessibleName(a->text());
        }
    return bar;
}

QWidget* TfLinkTest::buildPanes() {
    model_ = new LinkRowsModel(this);
    lvwLinks_ = new QTreeView(this);
    lvwLinks_->setObjectName(QStringLiteral("lvwLinks"));
    lvwLinks_->setAccessibleName(QStringLiteral("Links"));
    lvwLinks_->setModel(model_);
    lvwLinks_->setRootIsDecorated(false);
    lvwLinks_->setUniformRowHeights(true);
    lvwLinks_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwLinks_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwLinks_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without clickable sections the header sends no sectionClicked signal, and sortBy() would not
    // be reached.
    lvwLinks_->header()->setSectionsClickable(true);
    lvwLinks_->header()->setStretchLastSection(true);
    qvHTML_ = new QPlainTextEdit(this);
    qvHTML_->setObjectName(QStringLiteral("qvHTML"));
    qvHTML_->setAccessibleName(QStringLiteral("HTML source"));
    qvHTML_->setReadOnly(true);
    QFont mono(QStringLiteral("Courier New"), 9);
    mono.setStyleHint(QFont::TypeWriter);
    qvHTML_->setFont(mono);
    // The distance is in pixels and is measured in the font set just above, so the font has to
    // come first. With a space 7 pixels wide and a tab size of 4 the stops are 28 pixels apart.
    qvHTML_->setTabStopDistance(qvHTML_->fontMetrics().horizontalAdvance(u' ') *
                                RegGetInt(kRootKey, QStringLiteral("TabSize"), 4));
    // The highlighter becomes a child of the text document, which deletes it.
    highlighter_ = new QuotedLinkHighlighter(qvHTML_->document());
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName(QStringLiteral("splitter"));
    splitter_->addWidget(lvwLinks_);
    splitter_->addWidget(qvHTML_);
    splitter_->setChildrenCollapsible(false);
    return splitter_;
}

QStatusBar* TfLinkTest::buildStatusBar() {
    statusBar_ = new QStatusBar(this);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("status"));
    statusBar_->addWidget(statusLabel_, 1);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 100);
    progress_->setVisible(false);
    statusBar_->addPermanentWidget(progress_, 1);
    return statusBar_;
}

// Placement and columns as the user left them.
void TfLinkTest::restorePlacement() {
    const QSize screen =
        QApplication::primaryScreen() ? QApplication::primaryScreen()->availableSize() : QSize(0, 0);
    int width = RegGetInt(kVerifyKey, QStringLiteral("Width"), 610);
    int height = RegGetInt(kVerifyKey, QStringLiteral("Height"), 440);
    // The window is kept 12 pixels smaller than the usable screen: a stored width of 1400 on a
    // screen 1280 wide becomes 1268. With no screen known the stored size is used as it is.
    if (!screen.isEmpty()) {
        width = std::min(width, screen.width() - 12);
        height = std::min(height, screen.height() - 12);
    }
    resize(width, height);
    const int widths[] = {220, 260, 240};
    for (int i = 0; i < 3; ++i)
        lvwLinks_->setColumnWidth(i, RegGetInt(kVerifyKey, QStringLiteral("ColWidth_%1").arg(i), widths[i]));
    const int splitTop = RegGetInt(kVerifyKey, QStringLiteral("SplitTop"), 300);
    // The source gets what the list leaves of the height, but at least 60: a height of 440 with
    // the split at 300 leaves 140, and with the split at 420 it gives 60 instead of 20.
    splitter_->setSizes({splitTop, std::max(60, height - splitTop)});
    const bool showSource = RegGetBool(kVerifyKey, QStringLiteral("ShowSource"), true);
    actShowSource_->setChecked(showSource);
    qvHTML_->setVisible(showSource);
    // Connected after the stored state has been applied, so restoring it doesn't trigger the
    // handler. Showing the source again calls rowSelected(), because that method doesn't move the
    // text cursor while the source is hidden.
    connect(actShowSource_, &QAction::toggled, this, [this](bool on) {
        qvHTML_->setVisible(on);
        if (on) rowSelected();
    });
    actSave_->setEnabled(false);
}

void TfLinkTest::connectList() {
    connect(lvwLinks_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { rowSelected(); });
    connect(lvwLinks_, &QTreeView::doubleClicked, this, [this] { ModifyLink(); });
    connect(lvwLinks_->header(), &QHeaderView::sectionClicked, this, &TfLinkTest::sortBy);
    // Passes a tick on to the verifier. Row numbers mean the same in both lists because the model
    // is filled from the verifier's rows in their order.
    connect(model_, &LinkRowsModel::stateToggled, this, [this](int row, int state) {
        if (row < verifier_.rows.size()) verifier_.rows[row].state = state;
    });
    connect(lvwLinks_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        const bool can = currentRow() >= 0 && !running_;
        QAction* modify = menu.addAction(QStringLiteral("&Modify Link..."), this, &TfLinkTest::ModifyLink);
        modify->setEnabled(can);
        menu.setDefaultAction(modify);
        menu.addAction(QStringLiteral("&Verify Link"), this, &TfLinkTest::VerifyCurrent)->setEnabled(can);
        menu.addAction(QStringLiteral("Cancel"));
        // The position arrives in the coordinates of the viewport, below the header, and has to be
        // mapped from there and not from the list itself.
        menu.exec(lvwLinks_->viewport()->mapToGlobal(at));
    });
}

// The verifier's news comes from the run's thread.
void TfLinkTest::connectVerifier() {
    verifier_.checkImages = true;
    // The text is captured by value, so the call on the window thread doesn't depend on the string
    // the verifier passed by reference.
    verifier_.onStatus = [this](const QString& text) { OnWindowThread([this, text] { showStatus(text); }); };
    const auto rowNews = [this](int row) {
        // The row is copied here, on the run's thread, so that the window thread works on its own
        // copy and doesn't read the verifier's list while the run is changing it.
        const LinkRow copy = verifier_.rows[row];
        OnWindowThread([this, row, copy] {
            model_->setRow(row, copy);
            // The list follows the run: the row now being tested becomes the current one, which
            // also brings its link into view in the source through rowSelected().
            if (copy.picture == kLinkTesting) {
                lvwLinks_->setCurrentIndex(model_->index(row, 0));
                lvwLinks_->scrollTo(model_->index(row, 0));
            }
        });
    };
    verifier_.onRowStarted = rowNews;
    verifier_.onRowDone = rowNews;
    verifier_.onProgress = [this](int percent) {
        OnWindowThread([this, percent] { progress_->setValue(percent); });
    };
}

// The work reads the verifier.
TfLinkTest::~TfLinkTest() { job_.waitForFinished(); }

QAction* TfLinkTest::addCommand(const QString& hint, const char* object, int icon,
                                void (TfLinkTest::*slot)()) {
    auto* action = new QAction(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)), hint, this);
    action->setObjectName(QString::fromLatin1(object));
    action->setToolTip(hint);
    // A null slot means that the caller connects the action itself, either to a function that
    // returns a value or, for the source view, to the toggled signal.
    if (slot) connect(action, &QAction::triggered, this, slot);
    commands_ << action;
    return action;
}

void TfLinkTest::showStatus(const QString& text) {
    // Text is set off from the edge by one leading space. " Ready." already brings its own and is
    // taken as it stands.
    statusLabel_->setText(text == QLatin1String(" Ready.") ? text : u' ' + text);
}

QString TfLinkTest::statusText() const { return statusLabel_->text(); }
QString TfLinkTest::sourceText() const { return qvHTML_->toPlainText(); }

int TfLinkTest::currentRow() const {
    const QModelIndex i = lvwLinks_->currentIndex();
    return i.isValid() ? i.row() : -1;
}

// Copies the verifier's rows into the model and puts the current row back by number, not by link.
// After a sort the same position may therefore hold another link.
void TfLinkTest::refreshRows() {
    const int keep = currentRow();
    model_->setRows(verifier_.rows);
    // The old row is fitted to the new list: row 7 of a list that now has 5 rows becomes row 4,
    // and -1 for no row becomes 0. An empty list has to be skipped, since the upper bound of -1
    // would lie below the lower one, which std::clamp doesn't allow.
    if (!verifier_.rows.isEmpty())
        lvwLinks_->setCurrentIndex(model_->index(std::clamp(keep, 0, int(verifier_.rows.size()) - 1), 0));
}

void TfLinkTest::LoadDocument(const QString& file, const QString& root) {
    Report report;
    const bool exists = QFileInfo::exists(file);
    verifier_.load(file, root, report);
    // The message comes before the test for existence, so a missing file can still be reported by
    // the verifier before the method gives up.
    if (report.kind != Report::none) {
        AppBox(this, report.text,
               report.kind == Report::warning ? talvern::ui::Icon::warning : talvern::ui::Icon::error);
    }
    if (!exists) return;
    setWindowTitle(QStringLiteral("Link Verification - [") + file + u']');
    QByteArray bytes;
    if (ReadFileText(file, bytes)) {
        const DecodedText decoded = DecodeDocument(bytes);
        encoding_ = decoded.encoding;
        // The text view keeps line breaks as block ends and hands them back as plain line feeds,
        // so the file's style must be noted now for Save(). One CR LF pair anywhere in the file is
        // enough to set the flag.
        crlf_ = decoded.text.contains(QLatin1String("\r\n"));
        qvHTML_->setPlainText(decoded.text);
    }
    // Comes after the source is in place: making a row current runs rowSelected(), which searches
    // that text.
    refreshRows();
}

// Reads the model's copy of the row, because this also runs while a verification is changing the
// verifier's own list. It marks the link in the source, shows how often it occurs, and selects its
// first quoted occurrence without the quotes.
void TfLinkTest::rowSelected() {
    const int row = currentRow();
    if (row < 0 || row >= model_->rows().size()) return;
    const QString link = model_->rows()[row].link;
    highlighter_->setLink(link);
    const QString text = qvHTML_->toPlainText();
    showStatus(LinkCountText(link, QuotedLinkCount(text, link)));
    const qsizetype at = text.indexOf(u'"' + link + u'"', 0, Qt::CaseInsensitive);
    if (at >= 0 && qvHTML_->isVisible()) {
        QTextCursor c(qvHTML_->document());
        c.setPosition(static_cast<int>(at + 1));
        c.setPosition(static_cast<int>(at + 1 + link.size()), QTextCursor::KeepAnchor);
        qvHTML_->setTextCursor(c);
        qvHTML_->ensureCursorVisible();
    }
}

void TfLinkTest::setRunning(bool on) {
    running_ = on;
    model_->setLocked(on);
    // The save command returns after a run only if there is something to save; the other commands
    // simply return.
    for (QAction* a : commands_) a->setEnabled(!on && (a != actSave_ || modified_));
    actCancel_->setEnabled(on);
    progress_->setVisible(on);
    if (on) {
        progress_->setValue(0);
        // Override cursors form a stack, so each call with true needs exactly one later call with
        // false. run() makes both.
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TfLinkTest::run(const std::function<void()>& work, const std::function<void()>& after) {
    setRunning(true);
    // The future is kept so that the destructor can wait for the work, which uses members of this
    // window.
    job_ = StartBeside(
        this, [work] { return Caught(work); },
        [this, after](const std::exception_ptr& failure) {
            // A failure in the work arrives as an exception pointer. It is thrown again here to
            // get at its text, and the steps below still follow, so the window is unlocked after a
            // failed run too.
            try {
                if (failure) std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                showStatus(QString::fromStdString(e.what()));
            }
            setRunning(false);
            model_->setRows(verifier_.rows);
            lvwLinks_->viewport()->update();
            if (after) after();
        });
}

void TfLinkTest::VerifyCurrent() {
    const int row = currentRow();
    if (running_ || row < 0) return;
    // run() ends with a model reset, which drops the current row, so it is set again afterwards.
    run([this, row] { verifier_.verifyRow(row); },
        [this, row] { lvwLinks_->setCurrentIndex(model_->index(row, 0)); });
}

void TfLinkTest::VerifyAll() {
    if (running_) return;
    verifier_.resetStatuses();
    refreshRows();
    // An empty list passes this test as well and gets the same message. The old statuses have been
    // reset by then, whether or not a run follows.
    if (std::none_of(verifier_.rows.begin(), verifier_.rows.end(),
                     [](const LinkRow& r) { return r.state == kLinkChecked; })) {
        talvern::ui::inform(kAppTitle, QStringLiteral("No links are selected."), this);
        return;
    }
    run([this] { verifier_.verifyChecked(); });
}

// Only asks the verifier to stop. running_ stays true and the window stays locked until the work
// returns and the callback in run() calls setRunning(false).
void TfLinkTest::CancelRun() {
    if (!running_) return;
    showStatus(QStringLiteral("Cancel request acknowledged..."));
    progress_->setVisible(false);
    actClose_->setEnabled(false);
    verifier_.cancel();
}

void TfLinkTest::ModifyLink() {
    const int row = currentRow();
    if (running_ || row < 0) return;
    const LinkRow current = verifier_.rows[row];
    TfLinkTestModifyLink dialog(verifier_.document, current.link, current.fullUrl, this);
    if (dialog.exec() != QDialog::Accepted || dialog.changeTo().isEmpty()) return;
    // The verifier gets the text from the view, not from the file, so earlier unsaved changes are
    // carried along. The file is written only by Save().
    const QString text = verifier_.modifyLink(row, dialog.changeTo(), qvHTML_->toPlainText());
    qvHTML_->setPlainText(text);
    modified_ = true;
    actSave_->setEnabled(true);
    refreshRows();
    rowSelected();
}

void TfLinkTest::ChangeRoot() {
    if (running_) return;
    QString root;
    if (!AskRootURL(this, root)) return;
    verifier_.setRoot(root);
    // New full addresses are worked out before the statuses are cleared, since the old results
    // belonged to addresses under the former root.
    verifier_.resolveAll();
    verifier_.resetStatuses();
    refreshRows();
    if (!verifier_.rows.isEmpty()) lvwLinks_->setCurrentIndex(model_->index(0, 0));
}

void TfLinkTest::ChangeTimeout() {
    int seconds = 0;
    if (!running_ && AskTimeout(this, seconds)) verifier_.timeout = seconds;
}

// Returns false after showing the error and leaves modified_ set, so mayClose() keeps the window
// open and the changes are not lost. saved_ is not taken back by later changes: it tells
// VerifyLinks() that the document was saved at least once.
bool TfLinkTest::Save() {
    const SaveOutcome outcome = SaveTextFileQuietly(
        verifier_.document,
        EncodeDocument(crlf_ ? ToCrLf(qvHTML_->toPlainText()) : qvHTML_->toPlainText(), encoding_));
    if (outcome.kind != SaveOutcome::saved) {
        talvern::ui::error(kAppTitle, SaveOutcomeText(outcome, verifier_.document), this);
        return false;
    }
    modified_ = false;
    saved_ = true;
    actSave_->setEnabled(false);
    return true;
}

void TfLinkTest::Print() {
    if (running_) return;
    QPrinter printer(QPrinter::HighResolution);
    TfLinkTestPrint dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (QPrinterInfo::defaultPrinter().isNull()) {
        // No printer here: the report goes to a PDF file of the user's choice.
        talvern::ui::FileRequest request;
        request.mode = talvern::ui::FileRequest::Mode::save;
        request.caption = QStringLiteral("Print to File");
        request.filter = QStringLiteral("PDF Files (*.pdf)");
        request.defaultSuffix = QStringLiteral("pdf");
        const std::optional<QString> file = talvern::ui::chooseFile(request, this);
        if (!file) return;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(*file);
    }
    PrintLinks(model_->rows(), verifier_.document, dialog.filter(), printer);
}

// Sorts the verifier's rows, not the model's, so that row numbers still agree in both. One
// direction flag serves the three columns and is flipped before sorting: the first click sorts
// descending, the next ascending, even on another column.
void TfLinkTest::sortBy(int column) {
    if (running_) return;
    descending_ = !descending_;
    const auto key = [column](const LinkRow& r) {
        return column == 0 ? r.link : column == 1 ? r.fullUrl : r.status;
    };
    std::stable_sort(verifier_.rows.begin(), verifier_.rows.end(), [&](const LinkRow& a, const LinkRow& b) {
        const int c = QString::localeAwareCompare(key(a), key(b));
        // Descending order tests c > 0 instead of negating c < 0. The negation would be true for
        // equal keys, which a sort comparison must not allow.
        return descending_ ? c > 0 : c < 0;
    });
    refreshRows();
}

// Says no during a run. With unsaved changes, Yes allows closing only if the save succeeds, No
// drops the changes, and another answer keeps the window open.
bool TfLinkTest::mayClose() {
    if (running_) return false;
    if (!modified_) return true;
    switch (AppBox(this, QStringLiteral("Save changes to ") + verifier_.document + u'?',
                   talvern::ui::Icon::question, talvern::ui::Buttons::yesNoCancel)) {
        case talvern::ui::Answer::yes:
            return Save();
        case talvern::ui::Answer::no:
            return true;
        default:
            return false;
    }
}

void TfLinkTest::storePlacement() {
    RegPutString(kVerifyKey, QStringLiteral("ShowSource"), actShowSource_->isChecked());
    RegPutString(kVerifyKey, QStringLiteral("Width"), width());
    RegPutString(kVerifyKey, QStringLiteral("Height"), height());
    RegPutString(kVerifyKey, QStringLiteral("SplitTop"), splitter_->sizes().value(0));
    for (int i = 0; i < 3; ++i)
        RegPutString(kVerifyKey, QStringLiteral("ColWidth_%1").arg(i), lvwLinks_->columnWidth(i));
}

// Esc ends up here. During a run it cancels the run; otherwise it goes through close(), so that
// closeEvent() can ask about changes and store the placement, which QDialog::reject() would pass
// by.
void TfLinkTest::reject() {
    if (running_) {
        CancelRun();
        return;
    }
    close();
}

void TfLinkTest::closeEvent(QCloseEvent* event) {
    if (!mayClose()) {
        event->ignore();
        return;
    }
    storePlacement();
    event->accept();
    // Ends the modal loop started by exec() in VerifyLinks(). The result code is not used there;
    // saved() is.
    done(QDialog::Accepted);
}

bool VerifyLinks(const QString& document, QWidget* parent) {
    QString root = DefaultLinkRoot();
    // The user is asked only when there is no default root. Backing out or leaving the root empty
    // returns false, the same answer as closing the window without saving.
    if (root.isEmpty() && (!AskRootURL(parent, root) || root.isEmpty())) return false;
    TfLinkTest window(parent);
    window.setTimeOut(LoadLinkTimeout());
    window.LoadDocument(document, root);
    window.exec();
    return window.saved();
}

}  // namespace pennwick
