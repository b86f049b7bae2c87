// The editor's small informational windows: the open documents, a
// document's weight, the tip of the day and the about box.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QListView;
class QStringListModel;
class QTabWidget;
class QPrinter;
class QStandardItemModel;
class QTimer;
class QTreeView;

namespace pennwick {

class TfCurrentDocs : public QDialog {
    Q_OBJECT
public:
    // DOCUMENTS: the open documents' file names in tab order (empty: untitled).
    TfCurrentDocs(const QStringList& documents, const QString& active, QWidget* parent = nullptr);
    // The chosen document's file name; empty for an untitled one.
    QString SelectedFile() const;
    void Fill();
    QTreeView* View() const { return view_; }
    QCheckBox* FullPaths() const { return fullPaths_; }

private:
    void popup(const QPoint& at);

    QStringList documents_;
    QTreeView* view_;
    QStandardItemModel* model_;
    QCheckBox* fullPaths_;
    QPushButton* select_;
};

class TfBandwidth : public QDialog {
    Q_OBJECT
public:
    explicit TfBandwidth(QWidget* parent = nullptr);
    void ShowWeight(const QString& file);
    QStringList Figures() const;
    QTreeView* View() const { return view_; }
    // A click on a column's header: the direction flips, then the rows sort.
    void SortByColumn(int column);

private:
    void popup(const QPoint& at);

    QString file_;
    QTreeView* view_;
    QStandardItemModel* model_;
    QLineEdit* boxes_[6] = {};
    bool descending_ = false;
};

class TfTip : public QDialog {
    Q_OBJECT
public:
    // TIPFILE: empty for "Tips.dat" beside the program.
    explicit TfTip(QWidget* parent = nullptr, const QString& tipFile = QString());
    void NextTip();
    QString TipText() const;
    QCheckBox* ShowTips() const { return showTips_; }
    // Every tip, at most fifty, in Courier; false after "Error Printing.".
    bool PrintAll(QPrinter& printer);

private:
    QString file_;
    QLabel* tip_;
    QCheckBox* showTips_;
};

class TfAboutTV : public QDialog {
    Q_OBJECT
public:
    explicit TfAboutTV(QWidget* parent = nullptr);
    bool Armed() const { return armed_; }
    bool Animating() const;
    QLabel* Logo() const { return logo_; }
    QLabel* Link() const { return url_; }
    QLabel* Mover() const { return mover_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void tick();

    bool armed_ = false;
    int counter_ = 0;
    QLabel* logo_;
    QLabel* url_;
    QLabel* mover_;
    QLabel* target_;
    QLabel* flat_;
    QLabel* splat_;
    QPixmap frames_[3];
    QTimer* timer_;
};

class TfDocProperties : public QDialog {
    Q_OBJECT
public:
    explicit TfDocProperties(QWidget* parent = nullptr);
    void ShowFile(const QString& file);
    // The texts shown, by the labels' object names.
    QString Shown(const QString& objectName) const;
    QStringList Links() const;
    QStringList Dependencies() const;
    // "Copy URL" on the current page's selected entry.
    void CopySelected();

private:
    QTabWidget* pages_;
    QListView *links_, *dependencies_;
    QStringListModel *linkModel_, *dependencyModel_;
    QWidget* imagePanel_;
    QLabel* preview_;
};

// The properties window of a document or image, shown modally.
void ShowDocumentProperties(const QString& file, QWidget* parent);

// The maker's web address the about box links to.
QString MakerAddress();

}  // namespace pennwick
