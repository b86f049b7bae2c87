// The Remote Server dialog: the machine whose server is to be administered.
#pragma once

#include <QDialog>

class QLineEdit;

namespace pelgrant {

class RemoteServerDlg : public QDialog {
    Q_OBJECT
public:
    explicit RemoteServerDlg(QWidget* parent = nullptr);
    QString machine() const;

private:
    QLineEdit* name_;
};

}  // namespace pelgrant
