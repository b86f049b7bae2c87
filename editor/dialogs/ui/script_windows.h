// The script wizard's window: one page for each script, the list of the URL
// selection's destinations, and where the script goes.
#pragma once

#include "editor/dialogs/core/tag_dialogs.h"

#include <QDialog>

#include <memory>

class QTabWidget;
class QTreeView;

namespace pennwick {

class TagDialogWindow;
class TextRowsModel;

class TfScriptWizard : public QDialog {
    Q_OBJECT
public:
    explicit TfScriptWizard(QWidget* parent = nullptr);
    ~TfScriptWizard() override;
    TagDialog& Model();
    // The current page's script; a missing template says so and gives none.
    QString GetScript();
    bool ToClipboardChosen();
    QTabWidget* Pages() const { return pages_; }
    QTreeView* Items() const { return items_; }
    // The URL selection's destinations: name, URL.
    TextRowsModel* ItemRows() const { return itemRows_; }
    // The two questions of "&Add...", then the new item; false when none was added.
    bool AddItem();
    void DeleteItem();

private:
    std::unique_ptr<TagDialogWindow> fields_;
    QTabWidget* pages_;
    QTreeView* items_;
    TextRowsModel* itemRows_;
};

}  // namespace pennwick
