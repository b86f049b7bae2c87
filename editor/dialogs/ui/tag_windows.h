// The windows of the tag dialogs. Each binds its controls to the dialog's
// model: the controls show the fields, and OK writes them back, checks them
// and closes, or says why not and stays open.
#pragma once

#include "editor/dialogs/core/tag_dialogs.h"

#include <QDialog>
#include <QHash>

#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QListView;
class QStringListModel;
class QMenu;
class QScrollArea;

namespace pennwick {

class TagDialogWindow : public QDialog {
    Q_OBJECT
public:
    TagDialogWindow(std::unique_ptr<TagDialog> model, QWidget* parent = nullptr);
    ~TagDialogWindow() override;
    TagDialog& Model() { return *model_; }
    // The control showing a field (or a dialog's own control), by name.
    QWidget* Control(const QString& name) const;
    // Model to controls, and back.
    void Pull();
    void Push();
    void accept() override;
    void done(int result) override;
    // A browse button for the background image field.
    void addImageBrowse();
    // A browse button for the document field of the frame dialogs.
    void addDocumentBrowse();
    void addSourceBrowse(const QString& caption, const QString& filter);
    void addBrowse(const QString& field, const QString& button, const QString& caption,
                   const QString& filter);
    // Sets a model value the way a person's action would, then shows the result.
    void act(const QString& control, const QString& value);
    // Infinite and the loop count of the marquee and sound dialogs.
    void bindLoop(bool typingEndsInfinite);

protected:
    // Room for a dialog's own parts beside the fields.
    QWidget* extras_ = nullptr;
    void showEvent(QShowEvent* event) override;

private:
    void addStepper(QHBoxLayout* line, const DialogField& field);
    std::unique_ptr<TagDialog> model_;
    QHash<QString, QWidget*> controls_;
    QHash<QString, QLabel*> labels_;
};

// The window for a model of that name ("TfImg"), or null.
std::unique_ptr<TagDialogWindow> MakeTagWindow(const QString& name, QWidget* parent);

class TfImg : public TagDialogWindow {
    Q_OBJECT
public:
    explicit TfImg(QWidget* parent = nullptr);
    // What the preview shows: the file, or none with "Preview Unavailable".
    QString PreviewShown() const { return previewFile_; }
    // The preview's "&Properties" command; without it the command is off.
    std::function<void(const QString&)> ShowProperties;
    // The preview's shortcut menu as it opens.
    QMenu* PreviewMenu();

private:
    void refreshPreview();
    QMenu* menu_ = nullptr;
    QLabel* preview_;
    QScrollArea* box_;
    QString previewFile_;
};

class TfAnchor : public TagDialogWindow {
    Q_OBJECT
public:
    explicit TfAnchor(QWidget* parent = nullptr);
    void SetURL(const QString& url);
};

class TfBody : public TagDialogWindow {
    Q_OBJECT
public:
    explicit TfBody(QWidget* parent = nullptr);

private:
    void refreshPreview();
    QWidget* panel_;
    QLabel* image_;
    QList<QLabel*> samples_;
};

class TfList : public TagDialogWindow {
    Q_OBJECT
public:
    explicit TfList(QWidget* parent = nullptr);
};

class TfQuickStart : public TagDialogWindow {
    Q_OBJECT
public:
    explicit TfQuickStart(QWidget* parent = nullptr);
    void accept() override;
};

// Without the registered controls it says so once shown, and OK stays off.
class TfActiveX : public TagDialogWindow {
    Q_OBJECT
public:
    explicit TfActiveX(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool told_ = false;
};

class TfBookmarks : public QDialog {
    Q_OBJECT
public:
    explicit TfBookmarks(QWidget* parent = nullptr);
    void LoadBookmarkFile(const QString& path);
    QString SelectedURL() const;
    QListView* List() const { return list_; }

private:
    QListView* list_;
    QStringListModel* urls_;
    QWidget* ok_;
};

class TfConvertTags : public QDialog {
    Q_OBJECT
public:
    explicit TfConvertTags(QWidget* parent = nullptr);
    bool UpperCaseChosen() const;
    bool AllDocumentsChosen() const;
};

class TfConvertTable : public QDialog {
    Q_OBJECT
public:
    explicit TfConvertTable(QWidget* parent = nullptr);
    bool LinesAreRows() const;
};

}  // namespace pennwick
