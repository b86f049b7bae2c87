/*
 * Holds the dialogs for the HTML tags and the shared code that moves values between their fields
 * and the tag's text. A maker creates a dialog, LoadFromTag gives it a tag to edit or an empty
 * text for a new one, Set passes in the user's input, and StartTag and EndTag return what goes
 * into the page. AttributeDialog does loading and writing from a table of bindings, and derived
 * dialogs add only what a table cannot say. OriginalTag steers the result: when it is filled, a
 * copy of it is edited, and in most dialogs no closing tag follows.
 */
#include "editor/dialogs/core/tag_dialogs.h"

#include "editor/core/core/color_choice.h"
#include "editor/core/core/html.h"
#include "editor/core/core/image_size.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/text.h"
#include "platform/text/ascii.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pennwick {

namespace {

using namespace fields;
using enum AttributeForm;

// A dialog whose fields stand in its tag's attributes, bound by one table
// that loads them from the tag and writes them back in its order, into the
// tag or into a new one.
class AttributeDialog : public TagDialog {
public:
    // The tag pointer is kept as given, so it must outlive the dialog; string literals are passed.
    // The tables are static arrays for the same reason.
    AttributeDialog(const QString& name, const QString& caption, const char* tag, AttributeTable table)
        : TagDialog(name, caption), tag_(tag), table_(table) {}
    // Works on a copy, so OriginalTag stays as loaded and attributes the table does not name
    // survive the edit. newTag is asked only when there is no original.
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased(newTag()) : OriginalTag;
        putAttributes(tag, table_);
        return tag;
    }
    // Browse buttons are no fields, so TagDialog::Set would answer false for them; they are looked
    // up first and their file goes into the bound field.
    bool Set(const QString& control, const QString& value) override {
        for (const Browse& b : browses_)
            if (control == QLatin1String(b.button)) {
                const QString file = b.lowerFirst && lowerCaseFiles ? value.toLower() : value;
                Field(QString::fromLatin1(b.field))->value = RelativeForm(BaseFolder, file, lowerCaseFiles);
                return true;
            }
        return TagDialog::Set(control, value);
    }

protected:
    // Lets a dialog choose its tag when it is written and not when it is built; TableAttribute
    // picks a header or a data cell this way.
    virtual const char* newTag() const { return tag_; }
    void load(const QString& tag) override { loadAttributes(tag, table_); }
    // A browse button whose chosen file goes into its field as the page links
    // to it; with lowerFirst, a site of lower-case names has the chosen name
    // lower-cased before it is made relative.
    void browse(const char* button, const char* field, bool lowerFirst = false) {
        // The names are kept as pointers, so they must be literals. The field must be one the
        // dialog adds, since Set uses it without a null check.
        browses_.push_back({button, field, lowerFirst});
    }
    // LOOP, a count or INFINITE, stands in a count field and a check box.
    void putLoop(QString& tag, const char* infinite, const char* count) const {
        // The check box wins over the count: checked gives LOOP=INFINITE whatever the count says,
        // unchecked with a count of 3 gives LOOP=3.
        PutAttribute(tag, QStringLiteral("LOOP"),
                     Checked(QString::fromLatin1(infinite)) ? Cased("INFINITE")
                                                            : BareValue(Value(QString::fromLatin1(count))));
    }
    void loadLoop(const QString& tag, const char* infinite, const char* count) {
        const QString loop = AttributeValue(tag, QStringLiteral("LOOP"));
        const bool endless = ascii::equalsNoCase(loop.toStdString(), "INFINITE");
        Field(QString::fromLatin1(infinite))->value = Flag(endless);
        // With INFINITE the count field keeps its former value, so the word never lands in a field
        // meant for a number.
        if (!endless) Field(QString::fromLatin1(count))->value = loop;
    }
    const char* tag_;
    AttributeTable table_;

private:
    // One button and the field its chosen file goes to; lowerFirst acts only while lowerCaseFiles
    // is on.
    struct Browse {
        const char* button;
        const char* field;
        bool lowerFirst;
    };
    std::vector<Browse> browses_;
};

// ---- font ----

class Font : public TagDialog {
public:
    // SIZE is split over a sign list and a number from 1 to 7, so that both a fixed size like 3
    // and a relative one like +2 can be entered.
    Font() : TagDialog(QStringLiteral("TfFont"), QStringLiteral("Font")) {
        add(Combo("cboSize", "Size sign", {QString(), QStringLiteral("+"), QStringLiteral("-")},
                  FieldKind::list));
        DialogField size = Stepped(Number("txtSize", "Size", "", 3), 1, 7);
        size.digits = QStringLiteral("1-7");
        add(size);
        add(Combo("cboFace", "Face", {}));
        add(Color("qvColorCombo", "Color"));
    }
    // Set by the SetBaseFont control or by loading a BASEFONT tag. It decides the caption, the tag
    // that is made and that no closing tag follows.
    bool baseFont = false;
    QString Caption() const override {
        return baseFont ? QStringLiteral("Base Font") : QStringLiteral("Font");
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("SetBaseFont")) {
            // Takes both the settings' own spelling of true and a plain 1.
            baseFont = SettingIsTrue(value) || value == QLatin1String("1");
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        // The flag matters only for a new tag; a loaded one keeps its own name.
        QString tag = OriginalTag.isEmpty() ? Cased(baseFont ? "<BASEFONT>" : "<FONT>") : OriginalTag;
        // SIZE stands in two fields: the sign and the number.
        PutAttribute(tag, QStringLiteral("SIZE"),
                     QuotedValue(Value(QStringLiteral("cboSize")) + Value(QStringLiteral("txtSize"))));
        putAttributes(tag, kAttributes);
        return tag;
    }
    // BASEFONT has no closing tag, and an edited FONT already has its own in the page.
    QString EndTag() override { return OriginalTag.isEmpty() && !baseFont ? Cased("</FONT>") : QString(); }

protected:
    // SIZE is missing here because two fields make it up; StartTag and load handle it apart.
    static constexpr AttributeBinding kAttributes[] = {{"cboFace", "FACE"}, {"qvColorCombo", "COLOR", color}};
    void load(const QString& tag) override {
        if (Up(tag).startsWith(QLatin1String("<BASEFONT"))) baseFont = true;
        QString size = AttributeValue(tag, QStringLiteral("SIZE"));
        QString sign;
        // Takes the first sign found out of the text and leaves the rest as the number: +2 gives
        // the sign + and the size 2, while 4 gives an empty sign and the size 4.
        for (QChar s : {QLatin1Char('+'), QLatin1Char('-')})
            if (sign.isEmpty() && size.contains(s)) {
                sign = s;
                size.remove(size.indexOf(s), 1);
            }
        Field(QStringLiteral("cboSize"))->value = sign;
        Field(QStringLiteral("txtSize"))->value = size;
        loadAttributes(tag, kAttributes);
    }
};

// ---- one-attribute layout tags ----

constexpr AttributeBinding kAlign[] = {{"cboAlign", "ALIGN"}};
// CLEAR is bound like ALIGN above: one row, because OneChoice makes its one field from the first.
constexpr AttributeBinding kClear[] = {{"cboClear", "CLEAR"}};

// A dialog for tags with a single choice, such as the alignment of a paragraph or the CLEAR of a
// line break. The maker supplies tag, table and items.
class OneChoice : public AttributeDialog {
public:
    OneChoice(const char* name, const char* caption, const char* tag, const char* label, AttributeTable table,
              const QStringList& items)
        : AttributeDialog(QString::fromLatin1(name), QString::fromUtf8(caption), tag, table) {
        // The field takes its name from the table's first row, which ties the combo to the
        // attribute without naming it twice.
        add(Combo(table[0].field, label, items));
    }
};

// Adds the level to the alignment choice. The level is part of the tag's name and no attribute, so
// StartTag and load edit it by position and leave the table to ALIGN.
class Heading : public OneChoice {
public:
    Heading()
        : OneChoice("TfHeading", "Heading", "<H1>", "Align", kAlign,
                    Items({"Left", "Center", "Right"}, true)) {
        DialogField level = Combo("cboHeading", "Heading", Items({"1", "2", "3", "4", "5", "6"}, false));
        level.value = QStringLiteral("1");
        level.maxLength = 2;
        // The base constructor has already added the alignment; the level is put in front of it so
        // that it comes first.
        Fields().prepend(level);
    }
    // Sets the level in the tag's name, then the attributes. On a loaded H2 tag a level of 4
    // replaces the one digit after the H, and the rest of the tag is not moved.
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<H1>") : OriginalTag;
        const qsizetype at = Up(tag).indexOf(QLatin1String("<H"));
        bool ok = false;
        // Text that is no number, an empty one included, leaves ok false, so the level is not
        // touched.
        const int level = Value(QStringLiteral("cboHeading")).toInt(&ok);
        // Only levels 1 to 6 exist; an empty field keeps the tag's own.
        if (at >= 0 && ok) {
            // The combo may hold a typed number: 9 is written as 6 and 0 as 1.
            const QString digit = QString::number(std::clamp(level, 1, 6));
            // With a digit after the H that one character is replaced; otherwise the level is put
            // in between the H and what follows.
            if (at + 2 < tag.size() && tag[at + 2].isDigit())
                tag.replace(at + 2, 1, digit);
            else
                tag.insert(at + 2, digit);
        }
        putAttributes(tag, table_);
        return ApplyTagCase(tag);
    }

protected:
    void load(const QString& tag) override {
        OneChoice::load(tag);
        const QString up = Up(tag);
        const qsizetype at = up.indexOf(QLatin1String("<H"));
        // Takes just the one character after the H; the size test keeps a tag cut off right there
        // from being read past its end.
        if (at >= 0 && at + 2 < up.size()) Field(QStringLiteral("cboHeading"))->value = up.mid(at + 2, 1);
    }
};

// ---- list ----

class List : public TagDialog {
public:
    // The grid starts with one empty row, matching the row count of 1. Set keeps the two in step
    // from then on.
    List() : TagDialog(QStringLiteral("TfList"), QStringLiteral("List")) {
        add(Radio("optList_Ord", "&Ordered", "kind", true));
        add(Radio("optList_Unord", "&Unordered", "kind", false));
        add(Stepped(Number("txtRows", "Rows", "1", 2), 1, 99));
        DialogField grid = Make("grdList", FieldKind::grid, "Items");
        grid.items = QStringList{QString()};
        add(grid);
    }
    // StartTag returns the whole list, items and closing tag included, so there is no second part
    // to place after a selection.
    bool SingleResult() const override { return true; }
    bool Set(const QString& control, const QString& value) override {
        // The clear button is no field, so it is handled before the base, which would refuse it.
        // Both the grid and the count go back to their starting state.
        if (control == QLatin1String("cmdClear")) {
            Field(QStringLiteral("grdList"))->items = QStringList{QString()};
            Field(QStringLiteral("txtRows"))->value = QStringLiteral("1");
            return true;
        }
        // The base stores the value or adds the grid row first; the code below then fits the other
        // field to it.
        if (!TagDialog::Set(control, value)) return false;
        if (control == QLatin1String("txtRows")) {
            bool ok = false;
            // The row count is held between 1 and 99, and text that is no number counts as 1.
            // Going from 2 rows to 4 adds two empty ones; going back to 2 drops the last two with
            // their text.
            const int rows = std::clamp(value.toInt(&ok), 1, 99);
            QStringList& items = Field(QStringLiteral("grdList"))->items;
            while (items.size() < (ok ? rows : 1)) items << QString();
            items = items.mid(0, ok ? rows : 1);
        }
        // The opposite direction: after a grid entry the count shows how many rows there are now.
        if (control == QLatin1String("grdList"))
            Field(QStringLiteral("txtRows"))->value =
                QString::number(Field(QStringLiteral("grdList"))->items.size());
        return true;
    }
    QString StartTag() override {
        const bool ordered = Checked(QStringLiteral("optList_Ord"));
        QString text = Cased(ordered ? "<OL>" : "<UL>") + QStringLiteral("\r\n");
        // Empty rows are written too, as items without text. The item text goes in unescaped, so
        // markup typed into a row works as markup.
        for (const QString& item : Field(QStringLiteral("grdList"))->items)
            text += QLatin1Char('\t') + Cased("<LI>") + item + QStringLiteral("\r\n");
        return text + Cased(ordered ? "</OL>" : "</UL>");
    }

protected:
    // Does nothing because the dialog only makes new lists and has no attributes to read back.
    void load(const QString&) override {}
};

// ---- comment ----

class Comment : public TagDialog {
public:
    Comment() : TagDialog(QStringLiteral("TfComment"), QStringLiteral("Comment")) {
        add(Memo("memComment", "Comment"));
    }
    // One line is written between the marks directly. From two lines on, each ends in CRLF, so the
    // closing mark stands on a line of its own.
    QString StartTag() override {
        QString text = Value(QStringLiteral("memComment"));
        // Both kinds of line ending are made one first, so that the split leaves no carriage
        // returns behind.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QStringList lines = text.split(QLatin1Char('\n'));
        // Text ending in a break splits into one empty line too many. Without this, a single line
        // followed by a break would be written as two.
        if (text.endsWith(QLatin1Char('\n'))) lines.removeLast();
        if (lines.size() < 2) return QStringLiteral("<!--") + lines.value(0) + QStringLiteral("-->");
        QString out = QStringLiteral("<!--");
        for (const QString& l : lines) out += l + QStringLiteral("\r\n");
        return out + QStringLiteral("-->");
    }

protected:
    void load(const QString& tag) override {
        // The inner call takes off the opening mark and the outer one the closing mark; what is
        // left is the text for the memo.
        Field(QStringLiteral("memComment"))->value =
            RemoveTextNoCase(RemoveTextNoCase(tag, QStringLiteral("<!--")), QStringLiteral("-->"));
    }
};

// ---- horizontal rule ----

class HorzRule : public AttributeDialog {
public:
    HorzRule()
        : AttributeDialog(QStringLiteral("TfHorzRule"), QStringLiteral("Horizontal Rule"), "<HR>",
                          kAttributes) {
        add(Combo("cboAlign", "Align", Items({"Left", "Center", "Right"}, true)));
        add(Stepped(Number("txtSize", "Size", "", 3), 0, 999, 3));
        add(Stepped(Number("txtWidth", "Width", "", 4, "%"), 0, 999));
        add(Color("qvColorCombo", "Color"));
        add(Check("chkNoShade", "No shading"));
    }
    // The case setting is applied to the finished tag, not just to the names PutAttribute writes.
    QString StartTag() override { return ApplyTagCase(AttributeDialog::StartTag()); }

protected:
    // The rows stand in the order the attributes are written. NOSHADE has a probe of its own, so
    // load looks for the bare word instead of the word with a blank before it.
    static constexpr AttributeBinding kAttributes[] = {{"cboAlign", "ALIGN"},
                                                       {"txtSize", "SIZE"},
                                                       {"txtWidth", "WIDTH"},
                                                       {"qvColorCombo", "COLOR", color},
                                                       {"chkNoShade", "NOSHADE", flag, "NOSHADE"}};
};

// ---- body ----

class Body : public AttributeDialog {
public:
    Body() : AttributeDialog(QStringLiteral("TfBody"), QStringLiteral("Body"), "<BODY>", kAttributes) {
        add(File("txtImage", "Background image"));
        const char* labels[] = {"Background", "Text", "Link", "Visited link", "Active link"};
        // The labels run parallel to rows 1 to 5 of the table, since row 0 is the image: i = 0
        // pairs "Background" with qvColorBG. A change in the order of either needs the same change
        // in the other.
        for (int i = 0; i < 5; ++i) add(Color(kAttributes[i + 1].field, labels[i]));
        add(Number("txtLeftMargin", "Left margin"));
        add(Number("txtTopMargin", "Top margin"));
        add(Check("chkFixedBG", "Fixed Background (watermark)"));
    }
    // Handles its image button itself and stores the path relative to the page, the same form that
    // RelativeForm gives.
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnImage")) {
            Field(QStringLiteral("txtImage"))->value =
                RelativePathTo(BaseFolder, value, lowerCaseFiles) + FileName(value);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    // The field holds the path as the page links to it, so it is resolved against the page's
    // folder to get a file that can be shown.
    QString PreviewFile() const override {
        const QString image = Value(QStringLiteral("txtImage"));
        return image.isEmpty() ? QString() : ResolveLinkPath(BaseFolder, image);
    }
    QString StartTag() override {
        QString tag = AttributeDialog::StartTag();
        // Written after the table because a check box stands for a fixed value here: checked gives
        // the quoted word, unchecked an empty value form.
        PutAttribute(tag, QStringLiteral("BGPROPERTIES"),
                     Checked(QStringLiteral("chkFixedBG")) ? Cased("\"FIXED\"") : QString());
        return tag;
    }
    QString EndTag() override {
        // The line breaks leave room for the page's content between the two tags of a new body.
        return OriginalTag.isEmpty() ? QStringLiteral("\r\n\r\n\r\n") + Cased("</BODY>") : QString();
    }

protected:
    // The image, then the five colours in the order the fields are made.
    static constexpr AttributeBinding kAttributes[] = {{"txtImage", "BACKGROUND"},
                                                       {"qvColorBG", "BGCOLOR", color},
                                                       {"qvColorText", "TEXT", color},
                                                       {"qvColorLink", "LINK", color},
                                                       {"qvColorVLink", "VLINK", color},
                                                       {"qvColorALink", "ALINK", color},
                                                       {"txtLeftMargin", "LEFTMARGIN", bare},
                                                       {"txtTopMargin", "TOPMARGIN", bare}};
    void load(const QString& tag) override {
        loadAttributes(tag, kAttributes);
        // BGPROPERTIES is set by its one value, FIXED.
        const QString up = Up(tag);
        // Accepts the value with or without quotes. The blank before the name keeps a longer name
        // that merely ends the same from matching.
        const bool fixed = up.contains(QLatin1String(" BGPROPERTIES=FIXED")) ||
                           up.contains(QLatin1String(" BGPROPERTIES=\"FIXED\""));
        Field(QStringLiteral("chkFixedBG"))->value = fixed ? QStringLiteral("1") : QStringLiteral("0");
    }
};

// ---- META ----

class Meta : public AttributeDialog {
public:
    // The notes on the first combo tell the user how a refresh is entered; they are shown with the
    // field and do not reach the tag.
    Meta() : AttributeDialog(QStringLiteral("TfMeta"), QStringLiteral("META Editor"), "<META>", kAttributes) {
        DialogField equiv =
            Combo("cboEquiv", "HTTP-EQUIV",
                  Items({"Description", "Expires", "Reply-to", "Keywords", "PICS-Label", "Refresh"}, false));
        equiv.notes = {QStringLiteral("Note: for REFRESH, only the CONTENT should be used"),
                       QStringLiteral("(for example: 5; URL=http://www.example.com/next.htm)")};
        add(equiv);
        add(Memo("memContent", "CONTENT", 4096));
        add(Combo("cboName", "NAME",
                  Items({"Description", "Expires", "Reply-to", "Keywords", "PICS-Label"}, false)));
        add(Edit("txtURL", "URL"));
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<META>") : OriginalTag;
        // Attribute edits join a tag's lines; the content's own line breaks
        // are held apart until the last edit is done.
        const QChar hold(0xE000);
        // Goes through the table itself instead of calling putAttributes, because each value needs
        // its line breaks replaced before it is put into the tag.
        for (const AttributeBinding& b : kAttributes) {
            QString value = Value(QString::fromLatin1(b.field));
            // The pair has to be replaced before the single line feed, or its carriage return
            // would be left in the value. Both kinds end up as one held character and come back as
            // CRLF.
            value.replace(QLatin1String("\r\n"), QString(hold)).replace(QLatin1Char('\n'), hold);
            PutAttribute(tag, QString::fromLatin1(b.attribute), QuotedValue(value));
        }
        return tag.replace(hold, QLatin1String("\r\n"));
    }

protected:
    static constexpr AttributeBinding kAttributes[] = {
        {"cboEquiv", "HTTP-EQUIV"}, {"memContent", "CONTENT"}, {"cboName", "NAME"}, {"txtURL", "URL"}};
};

// ---- document skeleton ----

class QuickStart : public TagDialog {
public:
    // Makes the skeleton of a page in two parts: StartTag gives everything up to the opened body,
    // EndTag the rest. The page's content goes between them.
    QuickStart() : TagDialog(QStringLiteral("TfQuickStart"), QStringLiteral("QuickStart")) {
        DialogField doc = Combo(
            "cboDocType", "Document type",
            Items({"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">",
                   "<!DOCTYPE HTML PUBLIC  \"-//IETF//DTD HTML 2.0//EN\">",
                   "<!DOCTYPE HTML PUBLIC  \"-//IETF//DTD HTML Level 1//EN\">",
                   "<!DOCTYPE HTML PUBLIC  \"-//Microsoft/DTD Microsoft Internet Explorer 3.01 HTML//EN\">"},
                  false));
        doc.value = doc.items[0];
        add(doc);
        add(Edit("txtTitle", "Title", "Untitled"));
        add(Check("chkBody", "Include <BODY> tag", true));
    }
    // The complete BODY tag from a body dialog run before, handed in through the BodyTag control;
    // empty when there was none.
    QString bodyTag;
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("BodyTag")) {
            bodyTag = value;
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString text;
        const QString doc = Value(QStringLiteral("cboDocType")), title = Value(QStringLiteral("txtTitle"));
        // An empty document type or title leaves out its whole line, so no empty TITLE pair is
        // written.
        if (!doc.isEmpty()) text += doc + QStringLiteral("\r\n");
        text += Cased("<HTML>") + QStringLiteral("\r\n") + Cased("<HEAD>");
        if (!title.isEmpty()) text += QStringLiteral("\r\n\t") + Cased("<TITLE>") + title + Cased("</TITLE>");
        text += QStringLiteral("\r\n") + Cased("</HEAD>") + QStringLiteral("\r\n");
        if (Checked(QStringLiteral("chkBody")))
            text += QStringLiteral("\r\n") + body() + QStringLiteral("\r\n");
        return text;
    }
    QString EndTag() override {
        QString text = QStringLiteral("\r\n\r\n\r\n");
        // Reads the same check box as StartTag, so the body is closed exactly when it was opened;
        // the box must not change between the two calls.
        if (Checked(QStringLiteral("chkBody"))) text += Cased("</BODY>") + QStringLiteral("\r\n");
        return text + Cased("</HTML>") + QStringLiteral("\r\n");
    }

protected:
    // Without a body dialog run, the new BODY tag as the body dialog makes it.
    QString body() {
        if (!bodyTag.isEmpty()) return bodyTag;
        // A body dialog is made just for its text and given this dialog's folder and file name
        // case, so that it works under the same settings.
        Body b;
        b.lowerCaseFiles = lowerCaseFiles;
        b.BaseFolder = BaseFolder;
        return b.StartTag();
    }
    // A skeleton is only made new, so there is nothing to read from a tag.
    void load(const QString&) override {}
};

// ---- mail-to ----

class MailTo : public TagDialog {
public:
    MailTo() : TagDialog(QStringLiteral("TfMailTo"), QStringLiteral("mailto")) {
        add(Combo("qvMailTo", "E-mail address", {}));
    }
    // The address is escaped because it stands inside a quoted attribute: a double quote in it
    // becomes &quot; and cannot end the HREF.
    QString StartTag() override {
        return Cased("<A HREF=") + QStringLiteral("\"mailto:") +
               EscapedValue(Value(QStringLiteral("qvMailTo"))) + QStringLiteral("\">");
    }
    // Returned whether or not a tag was loaded, as StartTag also writes a whole new tag each time.
    QString EndTag() override { return Cased("</A>"); }

protected:
    void load(const QString&) override {}
};

// ---- server variables ----

class ServerVars : public TagDialog {
public:
    ServerVars() : TagDialog(QStringLiteral("TfServerVars"), QStringLiteral("Server Variables")) {
        DialogField f =
            Combo("cboVars", "Variable",
                  Items({"ALL_HTTP",     "AUTH_PASS",         "AUTH_TYPE",       "CONTENT_LENGTH",
                         "CONTENT_TYPE", "GATEWAY_INTERFACE", "PATH_INFO",       "PATH_TRANSLATED",
                         "QUERY_STRING", "REMOTE_ADDR",       "REMOTE_HOST",     "REMOTE_IDENT",
                         "REMOTE_USER",  "REQUEST_BODY",      "REQUEST_METHOD",  "SCRIPT_NAME",
                         "SERVER_NAME",  "SERVER_PORT",       "SERVER_PROTOCOL", "SERVER_SOFTWARE"},
                        false),
                  FieldKind::list);
        // The first variable is preset, so the list has a valid choice from the start.
        f.value = f.items[0];
        add(f);
    }
    // Picks between the two notations StartTag knows; set through SetServerTagMode.
    bool serverTags = false;
    bool SingleResult() const override { return true; }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("SetServerTagMode")) {
            serverTags = value == QLatin1String("1") || SettingIsTrue(value);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    // REMOTE_ADDR gives #CGI.REMOTE_ADDR# in server tag mode and a Request.ServerVariables
    // expression otherwise. Either one is complete in itself, which is why SingleResult is true.
    QString StartTag() override {
        const QString name = Value(QStringLiteral("cboVars"));
        if (serverTags) return QStringLiteral("#CGI.") + name + QStringLiteral("#\r\n");
        return QStringLiteral("<%= Request.ServerVariables(\"") + name + QStringLiteral("\") %>\r\n");
    }

protected:
    void load(const QString&) override {}
};

// ---- anchor ----

class Anchor : public AttributeDialog {
public:
    // The HREF field can be filled by typing, by the browse button or by SetURL. The description
    // is the text between the tags and not an attribute, so it has no row in the table.
    Anchor() : AttributeDialog(QStringLiteral("TfAnchor"), QStringLiteral("Anchor"), "<A>", kAttributes) {
        add(Combo("cboURL", "HREF", {}));
        add(Combo("cboTarget", "Target", Items({"_blank", "_self", "_parent", "_top"}, false)));
        add(Edit("txtName", "Name"));
        add(Memo("memDescription", "Description"));
        browse("btnSource", "cboURL", true);
    }
    // Text with "://" is taken for a full address and kept as it is, letter case included.
    // Anything else is a file: it is made relative to the page and then, on a site of lower-case
    // names, lower-cased as a whole.
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("SetURL")) {
            QString url = value.contains(QLatin1String("://"))
                              ? value
                              : RelativeForm(BaseFolder, value, lowerCaseFiles);
            if (lowerCaseFiles && !value.contains(QLatin1String("://"))) url = url.toLower();
            Field(QStringLiteral("cboURL"))->value = url;
            return true;
        }
        return AttributeDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = AttributeDialog::StartTag();
        // The description is added only behind a new tag. For an edited one the text is already in
        // the page, and adding it would put it there twice.
        if (OriginalTag.isEmpty()) tag += Value(QStringLiteral("memDescription"));
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</A>") : QString(); }

protected:
    // HREF has the link form: on a site of lower-case names its value is lower-cased unless it
    // starts with #, so the name of a mark inside the page keeps its case.
    static constexpr AttributeBinding kAttributes[] = {
        {"cboURL", "HREF", link}, {"cboTarget", "TARGET"}, {"txtName", "NAME"}};
    void load(const QString& tag) override {
        // The text between the tags is not the tag's to edit.
        Field(QStringLiteral("memDescription"))->visible = false;
        loadAttributes(tag, kAttributes);
    }
};

// ---- image ----

class Img : public AttributeDialog {
public:
    // Two sources can be given, a still image and a dynamic one. The START choice is preset to its
    // first item, which reaches the tag only together with a dynamic source.
    Img() : AttributeDialog(QStringLiteral("TfImg"), QStringLiteral("Image"), "<IMG>", kAttributes) {
        add(File("txtSource", "&Source"));
        add(Edit("txtAlt", "&Alt text"));
        add(Edit("txtUseMap", "Use &map"));
        add(Check("chkIsMap", "&ISMAP"));
        add(Number("txtWidth", "&Width"));
        add(Number("txtHeight", "&Height"));
        add(Number("txtHSpace", "HS&pace"));
        add(Number("txtVSpace", "&VSpace"));
        add(Stepped(Number("txtBorder", "&Border", "0"), 0, 10));
        add(Combo("cboAlign", "Ali&gn",
                  Items({"Top", "Middle", "Bottom", "Right", "Left", "Texttop", "Baseline", "Absmiddle",
                         "Absbottom"},
                        true)));
        add(File("txtLowSrc", "L&owSrc (Netscape)"));
        add(File("txtDynSource", "&Dynamic source"));
        DialogField start =
            Combo("cboDynStart", "S&tart", Items({"FILEOPEN", "MOUSEOVER", "FILEOPEN,MOUSEOVER"}, true));
        start.value = start.items[0];
        add(start);
        add(Check("chkDynControls", "Co&ntrols"));
        add(Number("txtDynLoop", "&Loop", "1"));
        // Checked from the start, so the loop count of 1 above is used only once the box is
        // cleared.
        add(Check("chkDynInfinite", "In&finite", true));
        add(Number("txtDynLoopDelay", "Loop d&elay"));
        browse("btnLowSrc", "txtLowSrc");
    }
    // Choices the caller passes in through Set: whether choosing an image fills in its size, and
    // whether an image without alternative text gets an empty ALT.
    bool autoFillSize = true, autoFillAlt = false;

    // Besides the fields it takes commands and settings under names of their own; whatever it does
    // not know goes on to the base, which handles the LowSrc button and the plain fields.
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource") || control == QLatin1String("SetSource")) {
            SetSource(value);
        } else if (control == QLatin1String("btnDynSource") || control == QLatin1String("SetDynSource")) {
            SetDynSource(value);
        } else if (control == QLatin1String("btnRecalc")) {
            // Measures the file the source field names now, so a path typed by hand can be
            // measured too.
            recalc(PreviewFile());
        } else if (control == QLatin1String("cmdClear")) {
            Clear();
        } else if (control == QLatin1String("AutoFillImageSize")) {
            autoFillSize = SettingIsTrue(value);
        } else if (control == QLatin1String("AutoFillAltText")) {
            autoFillAlt = SettingIsTrue(value);
        } else if (control == QLatin1String("SetBaseFolder")) {
            // The shown paths depend on the folder, so they are worked out again from the chosen
            // files. A source that was loaded or typed has no chosen file behind it and stays as
            // it is.
            BaseFolder = value;
            if (!source_.isEmpty())
                Field(QStringLiteral("txtSource"))->value = RelativeForm(BaseFolder, source_, lowerCaseFiles);
            if (!dynSource_.isEmpty())
                Field(QStringLiteral("txtDynSource"))->value =
                    RelativeForm(BaseFolder, dynSource_, lowerCaseFiles);
        } else {
            return AttributeDialog::Set(control, value);
        }
        return true;
    }
    void Clear() {
        for (const char* f :
             {"txtSource", "txtDynSource", "txtAlt", "txtUseMap", "txtWidth", "txtHeight", "cboAlign"})
            Field(QString::fromLatin1(f))->value.clear();
        Field(QStringLiteral("txtBorder"))->value = QStringLiteral("0");
        Field(QStringLiteral("chkIsMap"))->value = QStringLiteral("0");
        // The chosen files must go with the fields, or a later SetBaseFolder would bring the
        // cleared paths back.
        source_.clear();
        dynSource_.clear();
    }
    // The size fields are emptied first, so that an image that cannot be measured does not keep
    // the size of the one before it.
    void SetSource(const QString& path) {
        source_ = lowerCaseFiles ? path.toLower() : path;
        Field(QStringLiteral("txtWidth"))->value.clear();
        Field(QStringLiteral("txtHeight"))->value.clear();
        // Measured as chosen: the lower-cased name may name no file here.
        if (autoFillSize && FileKindOf(path) == kImage) recalc(path);
        Field(QStringLiteral("txtSource"))->value = RelativeForm(BaseFolder, source_, lowerCaseFiles);
    }
    void SetDynSource(const QString& path) {
        dynSource_ = lowerCaseFiles ? path.toLower() : path;
        Field(QStringLiteral("txtDynSource"))->value = RelativeForm(BaseFolder, dynSource_, lowerCaseFiles);
    }
    // Empty without a source; otherwise the link is resolved against the page's folder, which also
    // serves recalc.
    QString PreviewFile() const override {
        const QString src = Value(QStringLiteral("txtSource"));
        return src.isEmpty() ? QString() : ResolveLinkPath(BaseFolder, src);
    }
    // One of the two sources is enough. The caller may pass null when it does not want to know
    // which field to go to.
    QString Refusal(QString* focusField) const override {
        if (!Value(QStringLiteral("txtSource")).isEmpty() || !Value(QStringLiteral("txtDynSource")).isEmpty())
            return {};
        if (focusField) *focusField = QStringLiteral("txtSource");
        return QStringLiteral("Please select an image.");
    }
    QString StartTag() override {
        QString tag = AttributeDialog::StartTag();
        const QString alt = Value(QStringLiteral("txtAlt"));
        if (autoFillAlt && alt.isEmpty()) {
            // QuotedValue turns empty text into nothing, so an empty ALT cannot be written the
            // usual way. The attribute is first put with an empty value form, then ALT with its
            // two quotes is inserted by hand before the tag's end.
            PutAttribute(tag, QStringLiteral("ALT"), QString());
            const qsizetype close = tag.indexOf(QLatin1Char('>'));
            // A tag without a closing bracket gets the text at its end.
            tag.insert(close < 0 ? tag.size() : close, QLatin1Char(' ') + Cased("ALT=\"\""));
        } else {
            PutAttribute(tag, QStringLiteral("ALT"), QuotedValue(alt));
        }
        // Taken by reference, so the added # also shows in the field and a second call does not
        // add another. "menu" becomes "#menu", while "maps.htm#menu" already has one and stays.
        QString& map = Field(QStringLiteral("txtUseMap"))->value;
        if (!map.isEmpty() && !map.contains(QLatin1Char('#'))) map.prepend(QLatin1Char('#'));
        PutAttribute(tag, QStringLiteral("USEMAP"), QuotedValue(map));
        putAttributes(tag, kMap);
        // Without this test every plain image would get the START and LOOP that the dynamic fields
        // hold from the beginning.
        if (!Value(QStringLiteral("txtDynSource")).isEmpty()) {
            putAttributes(tag, kDynamicSource);
            // LOOP comes between the two tables because its value is made from two fields.
            putLoop(tag, "chkDynInfinite", "txtDynLoop");
            putAttributes(tag, kDynamic);
        }
        return tag;
    }

protected:
    // In the order they are written: ALT and USEMAP, then LOOP, by rules of
    // their own between the tables; the dynamic source's only with one.
    static constexpr AttributeBinding kAttributes[] = {
        {"txtSource", "SRC", file},    {"txtWidth", "WIDTH", bare},   {"txtHeight", "HEIGHT", bare},
        {"txtHSpace", "HSPACE", bare}, {"txtVSpace", "VSPACE", bare}, {"txtBorder", "BORDER", bare},
        {"cboAlign", "ALIGN"},         {"txtLowSrc", "LOWSRC"}};
    // Used for loading only; StartTag writes these two by the rules above.
    static constexpr AttributeBinding kAltAndMap[] = {{"txtAlt", "ALT"}, {"txtUseMap", "USEMAP"}};
    // Loading looks for the probe, the bare word, instead of the word with a blank before it.
    static constexpr AttributeBinding kMap[] = {{"chkIsMap", "ISMAP", flag, "ISMAP"}};
    static constexpr AttributeBinding kDynamicSource[] = {{"txtDynSource", "DYNSRC", file}};
    static constexpr AttributeBinding kDynamic[] = {{"txtDynLoopDelay", "LOOPDELAY", bare},
                                                    {"cboDynStart", "START", bare},
                                                    {"chkDynControls", "CONTROLS", flag}};
    // A width or height of 0 means that it was not found out, and the field then keeps what it
    // had.
    void recalc(const QString& file) {
        int w = 0, h = 0;
        GetImageSize(file, w, h);
        if (w) Field(QStringLiteral("txtWidth"))->value = QString::number(w);
        if (h) Field(QStringLiteral("txtHeight"))->value = QString::number(h);
    }
    void load(const QString& tag) override {
        // Loads by all the tables, the dynamic ones too, whether or not the tag has a dynamic
        // source.
        for (AttributeTable table :
             std::initializer_list<AttributeTable>{kAttributes, kAltAndMap, kMap, kDynamicSource, kDynamic})
            loadAttributes(tag, table);
        loadLoop(tag, "chkDynInfinite", "txtDynLoop");
    }
    // The files as chosen, lower-cased where the site asks for it but not yet relative; empty when
    // the source came from a tag or was typed.
    QString source_, dynSource_;
};

// ---- tables ----

class Table : public AttributeDialog {
public:
    // The image chosen with the button is stored relative to the page, with its letter case kept,
    // as browse is called without lowerFirst.
    Table() : AttributeDialog(QStringLiteral("TfTable"), QStringLiteral("Table"), "<TABLE>", kAttributes) {
        add(Stepped(Number("txtCellSpacing", "Cell spacing", "", 2), 0, 99));
        add(Stepped(Number("txtCellPadding", "Cell padding", "", 2), 0, 99));
        add(Stepped(Number("txtBorder", "Border", "", 4), 0, 99));
        add(Stepped(Number("txtWidth", "Width", "", 4, "%"), 0, 999, 5));
        add(Combo("cboAlign", "Align", AlignItems()));
        add(Combo("cboVAlign", "Vertical align", VAlignItems()));
        add(Color("qvColorCombo", "Background color"));
        add(File("txtImage", "Background image"));
        browse("btnImage", "txtImage");
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</TABLE>") : QString(); }

protected:
    // WIDTH has the size form, so 500 is written bare and 50% in quotes. Its row stands last,
    // which makes it the last attribute added to a new tag.
    static constexpr AttributeBinding kAttributes[] = {{"txtCellSpacing", "CELLSPACING", bare},
                                                       {"txtCellPadding", "CELLPADDING", bare},
                                                       {"txtBorder", "BORDER", bare},
                                                       {"cboAlign", "ALIGN"},
                                                       {"cboVAlign", "VALIGN"},
                                                       {"qvColorCombo", "BGCOLOR", color},
                                                       {"txtImage", "BACKGROUND"},
                                                       {"txtWidth", "WIDTH", size}};
};

// One dialog for both kinds of table cell. The header flag decides caption, new tag and closing
// tag, while the fields and the table are the same for both.
class TableAttribute : public AttributeDialog {
public:
    TableAttribute()
        : AttributeDialog(QStringLiteral("TfTableAttribute"), QStringLiteral("Table Data"), "<TD>",
                          kAttributes) {
        add(Number("txtWidth", "Width", "", 4, "%"));
        add(Number("txtHeight", "Height", "", 4, "%"));
        add(Combo("cboAlign", "Align", AlignItems()));
        add(Combo("cboVAlign", "Vertical align", VAlignItems()));
        add(Stepped(Number("txtRowSpan", "Row span", "", 2), 1, 99));
        add(Stepped(Number("txtColSpan", "Column span", "", 2), 1, 99));
        add(Check("chkNoWrap", "NOWRAP"));
        add(Color("qvColorCombo", "Background color"));
        add(File("txtImage", "Background image"));
        browse("btnImage", "txtImage");
    }
    // Set by SetKind for a new cell, or by load from the tag itself.
    bool header = false;
    QString Caption() const override {
        return header ? QStringLiteral("Table Header") : QStringLiteral("Table Data");
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("SetKind")) {
            // Anything other than 1 means a data cell.
            header = value == QLatin1String("1");
            return true;
        }
        return AttributeDialog::Set(control, value);
    }
    QString EndTag() override {
        return OriginalTag.isEmpty() ? Cased(header ? "</TH>" : "</TD>") : QString();
    }

protected:
    // Called by AttributeDialog::StartTag when there is no loaded tag, so the kind may still
    // change until then.
    const char* newTag() const override { return header ? "<TH>" : "<TD>"; }
    static constexpr AttributeBinding kAttributes[] = {
        {"cboAlign", "ALIGN"},           {"cboVAlign", "VALIGN"},         {"qvColorCombo", "BGCOLOR", color},
        {"txtColSpan", "COLSPAN", bare}, {"txtRowSpan", "ROWSPAN", bare}, {"txtImage", "BACKGROUND"},
        {"txtWidth", "WIDTH", size},     {"txtHeight", "HEIGHT", size},   {"chkNoWrap", "NOWRAP", flag}};
    void load(const QString& tag) override {
        // Looks at the start of the tag, so that the caption names the kind of cell being edited.
        if (tag.toUpper().startsWith(QLatin1String("<TH"))) header = true;
        loadAttributes(tag, kAttributes);
    }
};

class TableRow : public AttributeDialog {
public:
    TableRow()
        : AttributeDialog(QStringLiteral("TfTableRow"), QStringLiteral("Table Row"), "<TR>", kAttributes) {
        add(Combo("cboAlign", "Align", AlignItems()));
        add(Combo("cboVAlign", "Vertical align", VAlignItems()));
        add(Color("qvColorCombo", "Background color"));
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</TR>") : QString(); }

protected:
    // The simplest use of the base class: the table says everything, and only the closing tag is
    // added.
    static constexpr AttributeBinding kAttributes[] = {
        {"cboAlign", "ALIGN"}, {"cboVAlign", "VALIGN"}, {"qvColorCombo", "BGCOLOR", color}};
};

// ---- frames ----

class Frame : public AttributeDialog {
public:
    Frame() : AttributeDialog(QStringLiteral("TfFrame"), QStringLiteral("Frame"), "<FRAME>", kAttributes) {
        // add returns the stored field, so the limit is set on the field in the dialog and not on
        // a copy.
        add(File("txtSource", "Source")).maxLength = 50;
        add(Edit("txtName", "Name", "", 50));
        add(Stepped(Number("txtMarginHeight", "Margin height", "", 2), 0, 99));
        add(Stepped(Number("txtMarginWidth", "Margin width", "", 2), 0, 99));
        add(Stepped(Number("txtSpacing", "Frame spacing", "", 2), 0, 99));
        add(Combo("cboScrolling", "Scrolling", Items({"Auto", "Yes", "No"}, true)));
        add(Combo("cboBorder", "Frame border", Items({"Yes", "No"}, true)));
        add(Check("chkNoResize", "No resize"));
        // On a site of lower-case names the chosen file is lower-cased before it is made relative.
        browse("btnSource", "txtSource", true);
    }

protected:
    // The written order differs from the order on the dialog: NAME comes before SRC here, and
    // FRAMEBORDER before SCROLLING.
    static constexpr AttributeBinding kAttributes[] = {{"txtName", "NAME"},
                                                       {"txtSource", "SRC"},
                                                       {"txtMarginHeight", "MARGINHEIGHT", bare},
                                                       {"txtMarginWidth", "MARGINWIDTH", bare},
                                                       {"txtSpacing", "FRAMESPACING", bare},
                                                       {"cboBorder", "FRAMEBORDER"},
                                                       {"cboScrolling", "SCROLLING"},
                                                       {"chkNoResize", "NORESIZE", flag}};
};

class Frameset : public AttributeDialog {
public:
    Frameset()
        : AttributeDialog(QStringLiteral("TfFrameset"), QStringLiteral("Frameset"), "<FRAMESET>",
                          kAttributes) {
        add(Edit("txtCols", "Columns"));
        add(Edit("txtRows", "Rows"));
        add(Stepped(Number("txtSpacing", "Frame spacing", "", 2), 0, 99));
        add(Combo("cboBorder", "Frame border", Items({"Yes", "No"}, true)));
    }
    QString StartTag() override {
        QString tag = AttributeDialog::StartTag();
        // The line break after a new tag puts the frames on lines of their own; an edited tag must
        // not gain one each time.
        return OriginalTag.isEmpty() ? tag + QStringLiteral("\r\n") : tag;
    }
    QString EndTag() override {
        return OriginalTag.isEmpty() ? QStringLiteral("\r\n") + Cased("</FRAMESET>") : QString();
    }

protected:
    // Columns and rows are quoted, as lists such as 20%,* need it; the spacing is a plain number
    // and stays bare.
    static constexpr AttributeBinding kAttributes[] = {{"txtCols", "COLS"},
                                                       {"txtRows", "ROWS"},
                                                       {"txtSpacing", "FRAMESPACING", bare},
                                                       {"cboBorder", "FRAMEBORDER"}};
};

// Its border is a check box and not a list of words, so FRAMEBORDER is read and written by hand
// between two tables.
class FloatingFrame : public AttributeDialog {
public:
    FloatingFrame()
        : AttributeDialog(QStringLiteral("TfFloatingFrame"), QStringLiteral("Floating Frame"), "<IFRAME>",
                          kAttributes) {
        add(File("txtSource", "Source"));
        add(Edit("txtName", "Name"));
        add(Number("txtWidth", "Width", "", 4));
        add(Number("txtHeight", "Height", "", 4));
        add(Number("txtMarginHeight", "Margin height", "", 2));
        add(Number("txtMarginWidth", "Margin width", "", 2));
        add(Combo("cboAlign", "Align", Items({"TOP", "MIDDLE", "BOTTOM", "LEFT", "RIGHT"}, true)));
        add(Combo("cboScrolling", "Scrolling", Items({"Yes", "No"}, true)));
        add(Check("chkBorder", "Frame Border", true));
        browse("btnSource", "txtSource", true);
    }
    QString StartTag() override {
        QString tag = AttributeDialog::StartTag();
        // The box stands for 1 or 0 and never for an empty value, so clearing it writes
        // FRAMEBORDER=0 instead of leaving the attribute out.
        PutAttribute(tag, QStringLiteral("FRAMEBORDER"),
                     Checked(QStringLiteral("chkBorder")) ? QStringLiteral("1") : QStringLiteral("0"));
        putAttributes(tag, kScrolling);
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</IFRAME>") : QString(); }

protected:
    // FRAMEBORDER, always written as 1 or 0, stands between the two.
    static constexpr AttributeBinding kAttributes[] = {{"txtName", "NAME"},
                                                       {"txtSource", "SRC"},
                                                       {"txtWidth", "WIDTH", bare},
                                                       {"txtHeight", "HEIGHT", bare},
                                                       {"txtMarginHeight", "MARGINHEIGHT", bare},
                                                       {"txtMarginWidth", "MARGINWIDTH", bare},
                                                       {"cboAlign", "ALIGN", bare}};
    // A table of its own so that SCROLLING can follow FRAMEBORDER.
    static constexpr AttributeBinding kScrolling[] = {{"cboScrolling", "SCROLLING"}};
    void load(const QString& tag) override {
        loadAttributes(tag, kAttributes);
        loadAttributes(tag, kScrolling);
        bool ok = false;
        int border = AttributeValue(tag, QStringLiteral("FRAMEBORDER")).toInt(&ok);
        // A missing FRAMEBORDER, or one that is no number, counts as a border, matching the box's
        // preset. A 0 clears the box.
        if (!ok) border = 1;
        Field(QStringLiteral("chkBorder"))->value = border == 1 ? QStringLiteral("1") : QStringLiteral("0");
    }
};

// The moving text stands between the tags, so like an anchor's description it is only written with
// a new tag. The loop takes a count field and a check box.
class Marquee : public AttributeDialog {
public:
    Marquee()
        : AttributeDialog(QStringLiteral("TfMarquee"), QStringLiteral("Marquee"), "<MARQUEE>", kAttributes) {
        add(Edit("txtScrollingText", "Scrolling Text", "", 1024));
        add(Color("qvColorCombo", "Background"));
        QStringList sizes;
        // Offers 10% to 100% in ten steps; the same list serves height and width.
        for (int p = 10; p <= 100; p += 10) sizes << QStringLiteral("%1%").arg(p);
        add(Combo("cboHeight", "Height", sizes));
        add(Combo("cboWidth", "Width", sizes));
        add(Combo("cboAlign", "Align", Items({"Bottom", "Middle", "Top"}, true)));
        add(Combo("cboBehavior", "Behavior", Items({"Scroll", "Slide", "Alternate"}, true)));
        add(Combo("cboDirection", "Direction", Items({"Left", "Right"}, true)));
        add(Number("txtScrollAmount", "Scroll amount", "", 0, "%"));
        add(Number("txtScrollDelay", "Scroll delay", "", 0, "%"));
        add(Stepped(Number("txtHSpace", "HSpace", "0"), 0, 999));
        add(Stepped(Number("txtVSpace", "VSpace", "0"), 0, 999));
        add(Stepped(Number("txtLoop", "Loop", "0"), 0, 999));
        add(Check("chkInfinite", "Infinite", true));
    }
    QString StartTag() override {
        QString tag = AttributeDialog::StartTag();
        // LOOP must be put in before the text is added: after that the string is more than a tag,
        // and attribute edits could meet brackets in the user's text.
        putLoop(tag, "chkInfinite", "txtLoop");
        if (OriginalTag.isEmpty()) tag += Value(QStringLiteral("txtScrollingText"));
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</MARQUEE>") : QString(); }

protected:
    // LOOP, a count or INFINITE, follows them.
    static constexpr AttributeBinding kAttributes[] = {{"cboAlign", "ALIGN"},
                                                       {"cboHeight", "HEIGHT"},
                                                       {"cboWidth", "WIDTH"},
                                                       {"qvColorCombo", "BGCOLOR", color},
                                                       {"txtScrollAmount", "SCROLLAMOUNT", bare},
                                                       {"cboBehavior", "BEHAVIOR", bare},
                                                       {"txtScrollDelay", "SCROLLDELAY", bare},
                                                       {"cboDirection", "DIRECTION"},
                                                       {"txtHSpace", "HSPACE", bare},
                                                       {"txtVSpace", "VSPACE", bare}};
    void load(const QString& tag) override {
        // StartTag leaves this text out for a loaded tag, so the field is hidden instead of taking
        // input that would be lost.
        Field(QStringLiteral("txtScrollingText"))->visible = false;
        loadAttributes(tag, kAttributes);
        loadLoop(tag, "chkInfinite", "txtLoop");
    }
};

class BGSound : public AttributeDialog {
public:
    BGSound()
        : AttributeDialog(QStringLiteral("TfBGSound"), QStringLiteral("Background Sound"), "<BGSOUND>",
                          kSource) {
        add(File("txtSource", "Source"));
        add(Stepped(Number("txtLoop", "Loop", "0"), 0, 999));
        add(Check("chkInfinite", "Infinite", true));
    }
    // The button and SetSource do the same. Here the finished relative path is lower-cased, not
    // the chosen name before it.
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource") || control == QLatin1String("SetSource")) {
            const QString form = RelativeForm(BaseFolder, value, lowerCaseFiles);
            Field(QStringLiteral("txtSource"))->value = lowerCaseFiles ? form.toLower() : form;
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = AttributeDialog::StartTag();
        putLoop(tag, "chkInfinite", "txtLoop");
        return tag;
    }

protected:
    // LOOP, a count or INFINITE, follows it.
    static constexpr AttributeBinding kSource[] = {{"txtSource", "SRC", file}};
    void load(const QString& tag) override {
        loadAttributes(tag, kSource);
        loadLoop(tag, "chkInfinite", "txtLoop");
    }
};

class Script : public AttributeDialog {
public:
    Script()
        : AttributeDialog(QStringLiteral("TfScript"), QStringLiteral("Script"), "<SCRIPT>", kAttributes) {
        DialogField language =
            Combo("cboLanguage", "Language",
                  Items({"JavaScript", "JavaScript1.1", "JavaScript1.2", "JScript", "LiveScript", "VBScript"},
                        false));
        // JavaScript is preset, so a new dialog can be accepted without any input.
        language.value = language.items[0];
        add(language);
        add(File("txtSource", "Source"));
        add(Combo("cboRunAt", "Run at", Items({"server"}, true)));
        browse("btnSource", "txtSource", true);
    }
    // A language or a source alone is enough; only with both empty does the dialog refuse and send
    // the user to the language.
    QString Refusal(QString* focusField) const override {
        if (!Value(QStringLiteral("cboLanguage")).isEmpty() || !Value(QStringLiteral("txtSource")).isEmpty())
            return {};
        if (focusField) *focusField = QStringLiteral("cboLanguage");
        return QStringLiteral("Please select either a language or a source.");
    }
    QString StartTag() override {
        QString tag = AttributeDialog::StartTag();
        // A new script's text is put inside an HTML comment, so that browsers without scripting do
        // not show it as page text. EndTag closes the comment, so the two belong together.
        return OriginalTag.isEmpty() ? tag + QStringLiteral("\r\n<!--\r\n") : tag;
    }
    QString EndTag() override {
        // The two slashes make the end of the HTML comment a comment line for JavaScript as well.
        return OriginalTag.isEmpty() ? QStringLiteral("\r\n//-->\r\n") + Cased("</SCRIPT>") : QString();
    }

protected:
    static constexpr AttributeBinding kAttributes[] = {
        {"cboLanguage", "LANGUAGE"}, {"txtSource", "SRC"}, {"cboRunAt", "RUNAT"}};
};

class Embed : public AttributeDialog {
public:
    Embed() : AttributeDialog(QStringLiteral("TfEmbed"), QStringLiteral("Embed"), "<EMBED>", kAttributes) {
        add(File("txtSource", "Source"));
        add(Number("txtWidth", "Width"));
        add(Number("txtHeight", "Height"));
        add(Number("txtBorder", "Border", "0"));
        add(Combo("cboAlign", "Align",
                  Items({"TOP", "MIDDLE", "BOTTOM", "RIGHT", "LEFT", "TEXTTOP", "BASELINE", "ABSMIDDLE",
                         "ABSBOTTOM"},
                        true)));
    }
    // Keeps the chosen file beside the relative path in the field, so that a change of base folder
    // can work the path out again.
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource") || control == QLatin1String("SetSource")) {
            source_ = lowerCaseFiles ? value.toLower() : value;
            Field(QStringLiteral("txtSource"))->value = RelativeForm(BaseFolder, source_, lowerCaseFiles);
            return true;
        }
        if (control == QLatin1String("SetBaseFolder")) {
            BaseFolder = value;
            // Without a chosen file the field holds loaded or typed text, which a new folder does
            // not change.
            if (!source_.isEmpty())
                Field(QStringLiteral("txtSource"))->value = RelativeForm(BaseFolder, source_, lowerCaseFiles);
            return true;
        }
        return TagDialog::Set(control, value);
    }

protected:
    static constexpr AttributeBinding kAttributes[] = {{"txtSource", "SRC"},
                                                       {"txtWidth", "WIDTH", bare},
                                                       {"txtHeight", "HEIGHT", bare},
                                                       {"txtBorder", "BORDER", bare},
                                                       {"cboAlign", "ALIGN"}};
    // The chosen file before it was made relative; empty until one is chosen.
    QString source_;
};

}  // namespace

// Maps each dialog's name to a function that builds a new one, so a dialog costs nothing until it
// is asked for. The keys match the names that the constructors pass on.
std::map<QString, TagDialogMaker> BasicDialogMakers() {
    return {
        {QStringLiteral("TfFont"), [] { return std::make_unique<Font>(); }},
        {QStringLiteral("TfParagraph"),
         [] {
             // Needs no class of its own; the line break dialog below is made the same way, with
             // CLEAR instead of ALIGN.
             return std::make_unique<OneChoice>("TfParagraph", "Paragraph", "<P>", "Align", kAlign,
                                                Items({"left", "center", "right"}, true));
         }},
        {QStringLiteral("TfHeading"), [] { return std::make_unique<Heading>(); }},
        {QStringLiteral("TfBreak"),
         [] {
             return std::make_unique<OneChoice>("TfBreak", "BR", "<BR>", "Clear", kClear,
                                                Items({"Left", "Right", "All"}, true));
         }},
        {QStringLiteral("TfList"), [] { return std::make_unique<List>(); }},
        {QStringLiteral("TfComment"), [] { return std::make_unique<Comment>(); }},
        {QStringLiteral("TfHorzRule"), [] { return std::make_unique<HorzRule>(); }},
        {QStringLiteral("TfBody"), [] { return std::make_unique<Body>(); }},
        {QStringLiteral("TfMeta"), [] { return std::make_unique<Meta>(); }},
        {QStringLiteral("TfQuickStart"), [] { return std::make_unique<QuickStart>(); }},
        {QStringLiteral("TfMailTo"), [] { return std::make_unique<MailTo>(); }},
        {QStringLiteral("TfServerVars"), [] { return std::make_unique<ServerVars>(); }},
        {QStringLiteral("TfAnchor"), [] { return std::make_unique<Anchor>(); }},
        {QStringLiteral("TfImg"), [] { return std::make_unique<Img>(); }},
        {QStringLiteral("TfTable"), [] { return std::make_unique<Table>(); }},
        {QStringLiteral("TfFrame"), [] { return std::make_unique<Frame>(); }},
        {QStringLiteral("TfMarquee"), [] { return std::make_unique<Marquee>(); }},
        {QStringLiteral("TfBGSound"), [] { return std::make_unique<BGSound>(); }},
        {QStringLiteral("TfScript"), [] { return std::make_unique<Script>(); }},
        {QStringLiteral("TfEmbed"), [] { return std::make_unique<Embed>(); }},
        {QStringLiteral("TfFrameset"), [] { return std::make_unique<Frameset>(); }},
        {QStringLiteral("TfFloatingFrame"), [] { return std::make_unique<FloatingFrame>(); }},
        {QStringLiteral("TfTableAttribute"), [] { return std::make_unique<TableAttribute>(); }},
        {QStringLiteral("TfTableRow"), [] { return std::make_unique<TableRow>(); }},
    };
}

// ---- the shared part ----

TagDialog::TagDialog(const QString& name, const QString& caption) : name_(name), caption_(caption) {
    // Read once for each dialog, so a change of the setting shows in dialogs made after it.
    // colorText hands it on.
    forceHex_ = RegGetBool(kRootKey, QStringLiteral("ForceHexColor"), false);
}

// The reference is good only until the next add, which may move the fields in memory; use it at
// once, as the callers that set maxLength do.
DialogField& TagDialog::add(DialogField field) {
    fields_.push_back(std::move(field));
    return fields_.back();
}

// Fills the fields named in the table from the tag. Every field in the table must have been added,
// because Field gives null for an unknown name and its result is used directly.
void TagDialog::loadAttributes(const QString& tag, AttributeTable table) {
    const QString up = tag.toUpper();
    for (const AttributeBinding& b : table) {
        const QString attribute = QString::fromLatin1(b.attribute);
        QString& value = Field(QString::fromLatin1(b.field))->value;
        switch (b.form) {
            case AttributeForm::flag:
                // A flag has no value to read, so its word is searched for in the upper-cased tag:
                // the probe if the row has one, else the name with a blank before it.
                value = fields::Flag(up.contains(b.probe ? QString::fromLatin1(b.probe) : u' ' + attribute));
                break;
            case AttributeForm::color:
                // Brought into the dialog's own colour form, so a loaded colour looks the same as
                // one set by the user.
                value = colorText(AttributeValue(tag, attribute));
                break;
            default:
                value = AttributeValue(tag, attribute);
                break;
        }
    }
}

// The counterpart of loadAttributes, writing in table order. An empty field is passed on as an
// empty value form, without quotes.
void TagDialog::putAttributes(QString& tag, AttributeTable table) const {
    for (const AttributeBinding& b : table) {
        const QString attribute = QString::fromLatin1(b.attribute);
        const QString value = Value(QString::fromLatin1(b.field));
        // Only files and links are lower-cased, and only where the site asks for it: "Docs/A.htm"
        // becomes "docs/a.htm", but the link "#Part" keeps its case.
        const bool lower = lowerCaseFiles && (b.form == AttributeForm::file ||
                                              (b.form == AttributeForm::link && !value.startsWith(u'#')));
        switch (b.form) {
            case AttributeForm::flag:
                PutFlag(tag, attribute, value == QLatin1String("1"));
                break;
            case AttributeForm::bare:
                PutAttribute(tag, attribute, BareValue(value));
                break;
            case AttributeForm::size:
                // A percentage is quoted.
                PutAttribute(tag, attribute,
                             value.contains(QLatin1Char('%')) ? QuotedValue(value) : BareValue(value));
                break;
            default:
                PutAttribute(tag, attribute, QuotedValue(lower ? value.toLower() : value));
                break;
        }
    }
}

// Null for a name the dialog does not have. Do not keep the pointer across an add.
DialogField* TagDialog::Field(const QString& name) {
    for (DialogField& f : fields_)
        if (f.name == name) return &f;
    return nullptr;
}

// Unlike Field, it answers an unknown name with an empty text, so callers need no test.
QString TagDialog::Value(const QString& name) const {
    for (const DialogField& f : fields_)
        if (f.name == name) return f.value;
    return {};
}

bool TagDialog::Checked(const QString& name) const { return Value(name) == QLatin1String("1"); }

// Sends the text through ColorChoice and back, so that names and numbers come out in the form the
// ForceHexColor setting asks for.
QString TagDialog::colorText(const QString& text) const {
    ColorChoice c;
    c.forceHex = forceHex_;
    c.SetHTMLColor(text);
    return c.GetHTMLColor();
}

// Stores a value by the field's kind. False means that there is no such field, which overriding
// methods use to tell whether they have to follow up.
bool TagDialog::Set(const QString& control, const QString& value) {
    DialogField* f = Field(control);
    if (!f) return false;
    switch (f->kind) {
        case FieldKind::check:
            f->value = value == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0");
            break;
        case FieldKind::radio:
            // Clears the whole group, the chosen button included, before setting the one. The
            // value passed in is not looked at, so a radio button can be turned on but not off.
            for (DialogField& other : fields_)
                if (other.kind == FieldKind::radio && other.group == f->group)
                    other.value = QStringLiteral("0");
            f->value = QStringLiteral("1");
            break;
        case FieldKind::color:
            f->value = colorText(value);
            break;
        case FieldKind::grid:
            // The first value replaces the empty row the grid starts with and later ones are
            // appended: "a" and then "b" give two rows, not three.
            if (!gridTouched_ && !f->items.isEmpty())
                f->items[0] = value;
            else
                f->items << value;
            gridTouched_ = true;
            break;
        default:
            // A maxLength of 0 means no limit; longer text is cut without an error.
            f->value = f->maxLength > 0 ? value.left(f->maxLength) : value;
            break;
    }
    return true;
}

// Empty text means a new tag: OriginalTag is then empty, load is not called and the fields keep
// their presets.
void TagDialog::LoadFromTag(const QString& tagText) {
    OriginalTag = tagText;
    if (!tagText.isEmpty()) load(tagText);
}

// Empty means that the dialog may be accepted; overrides return the message to show instead.
QString TagDialog::Refusal(QString*) const { return {}; }

// ---- attribute text ----

QString EscapedValue(const QString& text) {
    // Ampersands stay as typed, so an entity the user enters, such as &copy;, is still one in the
    // page.
    QString v = text;
    v.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    v.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    v.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return v;
}

QString QuotedValue(const QString& text) {
    // Empty text stays empty and does not become two quotes; callers that need an empty quoted
    // value must write it themselves.
    if (text.isEmpty()) return {};
    return QLatin1Char('"') + EscapedValue(text) + QLatin1Char('"');
}

QString BareValue(const QString& text) {
    // Numbers and single words stay bare: 10 gives 10. A blank, a quote, an equals sign, a
    // backtick or a bracket would break an unquoted value, so such text is quoted whole.
    for (QChar c : text)
        if (c.isSpace() || QStringLiteral("\"'=<>`").contains(c)) return QuotedValue(text);
    return text;
}

// Undoes EscapedValue, with entities in either letter case, so that the fields show plain
// characters. Writing the value back escapes them again.
QString AttributeValue(const QString& tagText, const QString& name) {
    QString v = GetTagAttribute(tagText, name + QLatin1Char('='));
    v.replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
    v.replace(QLatin1String("&lt;"), QLatin1String("<"), Qt::CaseInsensitive);
    v.replace(QLatin1String("&gt;"), QLatin1String(">"), Qt::CaseInsensitive);
    return v;
}

// Adds the equals sign and gives the name the user's tag case. The value must already be in its
// final form, quotes included, from QuotedValue or BareValue.
void PutAttribute(QString& tagText, const QString& name, const QString& valueForm) {
    SetTagAttribute(tagText, ApplyTagCase(name + QLatin1Char('=')), valueForm);
}

// True only for a word standing by itself: a blank before it, and a blank, the closing bracket or
// the end of the text after it. NOWRAP is thus not found in NOWRAPPED.
bool HasWord(const QString& tagText, const QString& word) {
    const QString up = tagText.toUpper(), w = QLatin1Char(' ') + word.toUpper();
    for (qsizetype at = up.indexOf(w); at >= 0; at = up.indexOf(w, at + 1)) {
        const qsizetype after = at + w.size();
        if (after >= up.size() || up[after] == QLatin1Char(' ') || up[after] == QLatin1Char('>')) return true;
    }
    return false;
}

// Leaves the tag alone when the word is already as wanted, so repeated calls do not add it twice.
void PutFlag(QString& tagText, const QString& word, bool on) {
    const bool present = HasWord(tagText, word);
    if (on && !present) {
        // The last bracket is taken as the tag's end, since a value may hold one earlier. Without
        // any bracket the word goes to the end of the text.
        const qsizetype close = tagText.lastIndexOf(QLatin1Char('>'));
        tagText.insert(close < 0 ? tagText.size() : close, QLatin1Char(' ') + ApplyTagCase(word));
    } else if (!on && present) {
        // Searches by the same rule as HasWord. The blank before the word is removed with it, so
        // no double blank is left in the tag.
        const QString up = tagText.toUpper(), w = QLatin1Char(' ') + word.toUpper();
        for (qsizetype at = up.indexOf(w); at >= 0; at = up.indexOf(w, at + 1)) {
            const qsizetype after = at + w.size();
            if (after >= up.size() || up[after] == QLatin1Char(' ') || up[after] == QLatin1Char('>')) {
                tagText.remove(at, w.size());
                break;
            }
        }
    }
}

// The folder part relative to the page, then the file's name. The name is added as given, so
// callers that want it in lower case change it before or after the call.
QString RelativeForm(const QString& baseFolder, const QString& file, bool lowerCase) {
    return RelativePathTo(baseFolder, file, lowerCase) + FileName(file);
}

QStringList BookmarkURLs(const QString& text) {
    static const QString marker = QStringLiteral("<DT><A HREF=\"");
    QStringList urls;
    // Looks for the exact marker, upper case included, and takes what follows up to the next
    // quote. An address without a closing quote ends the search.
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        const qsizetype from = at + marker.size();
        const qsizetype to = text.indexOf(QLatin1Char('"'), from);
        if (to < 0) break;
        urls << text.mid(from, to - from);
    }
    // Sorted by character code, so capitals come before small letters; addresses that occur twice
    // are kept twice.
    std::sort(urls.begin(), urls.end());
    return urls;
}

// The program's own setting wins, then the folder Windows names for the user, then Favorites in
// the home folder.
QString FavoritesFolder() {
    const QString other =
        RegGetString(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
                     QStringLiteral("Favorites"), "");
    return RegGetString(kRootKey, QStringLiteral("FavoritesFolder"),
                        other.isEmpty() ? QDir::homePath() + QStringLiteral("/Favorites") : other);
}

// Falls back in the same order: the program's setting, the place the browser recorded, then
// bookmarks.html in the home folder.
QString BookmarkFile() {
    const QString other =
        RegGetString(QStringLiteral("Software\\Netscape\\Netscape Navigator\\Bookmark List"),
                     QStringLiteral("File Location"), "");
    return RegGetString(kRootKey, QStringLiteral("BookmarkFile"),
                        other.isEmpty() ? QDir::homePath() + QStringLiteral("/bookmarks.html") : other);
}

}  // namespace pennwick
