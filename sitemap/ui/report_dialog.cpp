#include "sitemap/ui/report_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/ui/mapper.h"

namespace lorvish {

using talvern::ui::nameControl;

ReportDialog::ReportDialog(Kind kind, Mapper& app, const std::string& url, const std::string& linkText,
                           std::int64_t start, QWidget* parent)
    : QDialog(parent), kind_(kind), app_(app), url_(url), linkText_(linkText), start_(start) {
    const bool domains = kind_ == Kind::domains;
    setWindowTitle(domains ? QStringLiteral("Domain Report") : QStringLiteral("Log Report"));
    nameControl(this, windowTitle());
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
}

ReportDialog::~ReportDialog() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

void ReportDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    startScan();
}

void ReportDialog::startScan() {
    if (started_) return;
    started_ = true;
    const ScanTarget target = TargetOf(url_, app_.registry().server.get());
    auto* progress = new QProgressDialog(QStringLiteral("Reading Talvern Log File..."),
                                         QStringLiteral("Abort"), 0, 0, this);
    progress->setWindowTitle(QStringLiteral("Reading Talvern Log File..."));
    progress->setMinimumDuration(500);
    connect(progress, &QProgressDialog::canceled, this, [this] { stop_ = true; });
    progress_ = progress;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ScanOptions o;
    o.stop = &stop_;
    o.reverseLookup = app_.reports().lookup != 0;
    o.domainLevels = static_cast<int>(app_.reports().levels);
    o.lookup = [](const std::string& address) { return LookupHostName(address).value_or(""); };
    const std::uint32_t sort = app_.reports().sort;
    QPointer<ReportDialog> self(this);
    // The lookups of the Log report's rows wait for the resolver: they stay on the worker too.
    worker_ = std::thread([self, this, target, o, sort] {
        ScanResult r;
        if (kind_ == Kind::domains) {
            r = ScanForDomains(target, start_, o, domains_);
            SortDomainRows(domains_);
        } else {
            std::vector<LogRequest> requests;
            r = ScanForRequests(target, start_, o, requests);
            if (r == ScanResult::ok) rows_ = LogRows(requests, sort, o.reverseLookup, o.lookup);
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, r] {
                if (self) self->finish(r);
            },
            Qt::QueuedConnection);
    });
}

void ReportDialog::finish(ScanResult result) {
    if (worker_.joinable()) worker_.join();
    QApplication::restoreOverrideCursor();
    if (progress_) progress_->deleteLater();
    done_ = true;
    if (result == ScanResult::stopped) {
        emit scanned();
        reject();
        return;
    }
    if (result == ScanResult::noLog) {
        talvern::ui::Prompt p;
        p.caption = QString::fromLatin1(kNoLogCaption);
        p.text = QString::fromLatin1(kNoLogFile);
        p.icon = talvern::ui::Icon::warning;
        talvern::ui::ask(p, this);
    }
    table_.setRows(kind_ == Kind::domains ? DomainTableRows(domains_) : LogTableRows(rows_));
    for (int c = 0; c + 1 < table_.columnCount(); ++c) list_->resizeColumnToContents(c);
    saveButton_->setEnabled(result == ScanResult::ok);
    emit scanned();
}

bool ReportDialog::save(const QString& path) const {
    const QString link = QString::fromStdString(linkText_);
    return SaveReportFile(path, kind_ == Kind::domains ? DomainReportHtml(link, days_, domains_)
                                                       : LogReportHtml(link, days_, rows_));
}

}  // namespace lorvish
