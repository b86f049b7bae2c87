// Start-up of the statistics tool: options, machine, identity, the scan
// behind the progress window, then the statistics window.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "startup.h"

class QComboBox;
class QLineEdit;

namespace morvat {

class CStatsRemoteDlg : public QDialog {
    Q_OBJECT
public:
    explicit CStatsRemoteDlg(QWidget* parent = nullptr);
    std::string machine() const;
    QLineEdit* field() const { return edit_; }

private:
    QLineEdit* edit_;
};

class CChooseIdentityDlg : public QDialog {
    Q_OBJECT
public:
    CChooseIdentityDlg(const IdentityTable& table, std::string& identity, QWidget* parent = nullptr);
    QComboBox* list() const { return list_; }

private:
    QComboBox* list_;
};

class CStatsApp {
public:
    // Runs the whole program; the result is the exit status (0 after a normal
    // end or a cancelled Remote Admin dialog, 1 after an error or a cancelled
    // scan, and 1 when the last report could not be written).
    int InitInstance(const std::vector<std::string>& args);
};

}  // namespace morvat
