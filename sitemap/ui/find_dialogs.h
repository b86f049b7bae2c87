// Find and its results window, Open Tree and Not Found.
#pragma once

#include <QDialog>
#include <QStandardItemModel>
#include <atomic>
#include <memory>
#include <string>

#include "sitemap/core/find.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QRadioButton;
class QTableView;

namespace lorvish {

struct FindCriteria {
    int lookIn = 0;  // the display modes' numbering
    QString text;
    bool matchCase = false;
    std::uint32_t mask = 0;  // 0x10 broken, 0x20 external, 0x80 virtual
};

class FindDialog : public QDialog {
    Q_OBJECT
public:
    FindDialog(const FindCriteria& start, QWidget* parent = nullptr);
    FindCriteria criteria() const;

private:
    void updateFind();
    QRadioButton* lookIn_[5];
    QLineEdit* text_;
    QCheckBox *matchCase_, *broken_, *external_, *virtual_;
    QPushButton* find_;
};

// The modeless results of one search.
class FindResults : public QDialog {
    Q_OBJECT
public:
    explicit FindResults(QWidget* owner);
    ~FindResults() override;

    void setSearch(const QString& text, const QString& searchIn, const QString& attributes);
    void SetCurrentUrl(const QString& url);
    void AddResultRow(const FindMatch& m);
    // `note`, when not empty, follows the count: why the walk went no further.
    void FinishSearch(int links, const QString& note = {});
    bool finished() const { return finished_; }
    // Read by the walk on the worker.
    std::shared_ptr<std::atomic<bool>> stopFlag() const { return stop_; }
    QStandardItemModel& rows() { return rows_; }
    QTableView* list() { return list_; }
    QString statusText() const;
    // The selected row's column, or empty.
    QString selected(int column) const;
    // Edit, and a double click: opens the selected row's file.
    void editSelected();

signals:
    void newSearch();
    // View from here and View Parent: a new tree at the URL.
    void openTree(const QString& url);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void savePlacement();
    QLabel *text_, *status_, *searchIn_, *attributes_;
    QTableView* list_;
    QPushButton *stopButton_, *newSearch_, *cancel_;
    QProgressBar* animation_;
    QWidget* fields_;
    QStandardItemModel rows_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    bool finished_ = false;
};

// The start URL of a new tree, edited in the caller's buffer.
class OpenTreeDialog : public QDialog {
    Q_OBJECT
public:
    OpenTreeDialog(std::string& buffer, QWidget* parent = nullptr);
    void accept() override;

private:
    std::string& buffer_;
    QLineEdit* edit_;
};

// Whether a URL typed as a tree's root is complete enough to use.
bool CompleteUrl(const QString& text);
inline constexpr const char* kIncompleteUrl =
    "Please enter a complete URL.\nA complete URL should be in the form:\n\nhttp://hostname/ [path/] "
    "[document]\n\nA hostname or path must include a trailing slash.";

class NotFoundDialog : public QDialog {
    Q_OBJECT
public:
    NotFoundDialog(const QString& path, QWidget* parent = nullptr);
    bool create() const;
    void accept() override;

private:
    QString path_;
    QCheckBox* create_;
};

}  // namespace lorvish
