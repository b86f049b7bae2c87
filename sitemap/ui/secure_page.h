// The link property sheet's Secure HTTP page: which style each path that
// covers the link has, written to the registry at once, and the New Secured
// Path dialog that offers the link's path and its folders.
#pragma once

#include <QDialog>
#include <QStringListModel>
#include <QWidget>
#include <string>

#include "sitemap/ui/store_jobs.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace lorvish {

class CNode;
class Mapper;

// The link's path as the page edits it: with identities, the identity's
// prefix, then the directory and the file.
std::string SecurePagePathOf(const CNode& node, bool withIdentities);
// Puts `text` into a list kept sorted without case; its row.
int InsertSorted(QStringListModel& model, const QString& text);

class SecurePage : public QWidget {
    Q_OBJECT
public:
    SecurePage(Mapper& app, const CNode& node, QWidget* parent = nullptr);

    // Reads the paths and styles (once); the page reads when first shown.
    void start();
    // The first read is done and no change waits for the store.
    bool settled() const { return read_ && !jobs_->busy(); }
    StoreJobs& jobs() { return *jobs_; }
    const QString& pagePath() const { return pagePath_; }
    QStringListModel& paths() { return paths_; }
    QStringListModel& styles() { return styles_; }
    QString path() const;
    QString style() const;

    // The buttons' commands.
    void newPath();
    void deletePath();
    void newStyle();
    void editStyle();

signals:
    // A read or a write came back.
    void answered();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void fill(const std::vector<std::string>& paths, const std::vector<std::string>& styles);
    void showStyle();
    void giveStyle();
    void selectStyle(const QString& name);
    void updateButtons();

    Mapper& app_;
    QString pagePath_;
    StoreJobs* jobs_;
    QStringListModel paths_, styles_;
    QComboBox *pathList_, *styleList_;
    QPushButton *newPath_, *deletePath_, *newStyle_, *editStyle_, *deleteStyle_;
    QLabel* state_;
    bool started_ = false, read_ = false, quiet_ = false;
    int showing_ = 0;  // counts the style shown; a reply for an older one is dropped
};

class NewSecuredPathDialog : public QDialog {
    Q_OBJECT
public:
    // `taken`: the paths the page lists already; `urlPath`: the link's.
    NewSecuredPathDialog(const QStringList& taken, const QString& urlPath, QWidget* parent = nullptr);
    QStringListModel& candidates() { return candidates_; }
    QComboBox* list() const { return list_; }
    // The path chosen, after OK.
    const QString& path() const { return path_; }
    void accept() override;

private:
    QStringListModel candidates_;
    QComboBox* list_;
    QString path_;
};

}  // namespace lorvish
