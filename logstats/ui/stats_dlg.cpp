/*
 * Shows the progress of a scan and then its figures, with a host list whose addresses can be
 * replaced by names and saved in a report. The scan runs on a worker thread while the progress
 * window's modal loop spins. Look-ups go one row at a time: startRow hands the host to a pool
 * thread, and an answer, the time-out or Stop leads to finishRow, which starts the next row or
 * ends the run. resolving_ marks that whole span and blocks saving, closing and a second start;
 * pending_ and pendingRow_ name the one look-up whose answer still counts.
 */
#include "logstats/ui/stats_dlg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QThreadPool>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <ctime>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace morvat {

namespace ui = talvern::ui;

// ---- progress window ----

CScanProgressDlg::CScanProgressDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Morvatch"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Scanning Log File, please wait..."));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    count_ = new QLabel(QStringLiteral("?"));
    ui::nameControl(count_, QStringLiteral("lines scanned"));
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(count_, 1);
    row->addWidget(new QLabel(QStringLiteral("lines scanned.")));
    layout->addLayout(row);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { cancelled_ = true; });
    layout->addWidget(cancel, 0, Qt::AlignCenter);
    ui::nameButtons(this);
}

// Esc arrives here. Not calling QDialog::reject() keeps exec() going until the worker ends, since
// the worker still uses this window and Run's locals.
void CScanProgressDlg::reject() { cancelled_ = true; }

QString CScanProgressDlg::countText() const { return count_->text(); }

// Starts scan on a new thread and blocks in a nested event loop until it is finished. The thread
// uses hooks, result and scan by reference, so Run must not return before wait().
ScanResult CScanProgressDlg::Run(const std::function<ScanResult(const ScanHooks&)>& scan) {
    cancelled_ = false;
    running_ = true;
    show();
    ScanHooks hooks;
    // Both run on the worker: the count is posted to the window, and a
    // message waits for its box on the window thread.
    hooks.progress = [this](int lines) {
        QMetaObject::invokeMethod(
            this, [this, lines] { count_->setText(QString::number(lines)); }, Qt::QueuedConnection);
        // False asks the scan to stop; a cancel is therefore passed on at the next progress call.
        return !cancelled_.load();
    };
    hooks.message = [](const std::string& text) {
        ui::error(QStringLiteral("Error"), QString::fromStdString(text));
    };
    ScanResult result = ScanResult::notStarted;
    QThread* worker = QThread::create([&] { result = scan(hooks); });
    // Queued to the window's thread: the dialog's own modal run ends once the
    // scan has (Cancel and Esc only ask the scan to stop).
    connect(worker, &QThread::finished, this, &QDialog::accept);
    worker->start();
    // The accept is queued, so even a scan that finishes before this line closes the dialog from
    // inside the loop rather than being missed.
    exec();
    // finished is emitted just before the thread really ends, and a QThread must not be deleted
    // while running. After wait() result can be read without a race.
    worker->wait();
    delete worker;
    running_ = false;
    hide();
    return result;
}

// ---- host list ----

HostListModel::HostListModel(QObject* parent) : QAbstractTableModel(parent) {}

void HostListModel::setRows(std::vector<ReportRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// The row is not checked and must lie in 0 to rowCount() - 1. Only column 0 is announced, as the
// counts do not change.
void HostListModel::setHost(int row, const std::string& host) {
    rows_[static_cast<std::size_t>(row)].host = host;
    emit dataChanged(index(row, 0), index(row, 0));
}

int HostListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HostListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == 0 ? QVariant() : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const ReportRow& r = rows_[static_cast<std::size_t>(index.row())];
    const std::string& text = index.column() == 0 ? r.host : index.column() == 1 ? r.requests : r.bytes;
    return QString::fromStdString(text);
}

QVariant HostListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[] = {"Address", "Requests", "Bytes"};
    return section >= 0 && section < 3 ? QString::fromLatin1(names[section]) : QVariant();
}

// ---- reverse look-ups ----

std::optional<std::string> ResolveAddress(const std::string& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // inet_pton returns 1 for a full dotted IPv4 address alone, so names and IPv6 text give no
    // value.
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::nullopt;
    char host[NI_MAXHOST];
    // NI_NAMEREQD turns an address without a name into a failure; otherwise getnameinfo would
    // return the digits themselves. The call may block, so startRow runs it on a pool thread.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(host);
}

namespace {
bool IsDottedAddress(const std::string& host) {
    in_addr a;
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// Look-ups left behind by a time-out may hang in the resolver for a while:
// their pool is never torn down, so the program's end does not wait for them.
QThreadPool* LookupPool() {
    // A pool of its own keeps stuck look-ups off Qt's global pool. Sixteen can hang at once before
    // a new one has to queue.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(16);
        return p;
    }();
    return pool;
}
}  // namespace

// ---- statistics window ----

CStatsDlg::CStatsDlg(std::string identity, std::string urlFilter, StatsTexts texts, HostTable hosts,
                     QWidget* parent)
    : QDialog(parent),
      identity_(std::move(identity)),
      urlFilter_(std::move(urlFilter)),
      texts_(std::move(texts)),
      lookup_(ResolveAddress) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QString title = QStringLiteral("Morvatch");
    // A filter decides the title first: identity "web1" with filter "/docs" gives "Morvatch -
    // web1/docs".
    if (!urlFilter_.empty())
        title = QString::fromStdString("Morvatch - " + identity_ + urlFilter_);
    else if (!identity_.empty())
        title = QString::fromStdString("Morvatch - " + identity_);
    setWindowTitle(title);

    // The controls take their places, and so their focus order, as the
    // layout goes onto the window below.
    QVBoxLayout* left = buildFigures();
    QGroupBox* hostsBox = buildHostList();
    buildButtons();
    auto* right = new QVBoxLayout;
    right->addWidget(hostsBox, 1);
    auto* lookRow = new QHBoxLayout;
    lookRow->addWidget(resolve_);
    lookRow->addWidget(stop_);
    lookRow->addWidget(busy_, 1);
    right->addLayout(lookRow);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_);
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    ui::nameButtons(this);

    listHosts(std::move(hosts));

    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        // No answer in time: the host stays as it was.
        const int row = pendingRow_;
        // The row is read first because this resets pendingRow_ to -1.
        abandonLookup();
        if (row >= 0) finishRow(row, model_.rows()[static_cast<std::size_t>(row)].host);
    });
    resize(760, 460);
}

QVBoxLayout* CStatsDlg::buildFigures() {
    struct Value {
        const char* label;
        const std::string& text;
        const char* name = nullptr;  // a label that repeats on the page gets its own
    };
    auto group = [](const QString& caption, std::initializer_list<Value> rows) {
        auto* box = new QGroupBox(caption);
        auto* grid = new QGridLayout(box);
        int r = 0;
        for (const Value& v : rows) {
            const QString label = QString::fromLatin1(v.label);
            grid->addWidget(new QLabel(label), r, 0);
            auto* field = new QLabel(QString::fromStdString(v.text));
            field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            ui::nameControl(field, v.name ? QString::fromLatin1(v.name) : label);
            grid->addWidget(field, r, 1);
            ++r;
        }
        return box;
    };
    const StatsTexts& t = texts_;
    auto* today =
        group(QStringLiteral("Today"), {{"Requests Served", t.todayRequests, "Today/Requests Served"}});
    // Named by the template's caption: the shown one changes with the log.
    week_ = group(QString::fromStdString(t.sevenDayCaption),
                  {{"Requests Served", t.sevenDayRequests, "Last 7 Days/Requests Served"},
                   {"New Unique Hosts", t.newUniqueHosts}});
    period_ = group(QString::fromStdString(t.periodCaption), {{"Home Page Requests", t.homePage},
                                                              {"Index Documents", t.indexDocuments},
                                                              {"Other Documents", t.otherDocuments},
                                                              {"Total Requests Served", t.totalServed},
                                                              {"Client Errors", t.clientErrors},
                                                              {"Server Errors", t.serverErrors},
                                                              {"Average Requests Per Hour", t.averagePerHour},
                                                              {"Average Requests Per Day", t.averagePerDay},
                                                              {"Unique Hosts Visiting", t.uniqueHosts}});
    auto* left = new QVBoxLayout;
    left->addWidget(today);
    left->addWidget(week_);
    left->addWidget(period_);
    left->addStretch();
    return left;
}

QGroupBox* CStatsDlg::buildHostList() {
    list_ = new QTreeView;
    ui::nameControl(list_, QStringLiteral("Hosts"));
    list_->setModel(&model_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->header()->setStretchLastSection(false);
    connect(list_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) { OnResolveOne(i.row()); });
    auto* hostsBox = new QGroupBox(QStringLiteral("Hosts"));
    auto* hostsLayout = new QVBoxLayout(hostsBox);
    hostsLayout->addWidget(list_);
    return hostsBox;
}

// The controls are made without a parent; the constructor's layouts give them one, so each must be
// added there.
void CStatsDlg::buildButtons() {
    ok_ = new QPushButton(QStringLiteral("&OK"));
    ok_->setDefault(true);
    save_ = new QPushButton(QStringLiteral("&Save..."));
    resolve_ = new QPushButton(QStringLiteral("&Resolve Addresses"));
    stop_ = new QPushButton;
    ui::nameControl(stop_, QStringLiteral("Stop"));
    stop_->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    stop_->setToolTip(QStringLiteral("Stop"));
    stop_->setEnabled(false);
    busy_ = new QProgressBar;
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setVisible(false);
    connect(ok_, &QPushButton::clicked, this, &CStatsDlg::accept);
    connect(save_, &QPushButton::clicked, this, &CStatsDlg::OnSave);
    connect(resolve_, &QPushButton::clicked, this, &CStatsDlg::OnResolve);
    connect(stop_, &QPushButton::clicked, this, &CStatsDlg::OnStopResolve);
}

// Keeps the first kMaxListedHosts rows in SortedHosts order. The cut comes before the model is
// filled, so hosts past it are neither shown nor resolved.
void CStatsDlg::listHosts(HostTable hosts) {
    std::vector<HostRow> sorted = SortedHosts(hosts);
    hosts.clear();
    if (sorted.size() > static_cast<std::size_t>(kMaxListedHosts)) sorted.resize(kMaxListedHosts);
    std::vector<ReportRow> rows;
    rows.reserve(sorted.size());
    for (const HostRow& r : sorted)
        rows.push_back({r.host, std::to_string(r.requests), std::to_string(r.bytes)});
    model_.setRows(std::move(rows));
    for (int c = 0; c < 3; ++c) list_->resizeColumnToContents(c);
}

// Cuts the link to a running look-up so its answer cannot reach a window being destroyed. The pool
// task itself goes on, holding copies of the function and the host.
CStatsDlg::~CStatsDlg() { abandonLookup(); }

QString CStatsDlg::valueText(const QString& name) const {
    const QLabel* l = findChild<QLabel*>(name);
    return l ? l->text() : QString();
}

QString CStatsDlg::groupCaption(int which) const { return which == 1001 ? week_->title() : period_->title(); }

// An empty lookup makes startRow pass rows through unresolved. A look-up already started keeps its
// own copy of the old function.
void CStatsDlg::setLookup(AddressLookup lookup, int timeoutMs) {
    lookup_ = std::move(lookup);
    timeoutMs_ = timeoutMs;
}

void CStatsDlg::setBusy(bool busy) {
    busy_->setVisible(busy);
    stop_->setEnabled(busy);
}

// Starts a pass over the whole list; finishRow then carries it from row to row. With no rows it
// returns before any flag or button changes.
void CStatsDlg::OnResolve() {
    if (resolving_) return;
    const int n = model_.rowCount();
    if (n > kAskAboveRows &&
        !ui::confirm(QStringLiteral("Resolve all addresses?"),
                     QStringLiteral(
                         "There are %1 addresses in the list,\nresolving all of them could take some time.\n"
                         "Are you sure you want to resolve all the addresses?")
                         .arg(n),
                     this))
        return;
    if (n == 0) return;
    resolving_ = true;
    wholePass_ = true;
    stopRequested_ = false;
    // Disabled for the pass because the rows are changing. endLookups gives Save and OK back at
    // its end; Resolve comes back only after a stop.
    resolve_->setEnabled(false);
    save_->setEnabled(false);
    ok_->setEnabled(false);
    setBusy(true);
    list_->setCurrentIndex(model_.index(0, 0));
    startRow(0);
}

// Looks up one row, with wholePass_ false so finishRow does not go on to the next. Save, OK and
// Resolve stay enabled here; their handlers refuse by checking resolving_.
void CStatsDlg::OnResolveOne(int row) {
    if (resolving_ || row < 0 || row >= model_.rowCount()) return;
    resolving_ = true;
    wholePass_ = false;
    stopRequested_ = false;
    setBusy(true);
    startRow(row);
}

void CStatsDlg::OnStopResolve() {
    if (!resolving_) return;
    // With no look-up pending, the current row is waiting in startRow's zero timer; the flag then
    // ends the pass when that row finishes.
    stopRequested_ = true;
    // The look-up in flight is dropped at once; its row stays as it was.
    if (pending_) {
        const int row = pendingRow_;
        abandonLookup();
        finishRow(row, model_.rows()[static_cast<std::size_t>(row)].host);
    }
}

void CStatsDlg::startRow(int row) {
    const std::string host = model_.rows()[static_cast<std::size_t>(row)].host;
    if (!IsDottedAddress(host) || !lookup_) {
        // Not an address: the row only gains its space. The next row starts
        // from the event loop so the window stays live over a long list.
        QTimer::singleShot(0, this, [this, row, host] {
            if (resolving_) finishRow(row, host);
        });
        return;
    }
    auto* watcher = new QFutureWatcher<std::optional<std::string>>(this);
    pending_ = watcher;
    pendingRow_ = row;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, row, host] {
        // A signal from a watcher that was dropped or replaced must not finish a row twice.
        if (pending_ != watcher) return;
        const std::optional<std::string> name = watcher->result();
        // Stops the timer and clears pending_ before finishRow, which may start the next look-up
        // and set both again.
        abandonLookup();
        finishRow(row, name.value_or(host));
    });
    // The signal is connected first, so a quick answer is not missed. The task captures copies and
    // not this, so it can outlive the window.
    watcher->setFuture(QtConcurrent::run(LookupPool(), [lookup = lookup_, host] { return lookup(host); }));
    timeout_.start(timeoutMs_);
}

// Drops interest in the pending look-up without stopping its thread; with none pending it just
// resets the fields. deleteLater is needed because the call can come from the watcher's own
// finished signal.
void CStatsDlg::abandonLookup() {
    timeout_.stop();
    if (pending_) {
        pending_->disconnect(this);
        pending_->deleteLater();
    }
    pending_ = nullptr;
    pendingRow_ = -1;
}

// Every row ends here, resolved or not, and gains a trailing space. name may refer to the very
// string in the model that is being replaced; the concatenation copies it first.
void CStatsDlg::finishRow(int row, const std::string& name) {
    model_.setHost(row, name + " ");
    list_->resizeColumnToContents(0);
    if (!wholePass_) {
        list_->setCurrentIndex(model_.index(row, 0));
        endLookups();
        return;
    }
    const int n = model_.rowCount();
    // Selects the row to come and wraps after the last: of 5 rows, row 2 selects row 3 and row 4
    // selects row 0.
    list_->setCurrentIndex(model_.index(row + 1 < n ? row + 1 : 0, 0));
    if (stopRequested_) {
        endLookups();
        resolve_->setEnabled(true);
        return;
    }
    if (row + 1 < n) {
        // No recursion builds up: startRow returns at once and the next finishRow comes from the
        // event loop.
        startRow(row + 1);
        return;
    }
    endLookups();  // a finished pass is not run again
}

void CStatsDlg::endLookups() {
    // A single look-up never disabled these buttons, so it has nothing to give back.
    if (wholePass_) {
        save_->setEnabled(true);
        ok_->setEnabled(true);
    }
    setBusy(false);
    resolving_ = false;
}

// A cancelled file choice returns early and leaves saveFailed_ as the last attempt set it.
void CStatsDlg::OnSave() {
    if (resolving_) return;
    ui::FileRequest request;
    request.mode = ui::FileRequest::Mode::save;
    request.suggested = QStringLiteral("morvat.html");
    request.filter = QStringLiteral("HTML Files (*.html)");
    request.defaultSuffix = QStringLiteral("html");
    const std::optional<QString> chosen = ui::chooseFile(request, this);
    if (!chosen) return;
    const std::string path = chosen->toStdString();
    ReportInput in;
    in.identity = identity_;
    in.urlFilter = urlFilter_;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[128];
    std::strftime(date, sizeof date, "%c", &tm);
    in.date = date;
    in.texts = texts_;
    in.rows = rows();
    std::string why;
    if (!WriteReport(path, in, &why)) {
        saveFailed_ = true;
        ui::error(QStringLiteral("Morvatch Error"),
                  QString::fromStdString("The report could not be written to " + path + ": " + why), this);
        return;
    }
    // A later success clears an earlier failure, and InitInstance takes the exit status from this
    // flag.
    saveFailed_ = false;
}

// Together with reject and accept below, this refuses the title-bar button, Esc and OK while
// look-ups run. When idle, the base class ends in reject, which emits finished and so ends the
// program's loop.
void CStatsDlg::closeEvent(QCloseEvent* e) {
    if (resolving_)
        e->ignore();
    else
        QDialog::closeEvent(e);
}

void CStatsDlg::reject() {
    if (!resolving_) QDialog::reject();
}

void CStatsDlg::accept() {
    if (!resolving_) QDialog::accept();
}

void CStatsDlg::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("&About Morvatch..."));
    // exec returns null when the menu is dismissed, so the box opens just for a real choice.
    if (menu.exec(e->globalPos()) == about) {
        CStatsAboutDlg dlg(this);
        ui::execDialog(dlg);
    }
}

// ---- about box ----

CStatsAboutDlg::CStatsAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Morvatch"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Morvatch")));
    layout->addWidget(new QLabel(QStringLiteral("Access-log statistics for the web server.")));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
    ui::nameButtons(this);
}

}  // namespace morvat
