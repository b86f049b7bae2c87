// Start-up of the statistics tool: options, machine, identity, the scan
// behind the progress window, then the statistics window. Its dialogs name
// their controls: "Computer", "Identity", "OK" and "Cancel".
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "logstats/core/startup.h"

class QComboBox;
class QLineEdit;

namespace morvat {

class CStatsRemoteDlg : public QDialog {
    Q_OBJECT
public:
    explicit CStatsRemoteDlg(QWidget* parent = nullptr);
    std::string machine() const;

private:
    QLineEdit* edit_;
};

class CChooseIdentityDlg : public QDialog {
    Q_OBJECT
public:
    CChooseIdentityDlg(const IdentityTable& table, std::string& identity, QWidget* parent = nullptr);

private:
    QComboBox* list_;
};

class CStatsApp {
public:
    // Runs the whole program; the result is the exit status (0 after a normal
    // end or a cancelled Remote Admin dialog, 1 after an error or a cancelled
    // scan, and 1 when the last report could not be written).
    int InitInstance(const std::vector<std::string>& args);
    // True while the scan or a reverse look-up runs (a script's `wait`).
    static bool Busy();
};

}  // namespace morvat
