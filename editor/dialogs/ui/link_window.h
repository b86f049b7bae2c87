// The link verifier's window: the document's links in a list beside a
// read-only view of its source, checked beside the window thread so that
// the window stays painted and Cancel and Esc work during a run.
#pragma once

#include "editor/core/core/document_text.h"
#include "editor/dialogs/core/link_verify.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QFuture>
#include <QList>
#include <QString>

#include <exception>

class QAction;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeView;

namespace pennwick {

class LinkRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void setRows(const QList<LinkRow>& rows);
    void setRow(int row, const LinkRow& value);
    const QList<LinkRow>& rows() const { return rows_; }
    void setLocked(bool locked) { locked_ = locked; }

signals:
    void stateToggled(int row, int state);

private:
    QList<LinkRow> rows_;
    bool locked_ = false;
};

class TfLinkTest : public QDialog {
    Q_OBJECT
public:
    explicit TfLinkTest(QWidget* parent = nullptr);
    ~TfLinkTest() override;

    void LoadDocument(const QString& file, const QString& root);
    void setTimeOut(int seconds) { verifier_.timeout = seconds; }
    bool saved() const { return saved_; }
    bool modified() const { return modified_; }

    // The commands of the tool bar.
    void VerifyCurrent();
    void VerifyAll();
    void CancelRun();
    void ModifyLink();
    void ChangeRoot();
    void ChangeTimeout();
    bool Save();
    void Print();

    LinkVerifier& verifier() { return verifier_; }
    LinkRowsModel* model() const { return model_; }
    QString statusText() const;
    QString sourceText() const;
    bool running() const { return running_; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QToolBar* buildToolBar();
    QWidget* buildPanes();
    QStatusBar* buildStatusBar();
    void restorePlacement();
    void connectList();
    void connectVerifier();
    // Runs `work` beside the window thread; `after` follows on the window
    // thread once the rows show the work's outcome.
    void run(const std::function<void()>& work, const std::function<void()>& after = {});
    void setRunning(bool on);
    void refreshRows();
    void rowSelected();
    int currentRow() const;
    void sortBy(int column);
    void showStatus(const QString& text);
    bool mayClose();
    void storePlacement();
    QAction* addCommand(const QString& hint, const char* object, int icon, void (TfLinkTest::*slot)());

    LinkVerifier verifier_;
    QFuture<std::exception_ptr> job_;
    LinkRowsModel* model_;
    QTreeView* lvwLinks_;
    QPlainTextEdit* qvHTML_;
    class QuotedLinkHighlighter* highlighter_;
    QSplitter* splitter_;
    QStatusBar* statusBar_;
    QLabel* statusLabel_;
    QProgressBar* progress_;
    QList<QAction*> commands_;
    QAction *actClose_, *actSave_, *actCancel_, *actShowSource_;
    Encoding encoding_ = Encoding::utf8;
    bool crlf_ = false;  // the file's line breaks, kept on save
    bool running_ = false;
    bool modified_ = false;
    bool saved_ = false;
    bool descending_ = false;
};

// Asks for a root when none is the default, then runs the window modally;
// true when the document was saved from it.
bool VerifyLinks(const QString& document, QWidget* parent = nullptr);

}  // namespace pennwick
