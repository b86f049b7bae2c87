/*
 * Runs one scan of the access log for a link and lists what it found, either requests counted by
 * domain or single requests. Showing the dialog starts the scan on a pool thread; the watcher then
 * brings the result back to finish(), which fills the table and allows saving. Dialog and scan
 * share nothing but the flags, held by shared pointer, so the dialog can go while the scan is
 * still running. The override cursor set at the start must be restored exactly once, by finish()
 * or by the destructor.
 */
#include "sitemap/ui/report_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/ui/mapper.h"

namespace lorvish {

using talvern::ui::nameControl;

// The range 0 to 0 gives a busy bar without a percentage, as the length of the scan is not known
// ahead.
QProgressDialog* LogScanProgress(QWidget* parent, std::function<void()> abort) {
    auto* progress = new QProgressDialog(QStringLiteral("Reading Talvern Log File..."),
                                         QStringLiteral("Abort"), 0, 0, parent);
    progress->setWindowTitle(QStringLiteral("Reading Talvern Log File..."));
    progress->setMinimumDuration(500);
    // With parent as the context, the connection ends when parent is destroyed, so an abort that
    // captures the dialog is not called after it.
    QObject::connect(progress, &QProgressDialog::canceled, parent, std::move(abort));
    return progress;
}

void WarnNoLog(QWidget* parent) {
    talvern::ui::Prompt p;
    p.caption = QString::fromLatin1(kNoLogCaption);
    p.text = QString::fromLatin1(kNoLogFile);
    p.icon = talvern::ui::Icon::warning;
    talvern::ui::ask(p, parent);
}

ReportDialog::ReportDialog(Kind kind, Mapper& app, const std::string& url, const std::string& linkText,
                           std::int64_t start, QWidget* parent)
    : QDialog(parent), kind_(kind), app_(app), url_(url), linkText_(linkText), start_(start) {
    const bool domains = kind_ == Kind::domains;
    setWindowTitle(domains ? QStringLiteral("Domain Report") : QStringLiteral("Log Report"));
    nameControl(this, windowTitle());
    // A setting of 0 keeps the member's default of 7 days; larger numbers stop at 36500 before the
    // cast to int.
    if (app_.reports().days > 0)
        days_ = static_cast<int>(std::min<std::uint32_t>(app_.reports().days, 36500));
    auto* layout = new QVBoxLayout(this);
    group_ = new QGroupBox(RecentTitle(days_));
    nameControl(group_, QStringLiteral("Period"));
    auto* inner = new QVBoxLayout(group_);
    list_ = new QTreeView;
    list_->setModel(&table_);
    list_->setRootIsDecorated(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setUniformRowHeights(true);
    list_->setMinimumHeight(12 * list_->fontMetrics().height());
    const QString client =
        app_.reports().sort ? QStringLiteral("Domain (reversed)") : QStringLiteral("IP Address");
    table_.setHeaders(domains
                          ? QStringList{QStringLiteral("Requests"), QStringLiteral("Domain")}
                          : QStringList{QStringLiteral("Status"), QStringLiteral("Request Time"), client});
    list_->header()->setStretchLastSection(true);
    nameControl(list_, domains ? QStringLiteral("Domains") : QStringLiteral("Requests"));
    inner->addWidget(list_);
    layout->addWidget(group_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    saveButton_ = buttons->addButton(QStringLiteral("Save As HTML..."), QDialogButtonBox::ActionRole);
    saveButton_->setAutoDefault(false);
    // Stays off until finish() has a complete result to save.
    saveButton_->setEnabled(false);
    nameControl(saveButton_, QStringLiteral("Save As HTML"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        talvern::ui::FileRequest r;
        r.mode = talvern::ui::FileRequest::Mode::save;
        r.caption = QStringLiteral("Save As HTML");
        r.suggested =
            kind_ == Kind::domains ? QStringLiteral("dominfo.html") : QStringLiteral("loginfo.html");
        r.filter = QStringLiteral("HTML Files (*.html)");
        r.defaultSuffix = QStringLiteral("html");
        if (const auto path = talvern::ui::chooseFile(r, this)) save(*path);
    });
    layout->addWidget(buttons);
    resize(sizeHint().expandedTo(QSize(520, 360)));
    // Connected before startScan() hands over the future, so even a scan that ends at once is
    // reported. The slot runs on the window thread and may touch the widgets.
    connect(&scan_, &QFutureWatcher<Found>::finished, this, [this] { finish(scan_.result()); });
}

ReportDialog::~ReportDialog() {
    // A scan still running is not waited for: it ends at the next line or
    // lookup, and its result goes with the watcher.
    flags_->stop = true;
    // Abort sets stop alone; gone is set here only and makes the lookup lambda return an empty
    // name instead of asking the resolver.
    flags_->gone = true;
    // Override cursors form a stack. One is popped only if startScan() pushed it and finish() has
    // not popped it yet; otherwise another window's cursor would be lost.
    if (started_ && !done_) QApplication::restoreOverrideCursor();
}

void ReportDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    startScan();
}

void ReportDialog::startScan() {
    // Show events can come more than once, for example when a minimized window is restored; each
    // dialog scans once.
    if (started_) return;
    started_ = true;
    // Worked out here, on the window thread, and copied into the job, which must not reach for
    // app_ or the dialog.
    const ScanTarget target = TargetOf(url_, app_.registry().server.get());
    progress_ = LogScanProgress(this, [this] { flags_->stop = true; });
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ScanOptions o;
    o.reverseLookup = app_.reports().lookup != 0;
    o.domainLevels = static_cast<int>(app_.reports().levels);
    // Holds its own reference to the flags and does not capture the dialog, so it can still be
    // called after the dialog has closed.
    o.lookup = [flags = flags_](const std::string& address) {
        return flags->gone ? std::string() : LookupHostName(address).value_or("");
    };
    const std::uint32_t sort = app_.reports().sort;
    // The lookups of the Log report's rows wait for the resolver: they stay off the window thread too.
    scan_.setFuture(
        QtConcurrent::run([flags = flags_, kind = kind_, start = start_, target, o, sort]() mutable {
            // The pointer leads into the flags block, which the job's own captured reference keeps
            // alive for as long as it runs.
            o.stop = &flags->stop;
            Found f;
            if (kind == Kind::domains) {
                f.result = ScanForDomains(target, start, o, f.domains);
                SortDomainRows(f.domains);
            } else {
                std::vector<LogRequest> requests;
                f.result = ScanForRequests(target, start, o, requests);
                // Rows are built for a complete scan only, as building them may cost a name lookup
                // each; any other result leaves them empty.
                if (f.result == ScanResult::ok) f.rows = LogRows(requests, sort, o.reverseLookup, o.lookup);
            }
            return f;
        }));
}

void ReportDialog::finish(Found found) {
    const ScanResult result = found.result;
    domains_ = std::move(found.domains);
    rows_ = std::move(found.rows);
    // Paired with done_ below, which tells the destructor that the cursor has already been given
    // back.
    QApplication::restoreOverrideCursor();
    if (progress_) progress_->deleteLater();
    done_ = true;
    // An aborted scan closes the dialog without listing anything. The signal goes out first, so
    // listeners hear of the end in this case too.
    if (result == ScanResult::stopped) {
        emit scanned();
        reject();
        return;
    }
    if (result == ScanResult::noLog) WarnNoLog(this);
    table_.setRows(kind_ == Kind::domains ? DomainTableRows(domains_) : LogTableRows(rows_));
    // The last column is left out because it stretches: of the Log report's three columns, 0 and 1
    // are fitted to their contents.
    for (int c = 0; c + 1 < table_.columnCount(); ++c) list_->resizeColumnToContents(c);
    saveButton_->setEnabled(result == ScanResult::ok);
    emit scanned();
}

// Writes from the rows kept by finish(), not from the table, with the same number of days as the
// title of the period box.
bool ReportDialog::save(const QString& path) const {
    const QString link = QString::fromStdString(linkText_);
    return SaveReportFile(path, kind_ == Kind::domains ? DomainReportHtml(link, days_, domains_)
                                                       : LogReportHtml(link, days_, rows_));
}

}  // namespace lorvish
