// The tag palette's buttons and the user-defined drop-down buttons, whose
// menus (tags or a file per entry) the settings store keeps, with the dialog
// in which an author edits such a menu.
#pragma once

#include "editor/core/core/list_menu.h"
#include "editor/core/core/tag_actions.h"

#include <QAction>
#include <QDialog>
#include <QStandardItemModel>
#include <QToolButton>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace pennwick {

class TqvTagButton : public QToolButton {
    Q_OBJECT
public:
    explicit TqvTagButton(QWidget* parent = nullptr);
    // A palette button made from one row of the stock table.
    explicit TqvTagButton(const StockTagButton& stock, QWidget* parent = nullptr);

    TqvAction Action = qvSimpleTag;
    QString TagStart, TagEnd, PromptText;
    // 0: the tags are re-cased by the tag-case setting before insertion.
    int Tag = 0;
    bool Recase() const { return Tag == 0; }
};

class TqvListMenuItem : public QAction {
    Q_OBJECT
public:
    TqvListMenuItem(const ListMenuEntry& entry, QObject* parent);
    const ListMenuEntry& Entry() const { return entry_; }

private:
    ListMenuEntry entry_;
};

class TqvListButton : public QToolButton {
    Q_OBJECT
public:
    explicit TqvListButton(QWidget* parent = nullptr);

    QString RegistryLocation;
    // Whether a click opens the menu.
    bool DropDownOnClick = true;

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    void ReadToolbarName();
    void LoadMenu();
    void SaveMenu();
    void Customize();
    bool MenuLoaded() const { return loaded_; }
    // The user's entries, without "Customize..." and its separator.
    QList<ListMenuEntry> Entries() const { return entries_; }
    void SetEntries(const QList<ListMenuEntry>& entries);
    QMenu* Menu() const { return menu_; }

signals:
    // An entry other than "Customize..." was chosen.
    void ItemClick(TqvListMenuItem* item, TqvAction action, const QString& tagStart, const QString& tagEnd,
                   const QString& fileName);

private:
    void clickedButton();
    void rebuild();
    QMenu* menu_;
    QString caption_;
    QList<ListMenuEntry> entries_;
    bool loaded_ = false;
};

class TfListBtnCustomize : public QDialog {
    Q_OBJECT
public:
    TfListBtnCustomize(const QString& caption, const QList<ListMenuEntry>& entries,
                       QWidget* parent = nullptr);

    // The entries and caption as the dialog ends.
    QList<ListMenuEntry> Entries() const { return entries_; }
    QString Caption() const;
    int CurrentRow() const { return current_; }

    void AddItem();
    void AddSeparator();
    void DeleteItem();
    void RenameItem();
    void MoveUp() { move(-1); }
    void MoveDown() { move(1); }
    void accept() override;

    static const QString kSeparatorRow;

private:
    bool roomForMore();
    // The constructor's parts: the entries' list, what an entry does, its tags.
    void buildList();
    QGroupBox* buildActionGroup();
    void buildTagsGroup();
    void appendRow(const ListMenuEntry& entry);
    void appendNew(const ListMenuEntry& entry);
    void setCurrent(int row);
    void applyCurrent();
    void showCurrent();
    void enableGroups(bool tags);
    void labelEdited(QStandardItem* item);
    void move(int by);
    void updateMarkers();
    void chooseFile();

    QList<ListMenuEntry> entries_;
    int current_ = -1;
    bool updating_ = false;
    QStandardItemModel rows_;
    TqvListButton* preview_;
    QLineEdit* title_;
    QListView* list_;
    QRadioButton* tagsRadio_;
    QRadioButton* fileRadio_;
    QLineEdit* file_;
    QToolButton* browse_;
    QGroupBox* tagsGroup_;
    QPlainTextEdit* start_;
    QPlainTextEdit* end_;
};

}  // namespace pennwick
