// The tag list: a tool window over the main window with four pages of ready
// tag texts, each inserted into the active document by a double click or
// Enter. It reads its data files on its first show and keeps its place.
#pragma once

#include "editor/core/core/editor_base.h"

#include <QWidget>

#include <functional>

class QListView;
class QTabWidget;

namespace pennwick {

class TfTagList : public QWidget {
    Q_OBJECT
public:
    explicit TfTagList(QWidget* parent = nullptr);
    ~TfTagList() override;

    // The editor the entries go into; none: nothing is inserted.
    std::function<EditorBase*()> editor;
    // The person closed the window (the main window's check and button follow).
    std::function<void()> closed;
    // Where the data files are read from.
    QString dataFolder;

    bool Loaded() const { return loaded_; }
    QTabWidget* Pages() const { return pages_; }
    QListView* List(int page) const;
    // The selected entry of the page goes into the editor.
    void InsertSelected(QListView* list);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void savePlace();
    bool loaded_ = false;
    QTabWidget* pages_;
    QList<QListView*> lists_;
};

}  // namespace pennwick
