// The windows of the two wizards over their models: the table wizard's grid
// with its table and cell tabs, and the frame wizard's four pages with the
// clickable preview of the frames.
#pragma once

#include "editor/dialogs/core/wizard_models.h"
#include "editor/dialogs/core/wizards.h"

#include <QDialog>
#include <QFrame>
#include <QWizard>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableView;

namespace pennwick {

class TqvColorSelection;

class TfTableWizard : public QDialog {
    Q_OBJECT
public:
    explicit TfTableWizard(QWidget* parent = nullptr);
    ~TfTableWizard() override;
    TableWizard& Model() { return model_; }
    QTableView* Grid() const { return grid_; }
    TableGridModel* Cells() const { return cells_; }
    void SetRowCount(int rows);
    void SetColCount(int cols);
    // The selected cell's record into the cell tab, and back.
    void ShowCell(int row, int col);
    void StoreCell();
    void Clear();
    // The table tab's fields into the model.
    void StoreTable();
    void accept() override;

private:
    struct ColorPart {
        QCheckBox* box = nullptr;
        QWidget* button = nullptr;
        QLabel* swatch = nullptr;
        TqvColorSelection* selector = nullptr;
        QColor color = Qt::black;
    };
    QWidget* makeColorPart(ColorPart& part, const QString& prefix, bool cell);
    void resizeGrid(int rows, int cols);
    void setCurrentCell(int row, int col);
    int countOf(const QLineEdit* field) const;
    TableWizard model_;
    TableGridModel* cells_;
    QTableView* grid_;
    QTabWidget* tabs_;
    QLineEdit *rows_, *cols_;
    QLineEdit *cellWidth_, *cellHeight_, *colSpan_, *rowSpan_;
    QComboBox *cellAlign_, *cellVAlign_;
    QCheckBox* noWrap_;
    ColorPart tableColor_, cellColor_;
    bool filling_ = false;
    int row_ = 1, col_ = 1;
};

// One frame of the frame wizard's preview: its name and address, white, or
// yellow while selected; a click selects it.
class TqvFramePanel : public QFrame {
    Q_OBJECT
public:
    explicit TqvFramePanel(QWidget* parent = nullptr);
    void SetCaption(const QString& name, const QString& url);
    void SetSelected(bool on);
    bool Selected() const { return selected_; }
    QString Caption() const;

signals:
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* caption_;
    bool selected_ = false;
};

class TfFrameWizard : public QWizard {
    Q_OBJECT
public:
    explicit TfFrameWizard(QWidget* parent = nullptr);
    FrameWizard& Model() { return model_; }
    void SetURLChoices(const QStringList& urls);
    QString BuildFrameset() { return model_.StartTag(); }
    // The preview panels in creation order, and the frame page-4 edits go to.
    QList<TqvFramePanel*> Panels() const { return panels_; }
    // The third page's grid: each row's or column's label and its count of frames.
    QTableView* DivideGrid() const { return divide_; }
    FrameDivideModel* Divide() const { return divideRows_; }
    void SelectPanel(int index);
    int SelectedPanel() const { return selected_; }
    bool validateCurrentPage() override;

protected:
    void initializePage(int id) override;

private:
    void buildDirectionPage();
    void buildCountPage();
    void buildDividePage();
    void buildFramesPage();
    void browseFrameURL();
    void buildDivideGrid();
    void buildPreview();
    void layoutPreview();
    void storeFrame();
    bool eventFilter(QObject* watched, QEvent* event) override;
    FrameWizard model_;
    QRadioButton *rows_, *columns_;
    QList<QFrame*> rowShapes_, columnShapes_;
    QLabel* countLabel_;
    QSpinBox* count_;
    QLabel* divideLabel_;
    QTableView* divide_;
    FrameDivideModel* divideRows_;
    QWidget* preview_;
    QList<TqvFramePanel*> panels_;
    QLineEdit *name_, *marginWidth_, *marginHeight_;
    QComboBox *url_, *scrolling_;
    QCheckBox* noResize_;
    int selected_ = -1;
    bool filling_ = false;
};

}  // namespace pennwick
