// The Domain and Log reports of one link: the requests since the last days
// began, read from the access log on a worker behind a progress dialog with
// Abort, listed in columns and saved as HTML.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

#include "sitemap/core/log_scan.h"
#include "sitemap/core/report_table.h"
#include "sitemap/core/reports.h"

class QGroupBox;
class QProgressDialog;
class QPushButton;
class QTreeView;

namespace lorvish {

class Mapper;

// A log scan's progress window, shown once the scan has taken half a second;
// Abort calls `abort`.
QProgressDialog* LogScanProgress(QWidget* parent, std::function<void()> abort);
// The box that tells the server's log file was not found.
void WarnNoLog(QWidget* parent);

class ReportDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { domains, log };
    // `start`: the line the activity scan found the last days to begin at.
    ReportDialog(Kind kind, Mapper& app, const std::string& url, const std::string& linkText,
                 std::int64_t start, QWidget* parent = nullptr);
    ~ReportDialog() override;

    bool done() const { return done_; }
    QTreeView* list() const { return list_; }
    ReportTable& rows() { return table_; }
    // The report file; false when it could not be written.
    bool save(const QString& path) const;

signals:
    void scanned();

protected:
    void showEvent(QShowEvent* e) override;

private:
    // What the scan hands back; it holds nothing of the dialog.
    struct Found {
        ScanResult result = ScanResult::stopped;
        std::vector<DomainCount> domains;
        std::vector<LogRow> rows;
    };
    // Shared with the scan, which may outlive the dialog.
    struct Flags {
        std::atomic<bool> stop{false};
        std::atomic<bool> gone{false};  // the dialog has closed: no more lookups either
    };

    void startScan();
    void finish(Found found);

    Kind kind_;
    Mapper& app_;
    std::string url_, linkText_;
    std::int64_t start_;
    int days_ = 7;
    QGroupBox* group_;
    ReportTable table_;
    QTreeView* list_;
    QPushButton* saveButton_;
    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
    QFutureWatcher<Found> scan_;
    QPointer<QProgressDialog> progress_;
    bool started_ = false, done_ = false;
    std::vector<DomainCount> domains_;
    std::vector<LogRow> rows_;
};

}  // namespace lorvish
