#include "stats_dlg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ctime>
#include <mutex>
#include <thread>

#include "prompt.h"

namespace morvat {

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
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(count_, 1);
    row->addWidget(new QLabel(QStringLiteral("lines scanned.")));
    layout->addLayout(row);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { cancelled_ = true; });
    layout->addWidget(cancel, 0, Qt::AlignCenter);
}

bool CScanProgressDlg::PumpScanProgress(int lines) {
    QCoreApplication::processEvents();
    count_->setText(QString::number(lines));
    count_->repaint();
    return !cancelled_;
}

QString CScanProgressDlg::countText() const { return count_->text(); }

// ---- reverse look-ups ----

std::optional<std::string> ResolveAddress(const std::string& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::nullopt;
    char host[NI_MAXHOST];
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
}  // namespace

// What a look-up thread hands back; it may outlive the window.
struct CStatsDlg::Lookup {
    std::mutex mu;
    bool done = false;
    std::optional<std::string> name;
};

// ---- statistics window ----

CStatsDlg::CStatsDlg(std::string identity, std::string urlFilter, StatsTexts texts,
                     HostTable hosts, QWidget* parent)
    : QDialog(parent),
      identity_(std::move(identity)),
      urlFilter_(std::move(urlFilter)),
      texts_(std::move(texts)),
      lookup_(ResolveAddress) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QString title = QStringLiteral("Morvatch");
    if (!urlFilter_.empty())
        title = QString::fromStdString("Morvatch - " + identity_ + urlFilter_);
    else if (!identity_.empty())
        title = QString::fromStdString("Morvatch - " + identity_);
    setWindowTitle(title);

    auto value = [this](const char* name, const std::string& text) {
        auto* l = new QLabel(QString::fromStdString(text));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setObjectName(QString::fromLatin1(name));
        values_.emplace_back(name, l);
        return l;
    };
    auto group = [&](const QString& caption,
                     std::initializer_list<std::pair<const char*, std::pair<const char*, std::string>>>
                         rows) {
        auto* box = new QGroupBox(caption);
        auto* grid = new QGridLayout(box);
        int r = 0;
        for (const auto& [label, v] : rows) {
            grid->addWidget(new QLabel(QString::fromLatin1(label)), r, 0);
            grid->addWidget(value(v.first, v.second), r, 1);
            ++r;
        }
        return box;
    };
    const StatsTexts& t = texts_;
    auto* today = group(QStringLiteral("Today"), {{"Requests Served", {"today", t.todayRequests}}});
    week_ = group(QString::fromStdString(t.sevenDayCaption),
                  {{"Requests Served", {"week", t.sevenDayRequests}},
                   {"New Unique Hosts", {"newHosts", t.newUniqueHosts}}});
    period_ = group(QString::fromStdString(t.periodCaption),
                    {{"Home Page Requests", {"home", t.homePage}},
                     {"Index Documents", {"index", t.indexDocuments}},
                     {"Other Documents", {"other", t.otherDocuments}},
                     {"Total Requests Served", {"total", t.totalServed}},
                     {"Client Errors", {"clientErrors", t.clientErrors}},
                     {"Server Errors", {"serverErrors", t.serverErrors}},
                     {"Average Requests Per Hour", {"perHour", t.averagePerHour}},
                     {"Average Requests Per Day", {"perDay", t.averagePerDay}},
                     {"Unique Hosts Visiting", {"hosts", t.uniqueHosts}}});

    list_ = new QTreeWidget;
    list_->setColumnCount(3);
    list_->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("Requests"),
                            QStringLiteral("Bytes")});
    list_->setRootIsDecorated(false);
    list_->setSortingEnabled(false);
    list_->setUniformRowHeights(true);
    list_->header()->setStretchLastSection(false);
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { OnResolveOne(list_->indexOfTopLevelItem(item)); });
    auto* hostsBox = new QGroupBox(QStringLiteral("Hosts"));
    auto* hostsLayout = new QVBoxLayout(hostsBox);
    hostsLayout->addWidget(list_);

    ok_ = new QPushButton(QStringLiteral("&OK"));
    ok_->setDefault(true);
    save_ = new QPushButton(QStringLiteral("&Save..."));
    resolve_ = new QPushButton(QStringLiteral("&Resolve Addresses"));
    stop_ = new QPushButton;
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

    auto* left = new QVBoxLayout;
    left->addWidget(today);
    left->addWidget(week_);
    left->addWidget(period_);
    left->addStretch();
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

    FillHostList(hosts);
    hosts.clear();

    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, &CStatsDlg::pollLookup);
    resize(760, 460);
}

CStatsDlg::~CStatsDlg() = default;

void CStatsDlg::FillHostList(const HostTable& hosts) {
    std::vector<HostRow> sorted = SortedHosts(hosts);
    if (sorted.size() > static_cast<std::size_t>(kMaxListedHosts)) sorted.resize(kMaxListedHosts);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(sorted.size()));
    for (const HostRow& r : sorted) {
        auto* item = new QTreeWidgetItem({QString::fromStdString(r.host), QString::number(r.requests),
                                          QString::number(r.bytes)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    list_->addTopLevelItems(items);
    for (int c = 0; c < 3; ++c) list_->resizeColumnToContents(c);
}

std::vector<ReportRow> CStatsDlg::rows() const {
    std::vector<ReportRow> out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = list_->topLevelItem(i);
        out.push_back({it->text(0).toStdString(), it->text(1).toStdString(), it->text(2).toStdString()});
    }
    return out;
}

QString CStatsDlg::valueText(const char* name) const {
    for (const auto& [n, l] : values_)
        if (std::string_view(n) == name) return l->text();
    return {};
}

QString CStatsDlg::groupCaption(int which) const {
    return which == 1001 ? week_->title() : period_->title();
}

void CStatsDlg::setLookup(AddressLookup lookup, int timeoutMs) {
    lookup_ = std::move(lookup);
    timeoutMs_ = timeoutMs;
}

void CStatsDlg::setBusy(bool busy) {
    busy_->setVisible(busy);
    stop_->setEnabled(busy);
}

void CStatsDlg::OnResolve() {
    if (resolving_) return;
    const int n = list_->topLevelItemCount();
    if (n > kAskAboveRows &&
        Prompt("Resolve all addresses?",
               "There are " + std::to_string(n) +
                   " addresses in the list,\nresolving all of them could take some time.\n"
                   "Are you sure you want to resolve all the addresses?",
               PromptKind::question, this) != kAnswerYes)
        return;
    if (n == 0) return;
    resolving_ = true;
    wholePass_ = true;
    stopRequested_ = false;
    resolve_->setEnabled(false);
    save_->setEnabled(false);
    ok_->setEnabled(false);
    setBusy(true);
    list_->setCurrentItem(list_->topLevelItem(0));
    startRow(0);
}

void CStatsDlg::OnResolveOne(int row) {
    if (resolving_ || row < 0 || row >= list_->topLevelItemCount()) return;
    resolving_ = true;
    wholePass_ = false;
    stopRequested_ = false;
    setBusy(true);
    startRow(row);
}

void CStatsDlg::OnStopResolve() { stopRequested_ = true; }

void CStatsDlg::startRow(int row) {
    const std::string host = list_->topLevelItem(row)->text(0).toStdString();
    if (!IsDottedAddress(host) || !lookup_) {
        // Not an address: the row only gains its space. The next row starts
        // from the event loop so the window stays live over a long list.
        QTimer::singleShot(0, this, [this, row, host] { finishRow(row, host); });
        return;
    }
    auto state = std::make_shared<Lookup>();
    pending_ = state;
    pendingRow_ = row;
    std::thread([state, host, lookup = lookup_] {
        std::optional<std::string> name = lookup(host);
        std::lock_guard<std::mutex> lock(state->mu);
        state->name = std::move(name);
        state->done = true;
    }).detach();
    waited_.start();
    poll_.start();
}

void CStatsDlg::pollLookup() {
    if (!pending_) {
        poll_.stop();
        return;
    }
    std::optional<std::string> name;
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(pending_->mu);
        if (pending_->done) {
            finished = true;
            name = pending_->name;
        }
    }
    // A stop or a time-out leaves the host as it was; the thread's late answer is dropped.
    if (!finished && !stopRequested_ && waited_.elapsed() < timeoutMs_) return;
    poll_.stop();
    pending_.reset();
    const int row = pendingRow_;
    pendingRow_ = -1;
    finishRow(row, name.value_or(list_->topLevelItem(row)->text(0).toStdString()));
}

void CStatsDlg::finishRow(int row, const std::string& name) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setText(0, QString::fromStdString(name + " "));
    list_->resizeColumnToContents(0);
    if (!wholePass_) {
        list_->setCurrentItem(item);
        endLookups(false);
        return;
    }
    const int n = list_->topLevelItemCount();
    list_->setCurrentItem(list_->topLevelItem(row + 1 < n ? row + 1 : 0));
    if (stopRequested_) {
        endLookups(true);
        resolve_->setEnabled(true);
        return;
    }
    if (row + 1 < n) {
        startRow(row + 1);
        return;
    }
    endLookups(false);  // a finished pass is not run again
}

void CStatsDlg::endLookups(bool) {
    if (wholePass_) {
        save_->setEnabled(true);
        ok_->setEnabled(true);
    }
    setBusy(false);
    resolving_ = false;
}

void CStatsDlg::OnSave() {
    if (resolving_) return;
    const std::optional<std::string> path = ChooseReportFile(this, "morvat.html");
    if (!path) return;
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
    if (!WriteReport(*path, in, &why)) {
        saveFailed_ = true;
        Prompt("Morvatch Error", "The report could not be written to " + *path + ": " + why,
               PromptKind::error, this);
        return;
    }
    saveFailed_ = false;
}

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
    if (menu.exec(e->globalPos()) == about) {
        CStatsAboutDlg dlg(this);
        dlg.exec();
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
}

}  // namespace morvat
