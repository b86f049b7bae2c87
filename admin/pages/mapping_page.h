// The Mapping page: one of the server's seven maps at a time, its entries
// in a two-column list, edited through the key and value fields and written
// back whole when the page is left or the sheet's OK or Apply Now is pressed.
#pragma once

#include <QAbstractTableModel>
#include <QList>

#include "admin/core/mapping.h"
#include "admin/pages/lists.h"
#include "admin/pages/sheet.h"

class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace pelgrant {

// The entries of the shown map, as the list's model.
class MapEntriesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit MapEntriesModel(const MappingModel& model, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // After the entries or the map changed.
    void reload();

private:
    const MappingModel& model_;
};

class MappingPage : public AdminPage {
    Q_OBJECT
public:
    explicit MappingPage(AdminSheet& sheet);
    Task<bool> onKillActive() override;
    Task<> onOK() override;

protected:
    Task<> setUp() override;
    Task<> onSetActive() override;

private:
    // The page's parts, left to right and top to bottom.
    QLayout* buildMaps();
    QWidget* buildList();
    QLayout* buildFields();
    QLayout* buildButtons();
    void addEntry();
    void replaceEntry();
    // Add or Replace: the value's and the folder's checks, then `change`.
    void changeEntry(std::optional<std::string> (MappingModel::*change)());
    void deleteEntry();
    Task<> showMap(std::size_t map);
    void keyChanged(const QString& text);
    void valueChanged(const QString& text);
    void selectionChanged();
    void browse();
    // A folder that does not exist here is mapped only when the operator says so.
    bool folderAccepted();
    // Writes a changed list; true when it did.
    Task<bool> save();
    void saved();
    // Shows the model's state: list, fields, labels and what is enabled.
    void refresh(bool entriesChanged);

    MappingModel model_;
    MapEntriesModel* entries_;
    QList<QRadioButton*> buttons_;  // in the order of kMaps
    QTreeView* list_;
    QLabel* keyLabel_;
    QLabel* valueLabel_;
    QLineEdit* key_;
    QLineEdit* value_;
    QPushButton* add_;
    QPushButton* replace_;
    QPushButton* delete_;
    QPushButton* browse_;
    QCheckBox* aspRoot_;
    bool updating_ = false;
    OneAtATime own_;
};

}  // namespace pelgrant
