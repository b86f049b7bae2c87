/*
 * Shows how often one link was requested, with figures gathered by a log scan on a pool thread.
 * The constructor builds the labels and leaves the three buttons disabled; start() launches the
 * scan, and the watcher's finished signal brings its result back to finish(), which fills the
 * labels and enables what the result allows. The scan shares nothing with the page but the stop
 * flag, set by the progress callback or the destructor. The report dialogs and the HTML export
 * work from what finish() stored or displayed, so they depend on a completed scan.
 */
#include "sitemap/ui/activity_page.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/core/startup.h"
#include "sitemap/ui/mapper.h"
#include "sitemap/ui/report_dialog.h"

namespace lorvish {

namespace {

using talvern::ui::nameControl;

}  // namespace

ActivityPage::ActivityPage(Mapper& app, const std::string& url, const std::string& linkText, QWidget* parent)
    : QWidget(parent), app_(app), url_(url), linkText_(linkText) {
    nameControl(this, QStringLiteral("Activity"));
    // A configured 0 keeps the default of days_; larger values are capped before the narrowing to
    // int, so 50000 becomes 36500.
    if (app_.reports().days > 0)
        days_ = static_cast<int>(std::min<std::uint32_t>(app_.reports().days, 36500));
    auto* layout = new QVBoxLayout(this);
    static const char* const kLabels[] = {"Requests:",
                                          "New Unique Hosts:",
                                          "Total Requests Served:",
                                          "Average Requests Per Day:",
                                          "Unique Hosts Visiting:",
                                          "Total KBytes Served:",
                                          "Average KBytes Per Day:"};
    // Builds one box from the half-open range [from, to) of kLabels. The same index picks the slot
    // in values_, while the grid row restarts at 0: label 2 is row 0 of the second box.
    const auto group = [this, layout](QGroupBox*& box, int from, int to) {
        box = new QGroupBox;
        auto* grid = new QGridLayout(box);
        for (int i = from; i < to; ++i) {
            grid->addWidget(new QLabel(QString::fromLatin1(kLabels[i])), i - from, 0);
            values_[i] = new QLabel;
            values_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            nameControl(values_[i], talvern::ui::controlName(QString::fromLatin1(kLabels[i])));
            grid->addWidget(values_[i], i - from, 1);
        }
        grid->setColumnStretch(1, 1);
        layout->addWidget(box);
    };
    group(recent_, 0, 2);
    group(period_, 2, 7);
    nameControl(recent_, QStringLiteral("Recent"));
    nameControl(period_, QStringLiteral("Period"));
    auto* buttons = new QHBoxLayout;
    domains_ = new QPushButton(QStringLiteral("Domain Report..."));
    log_ = new QPushButton(QStringLiteral("Log Report..."));
    saveButton_ = new QPushButton(QStringLiteral("Save as HTML.."));
    for (QPushButton* b : {domains_, log_, saveButton_}) {
        b->setAutoDefault(false);
        // Trailing dots are cut, however many there are, so the control name doesn't carry the
        // caption's ellipsis.
        QString name = talvern::ui::controlName(b->text());
        while (name.endsWith(QLatin1Char('.'))) name.chop(1);
        nameControl(b, name);
        buttons->addWidget(b);
    }
    // Both reports read from where the last days begin, which the scan finds.
    domains_->setEnabled(false);
    log_->setEnabled(false);
    saveButton_->setEnabled(false);
    // start_ is read through this at click time, so the dialog gets the position finish() stored,
    // not the value at construction.
    const auto openReport = [this](ReportDialog::Kind kind) {
        ReportDialog report(kind, app_, url_, linkText_, start_, this);
        app_.execDialog(report);
    };
    connect(domains_, &QPushButton::clicked, this, [openReport] { openReport(ReportDialog::Kind::domains); });
    connect(log_, &QPushButton::clicked, this, [openReport] { openReport(ReportDialog::Kind::log); });
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        talvern::ui::FileRequest r;
        r.mode = talvern::ui::FileRequest::Mode::save;
        r.caption = QStringLiteral("Save as HTML");
        r.suggested = QStringLiteral("activity.html");
        r.filter = QStringLiteral("HTML Files (*.html)");
        r.defaultSuffix = QStringLiteral("html");
        if (const auto path = talvern::ui::chooseFile(r, this)) save(*path);
    });
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    // Connected before start() hands over the future, so even a scan that ends at once is
    // reported.
    connect(&scan_, &QFutureWatcher<Found>::finished, this, [this] {
        const Found f = scan_.result();
        finish(f.result, f.summary);
    });
}

ActivityPage::~ActivityPage() {
    // A scan still running is not waited for: it ends at the next line, and
    // its result goes with the watcher.
    *stop_ = true;
    // Only a scan that finish() hasn't handled still has its busy cursor on the application's
    // stack; popping it otherwise would remove someone else's.
    if (started_ && !done_) QApplication::restoreOverrideCursor();
}

void ActivityPage::start() {
    // One scan per page: started_ is never reset here, so later calls do nothing, even after a
    // failed or stopped scan.
    if (started_) return;
    started_ = true;
    const ScanTarget target = TargetOf(url_, app_.registry().server.get());
    progress_ = LogScanProgress(this, [this] { *stop_ = true; });
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The worker captures copies, never this, because the page may be destroyed first; its copy of
    // stop_ keeps the flag alive for the raw pointer in the options.
    scan_.setFuture(QtConcurrent::run([target, days = days_, stop = stop_] {
        ScanOptions o;
        o.stop = stop.get();
        Found f;
        f.result = ScanForActivity(target, days, o, f.summary);
        return f;
    }));
}

void ActivityPage::finish(ScanResult result, const ActivitySummary& s) {
    QApplication::restoreOverrideCursor();
    if (progress_) progress_->deleteLater();
    // Set before the signal goes out, so a page destroyed afterwards doesn't restore the cursor
    // twice.
    done_ = true;
    if (result == ScanResult::noLog) WarnNoLog(this);
    // Without a full result the labels stay empty and the buttons disabled, but scanned() is still
    // emitted, so listeners hear of every ending.
    if (result != ScanResult::ok) {
        emit scanned();
        return;
    }
    const QStringList figures = ActivityFigures(s);
    for (int i = 0; i < 7; ++i) values_[i]->setText(figures.value(i));
    recent_->setTitle(RecentTitle(days_));
    period_->setTitle(PeriodTitle(s.firstTime, s.lastTime, std::time(nullptr)));
    saveButton_->setEnabled(true);
    // With no recent requests or a negative start there is nothing for the reports to read from;
    // the totals can still be saved.
    if (s.recentRequests > 0 && s.start >= 0) {
        start_ = s.start;
        domains_->setEnabled(true);
        log_->setEnabled(true);
    }
    emit scanned();
}

// Taken from the labels, so an export holds exactly the text on display.
QStringList ActivityPage::figures() const {
    QStringList out;
    for (QLabel* v : values_) out << v->text();
    return out;
}

bool ActivityPage::save(const QString& path) const {
    return SaveReportFile(
        path, ActivityHtml(QString::fromStdString(linkText_), recentTitle(), periodTitle(), figures()));
}

}  // namespace lorvish
