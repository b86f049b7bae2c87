// The two windows of a scan: the progress window shown while the log is read
// on a worker thread, and the statistics window with its host list, reverse
// look-ups and report.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logstats/core/report.h"
#include "logstats/core/scanner.h"

class QLabel;
class QGroupBox;
class QPushButton;
class QTreeView;
class QProgressBar;
class QVBoxLayout;
template <typename T>
class QFutureWatcher;

namespace morvat {

class CScanProgressDlg : public QDialog {
    Q_OBJECT
public:
    explicit CScanProgressDlg(QWidget* parent = nullptr);
    // Shows the window and runs `scan` on a worker thread with hooks whose
    // progress shows the count here and whose messages are boxes of the
    // window thread; returns once the scan has ended. Cancel makes the
    // progress hook answer false.
    ScanResult Run(const std::function<ScanResult(const ScanHooks&)>& scan);
    bool running() const { return running_; }
    QString countText() const;

protected:
    void reject() override;  // Esc and the close box are Cancel

private:
    QLabel* count_;
    std::atomic<bool> cancelled_{false};
    bool running_ = false;
};

// The host list: address, requests and bytes, in the order the scan sorted them.
class HostListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit HostListModel(QObject* parent = nullptr);
    void setRows(std::vector<ReportRow> rows);
    const std::vector<ReportRow>& rows() const { return rows_; }
    void setHost(int row, const std::string& host);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    std::vector<ReportRow> rows_;
};

// Reverse look-up of a dotted IPv4 address: the host's name, or none.
using AddressLookup = std::function<std::optional<std::string>(const std::string& address)>;
std::optional<std::string> ResolveAddress(const std::string& address);

inline constexpr int kMaxListedHosts = 30000;
inline constexpr int kAskAboveRows = 1000;
inline constexpr int kLookupTimeoutMs = 7500;

// The statistics window. Its controls are named for tests and scripts:
// "OK", "Save...", "Resolve Addresses", "Stop", the list "Hosts" and the
// value fields by their labels ("Today/Requests Served",
// "Last 7 Days/Requests Served", "New Unique Hosts", "Home Page Requests", ...).
class CStatsDlg : public QDialog {
    Q_OBJECT
public:
    CStatsDlg(std::string identity, std::string urlFilter, StatsTexts texts, HostTable hosts,
              QWidget* parent = nullptr);
    ~CStatsDlg() override;

    const HostListModel& hosts() const { return model_; }
    // The rows as they stand.
    std::vector<ReportRow> rows() const { return model_.rows(); }
    // The text of the value field named `name`.
    QString valueText(const QString& name) const;
    QString groupCaption(int which) const;  // 1001 seven days, 1002 the period

    // The buttons' actions (each ignored while a look-up runs).
    void OnResolve();
    void OnResolveOne(int row);
    void OnStopResolve();
    void OnSave();

    bool resolving() const { return resolving_; }
    // True when the last attempt to write the report failed.
    bool saveFailed() const { return saveFailed_; }

    void setLookup(AddressLookup lookup, int timeoutMs = kLookupTimeoutMs);

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void accept() override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    QVBoxLayout* buildFigures();
    QGroupBox* buildHostList();
    void buildButtons();
    // The hosts most often seen first, as many as the list shows.
    void listHosts(HostTable hosts);
    void startRow(int row);
    void finishRow(int row, const std::string& name);
    void abandonLookup();
    void endLookups();
    void setBusy(bool busy);

    std::string identity_, urlFilter_;
    StatsTexts texts_;
    HostListModel model_;
    QTreeView* list_;
    QPushButton *ok_, *save_, *resolve_, *stop_;
    QGroupBox *week_, *period_;
    QProgressBar* busy_;

    bool resolving_ = false;
    bool stopRequested_ = false;
    bool wholePass_ = false;
    bool saveFailed_ = false;
    AddressLookup lookup_;
    int timeoutMs_ = kLookupTimeoutMs;
    // The look-up in flight; a late answer of an abandoned one goes nowhere.
    QPointer<QFutureWatcher<std::optional<std::string>>> pending_;
    int pendingRow_ = -1;
    QTimer timeout_;
};

class CStatsAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CStatsAboutDlg(QWidget* parent = nullptr);
};

}  // namespace morvat
