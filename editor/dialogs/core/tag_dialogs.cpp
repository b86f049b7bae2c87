#include "editor/dialogs/core/tag_dialogs.h"

#include "editor/core/core/color_choice.h"
#include "editor/core/core/html.h"
#include "editor/core/core/image_size.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace pennwick {

namespace {

using namespace fields;

// ---- font ----

class Font : public TagDialog {
public:
    Font() : TagDialog(QStringLiteral("TfFont"), QStringLiteral("Font")) {
        add(Combo("cboSize", "Size sign", {QString(), QStringLiteral("+"), QStringLiteral("-")},
                  FieldKind::list));
        DialogField size = Stepped(Number("txtSize", "Size", "", 3), 1, 7);
        size.digits = QStringLiteral("1-7");
        add(size);
        add(Combo("cboFace", "Face", {}));
        add(Color("qvColorCombo", "Color"));
    }
    bool baseFont = false;
    QString Caption() const override {
        return baseFont ? QStringLiteral("Base Font") : QStringLiteral("Font");
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("SetBaseFont")) {
            baseFont = SettingIsTrue(value) || value == QLatin1String("1");
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased(baseFont ? "<BASEFONT>" : "<FONT>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("SIZE"),
                     QuotedValue(Value(QStringLiteral("cboSize")) + Value(QStringLiteral("txtSize"))));
        PutAttribute(tag, QStringLiteral("FACE"), QuotedValue(Value(QStringLiteral("cboFace"))));
        PutAttribute(tag, QStringLiteral("COLOR"), QuotedValue(Value(QStringLiteral("qvColorCombo"))));
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() && !baseFont ? Cased("</FONT>") : QString(); }

protected:
    void load(const QString& tag) override {
        if (Up(tag).startsWith(QLatin1String("<BASEFONT"))) baseFont = true;
        QString size = AttributeValue(tag, QStringLiteral("SIZE"));
        QString sign;
        for (QChar s : {QLatin1Char('+'), QLatin1Char('-')})
            if (sign.isEmpty() && size.contains(s)) {
                sign = s;
                size.remove(size.indexOf(s), 1);
            }
        Field(QStringLiteral("cboSize"))->value = sign;
        Field(QStringLiteral("txtSize"))->value = size;
        Field(QStringLiteral("cboFace"))->value = AttributeValue(tag, QStringLiteral("FACE"));
        Field(QStringLiteral("qvColorCombo"))->value =
            colorText(AttributeValue(tag, QStringLiteral("COLOR")));
    }
};

// ---- one-attribute layout tags ----

class OneChoice : public TagDialog {
public:
    OneChoice(const char* name, const char* caption, const char* tag, const char* field, const char* label,
              const char* attribute, const QStringList& items)
        : TagDialog(QString::fromLatin1(name), QString::fromUtf8(caption)),
          tag_(tag),
          field_(QString::fromLatin1(field)),
          attribute_(QString::fromLatin1(attribute)) {
        add(Combo(field, label, items));
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased(tag_) : OriginalTag;
        PutAttribute(tag, attribute_, QuotedValue(Value(field_)));
        return tag;
    }

protected:
    void load(const QString& tag) override { Field(field_)->value = AttributeValue(tag, attribute_); }
    const char* tag_;
    QString field_, attribute_;
};

class Heading : public OneChoice {
public:
    Heading()
        : OneChoice("TfHeading", "Heading", "<H1>", "cboAlign", "Align", "ALIGN",
                    Items({"Left", "Center", "Right"}, true)) {
        DialogField level = Combo("cboHeading", "Heading", Items({"1", "2", "3", "4", "5", "6"}, false));
        level.value = QStringLiteral("1");
        level.maxLength = 2;
        Fields().prepend(level);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<H1>") : OriginalTag;
        const qsizetype at = Up(tag).indexOf(QLatin1String("<H"));
        bool ok = false;
        const int level = Value(QStringLiteral("cboHeading")).toInt(&ok);
        // Only levels 1 to 6 exist; an empty field keeps the tag's own.
        if (at >= 0 && ok) {
            const QString digit = QString::number(std::clamp(level, 1, 6));
            if (at + 2 < tag.size() && tag[at + 2].isDigit())
                tag.replace(at + 2, 1, digit);
            else
                tag.insert(at + 2, digit);
        }
        PutAttribute(tag, attribute_, QuotedValue(Value(field_)));
        return ApplyTagCase(tag);
    }

protected:
    void load(const QString& tag) override {
        OneChoice::load(tag);
        const QString up = Up(tag);
        const qsizetype at = up.indexOf(QLatin1String("<H"));
        if (at >= 0 && at + 2 < up.size()) Field(QStringLiteral("cboHeading"))->value = up.mid(at + 2, 1);
    }
};

// ---- list ----

class List : public TagDialog {
public:
    List() : TagDialog(QStringLiteral("TfList"), QStringLiteral("List")) {
        add(Radio("optList_Ord", "&Ordered", "kind", true));
        add(Radio("optList_Unord", "&Unordered", "kind", false));
        add(Stepped(Number("txtRows", "Rows", "1", 2), 1, 99));
        DialogField grid = Make("grdList", FieldKind::grid, "Items");
        grid.items = QStringList{QString()};
        add(grid);
    }
    bool SingleResult() const override { return true; }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("cmdClear")) {
            Field(QStringLiteral("grdList"))->items = QStringList{QString()};
            Field(QStringLiteral("txtRows"))->value = QStringLiteral("1");
            return true;
        }
        if (!TagDialog::Set(control, value)) return false;
        if (control == QLatin1String("txtRows")) {
            bool ok = false;
            const int rows = std::clamp(value.toInt(&ok), 1, 99);
            QStringList& items = Field(QStringLiteral("grdList"))->items;
            while (items.size() < (ok ? rows : 1)) items << QString();
            items = items.mid(0, ok ? rows : 1);
        }
        if (control == QLatin1String("grdList"))
            Field(QStringLiteral("txtRows"))->value =
                QString::number(Field(QStringLiteral("grdList"))->items.size());
        return true;
    }
    QString StartTag() override {
        const bool ordered = Checked(QStringLiteral("optList_Ord"));
        QString text = Cased(ordered ? "<OL>" : "<UL>") + QStringLiteral("\r\n");
        for (const QString& item : Field(QStringLiteral("grdList"))->items)
            text += QLatin1Char('\t') + Cased("<LI>") + item + QStringLiteral("\r\n");
        return text + Cased(ordered ? "</OL>" : "</UL>");
    }

protected:
    void load(const QString&) override {}
};

// ---- comment ----

class Comment : public TagDialog {
public:
    Comment() : TagDialog(QStringLiteral("TfComment"), QStringLiteral("Comment")) {
        add(Memo("memComment", "Comment"));
    }
    QString StartTag() override {
        QString text = Value(QStringLiteral("memComment"));
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QStringList lines = text.split(QLatin1Char('\n'));
        if (text.endsWith(QLatin1Char('\n'))) lines.removeLast();
        if (lines.size() < 2) return QStringLiteral("<!--") + lines.value(0) + QStringLiteral("-->");
        QString out = QStringLiteral("<!--");
        for (const QString& l : lines) out += l + QStringLiteral("\r\n");
        return out + QStringLiteral("-->");
    }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("memComment"))->value =
            RemoveTextNoCase(RemoveTextNoCase(tag, QStringLiteral("<!--")), QStringLiteral("-->"));
    }
};

// ---- horizontal rule ----

class HorzRule : public TagDialog {
public:
    HorzRule() : TagDialog(QStringLiteral("TfHorzRule"), QStringLiteral("Horizontal Rule")) {
        add(Combo("cboAlign", "Align", Items({"Left", "Center", "Right"}, true)));
        add(Stepped(Number("txtSize", "Size", "", 3), 0, 999, 3));
        add(Stepped(Number("txtWidth", "Width", "", 4, "%"), 0, 999));
        add(Color("qvColorCombo", "Color"));
        add(Check("chkNoShade", "No shading"));
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<HR>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("ALIGN"), QuotedValue(Value(QStringLiteral("cboAlign"))));
        PutAttribute(tag, QStringLiteral("SIZE"), QuotedValue(Value(QStringLiteral("txtSize"))));
        PutAttribute(tag, QStringLiteral("WIDTH"), QuotedValue(Value(QStringLiteral("txtWidth"))));
        PutAttribute(tag, QStringLiteral("COLOR"), QuotedValue(Value(QStringLiteral("qvColorCombo"))));
        PutFlag(tag, QStringLiteral("NOSHADE"), Checked(QStringLiteral("chkNoShade")));
        return ApplyTagCase(tag);
    }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("cboAlign"))->value = AttributeValue(tag, QStringLiteral("ALIGN"));
        Field(QStringLiteral("txtSize"))->value = AttributeValue(tag, QStringLiteral("SIZE"));
        Field(QStringLiteral("txtWidth"))->value = AttributeValue(tag, QStringLiteral("WIDTH"));
        Field(QStringLiteral("qvColorCombo"))->value =
            colorText(AttributeValue(tag, QStringLiteral("COLOR")));
        Field(QStringLiteral("chkNoShade"))->value =
            Up(tag).contains(QLatin1String("NOSHADE")) ? QStringLiteral("1") : QStringLiteral("0");
    }
};

// ---- body ----

const char* const kBodyColors[][2] = {{"qvColorBG", "BGCOLOR"},
                                      {"qvColorText", "TEXT"},
                                      {"qvColorLink", "LINK"},
                                      {"qvColorVLink", "VLINK"},
                                      {"qvColorALink", "ALINK"}};

class Body : public TagDialog {
public:
    Body() : TagDialog(QStringLiteral("TfBody"), QStringLiteral("Body")) {
        add(File("txtImage", "Background image"));
        const char* labels[] = {"Background", "Text", "Link", "Visited link", "Active link"};
        for (int i = 0; i < 5; ++i) add(Color(kBodyColors[i][0], labels[i]));
        add(Number("txtLeftMargin", "Left margin"));
        add(Number("txtTopMargin", "Top margin"));
        add(Check("chkFixedBG", "Fixed Background (watermark)"));
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnImage")) {
            Field(QStringLiteral("txtImage"))->value =
                RelativePathTo(BaseFolder, value, lowerCaseFiles) + FileName(value);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString PreviewFile() const override {
        const QString image = Value(QStringLiteral("txtImage"));
        return image.isEmpty() ? QString() : ResolveLinkPath(BaseFolder, image);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<BODY>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("BACKGROUND"), QuotedValue(Value(QStringLiteral("txtImage"))));
        for (auto& c : kBodyColors)
            PutAttribute(tag, QString::fromLatin1(c[1]), QuotedValue(Value(QString::fromLatin1(c[0]))));
        PutAttribute(tag, QStringLiteral("LEFTMARGIN"), BareValue(Value(QStringLiteral("txtLeftMargin"))));
        PutAttribute(tag, QStringLiteral("TOPMARGIN"), BareValue(Value(QStringLiteral("txtTopMargin"))));
        PutAttribute(tag, QStringLiteral("BGPROPERTIES"),
                     Checked(QStringLiteral("chkFixedBG")) ? Cased("\"FIXED\"") : QString());
        return tag;
    }
    QString EndTag() override {
        return OriginalTag.isEmpty() ? QStringLiteral("\r\n\r\n\r\n") + Cased("</BODY>") : QString();
    }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("txtImage"))->value = AttributeValue(tag, QStringLiteral("BACKGROUND"));
        for (auto& c : kBodyColors)
            Field(QString::fromLatin1(c[0]))->value =
                colorText(AttributeValue(tag, QString::fromLatin1(c[1])));
        Field(QStringLiteral("txtLeftMargin"))->value = AttributeValue(tag, QStringLiteral("LEFTMARGIN"));
        Field(QStringLiteral("txtTopMargin"))->value = AttributeValue(tag, QStringLiteral("TOPMARGIN"));
        const QString up = Up(tag);
        const bool fixed = up.contains(QLatin1String(" BGPROPERTIES=FIXED")) ||
                           up.contains(QLatin1String(" BGPROPERTIES=\"FIXED\""));
        Field(QStringLiteral("chkFixedBG"))->value = fixed ? QStringLiteral("1") : QStringLiteral("0");
    }
};

// ---- META ----

class Meta : public TagDialog {
public:
    Meta() : TagDialog(QStringLiteral("TfMeta"), QStringLiteral("META Editor")) {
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
        for (auto [field, attribute] : kPairs) {
            QString value = Value(QString::fromLatin1(field));
            value.replace(QLatin1String("\r\n"), QString(hold)).replace(QLatin1Char('\n'), hold);
            PutAttribute(tag, QString::fromLatin1(attribute), QuotedValue(value));
        }
        return tag.replace(hold, QLatin1String("\r\n"));
    }

protected:
    static constexpr std::pair<const char*, const char*> kPairs[] = {
        {"cboEquiv", "HTTP-EQUIV"}, {"memContent", "CONTENT"}, {"cboName", "NAME"}, {"txtURL", "URL"}};
    void load(const QString& tag) override {
        for (auto [field, attribute] : kPairs)
            Field(QString::fromLatin1(field))->value = AttributeValue(tag, QString::fromLatin1(attribute));
    }
};

// ---- document skeleton ----

class QuickStart : public TagDialog {
public:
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
        if (Checked(QStringLiteral("chkBody"))) text += Cased("</BODY>") + QStringLiteral("\r\n");
        return text + Cased("</HTML>") + QStringLiteral("\r\n");
    }

protected:
    // Without a body dialog run, the new BODY tag as the body dialog makes it.
    QString body() {
        if (!bodyTag.isEmpty()) return bodyTag;
        Body b;
        b.lowerCaseFiles = lowerCaseFiles;
        b.BaseFolder = BaseFolder;
        return b.StartTag();
    }
    void load(const QString&) override {}
};

// ---- mail-to ----

class MailTo : public TagDialog {
public:
    MailTo() : TagDialog(QStringLiteral("TfMailTo"), QStringLiteral("mailto")) {
        add(Combo("qvMailTo", "E-mail address", {}));
    }
    QString StartTag() override {
        return Cased("<A HREF=") + QStringLiteral("\"mailto:") +
               EscapedValue(Value(QStringLiteral("qvMailTo"))) + QStringLiteral("\">");
    }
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
        f.value = f.items[0];
        add(f);
    }
    bool serverTags = false;
    bool SingleResult() const override { return true; }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("SetServerTagMode")) {
            serverTags = value == QLatin1String("1") || SettingIsTrue(value);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        const QString name = Value(QStringLiteral("cboVars"));
        if (serverTags) return QStringLiteral("#CGI.") + name + QStringLiteral("#\r\n");
        return QStringLiteral("<%= Request.ServerVariables(\"") + name + QStringLiteral("\") %>\r\n");
    }

protected:
    void load(const QString&) override {}
};

// ---- anchor ----

class Anchor : public TagDialog {
public:
    Anchor() : TagDialog(QStringLiteral("TfAnchor"), QStringLiteral("Anchor")) {
        add(Combo("cboURL", "HREF", {}));
        add(Combo("cboTarget", "Target", Items({"_blank", "_self", "_parent", "_top"}, false)));
        add(Edit("txtName", "Name"));
        add(Memo("memDescription", "Description"));
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource")) {
            const QString file = lowerCaseFiles ? value.toLower() : value;
            Field(QStringLiteral("cboURL"))->value = RelativeForm(BaseFolder, file, lowerCaseFiles);
            return true;
        }
        if (control == QLatin1String("SetURL")) {
            QString url = value.contains(QLatin1String("://"))
                              ? value
                              : RelativeForm(BaseFolder, value, lowerCaseFiles);
            if (lowerCaseFiles && !value.contains(QLatin1String("://"))) url = url.toLower();
            Field(QStringLiteral("cboURL"))->value = url;
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString Href() const {
        const QString href = Value(QStringLiteral("cboURL"));
        return lowerCaseFiles && !href.startsWith(QLatin1Char('#')) ? href.toLower() : href;
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<A>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("HREF"), QuotedValue(Href()));
        PutAttribute(tag, QStringLiteral("TARGET"), QuotedValue(Value(QStringLiteral("cboTarget"))));
        PutAttribute(tag, QStringLiteral("NAME"), QuotedValue(Value(QStringLiteral("txtName"))));
        if (OriginalTag.isEmpty()) tag += Value(QStringLiteral("memDescription"));
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</A>") : QString(); }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("memDescription"))->visible = false;
        Field(QStringLiteral("cboURL"))->value = AttributeValue(tag, QStringLiteral("HREF"));
        Field(QStringLiteral("cboTarget"))->value = AttributeValue(tag, QStringLiteral("TARGET"));
        Field(QStringLiteral("txtName"))->value = AttributeValue(tag, QStringLiteral("NAME"));
    }
};

// ---- image ----

class Img : public TagDialog {
public:
    Img() : TagDialog(QStringLiteral("TfImg"), QStringLiteral("Image")) {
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
        add(Check("chkDynInfinite", "In&finite", true));
        add(Number("txtDynLoopDelay", "Loop d&elay"));
    }
    bool autoFillSize = true, autoFillAlt = false;

    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource") || control == QLatin1String("SetSource")) {
            SetSource(value);
        } else if (control == QLatin1String("btnDynSource") || control == QLatin1String("SetDynSource")) {
            SetDynSource(value);
        } else if (control == QLatin1String("btnLowSrc")) {
            Field(QStringLiteral("txtLowSrc"))->value = RelativeForm(BaseFolder, value, lowerCaseFiles);
        } else if (control == QLatin1String("btnRecalc")) {
            recalc(PreviewFile());
        } else if (control == QLatin1String("cmdClear")) {
            Clear();
        } else if (control == QLatin1String("AutoFillImageSize")) {
            autoFillSize = SettingIsTrue(value);
        } else if (control == QLatin1String("AutoFillAltText")) {
            autoFillAlt = SettingIsTrue(value);
        } else if (control == QLatin1String("SetBaseFolder")) {
            BaseFolder = value;
            if (!source_.isEmpty())
                Field(QStringLiteral("txtSource"))->value = RelativeForm(BaseFolder, source_, lowerCaseFiles);
            if (!dynSource_.isEmpty())
                Field(QStringLiteral("txtDynSource"))->value =
                    RelativeForm(BaseFolder, dynSource_, lowerCaseFiles);
        } else {
            return TagDialog::Set(control, value);
        }
        return true;
    }
    void Clear() {
        for (const char* f :
             {"txtSource", "txtDynSource", "txtAlt", "txtUseMap", "txtWidth", "txtHeight", "cboAlign"})
            Field(QString::fromLatin1(f))->value.clear();
        Field(QStringLiteral("txtBorder"))->value = QStringLiteral("0");
        Field(QStringLiteral("chkIsMap"))->value = QStringLiteral("0");
        source_.clear();
        dynSource_.clear();
    }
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
    QString PreviewFile() const override {
        const QString src = Value(QStringLiteral("txtSource"));
        return src.isEmpty() ? QString() : ResolveLinkPath(BaseFolder, src);
    }
    QString Refusal(QString* focusField) const override {
        if (!Value(QStringLiteral("txtSource")).isEmpty() || !Value(QStringLiteral("txtDynSource")).isEmpty())
            return {};
        if (focusField) *focusField = QStringLiteral("txtSource");
        return QStringLiteral("Please select an image.");
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<IMG>") : OriginalTag;
        auto files = [this](const char* f) {
            const QString v = Value(QString::fromLatin1(f));
            return lowerCaseFiles ? v.toLower() : v;
        };
        PutAttribute(tag, QStringLiteral("SRC"), QuotedValue(files("txtSource")));
        for (auto [f, a] : {std::pair{"txtWidth", "WIDTH"},
                            {"txtHeight", "HEIGHT"},
                            {"txtHSpace", "HSPACE"},
                            {"txtVSpace", "VSPACE"},
                            {"txtBorder", "BORDER"}})
            PutAttribute(tag, QString::fromLatin1(a), BareValue(Value(QString::fromLatin1(f))));
        PutAttribute(tag, QStringLiteral("ALIGN"), QuotedValue(Value(QStringLiteral("cboAlign"))));
        PutAttribute(tag, QStringLiteral("LOWSRC"), QuotedValue(Value(QStringLiteral("txtLowSrc"))));
        const QString alt = Value(QStringLiteral("txtAlt"));
        if (autoFillAlt && alt.isEmpty()) {
            PutAttribute(tag, QStringLiteral("ALT"), QString());
            const qsizetype close = tag.indexOf(QLatin1Char('>'));
            tag.insert(close < 0 ? tag.size() : close, QLatin1Char(' ') + Cased("ALT=\"\""));
        } else {
            PutAttribute(tag, QStringLiteral("ALT"), QuotedValue(alt));
        }
        QString& map = Field(QStringLiteral("txtUseMap"))->value;
        if (!map.isEmpty() && !map.contains(QLatin1Char('#'))) map.prepend(QLatin1Char('#'));
        PutAttribute(tag, QStringLiteral("USEMAP"), QuotedValue(map));
        PutFlag(tag, QStringLiteral("ISMAP"), Checked(QStringLiteral("chkIsMap")));
        if (!Value(QStringLiteral("txtDynSource")).isEmpty()) {
            PutAttribute(tag, QStringLiteral("DYNSRC"), QuotedValue(files("txtDynSource")));
            PutAttribute(tag, QStringLiteral("LOOP"),
                         Checked(QStringLiteral("chkDynInfinite"))
                             ? Cased("INFINITE")
                             : BareValue(Value(QStringLiteral("txtDynLoop"))));
            PutAttribute(tag, QStringLiteral("LOOPDELAY"),
                         BareValue(Value(QStringLiteral("txtDynLoopDelay"))));
            PutAttribute(tag, QStringLiteral("START"), BareValue(Value(QStringLiteral("cboDynStart"))));
            PutFlag(tag, QStringLiteral("CONTROLS"), Checked(QStringLiteral("chkDynControls")));
        }
        return tag;
    }

protected:
    void recalc(const QString& file) {
        int w = 0, h = 0;
        GetImageSize(file, w, h);
        if (w) Field(QStringLiteral("txtWidth"))->value = QString::number(w);
        if (h) Field(QStringLiteral("txtHeight"))->value = QString::number(h);
    }
    void load(const QString& tag) override {
        for (auto [f, a] : {std::pair{"txtSource", "SRC"},
                            {"txtAlt", "ALT"},
                            {"txtUseMap", "USEMAP"},
                            {"txtWidth", "WIDTH"},
                            {"txtHeight", "HEIGHT"},
                            {"txtBorder", "BORDER"},
                            {"txtHSpace", "HSPACE"},
                            {"txtVSpace", "VSPACE"},
                            {"cboAlign", "ALIGN"},
                            {"txtLowSrc", "LOWSRC"},
                            {"txtDynSource", "DYNSRC"},
                            {"cboDynStart", "START"},
                            {"txtDynLoopDelay", "LOOPDELAY"}})
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
        const QString up = Up(tag);
        auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
        Field(QStringLiteral("chkIsMap"))->value = flag(up.contains(QLatin1String("ISMAP")));
        Field(QStringLiteral("chkDynControls"))->value = flag(up.contains(QLatin1String(" CONTROLS")));
        const bool infinite =
            up.contains(QLatin1String(" LOOP=INFINITE")) || up.contains(QLatin1String(" LOOP=\"INFINITE\""));
        Field(QStringLiteral("chkDynInfinite"))->value = flag(infinite);
        if (!infinite)
            Field(QStringLiteral("txtDynLoop"))->value = AttributeValue(tag, QStringLiteral("LOOP"));
    }
    QString source_, dynSource_;
};

// ---- tables ----

// A width or height: quoted when it is a percentage.
QString SizeValue(const QString& text) {
    return text.contains(QLatin1Char('%')) ? QuotedValue(text) : BareValue(text);
}

class Table : public TagDialog {
public:
    Table() : TagDialog(QStringLiteral("TfTable"), QStringLiteral("Table")) {
        add(Stepped(Number("txtCellSpacing", "Cell spacing", "", 2), 0, 99));
        add(Stepped(Number("txtCellPadding", "Cell padding", "", 2), 0, 99));
        add(Stepped(Number("txtBorder", "Border", "", 4), 0, 99));
        add(Stepped(Number("txtWidth", "Width", "", 4, "%"), 0, 999, 5));
        add(Combo("cboAlign", "Align", AlignItems()));
        add(Combo("cboVAlign", "Vertical align", VAlignItems()));
        add(Color("qvColorCombo", "Background color"));
        add(File("txtImage", "Background image"));
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnImage")) {
            Field(QStringLiteral("txtImage"))->value = RelativeForm(BaseFolder, value, lowerCaseFiles);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<TABLE>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("CELLSPACING"), BareValue(Value(QStringLiteral("txtCellSpacing"))));
        PutAttribute(tag, QStringLiteral("CELLPADDING"), BareValue(Value(QStringLiteral("txtCellPadding"))));
        PutAttribute(tag, QStringLiteral("BORDER"), BareValue(Value(QStringLiteral("txtBorder"))));
        PutAttribute(tag, QStringLiteral("ALIGN"), QuotedValue(Value(QStringLiteral("cboAlign"))));
        PutAttribute(tag, QStringLiteral("VALIGN"), QuotedValue(Value(QStringLiteral("cboVAlign"))));
        PutAttribute(tag, QStringLiteral("BGCOLOR"), QuotedValue(Value(QStringLiteral("qvColorCombo"))));
        PutAttribute(tag, QStringLiteral("BACKGROUND"), QuotedValue(Value(QStringLiteral("txtImage"))));
        PutAttribute(tag, QStringLiteral("WIDTH"), SizeValue(Value(QStringLiteral("txtWidth"))));
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</TABLE>") : QString(); }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("qvColorCombo"))->value =
            colorText(AttributeValue(tag, QStringLiteral("BGCOLOR")));
        for (auto [f, a] : {std::pair{"txtWidth", "WIDTH"},
                            {"txtBorder", "BORDER"},
                            {"cboAlign", "ALIGN"},
                            {"cboVAlign", "VALIGN"},
                            {"txtImage", "BACKGROUND"},
                            {"txtCellSpacing", "CELLSPACING"},
                            {"txtCellPadding", "CELLPADDING"}})
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
    }
};

class TableAttribute : public TagDialog {
public:
    TableAttribute() : TagDialog(QStringLiteral("TfTableAttribute"), QStringLiteral("Table Data")) {
        add(Number("txtWidth", "Width", "", 4, "%"));
        add(Number("txtHeight", "Height", "", 4, "%"));
        add(Combo("cboAlign", "Align", AlignItems()));
        add(Combo("cboVAlign", "Vertical align", VAlignItems()));
        add(Stepped(Number("txtRowSpan", "Row span", "", 2), 1, 99));
        add(Stepped(Number("txtColSpan", "Column span", "", 2), 1, 99));
        add(Check("chkNoWrap", "NOWRAP"));
        add(Color("qvColorCombo", "Background color"));
        add(File("txtImage", "Background image"));
    }
    bool header = false;
    QString Caption() const override {
        return header ? QStringLiteral("Table Header") : QStringLiteral("Table Data");
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("SetKind")) {
            header = value == QLatin1String("1");
            return true;
        }
        if (control == QLatin1String("btnImage")) {
            Field(QStringLiteral("txtImage"))->value = RelativeForm(BaseFolder, value, lowerCaseFiles);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased(header ? "<TH>" : "<TD>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("ALIGN"), QuotedValue(Value(QStringLiteral("cboAlign"))));
        PutAttribute(tag, QStringLiteral("VALIGN"), QuotedValue(Value(QStringLiteral("cboVAlign"))));
        PutAttribute(tag, QStringLiteral("BGCOLOR"), QuotedValue(Value(QStringLiteral("qvColorCombo"))));
        PutAttribute(tag, QStringLiteral("COLSPAN"), BareValue(Value(QStringLiteral("txtColSpan"))));
        PutAttribute(tag, QStringLiteral("ROWSPAN"), BareValue(Value(QStringLiteral("txtRowSpan"))));
        PutAttribute(tag, QStringLiteral("BACKGROUND"), QuotedValue(Value(QStringLiteral("txtImage"))));
        PutAttribute(tag, QStringLiteral("WIDTH"), SizeValue(Value(QStringLiteral("txtWidth"))));
        PutAttribute(tag, QStringLiteral("HEIGHT"), SizeValue(Value(QStringLiteral("txtHeight"))));
        PutFlag(tag, QStringLiteral("NOWRAP"), Checked(QStringLiteral("chkNoWrap")));
        return tag;
    }
    QString EndTag() override {
        return OriginalTag.isEmpty() ? Cased(header ? "</TH>" : "</TD>") : QString();
    }

protected:
    void load(const QString& tag) override {
        if (tag.toUpper().startsWith(QLatin1String("<TH"))) header = true;
        Field(QStringLiteral("qvColorCombo"))->value =
            colorText(AttributeValue(tag, QStringLiteral("BGCOLOR")));
        for (auto [f, a] : {std::pair{"txtWidth", "WIDTH"},
                            {"txtHeight", "HEIGHT"},
                            {"cboAlign", "ALIGN"},
                            {"cboVAlign", "VALIGN"},
                            {"txtColSpan", "COLSPAN"},
                            {"txtRowSpan", "ROWSPAN"},
                            {"txtImage", "BACKGROUND"}})
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
        Field(QStringLiteral("chkNoWrap"))->value =
            tag.toUpper().contains(QLatin1String(" NOWRAP")) ? QStringLiteral("1") : QStringLiteral("0");
    }
};

class TableRow : public TagDialog {
public:
    TableRow() : TagDialog(QStringLiteral("TfTableRow"), QStringLiteral("Table Row")) {
        add(Combo("cboAlign", "Align", AlignItems()));
        add(Combo("cboVAlign", "Vertical align", VAlignItems()));
        add(Color("qvColorCombo", "Background color"));
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<TR>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("ALIGN"), QuotedValue(Value(QStringLiteral("cboAlign"))));
        PutAttribute(tag, QStringLiteral("VALIGN"), QuotedValue(Value(QStringLiteral("cboVAlign"))));
        PutAttribute(tag, QStringLiteral("BGCOLOR"), QuotedValue(Value(QStringLiteral("qvColorCombo"))));
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</TR>") : QString(); }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("qvColorCombo"))->value =
            colorText(AttributeValue(tag, QStringLiteral("BGCOLOR")));
        Field(QStringLiteral("cboAlign"))->value = AttributeValue(tag, QStringLiteral("ALIGN"));
        Field(QStringLiteral("cboVAlign"))->value = AttributeValue(tag, QStringLiteral("VALIGN"));
    }
};

// ---- frames ----

class Frame : public TagDialog {
public:
    Frame() : TagDialog(QStringLiteral("TfFrame"), QStringLiteral("Frame")) {
        add(File("txtSource", "Source")).maxLength = 50;
        add(Edit("txtName", "Name", "", 50));
        add(Stepped(Number("txtMarginHeight", "Margin height", "", 2), 0, 99));
        add(Stepped(Number("txtMarginWidth", "Margin width", "", 2), 0, 99));
        add(Stepped(Number("txtSpacing", "Frame spacing", "", 2), 0, 99));
        add(Combo("cboScrolling", "Scrolling", Items({"Auto", "Yes", "No"}, true)));
        add(Combo("cboBorder", "Frame border", Items({"Yes", "No"}, true)));
        add(Check("chkNoResize", "No resize"));
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource")) {
            Field(QStringLiteral("txtSource"))->value =
                RelativeForm(BaseFolder, lowerCaseFiles ? value.toLower() : value, lowerCaseFiles);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<FRAME>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("NAME"), QuotedValue(Value(QStringLiteral("txtName"))));
        PutAttribute(tag, QStringLiteral("SRC"), QuotedValue(Value(QStringLiteral("txtSource"))));
        PutAttribute(tag, QStringLiteral("MARGINHEIGHT"),
                     BareValue(Value(QStringLiteral("txtMarginHeight"))));
        PutAttribute(tag, QStringLiteral("MARGINWIDTH"), BareValue(Value(QStringLiteral("txtMarginWidth"))));
        PutAttribute(tag, QStringLiteral("FRAMESPACING"), BareValue(Value(QStringLiteral("txtSpacing"))));
        PutAttribute(tag, QStringLiteral("FRAMEBORDER"), QuotedValue(Value(QStringLiteral("cboBorder"))));
        PutAttribute(tag, QStringLiteral("SCROLLING"), QuotedValue(Value(QStringLiteral("cboScrolling"))));
        PutFlag(tag, QStringLiteral("NORESIZE"), Checked(QStringLiteral("chkNoResize")));
        return tag;
    }

protected:
    void load(const QString& tag) override {
        for (auto [f, a] : {std::pair{"txtName", "NAME"},
                            {"txtSource", "SRC"},
                            {"txtMarginHeight", "MARGINHEIGHT"},
                            {"txtMarginWidth", "MARGINWIDTH"},
                            {"txtSpacing", "FRAMESPACING"},
                            {"cboScrolling", "SCROLLING"},
                            {"cboBorder", "FRAMEBORDER"}})
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
        Field(QStringLiteral("chkNoResize"))->value =
            tag.toUpper().contains(QLatin1String(" NORESIZE")) ? QStringLiteral("1") : QStringLiteral("0");
    }
};

class Frameset : public TagDialog {
public:
    Frameset() : TagDialog(QStringLiteral("TfFrameset"), QStringLiteral("Frameset")) {
        add(Edit("txtCols", "Columns"));
        add(Edit("txtRows", "Rows"));
        add(Stepped(Number("txtSpacing", "Frame spacing", "", 2), 0, 99));
        add(Combo("cboBorder", "Frame border", Items({"Yes", "No"}, true)));
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<FRAMESET>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("COLS"), QuotedValue(Value(QStringLiteral("txtCols"))));
        PutAttribute(tag, QStringLiteral("ROWS"), QuotedValue(Value(QStringLiteral("txtRows"))));
        PutAttribute(tag, QStringLiteral("FRAMESPACING"), BareValue(Value(QStringLiteral("txtSpacing"))));
        PutAttribute(tag, QStringLiteral("FRAMEBORDER"), QuotedValue(Value(QStringLiteral("cboBorder"))));
        return OriginalTag.isEmpty() ? tag + QStringLiteral("\r\n") : tag;
    }
    QString EndTag() override {
        return OriginalTag.isEmpty() ? QStringLiteral("\r\n") + Cased("</FRAMESET>") : QString();
    }

protected:
    void load(const QString& tag) override {
        for (auto [f, a] : {std::pair{"txtCols", "COLS"},
                            {"txtRows", "ROWS"},
                            {"txtSpacing", "FRAMESPACING"},
                            {"cboBorder", "FRAMEBORDER"}})
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
    }
};

class FloatingFrame : public TagDialog {
public:
    FloatingFrame() : TagDialog(QStringLiteral("TfFloatingFrame"), QStringLiteral("Floating Frame")) {
        add(File("txtSource", "Source"));
        add(Edit("txtName", "Name"));
        add(Number("txtWidth", "Width", "", 4));
        add(Number("txtHeight", "Height", "", 4));
        add(Number("txtMarginHeight", "Margin height", "", 2));
        add(Number("txtMarginWidth", "Margin width", "", 2));
        add(Combo("cboAlign", "Align", Items({"TOP", "MIDDLE", "BOTTOM", "LEFT", "RIGHT"}, true)));
        add(Combo("cboScrolling", "Scrolling", Items({"Yes", "No"}, true)));
        add(Check("chkBorder", "Frame Border", true));
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource")) {
            Field(QStringLiteral("txtSource"))->value =
                RelativeForm(BaseFolder, lowerCaseFiles ? value.toLower() : value, lowerCaseFiles);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<IFRAME>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("NAME"), QuotedValue(Value(QStringLiteral("txtName"))));
        PutAttribute(tag, QStringLiteral("SRC"), QuotedValue(Value(QStringLiteral("txtSource"))));
        for (auto [f, a] : {std::pair{"txtWidth", "WIDTH"},
                            {"txtHeight", "HEIGHT"},
                            {"txtMarginHeight", "MARGINHEIGHT"},
                            {"txtMarginWidth", "MARGINWIDTH"},
                            {"cboAlign", "ALIGN"}})
            PutAttribute(tag, QString::fromLatin1(a), BareValue(Value(QString::fromLatin1(f))));
        PutAttribute(tag, QStringLiteral("FRAMEBORDER"),
                     Checked(QStringLiteral("chkBorder")) ? QStringLiteral("1") : QStringLiteral("0"));
        PutAttribute(tag, QStringLiteral("SCROLLING"), QuotedValue(Value(QStringLiteral("cboScrolling"))));
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</IFRAME>") : QString(); }

protected:
    void load(const QString& tag) override {
        for (auto [f, a] : {std::pair{"txtName", "NAME"},
                            {"txtSource", "SRC"},
                            {"txtWidth", "WIDTH"},
                            {"txtHeight", "HEIGHT"},
                            {"txtMarginHeight", "MARGINHEIGHT"},
                            {"txtMarginWidth", "MARGINWIDTH"},
                            {"cboScrolling", "SCROLLING"},
                            {"cboAlign", "ALIGN"}})
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
        bool ok = false;
        int border = AttributeValue(tag, QStringLiteral("FRAMEBORDER")).toInt(&ok);
        if (!ok) border = 1;
        Field(QStringLiteral("chkBorder"))->value = border == 1 ? QStringLiteral("1") : QStringLiteral("0");
    }
};

class Marquee : public TagDialog {
public:
    Marquee() : TagDialog(QStringLiteral("TfMarquee"), QStringLiteral("Marquee")) {
        add(Edit("txtScrollingText", "Scrolling Text", "", 1024));
        add(Color("qvColorCombo", "Background"));
        QStringList sizes;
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
        QString tag = OriginalTag.isEmpty() ? Cased("<MARQUEE>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("ALIGN"), QuotedValue(Value(QStringLiteral("cboAlign"))));
        PutAttribute(tag, QStringLiteral("HEIGHT"), QuotedValue(Value(QStringLiteral("cboHeight"))));
        PutAttribute(tag, QStringLiteral("WIDTH"), QuotedValue(Value(QStringLiteral("cboWidth"))));
        PutAttribute(tag, QStringLiteral("BGCOLOR"), QuotedValue(Value(QStringLiteral("qvColorCombo"))));
        PutAttribute(tag, QStringLiteral("SCROLLAMOUNT"),
                     BareValue(Value(QStringLiteral("txtScrollAmount"))));
        PutAttribute(tag, QStringLiteral("BEHAVIOR"), BareValue(Value(QStringLiteral("cboBehavior"))));
        PutAttribute(tag, QStringLiteral("SCROLLDELAY"), BareValue(Value(QStringLiteral("txtScrollDelay"))));
        PutAttribute(tag, QStringLiteral("DIRECTION"), QuotedValue(Value(QStringLiteral("cboDirection"))));
        PutAttribute(tag, QStringLiteral("HSPACE"), BareValue(Value(QStringLiteral("txtHSpace"))));
        PutAttribute(tag, QStringLiteral("VSPACE"), BareValue(Value(QStringLiteral("txtVSpace"))));
        PutAttribute(tag, QStringLiteral("LOOP"),
                     Checked(QStringLiteral("chkInfinite")) ? Cased("INFINITE")
                                                            : BareValue(Value(QStringLiteral("txtLoop"))));
        if (OriginalTag.isEmpty()) tag += Value(QStringLiteral("txtScrollingText"));
        return tag;
    }
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</MARQUEE>") : QString(); }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("txtScrollingText"))->visible = false;
        Field(QStringLiteral("qvColorCombo"))->value =
            colorText(AttributeValue(tag, QStringLiteral("BGCOLOR")));
        for (auto [f, a] : {std::pair{"cboAlign", "ALIGN"},
                            {"cboHeight", "HEIGHT"},
                            {"cboWidth", "WIDTH"},
                            {"txtScrollAmount", "SCROLLAMOUNT"},
                            {"cboBehavior", "BEHAVIOR"},
                            {"txtScrollDelay", "SCROLLDELAY"},
                            {"cboDirection", "DIRECTION"},
                            {"txtHSpace", "HSPACE"},
                            {"txtVSpace", "VSPACE"}})
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
        const bool infinite = LoopInfinite(tag);
        Field(QStringLiteral("chkInfinite"))->value = Flag(infinite);
        if (!infinite) Field(QStringLiteral("txtLoop"))->value = AttributeValue(tag, QStringLiteral("LOOP"));
    }
};

class BGSound : public TagDialog {
public:
    BGSound() : TagDialog(QStringLiteral("TfBGSound"), QStringLiteral("Background Sound")) {
        add(File("txtSource", "Source"));
        add(Stepped(Number("txtLoop", "Loop", "0"), 0, 999));
        add(Check("chkInfinite", "Infinite", true));
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource") || control == QLatin1String("SetSource")) {
            const QString form = RelativeForm(BaseFolder, value, lowerCaseFiles);
            Field(QStringLiteral("txtSource"))->value = lowerCaseFiles ? form.toLower() : form;
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<BGSOUND>") : OriginalTag;
        const QString src = Value(QStringLiteral("txtSource"));
        PutAttribute(tag, QStringLiteral("SRC"), QuotedValue(lowerCaseFiles ? src.toLower() : src));
        PutAttribute(tag, QStringLiteral("LOOP"),
                     Checked(QStringLiteral("chkInfinite")) ? Cased("INFINITE")
                                                            : BareValue(Value(QStringLiteral("txtLoop"))));
        return tag;
    }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("txtSource"))->value = AttributeValue(tag, QStringLiteral("SRC"));
        const bool infinite = tag.toUpper().contains(QLatin1String("LOOP=INFINITE"));
        Field(QStringLiteral("chkInfinite"))->value = Flag(infinite);
        if (!infinite) Field(QStringLiteral("txtLoop"))->value = AttributeValue(tag, QStringLiteral("LOOP"));
    }
};

class Script : public TagDialog {
public:
    Script() : TagDialog(QStringLiteral("TfScript"), QStringLiteral("Script")) {
        DialogField language =
            Combo("cboLanguage", "Language",
                  Items({"JavaScript", "JavaScript1.1", "JavaScript1.2", "JScript", "LiveScript", "VBScript"},
                        false));
        language.value = language.items[0];
        add(language);
        add(File("txtSource", "Source"));
        add(Combo("cboRunAt", "Run at", Items({"server"}, true)));
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource")) {
            Field(QStringLiteral("txtSource"))->value =
                RelativeForm(BaseFolder, lowerCaseFiles ? value.toLower() : value, lowerCaseFiles);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString Refusal(QString* focusField) const override {
        if (!Value(QStringLiteral("cboLanguage")).isEmpty() || !Value(QStringLiteral("txtSource")).isEmpty())
            return {};
        if (focusField) *focusField = QStringLiteral("cboLanguage");
        return QStringLiteral("Please select either a language or a source.");
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<SCRIPT>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("LANGUAGE"), QuotedValue(Value(QStringLiteral("cboLanguage"))));
        PutAttribute(tag, QStringLiteral("SRC"), QuotedValue(Value(QStringLiteral("txtSource"))));
        PutAttribute(tag, QStringLiteral("RUNAT"), QuotedValue(Value(QStringLiteral("cboRunAt"))));
        return OriginalTag.isEmpty() ? tag + QStringLiteral("\r\n<!--\r\n") : tag;
    }
    QString EndTag() override {
        return OriginalTag.isEmpty() ? QStringLiteral("\r\n//-->\r\n") + Cased("</SCRIPT>") : QString();
    }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("cboLanguage"))->value = AttributeValue(tag, QStringLiteral("LANGUAGE"));
        Field(QStringLiteral("txtSource"))->value = AttributeValue(tag, QStringLiteral("SRC"));
        Field(QStringLiteral("cboRunAt"))->value = AttributeValue(tag, QStringLiteral("RUNAT"));
    }
};

class Embed : public TagDialog {
public:
    Embed() : TagDialog(QStringLiteral("TfEmbed"), QStringLiteral("Embed")) {
        add(File("txtSource", "Source"));
        add(Number("txtWidth", "Width"));
        add(Number("txtHeight", "Height"));
        add(Number("txtBorder", "Border", "0"));
        add(Combo("cboAlign", "Align",
                  Items({"TOP", "MIDDLE", "BOTTOM", "RIGHT", "LEFT", "TEXTTOP", "BASELINE", "ABSMIDDLE",
                         "ABSBOTTOM"},
                        true)));
    }
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnSource") || control == QLatin1String("SetSource")) {
            source_ = lowerCaseFiles ? value.toLower() : value;
            Field(QStringLiteral("txtSource"))->value = RelativeForm(BaseFolder, source_, lowerCaseFiles);
            return true;
        }
        if (control == QLatin1String("SetBaseFolder")) {
            BaseFolder = value;
            if (!source_.isEmpty())
                Field(QStringLiteral("txtSource"))->value = RelativeForm(BaseFolder, source_, lowerCaseFiles);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<EMBED>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("SRC"), QuotedValue(Value(QStringLiteral("txtSource"))));
        PutAttribute(tag, QStringLiteral("WIDTH"), BareValue(Value(QStringLiteral("txtWidth"))));
        PutAttribute(tag, QStringLiteral("HEIGHT"), BareValue(Value(QStringLiteral("txtHeight"))));
        PutAttribute(tag, QStringLiteral("BORDER"), BareValue(Value(QStringLiteral("txtBorder"))));
        PutAttribute(tag, QStringLiteral("ALIGN"), QuotedValue(Value(QStringLiteral("cboAlign"))));
        return tag;
    }

protected:
    void load(const QString& tag) override {
        for (auto [f, a] : {std::pair{"txtSource", "SRC"},
                            {"txtWidth", "WIDTH"},
                            {"txtHeight", "HEIGHT"},
                            {"txtBorder", "BORDER"},
                            {"cboAlign", "ALIGN"}})
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
    }
    QString source_;
};

}  // namespace

std::map<QString, TagDialogMaker> BasicDialogMakers() {
    return {
        {QStringLiteral("TfFont"), [] { return std::make_unique<Font>(); }},
        {QStringLiteral("TfParagraph"),
         [] {
             return std::make_unique<OneChoice>("TfParagraph", "Paragraph", "<P>", "cboAlign", "Align",
                                                "ALIGN", Items({"left", "center", "right"}, true));
         }},
        {QStringLiteral("TfHeading"), [] { return std::make_unique<Heading>(); }},
        {QStringLiteral("TfBreak"),
         [] {
             return std::make_unique<OneChoice>("TfBreak", "BR", "<BR>", "cboClear", "Clear", "CLEAR",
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
    forceHex_ = RegGetBool(kRootKey, QStringLiteral("ForceHexColor"), false);
}

DialogField& TagDialog::add(DialogField field) {
    fields_.push_back(std::move(field));
    return fields_.back();
}

DialogField* TagDialog::Field(const QString& name) {
    for (DialogField& f : fields_)
        if (f.name == name) return &f;
    return nullptr;
}

QString TagDialog::Value(const QString& name) const {
    for (const DialogField& f : fields_)
        if (f.name == name) return f.value;
    return {};
}

bool TagDialog::Checked(const QString& name) const { return Value(name) == QLatin1String("1"); }

QString TagDialog::colorText(const QString& text) const {
    ColorChoice c;
    c.forceHex = forceHex_;
    c.SetHTMLColor(text);
    return c.GetHTMLColor();
}

bool TagDialog::Set(const QString& control, const QString& value) {
    DialogField* f = Field(control);
    if (!f) return false;
    switch (f->kind) {
        case FieldKind::check:
            f->value = value == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0");
            break;
        case FieldKind::radio:
            for (DialogField& other : fields_)
                if (other.kind == FieldKind::radio && other.group == f->group)
                    other.value = QStringLiteral("0");
            f->value = QStringLiteral("1");
            break;
        case FieldKind::color:
            f->value = colorText(value);
            break;
        case FieldKind::grid:
            if (!gridTouched_ && !f->items.isEmpty())
                f->items[0] = value;
            else
                f->items << value;
            gridTouched_ = true;
            break;
        default:
            f->value = f->maxLength > 0 ? value.left(f->maxLength) : value;
            break;
    }
    return true;
}

void TagDialog::LoadFromTag(const QString& tagText) {
    OriginalTag = tagText;
    if (!tagText.isEmpty()) load(tagText);
}

QString TagDialog::Refusal(QString*) const { return {}; }

// ---- attribute text ----

QString EscapedValue(const QString& text) {
    QString v = text;
    v.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    v.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    v.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return v;
}

QString QuotedValue(const QString& text) {
    if (text.isEmpty()) return {};
    return QLatin1Char('"') + EscapedValue(text) + QLatin1Char('"');
}

QString BareValue(const QString& text) {
    for (QChar c : text)
        if (c.isSpace() || QStringLiteral("\"'=<>`").contains(c)) return QuotedValue(text);
    return text;
}

QString AttributeValue(const QString& tagText, const QString& name) {
    QString v = GetTagAttribute(tagText, name + QLatin1Char('='));
    v.replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
    v.replace(QLatin1String("&lt;"), QLatin1String("<"), Qt::CaseInsensitive);
    v.replace(QLatin1String("&gt;"), QLatin1String(">"), Qt::CaseInsensitive);
    return v;
}

void PutAttribute(QString& tagText, const QString& name, const QString& valueForm) {
    SetTagAttribute(tagText, ApplyTagCase(name + QLatin1Char('=')), valueForm);
}

bool HasWord(const QString& tagText, const QString& word) {
    const QString up = tagText.toUpper(), w = QLatin1Char(' ') + word.toUpper();
    for (qsizetype at = up.indexOf(w); at >= 0; at = up.indexOf(w, at + 1)) {
        const qsizetype after = at + w.size();
        if (after >= up.size() || up[after] == QLatin1Char(' ') || up[after] == QLatin1Char('>')) return true;
    }
    return false;
}

void PutFlag(QString& tagText, const QString& word, bool on) {
    const bool present = HasWord(tagText, word);
    if (on && !present) {
        const qsizetype close = tagText.lastIndexOf(QLatin1Char('>'));
        tagText.insert(close < 0 ? tagText.size() : close, QLatin1Char(' ') + ApplyTagCase(word));
    } else if (!on && present) {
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

QString RelativeForm(const QString& baseFolder, const QString& file, bool lowerCase) {
    return RelativePathTo(baseFolder, file, lowerCase) + FileName(file);
}

QStringList BookmarkURLs(const QString& text) {
    static const QString marker = QStringLiteral("<DT><A HREF=\"");
    QStringList urls;
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        const qsizetype from = at + marker.size();
        const qsizetype to = text.indexOf(QLatin1Char('"'), from);
        if (to < 0) break;
        urls << text.mid(from, to - from);
    }
    std::sort(urls.begin(), urls.end());
    return urls;
}

QString FavoritesFolder() {
    const QString other =
        RegGetString(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
                     QStringLiteral("Favorites"), "");
    return RegGetString(kRootKey, QStringLiteral("FavoritesFolder"),
                        other.isEmpty() ? QDir::homePath() + QStringLiteral("/Favorites") : other);
}

QString BookmarkFile() {
    const QString other =
        RegGetString(QStringLiteral("Software\\Netscape\\Netscape Navigator\\Bookmark List"),
                     QStringLiteral("File Location"), "");
    return RegGetString(kRootKey, QStringLiteral("BookmarkFile"),
                        other.isEmpty() ? QDir::homePath() + QStringLiteral("/bookmarks.html") : other);
}

}  // namespace pennwick
