// The link property sheet's Activity page: how much the server delivered a
// link, from its access log, read on a worker while the page stays live.
#pragma once

#include <QFutureWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "sitemap/core/log_scan.h"
#include "sitemap/core/reports.h"

class QProgressDialog;
class QPushButton;

namespace lorvish {

class Mapper;

class ActivityPage : public QWidget {
    Q_OBJECT
public:
    ActivityPage(Mapper& app, const std::string& url, const std::string& linkText, QWidget* parent = nullptr);
    ~ActivityPage() override;
    // Starts the scan (once).
    void start();
    bool done() const { return done_; }
    QStringList figures() const;
    QString recentTitle() const { return recent_->title(); }
    QString periodTitle() const { return period_->title(); }
    // Writes the activity file; false when it could not be written.
    bool save(const QString& path) const;

signals:
    void scanned();

private:
    struct Found {
        ScanResult result = ScanResult::stopped;
        ActivitySummary summary;
    };
    void finish(ScanResult result, const ActivitySummary& summary);

    Mapper& app_;
    std::string url_, linkText_;
    int days_ = 7;
    QGroupBox *recent_, *period_;
    QLabel* values_[7];
    QPushButton *domains_, *log_, *saveButton_;
    // Shared with the scan, which may outlive the page.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    QFutureWatcher<Found> scan_;
    QPointer<QProgressDialog> progress_;
    bool started_ = false, done_ = false;
    std::int64_t start_ = 0;  // where the last days begin in the log
};

}  // namespace lorvish
