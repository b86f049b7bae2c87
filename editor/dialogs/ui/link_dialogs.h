// The link verifier's small dialogs (root, time-out, link change, printing)
// and its printed report.
#pragma once

#include "editor/dialogs/core/link_verify.h"

#include <QDialog>
#include <QList>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPagedPaintDevice;
class QPrinter;

namespace pennwick {

class TfLinkTestRoot : public QDialog {
    Q_OBJECT
public:
    explicit TfLinkTestRoot(QWidget* parent = nullptr);
    QString rootText() const;
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* cboRoot_;
    QCheckBox* chkDefault_;
};

class TfLinkTestTimeout : public QDialog {
    Q_OBJECT
public:
    explicit TfLinkTestTimeout(QWidget* parent = nullptr);
    void setSeconds(int seconds);
    // 30 when the box is empty or holds no number.
    int seconds() const;

private:
    void step(int by);
    QLineEdit* txtTimeout_;
};

class TfLinkTestModifyLink : public QDialog {
    Q_OBJECT
public:
    TfLinkTestModifyLink(const QString& document, const QString& link, const QString& fullUrl,
                         QWidget* parent = nullptr);
    QString changeTo() const;

private:
    QLineEdit* txtChangeTo_;
};

enum class PrintFilter { all, verified, failed };

class TfLinkTestPrint : public QDialog {
    Q_OBJECT
public:
    explicit TfLinkTestPrint(QPrinter* printer, QWidget* parent = nullptr);
    PrintFilter filter() const;

private:
    QButtonGroup* choice_;
};

// The root for relative links, asked for; false when cancelled or empty.
bool AskRootURL(QWidget* parent, QString& root);
// The request time-out, asked for and stored; false when cancelled.
bool AskTimeout(QWidget* parent, int& seconds);

// The report on any paged device (a printer, or a PDF in tests).
void PrintLinks(const QList<LinkRow>& rows, const QString& document, PrintFilter filter,
                QPagedPaintDevice& device);

}  // namespace pennwick
