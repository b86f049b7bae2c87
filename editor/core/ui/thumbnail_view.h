// The thumbnail browser: a folder's images as small pictures with their
// names, stored previews shown at once and missing ones made beside the
// window thread, one image at a time, with a Close that stops the pass.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QStringList>

#include <atomic>
#include <functional>

class QLabel;
class QMenu;
class QProgressBar;
class QStandardItemModel;
class QTableView;

namespace pennwick {

class TfThumbnail : public QDialog {
    Q_OBJECT
public:
    TfThumbnail(const QString& folder, const QString& dataFile, const QString& previewsFolder,
                QWidget* parent = nullptr);
    ~TfThumbnail() override;

    // Stored previews first, then the missing ones in the background.
    void Start();
    bool Making() const { return making_; }
    int MadeCount() const { return made_; }
    QTableView* Grid() const { return grid_; }
    QStandardItemModel* Model() const { return model_; }
    // The image under the mouse, by its real path.
    QString CurrentFile() const { return current_; }
    void SetCurrentCell(int row, int column);
    // The pop-up's two items as it would open now.
    QMenu* Popup();

    std::function<void(const QString&image)> insertTag, properties;

signals:
    void passDone();

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool placed(const QString& image) const;
    bool firstEmptyCell(int& row, int& column) const;
    void place(int row, int column, const QString& image, const QString& preview);
    void makeNext();
    void finish();

    QString folder_, dataFile_, previews_, current_;
    QStringList images_;
    int next_ = 0, made_ = 0;
    bool making_ = false;
    std::atomic<bool> stop_{false};
    QFutureWatcher<bool> watcher_;
    QString pendingPreview_;
    QTableView* grid_;
    QStandardItemModel* model_;
    QLabel* scanning_;
    QProgressBar* progress_;
    QMenu* popup_ = nullptr;
};

}  // namespace pennwick
