/*
 * Turns the fields of three dialogs into JavaScript text. Each constructor adds its fields, Set()
 * maps short names to them or to the wizard's own state, and StartTag() reads them back to build
 * the result. Text typed by the user goes through ScriptLiteral() before it enters a quoted script
 * string, while colours and sizes are written as numbers. The load() overrides do nothing, so an
 * existing script is not read back into the fields. ScriptDialogMakers() hands out the dialogs by
 * name, a new one for each call.
 */
#include "editor/dialogs/core/script_dialogs.h"

#include "editor/core/core/color_choice.h"
#include "editor/core/core/files.h"
#include "editor/dialogs/core/tag_list.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace pennwick {

using namespace fields;

namespace {

// The HTML comment hides the code from browsers that do not know the script tag; the "//" before
// its end keeps that end from being read as script.
QString Frame(const QString& body) {
    return Cased("<SCRIPT LANGUAGE=\"") + QStringLiteral("JavaScript\">\r\n<!--\r\n\t") + body +
           QStringLiteral("\r\n// -->\r\n") + Cased("</SCRIPT>");
}

// Red is in the high byte, then green, then blue: 0xFF8000 gives "255,128,0".
QString Rgb(int color) {
    return QStringLiteral("%1,%2,%3").arg((color >> 16) & 0xFF).arg((color >> 8) & 0xFF).arg(color & 0xFF);
}

class ScriptWizard : public TagDialog {
public:
    ScriptWizard() : TagDialog(QStringLiteral("TfScriptWizard"), QStringLiteral("Script Wizard")) {
        add(Edit("txtTitle", "&Title", "Select your destination..."));
        add(Color("qvFadeFrom", "Fade &from"));
        add(Color("qvFadeTo", "Fade &to"));
        add(Stepped(Number("txtSpeed", "&Speed", "50", 3), 2, 255));
        add(Edit("txtModifiedPrefix", "&Prefix", "Last modified"));
        add(Edit("txtBrowserPrefix", "&Prefix", "You are using"));
        add(Edit("txtURLPrefix", "&Prefix", "Document"));
        add(Radio("optInsert", "&Insert script into current document", "to", true));
        add(Radio("optClipboard", "&Copy script to clipboard", "to", false));
        Field(QStringLiteral("qvFadeFrom"))->value = QStringLiteral("#FFFFFF");
        Field(QStringLiteral("qvFadeTo"))->value = QStringLiteral("#000000");
        scriptsFolder = FindDataFolder(EditorDataFolder(), QStringLiteral("Scripts"));
        // When no folder is found the default path is kept, so that fromTemplate() can still name
        // a place in its notice.
        if (scriptsFolder.isEmpty())
            scriptsFolder = QDir(EditorDataFolder()).filePath(QStringLiteral("Scripts"));
    }
    int page = 0;
    QList<ScriptItem> items;
    QString scriptsFolder;
    bool SingleResult() const override { return true; }
    // Short names and the wizard's own state are tried first; whatever is left goes to
    // TagDialog::Set(). "item" appends, so replacing a list takes "ClearItems" first.
    bool Set(const QString& control, const QString& value) override {
        static const std::pair<const char*, const char*> aliases[] = {
            {"title", "txtTitle"}, {"from", "qvFadeFrom"}, {"to", "qvFadeTo"}, {"speed", "txtSpeed"}};
        for (auto [alias, field] : aliases)
            if (control == QLatin1String(alias)) return TagDialog::Set(QString::fromLatin1(field), value);
        if (control == QLatin1String("page")) {
            page = std::clamp(value.toInt(), 0, static_cast<int>(ScriptWizardPages().size()) - 1);
        } else if (control == QLatin1String("item")) {
            // The first bar splits name from URL: "A|b|c" gives "A" and "b|c". With no bar,
            // left(-1) keeps the whole text as the name and the URL is empty.
            const qsizetype bar = value.indexOf(QLatin1Char('|'));
            items << ScriptItem{value.left(bar), bar < 0 ? QString() : value.mid(bar + 1)};
        } else if (control == QLatin1String("prefix")) {
            // The target depends on the current page, so "page" must be set before "prefix". Page
            // 4 gives index 1, txtBrowserPrefix; pages 0 to 2 clamp to txtModifiedPrefix.
            const char* prefixes[] = {"txtModifiedPrefix", "txtBrowserPrefix", "txtURLPrefix"};
            return TagDialog::Set(QString::fromLatin1(prefixes[std::clamp(page - 3, 0, 2)]), value);
        } else if (control == QLatin1String("ClearItems")) {
            items.clear();
        } else if (control == QLatin1String("ScriptsFolder")) {
            scriptsFolder = value;
        } else {
            return TagDialog::Set(control, value);
        }
        return true;
    }
    bool ToClipboardChosen() const { return !Checked(QStringLiteral("optInsert")); }
    QString Notice() const override { return notice_; }
    // Case numbers follow the order of ScriptWizardPages(). Pages 0 and 1 put their code into a
    // template file, page 2 brings its own script tags, and the rest are single statements wrapped
    // by Frame().
    QString StartTag() override {
        notice_.clear();
        switch (page) {
            case 0:
                return fromTemplate(QStringLiteral("menu.js"), menu());
            case 1:
                return fromTemplate(QStringLiteral("fade.js"), fade());
            case 2:
                return frameBuster();
            case 3:
                return Frame(prefixed("txtModifiedPrefix", "\" + document.lastModified);"));
            case 4:
                return Frame(
                    prefixed("txtBrowserPrefix", "\" + navigator.appName + \" \" + navigator.appVersion);"));
            default:
                return Frame(prefixed("txtURLPrefix", "\" + document.Location);"));
        }
    }

protected:
    void load(const QString&) override {}
    // `rest` starts with the quote that closes the string opened here. On page 3 the prefix "Last
    // modified" gives document.write("Last modified " + document.lastModified); with the added
    // space inside the string.
    QString prefixed(const char* field, const char* rest) const {
        return QStringLiteral("document.write(\"") +
               ScriptLiteral(Value(QString::fromLatin1(field)), QLatin1Char('"')) + QLatin1Char(' ') +
               QString::fromLatin1(rest);
    }
    QString menu() const {
        QString code = QStringLiteral("document.write('<option value=none>") +
                       ScriptLiteral(Value(QStringLiteral("txtTitle")), QLatin1Char('\'')) +
                       QStringLiteral("');\r\ndocument.write('<option value=none>--------------------');");
        for (const ScriptItem& item : items) {
            // Two layers of quoting apply. The URL sits in a double-quoted HTML attribute, so its
            // double quotes become entities first; ScriptLiteral() then escapes the single quotes
            // that would end the script string around it.
            QString url = item.url;
            url.replace(QLatin1Char('"'), QLatin1String("&quot;"));
            QString name = item.name;
            // With the apostrophes turned into entities, ScriptLiteral() has only line breaks and
            // "</" left to change in the name.
            name.replace(QLatin1Char('\''), QLatin1String("&#39;"));
            code += QStringLiteral("\r\ndocument.write('<option value=\"") +
                    ScriptLiteral(url, QLatin1Char('\'')) + QStringLiteral("\">") +
                    ScriptLiteral(name, QLatin1Char('\'')) + QStringLiteral("');");
        }
        return code;
    }
    QString fade() const {
        bool ok = false;
        int speed = Value(QStringLiteral("txtSpeed")).toInt(&ok);
        // The value is read as text, so the range is applied here: "300" becomes 255, "1" becomes
        // 2 and "fast" becomes 50.
        speed = ok ? std::clamp(speed, 2, 255) : 50;
        const int from = ColorChoice::HexToColor(colorHex(Value(QStringLiteral("qvFadeFrom"))));
        const int to = ColorChoice::HexToColor(colorHex(Value(QStringLiteral("qvFadeTo"))));
        return QStringLiteral("fade(") + Rgb(from) + QLatin1Char(',') + Rgb(to) + QLatin1Char(',') +
               QString::number(speed) + QStringLiteral(");");
    }
    // A colour as the colour box gives it back (a name or "#RRGGBB"), in hexadecimal.
    static QString colorHex(const QString& text) {
        ColorChoice c;
        c.forceHex = true;
        c.SetHTMLColor(text);
        return c.GetHTMLColor();
    }
    QString frameBuster() const {
        return QStringLiteral(
                   "<!-- frame buster: keeps this page out of other sites' frames; from the Pennwick "
                   "script wizard -->\r\n") +
               Cased("<SCRIPT LANGUAGE") +
               QStringLiteral(
                   "=\"JavaScript\">\r\n\t<!-- Hide script from older browsers\r\n\tsetTimeout "
                   "(\"changePage()\", 3000);\r\n\r\n\tfunction changePage() {\r\n\t\tif "
                   "(self.parent.frames.length != 0)\r\n\t\t\tself.parent.location=document.Location;"
                   "\r\n\t\t}\r\n\r\n\t// end hiding contents -->\r\n") +
               Cased("</SCRIPT>");
    }
    QString fromTemplate(const QString& name, const QString& code) {
        const QString found = FindDataFile(scriptsFolder, name);
        const QString path = found.isEmpty() ? QDir(scriptsFolder).filePath(name) : found;
        QByteArray bytes;
        if (found.isEmpty() || !ReadFileText(path, bytes)) {
            notice_ = QStringLiteral("The source for this script could not be found at \"") + path +
                      QStringLiteral(".\"");
            return {};
        }
        const QString text = QString::fromUtf8(bytes);
        const qsizetype at = text.indexOf(kScriptMarker);
        if (at < 0) return {};
        // Only the first marker is replaced; a second one would stay in the result.
        return text.left(at) + code + text.mid(at + kScriptMarker.size());
    }
    QString notice_;
};

class MsgBox : public TagDialog {
public:
    MsgBox() : TagDialog(QStringLiteral("TfJS_MsgBox"), QStringLiteral("Message Box")) {
        add(Radio("optAlert", "&Alert", "kind", true));
        add(Radio("optConfirm", "&Confirm", "kind", false));
        add(Edit("txtMessage", "&Message"));
    }
    bool SingleResult() const override { return true; }
    bool Set(const QString& control, const QString& value) override {
        // "1" checks optConfirm and any other value checks optAlert, so one of the pair is turned
        // on either way; StartTag() looks at optAlert alone.
        if (control == QLatin1String("confirm"))
            return TagDialog::Set(
                value == QLatin1String("1") ? QStringLiteral("optConfirm") : QStringLiteral("optAlert"),
                QStringLiteral("1"));
        if (control == QLatin1String("text")) return TagDialog::Set(QStringLiteral("txtMessage"), value);
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        return QString::fromLatin1(Checked(QStringLiteral("optAlert")) ? "alert(\"" : "confirm(\"") +
               ScriptLiteral(Value(QStringLiteral("txtMessage")), QLatin1Char('"')) + QStringLiteral("\");");
    }

protected:
    void load(const QString&) override {}
};

// Pairs of check box name and window.open() feature, used by the constructor, Set() and
// StartTag(). The order must match the constructor's labels, and a new entry also needs a label
// and a higher loop limit there.
const std::pair<const char*, const char*> kWindowOptions[] = {
    {"chkToolbar", "toolbar"},         {"chkMenubar", "menubar"},        {"chkScrollbars", "scrollbars"},
    {"chkResizable", "resizable"},     {"chkStatus", "status"},          {"chkLocation", "location"},
    {"chkDirectories", "directories"}, {"chkCopyHistory", "copyhistory"}};

class OpenWindow : public TagDialog {
public:
    OpenWindow() : TagDialog(QStringLiteral("TfJS_OpenWindow"), QStringLiteral("Open Window")) {
        add(Edit("txtURL", "&URL", "http://"));
        add(Edit("txtTitle", "&Title"));
        add(Number("txtWidth", "&Width"));
        add(Number("txtHeight", "&Height"));
        const char* labels[] = {"Toolbar",    "Menubar",  "Scrollbars",  "Resizable",
                                "Status bar", "Location", "Directories", "Copy history"};
        for (int i = 0; i < 8; ++i) add(Check(kWindowOptions[i].first, labels[i]));
    }
    bool SingleResult() const override { return true; }
    bool Set(const QString& control, const QString& value) override {
        static const std::pair<const char*, const char*> aliases[] = {
            {"url", "txtURL"}, {"title", "txtTitle"}, {"width", "txtWidth"}, {"height", "txtHeight"}};
        for (auto [alias, field] : aliases)
            if (control == QLatin1String(alias)) return TagDialog::Set(QString::fromLatin1(field), value);
        for (auto [field, word] : kWindowOptions)
            if (control == QLatin1String(word)) return TagDialog::Set(QString::fromLatin1(field), value);
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString text =
            QStringLiteral("window.open('") +
            ScriptLiteral(Value(QStringLiteral("txtURL")), QLatin1Char('\'')) + QStringLiteral("', '") +
            ScriptLiteral(Value(QStringLiteral("txtTitle")), QLatin1Char('\'')) + QLatin1Char('\'');
        // Each feature brings its own comma and the last one is cut off afterwards. Toolbar
        // checked, height 200 and width 300 give toolbar,height=200,width=300.
        QString features;
        for (auto [field, word] : kWindowOptions)
            if (Checked(QString::fromLatin1(field))) features += QString::fromLatin1(word) + QLatin1Char(',');
        for (auto [field, word] : {std::pair{"txtHeight", "height="}, {"txtWidth", "width="}}) {
            bool ok = false;
            const int n = Value(QString::fromLatin1(field)).toInt(&ok);
            // Empty, non-numeric, zero and negative sizes are left out, which leaves that size to
            // the browser.
            if (ok && n > 0) features += QString::fromLatin1(word) + QString::number(n) + QLatin1Char(',');
        }
        if (features.endsWith(QLatin1Char(','))) features.chop(1);
        // With no features the third argument is dropped altogether instead of being an empty
        // string.
        if (!features.isEmpty()) text += QStringLiteral(", '") + features + QLatin1Char('\'');
        return text + QStringLiteral(");");
    }

protected:
    void load(const QString&) override {}
};

}  // namespace

// A name's index is the wizard's page number. StartTag()'s cases and the `page - 3` step in Set()
// rely on this order, and the count limits the pages Set() accepts.
QStringList ScriptWizardPages() {
    return {QStringLiteral("URL Selection"), QStringLiteral("Background Fade"),
            QStringLiteral("Frame Buster"),  QStringLiteral("Last Modified Date"),
            QStringLiteral("Browser Type"),  QStringLiteral("Current URL")};
}

// Escapes only the given `quote`; the other kind passes through unchanged. The caller adds the
// delimiters.
QString ScriptLiteral(const QString& text, QChar quote) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == quote) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\r')) {
            // A CR LF pair becomes a single \n, so its LF is skipped. A raw line break inside a
            // quoted script string would be a syntax error.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('<') && i + 1 < text.size() && text[i + 1] == QLatin1Char('/')) {
            // A "</SCRIPT>" in the text would end the script element at once. The backslash breaks
            // up that sequence, and JavaScript reads "\/" as a plain slash.
            out += QLatin1String("<\\/");
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::map<QString, TagDialogMaker> ScriptDialogMakers() {
    return {
        {QStringLiteral("TfScriptWizard"), [] { return std::make_unique<ScriptWizard>(); }},
        {QStringLiteral("TfJS_MsgBox"), [] { return std::make_unique<MsgBox>(); }},
        {QStringLiteral("TfJS_OpenWindow"), [] { return std::make_unique<OpenWindow>(); }},
    };
}

}  // namespace pennwick
