// The two ways a document comes in other than from a file: a template chosen
// in "New HTML Document", and a web page asked for in "Open from the Web".
#pragma once

#include <QDialog>
#include <QString>

class QListView;
class QPushButton;
class QSpinBox;
class QStandardItemModel;

namespace pennwick {

class TqvSavedCombo;

class TfNew : public QDialog {
    Q_OBJECT
public:
    // FOLDER: the template folder (empty: the stored one).
    explicit TfNew(QWidget* parent = nullptr, const QString& folder = QString());
    // The chosen template's file, empty for "Blank Document" or no choice.
    QString SelectedTemplateFile() const;
    QString SelectedName() const;
    bool SelectName(const QString& name);
    void NewTemplate();
    void DeleteTemplate();
    void Fill();
    QListView* List() const { return list_; }

    void accept() override;

private:
    QString folder_;
    QListView* list_;
    QStandardItemModel* model_;
};

class TfOpenFromWeb : public QDialog {
    Q_OBJECT
public:
    explicit TfOpenFromWeb(QWidget* parent = nullptr);
    ~TfOpenFromWeb() override;
    void SetURL(const QString& url);
    QString URL() const;
    void SetTimeOut(int seconds);
    int TimeOut() const;
    TqvSavedCombo* AddressBox() const { return address_; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseFavorite();
    void chooseBookmark();

    TqvSavedCombo* address_;
    QSpinBox* timeout_;
    QPushButton* favorites_;
    QPushButton* bookmarks_;
};

}  // namespace pennwick
