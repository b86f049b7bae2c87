// The tag dialogs without their windows: each holds its fields, the tag it was
// opened on, the folder chosen files are made relative to and the lower-case
// file names flag; it loads its fields from a tag text and builds the start
// and end texts by editing that tag attribute by attribute, so attributes it
// does not know survive. A window only binds controls to these fields.
#pragma once

#include "editor/dialogs/core/tag_fields.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <span>

namespace pennwick {

// How a field stands in the attribute it is bound to: one binding both loads
// the field from a tag and writes it back.
enum class AttributeForm {
    quoted,  // "value"; an empty value drops the attribute
    bare,    // value, quoted only where it must be
    size,    // bare, but a percentage is quoted
    color,   // quoted; loaded as the colour box gives it back
    file,    // quoted; lower-cased with the lower-case file names flag
    link,    // a file, but a link within the page keeps its case
    flag,    // a word without a value, for a check box
};

struct AttributeBinding {
    const char* field;
    const char* attribute;
    AttributeForm form = AttributeForm::quoted;
    // A flag: the text in the upper-cased tag that sets it as it loads;
    // null for the word after a space.
    const char* probe = nullptr;
};
using AttributeTable = std::span<const AttributeBinding>;

class TagDialog {
public:
    TagDialog(const QString& name, const QString& caption);
    virtual ~TagDialog() = default;

    const QString& Name() const { return name_; }
    virtual QString Caption() const { return caption_; }
    // The file the dialog's preview shows; empty for none.
    virtual QString PreviewFile() const { return {}; }

    QString OriginalTag;
    QString BaseFolder;
    bool lowerCaseFiles = false;
    // The field that has the focus as the dialog opens; empty: the first.
    QString FocusField;

    QList<DialogField>& Fields() { return fields_; }
    const QList<DialogField>& Fields() const { return fields_; }
    DialogField* Field(const QString& name);
    QString Value(const QString& name) const;
    bool Checked(const QString& name) const;

    // Applies one control's value as a person sets it: typed text, a check
    // box 0 or 1, a chosen entry, or for a browse button ("btnSource") the
    // file chosen with it. A grid control adds a row from the second on.
    // False when the dialog has no such control.
    virtual bool Set(const QString& control, const QString& value);

    void LoadFromTag(const QString& tagText);
    virtual QString StartTag() = 0;
    virtual QString EndTag() { return {}; }
    // Why OK is refused, with the field to focus; empty when it is accepted.
    virtual QString Refusal(QString* focusField = nullptr) const;
    // Dialogs that build one whole text instead of a start and an end tag.
    virtual bool SingleResult() const { return false; }
    // After an accepted OK: what the dialog keeps for the next run.
    virtual void Accepted() {}
    // The dialog closes, with OK or Cancel alike.
    virtual void Finished() {}
    // What went wrong while the last text was built (shown to the person);
    // empty when nothing did.
    virtual QString Notice() const { return {}; }

protected:
    virtual void load(const QString& tagText) = 0;
    DialogField& add(DialogField field);
    // The fields a table binds, loaded from a tag, or written into it in the
    // table's order.
    void loadAttributes(const QString& tag, AttributeTable table);
    void putAttributes(QString& tag, AttributeTable table) const;
    // Colour texts as the colour box gives them back.
    QString colorText(const QString& text) const;
    bool forceHex_ = false;

private:
    QString name_;
    QString caption_;
    QList<DialogField> fields_;
    bool gridTouched_ = false;
};

// A quoted attribute value: empty for an empty text; '"', '<' and '>' as
// entities, so the value can neither end its attribute nor its tag.
QString QuotedValue(const QString& text);
// The same text as it stands between quotes, without them.
QString EscapedValue(const QString& text);
// An unquoted value, quoted when it holds what would break it.
QString BareValue(const QString& text);
// An attribute's value with those three entities decoded.
QString AttributeValue(const QString& tagText, const QString& name);
// Sets NAME= (re-cased) to the value form given.
void PutAttribute(QString& tagText, const QString& name, const QString& valueForm);
// A word without a value, added before the final ">" or removed.
void PutFlag(QString& tagText, const QString& word, bool on);
bool HasWord(const QString& tagText, const QString& word);
// A chosen file relative to the base folder.
QString RelativeForm(const QString& baseFolder, const QString& file, bool lowerCase);

// The dialog of that name ("TfImg", "TfFont" ...), or null.
std::unique_ptr<TagDialog> MakeTagDialog(const QString& name);
QStringList TagDialogNames();
// Each file of dialogs lists its own; MakeTagDialog looks in all of them.
using TagDialogMaker = std::function<std::unique_ptr<TagDialog>()>;
std::map<QString, TagDialogMaker> BasicDialogMakers();

// Every URL of a bookmark file: the text after each "<DT><A HREF=" and a
// double quote, up to the next double quote; sorted.
QStringList BookmarkURLs(const QString& text);

// The folder of Internet shortcuts and the browser's bookmark export that
// the link dialogs offer: the settings "FavoritesFolder" and "BookmarkFile",
// else what the other programs' keys name, else ~/Favorites and
// ~/bookmarks.html. The buttons show only when these exist.
QString FavoritesFolder();
QString BookmarkFile();

}  // namespace pennwick
