// Publishing files to a web site: the site dialog asks where (the site's
// folder, a user name and a password), then the files are sent on a worker
// thread while a progress window with Cancel shows how far it has come.
#pragma once

#include <QDialog>
#include <QStringList>

#include <atomic>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;

namespace talvern::publish {
struct Progress;
}

namespace pennwick {

// Where the files go. The URL and the user name are kept in the settings,
// the password only sealed.
class TfPublish : public QDialog {
    Q_OBJECT
public:
    explicit TfPublish(const QStringList& files, QWidget* parent = nullptr);
    QString URL() const;
    QString User() const;
    QString Password() const;
    void SetURL(const QString& url);
    void SetUser(const QString& user);
    void SetPassword(const QString& password);
    QListView* FileList() const { return list_; }

    void accept() override;

private:
    QLineEdit* url_;
    QLineEdit* user_;
    QLineEdit* password_;
    QListView* list_;
};

// Shows the transfer's progress; Cancel, Escape and the close button ask the
// transfer to stop, and the window closes once it has.
class TfPublishProgress : public QDialog {
    Q_OBJECT
public:
    TfPublishProgress(const QString& url, QWidget* parent = nullptr);
    void Show(const talvern::publish::Progress& p, const QString& file);
    // The transfer has ended: the window closes.
    void Finished();
    bool Cancelling() const { return cancel_.load(); }
    std::atomic<bool>& CancelFlag() { return cancel_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QLabel* Label() const { return label_; }
    QProgressBar* Bar() const { return bar_; }

    void reject() override;

private:
    QString url_;
    QLabel* label_;
    QLabel* count_;
    QProgressBar* bar_;
    QPushButton* cancelButton_;
    std::atomic<bool> cancel_{false};
    bool finished_ = false;
};

// 0 when every file was published, 1 when publishing failed or was
// cancelled, -1 when nothing was tried (no files, or the site dialog was
// cancelled).
int PublishFiles(QWidget* owner, const QStringList& files);

}  // namespace pennwick
