// The two windows of a scan: the progress window shown while the log is read,
// and the statistics window with its host list, reverse look-ups and report.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "scanner.h"

class QLabel;
class QGroupBox;
class QPushButton;
class QTreeWidget;
class QProgressBar;

namespace morvat {

class CScanProgressDlg : public QDialog {
    Q_OBJECT
public:
    explicit CScanProgressDlg(QWidget* parent = nullptr);
    // Lets waiting events run and shows the count; false once Cancel was pressed.
    bool PumpScanProgress(int lines);
    QString countText() const;

private:
    QLabel* count_;
    bool cancelled_ = false;
};

// Reverse look-up of a dotted IPv4 address: the host's name, or none.
using AddressLookup = std::function<std::optional<std::string>(const std::string& address)>;
std::optional<std::string> ResolveAddress(const std::string& address);

inline constexpr int kMaxListedHosts = 30000;
inline constexpr int kAskAboveRows = 1000;
inline constexpr int kLookupTimeoutMs = 7500;

class CStatsDlg : public QDialog {
    Q_OBJECT
public:
    CStatsDlg(std::string identity, std::string urlFilter, StatsTexts texts, HostTable hosts,
              QWidget* parent = nullptr);
    ~CStatsDlg() override;

    // The rows as they stand.
    std::vector<ReportRow> rows() const;
    QString valueText(const char* name) const;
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

    QPushButton* okButton() const { return ok_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* resolveButton() const { return resolve_; }
    QPushButton* stopButton() const { return stop_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void accept() override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    struct Lookup;
    void FillHostList(const HostTable& hosts);
    void startRow(int row);
    void finishRow(int row, const std::string& name);
    void pollLookup();
    void endLookups(bool enableResolve);
    void setBusy(bool busy);

    std::string identity_, urlFilter_;
    StatsTexts texts_;
    QTreeWidget* list_;
    QPushButton *ok_, *save_, *resolve_, *stop_;
    QGroupBox *week_, *period_;
    QProgressBar* busy_;
    std::vector<std::pair<const char*, QLabel*>> values_;

    bool resolving_ = false;
    bool stopRequested_ = false;
    bool wholePass_ = false;
    bool saveFailed_ = false;
    AddressLookup lookup_;
    int timeoutMs_ = kLookupTimeoutMs;
    std::shared_ptr<Lookup> pending_;
    int pendingRow_ = -1;
    QTimer poll_;
    QElapsedTimer waited_;
};

class CStatsAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CStatsAboutDlg(QWidget* parent = nullptr);
};

}  // namespace morvat
