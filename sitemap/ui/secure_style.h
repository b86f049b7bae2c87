// The Secure HTTP style dialog (what a style asks of requests and responses,
// its certificate identity) and its Advanced dialog (extra header lines).
#pragma once

#include <QDialog>
#include <QStringListModel>

#include "sitemap/core/secure_edit.h"
#include "sitemap/ui/store_jobs.h"

class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace lorvish {

class Mapper;

class SecureStyleDialog : public QDialog {
    Q_OBJECT
public:
    // An empty `name` makes a new style; else that style is edited.
    SecureStyleDialog(Mapper& app, const QString& name, QWidget* parent = nullptr);

    bool isNew() const { return isNew_; }
    // The style was read (or is new) and no save waits for the store.
    bool settled() const { return loaded_ && !jobs_->busy(); }
    // OK ended the dialog with the style written.
    bool saved() const { return saved_; }
    QString name() const;
    QStringListModel& identities() { return identities_; }
    // The values as the controls show them.
    SecureStyle values() const;
    StoreJobs& jobs() { return *jobs_; }
    void accept() override;
    void advanced();

signals:
    void answered();

private:
    QHBoxLayout* buildChoices();
    void buildButtons(QVBoxLayout* layout);
    void readStyle(const QString& name);
    void show(const SecureStyle& style);
    void save(bool overwrite);
    void updateOk();

    Mapper& app_;
    bool isNew_, loaded_ = false, saved_ = false, saving_ = false;
    StoreJobs* jobs_;
    QStringListModel identities_;
    QLineEdit* name_;
    QComboBox* identity_;
    QButtonGroup* choices_[6];
    QPushButton *ok_, *advanced_, *cancel_;
    QString requestExtra_, responseExtra_;
};

class SecureAdvancedDialog : public QDialog {
    Q_OBJECT
public:
    // The texts as lines ending in CR LF between them.
    SecureAdvancedDialog(const QString& request, const QString& response, QWidget* parent = nullptr);
    QString request() const { return request_; }
    QString response() const { return response_; }
    QPlainTextEdit* requestEdit() const { return requestEdit_; }
    QPlainTextEdit* responseEdit() const { return responseEdit_; }
    void accept() override;

private:
    QPlainTextEdit *requestEdit_, *responseEdit_;
    QString request_, response_;
};

// What the registry keeps (lines between CR LF) and what an edit shows.
QString ExtraToEdit(const QString& stored);
QString ExtraFromEdit(const QString& shown);

}  // namespace lorvish
