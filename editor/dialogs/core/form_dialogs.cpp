/*
 * Models the dialogs for forms, form elements, applets, parameters and ActiveX controls, and keeps
 * the lists two of them offer. Each constructor adds the fields, load may fill them from an
 * existing tag, and StartTag and EndTag turn the values into text. Form, Applet and Parameter
 * start from the original tag when there is one, while FormElement and ActiveX write new text each
 * time. Parameter names are read from the registry when its dialog is made and stored again on
 * acceptance. FormDialogMakers is the way in: it maps each dialog's name to a function that
 * creates it.
 */
#include "editor/dialogs/core/form_dialogs.h"

#include "editor/core/core/settings.h"
#include "editor/dialogs/core/tag_dialogs.h"
#include "platform/registry/registry.h"

#include <algorithm>

namespace pennwick {

using namespace fields;

namespace {

const QString kParamNamesKey = kRootKey + QStringLiteral("\\ParamNames");

QString ParamValueName(int i) { return QStringLiteral("ParamName%1").arg(i); }

// Names that differ only in case count as equal and keep the order they had.
void SortNoCase(QStringList& names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

// ---- form ----

class Form : public TagDialog {
public:
    Form() : TagDialog(QStringLiteral("TfForm"), QStringLiteral("Form")) {
        add(Edit("txtAction", "&Action"));
        add(Combo("cboMethod", "&Method", Items({"GET", "POST"}, true)));
        add(Combo("cboEnctype", "&Enctype",
                  Items({"application/x-www-form-urlencoded", "multipart/form-data"}, false)));
        add(Combo("cboTarget", "&Target", Items({"_blank", "_self", "_parent", "_top"}, false)));
    }
    // Works on a copy of the original tag, so calling it again gives the same result.
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<FORM>") : OriginalTag;
        for (auto [f, a] : kPairs)
            PutAttribute(tag, QString::fromLatin1(a), QuotedValue(Value(QString::fromLatin1(f))));
        return tag;
    }
    // An end tag comes only with a new form; for an existing tag the result is the start tag
    // alone.
    QString EndTag() override { return OriginalTag.isEmpty() ? Cased("</FORM>") : QString(); }

protected:
    // load and StartTag both walk this table, so a pair added here is read and written alike. Its
    // field must also be added in the constructor, because load uses the looked-up field without a
    // test.
    static constexpr std::pair<const char*, const char*> kPairs[] = {
        {"txtAction", "ACTION"}, {"cboMethod", "METHOD"}, {"cboEnctype", "ENCTYPE"}, {"cboTarget", "TARGET"}};
    void load(const QString& tag) override {
        for (auto [f, a] : kPairs)
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
    }
};

// ---- form element ----

class FormElement : public TagDialog {
public:
    FormElement() : TagDialog(QStringLiteral("TfFormElement"), QStringLiteral("Form Element")) {
        add(Combo("cboFormElement", "&Element", FormElementKinds(), FieldKind::list));
        add(Edit("txtName", "&Name"));
        add(Edit("txtValue", "&Value"));
        add(Stepped(Number("txtVal1", "&Size", "0", 3), 0, 999));
        add(Stepped(Number("txtVal2", "Max &Len", "0", 3), 0, 999));
        // The kind is chosen before the dialog opens: the name comes next.
        FocusField = QStringLiteral("txtName");
        // Has to come after all fields are added, since it looks up and changes each of them.
        SetElementKind(0);
    }
    // Index into FormElementKinds and into the type table in StartTag, so it has to stay between 0
    // and 7.
    int kind = 0;
    // Picks the kind, empties what was typed and lays the fields out for it.
    void SetElementKind(int k) {
        // A number outside the list is moved to the nearest end: -1 becomes 0 and 9 becomes 7.
        kind = std::clamp(k, 0, static_cast<int>(FormElementKinds().size()) - 1);
        Field(QStringLiteral("cboFormElement"))->value = FormElementKinds()[kind];
        for (const char* f : {"txtVal1", "txtVal2", "txtName", "txtValue"})
            Field(QString::fromLatin1(f))->value.clear();
        DialogField* v1 = Field(QStringLiteral("txtVal1"));
        DialogField* v2 = Field(QStringLiteral("txtVal2"));
        // Kinds 0, 1 and 5 are the text field, the text area and the select list. The first number
        // is a size, a row count or the number of options; the second is used by the first two
        // only. The text area and the select list have no value field.
        const bool numbers = kind == 0 || kind == 1 || kind == 5;
        v1->visible = numbers;
        v2->visible = kind == 0 || kind == 1;
        v1->label = kind == 0 ? QStringLiteral("&Size") : QStringLiteral("&Rows");
        v2->label = kind == 0 ? QStringLiteral("Max &Len") : QStringLiteral("&Cols");
        Field(QStringLiteral("txtValue"))->visible = kind != 1 && kind != 5;
    }
    // The kind can be given as a number or by name: "5" and "Select List" choose the same one, and
    // an unknown name gives -1 and is refused. Choosing a kind empties the other fields, so it has
    // to be set before them.
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("cboFormElement") || control == QLatin1String("SetElementKind")) {
            bool ok = false;
            int k = value.toInt(&ok);
            if (!ok) k = static_cast<int>(FormElementKinds().indexOf(value));
            if (k < 0 || k >= FormElementKinds().size()) return false;
            SetElementKind(k);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        // In the order of FormElementKinds. Entries 1 and 5 are empty because those kinds become
        // TEXTAREA and SELECT, which take no TYPE.
        static const char* const types[] = {"\"TEXT\"",  "", "\"HIDDEN\"", "\"CHECKBOX\"",
                                            "\"RADIO\"", "", "\"SUBMIT\"", "\"RESET\""};
        const QString name = QuotedValue(Value(QStringLiteral("txtName")));
        const QString value = QuotedValue(Value(QStringLiteral("txtValue")));
        const QString first = BareValue(Value(QStringLiteral("txtVal1")));
        const QString second = BareValue(Value(QStringLiteral("txtVal2")));
        QString tag;
        if (kind == 1) {
            tag = Cased("<TEXTAREA>");
            PutAttribute(tag, QStringLiteral("NAME"), name);
            PutAttribute(tag, QStringLiteral("ROWS"), first);
            PutAttribute(tag, QStringLiteral("COLS"), second);
        } else if (kind == 5) {
            tag = Cased("<SELECT>");
            // The name is put in while the text is still a single tag; the option lines are
            // appended after it.
            PutAttribute(tag, QStringLiteral("NAME"), name);
            // An empty or unreadable number gives 0 and so no options. With "3", three lines
            // follow the SELECT tag, each a tab and an OPTION tag.
            const int options = Value(QStringLiteral("txtVal1")).toInt();
            for (int i = 0; i < options; ++i) tag += QStringLiteral("\r\n\t") + Cased("<OPTION>");
        } else {
            tag = Cased("<INPUT>");
            PutAttribute(tag, QStringLiteral("TYPE"), Cased(types[kind]));
            PutAttribute(tag, QStringLiteral("NAME"), name);
            PutAttribute(tag, QStringLiteral("VALUE"), value);
            if (kind == 0) {
                PutAttribute(tag, QStringLiteral("SIZE"), first);
                PutAttribute(tag, QStringLiteral("MAXLENGTH"), second);
            }
        }
        return tag + QStringLiteral("\r\n");
    }
    // The kinds written as INPUT have no end tag. For a select list the end tag goes on a line of
    // its own after the options.
    QString EndTag() override {
        if (kind == 1) return Cased("</TEXTAREA>");
        if (kind == 5) return QStringLiteral("\r\n") + Cased("</SELECT>");
        return {};
    }

protected:
    // Nothing is read back from a tag, so this dialog makes new elements only.
    void load(const QString&) override {}
};

// ---- applet and parameter ----

class Applet : public TagDialog {
public:
    Applet() : TagDialog(QStringLiteral("TfApplet"), QStringLiteral("Applet")) {
        add(File("txtCode", "&Code"));
        add(Edit("txtCodeBase", "Code &base"));
        add(Edit("txtName", "&Name"));
        add(Edit("txtTitle", "&Title"));
        add(Combo("cboAlign", "&Align", Items({"LEFT", "CENTER", "RIGHT", "TOP", "MIDDLE", "BOTTOM"}, true)));
        add(Number("txtWidth", "&Width", "", 0, "%"));
        add(Number("txtHeight", "&Height", "", 0, "%"));
    }
    // "btnCode" is not a field but stands for a chosen file: its path is made relative to
    // BaseFolder and stored in txtCode.
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("btnCode")) {
            // Class names keep their case whatever the file names setting says.
            Field(QStringLiteral("txtCode"))->value = RelativeForm(BaseFolder, value, false);
            return true;
        }
        return TagDialog::Set(control, value);
    }
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased("<APPLET>") : OriginalTag;
        for (auto [f, a] : kQuoted)
            PutAttribute(tag, QString::fromLatin1(a), QuotedValue(Value(QString::fromLatin1(f))));
        PutAttribute(tag, QStringLiteral("WIDTH"), BareValue(Value(QStringLiteral("txtWidth"))));
        PutAttribute(tag, QStringLiteral("HEIGHT"), BareValue(Value(QStringLiteral("txtHeight"))));
        return tag;
    }
    QString EndTag() override {
        // The two line breaks leave an empty line between the start and end tags.
        return OriginalTag.isEmpty() ? QStringLiteral("\r\n\r\n") + Cased("</APPLET>") : QString();
    }

protected:
    // Only the attributes written with quotes. WIDTH and HEIGHT go through BareValue, so load and
    // StartTag treat them apart from this table.
    static constexpr std::pair<const char*, const char*> kQuoted[] = {{"txtCode", "CODE"},
                                                                      {"txtCodeBase", "CODEBASE"},
                                                                      {"txtName", "NAME"},
                                                                      {"txtTitle", "TITLE"},
                                                                      {"cboAlign", "ALIGN"}};
    void load(const QString& tag) override {
        for (auto [f, a] : kQuoted)
            Field(QString::fromLatin1(f))->value = AttributeValue(tag, QString::fromLatin1(a));
        Field(QStringLiteral("txtWidth"))->value = AttributeValue(tag, QStringLiteral("WIDTH"));
        Field(QStringLiteral("txtHeight"))->value = AttributeValue(tag, QStringLiteral("HEIGHT"));
    }
};

// The names offered are read once, when the dialog is made, so a name stored by Accepted shows up
// in the next dialog.
class Parameter : public TagDialog {
public:
    Parameter() : TagDialog(QStringLiteral("TfParameter"), QStringLiteral("Parameter")) {
        add(Combo("cboName", "&Name", LoadParamNames()));
        add(Edit("txtValue", "&Value", "", 1024));
    }
    QString StartTag() override {
        // The new tag keeps its upper-case name whatever the tag case setting.
        QString tag = OriginalTag.isEmpty() ? QStringLiteral("<PARAM>") : OriginalTag;
        PutAttribute(tag, QStringLiteral("NAME"), QuotedValue(Value(QStringLiteral("cboName"))));
        PutAttribute(tag, QStringLiteral("VALUE"), QuotedValue(Value(QStringLiteral("txtValue"))));
        return tag;
    }
    // An empty name is not stored, as LoadParamNames takes an empty entry for the end of the list.
    void Accepted() override {
        const QString name = Value(QStringLiteral("cboName"));
        if (!name.isEmpty()) RememberParamName(name);
    }

protected:
    void load(const QString& tag) override {
        Field(QStringLiteral("cboName"))->value = AttributeValue(tag, QStringLiteral("NAME"));
        Field(QStringLiteral("txtValue"))->value = AttributeValue(tag, QStringLiteral("VALUE"));
    }
};

// ---- ActiveX ----

class ActiveX : public TagDialog {
public:
    ActiveX() : TagDialog(QStringLiteral("TfActiveX"), QStringLiteral("Insert ActiveX Control")) {
        std::optional<QList<ControlInfo>> loaded = LoadControls();
        // Kept apart from the list itself, because a registry that was read but holds no controls
        // is no error; only a failed read makes Refusal return its message.
        readable_ = loaded.has_value();
        controls_ = loaded.value_or(QList<ControlInfo>());
        DialogField list = Combo("lstControls", "&Controls", {}, FieldKind::listbox);
        for (const ControlInfo& c : controls_) list.items << c.name;
        if (!list.items.isEmpty()) list.value = list.items[0];
        add(list);
        // The radio buttons form two independent groups: "name" chooses how the control is
        // identified, "tag" which element is written.
        add(Radio("optClassID", "Cl&assID", "name", true));
        add(Radio("optProgID", "&ProgID", "name", false));
        add(Radio("optTag_Object", "<&OBJECT>", "tag", true));
        add(Radio("optTag_Insert", "<&INSERT>", "tag", false));
        add(Stepped(Number("txtWidth", "&Width", "80", 4), 0, 9999, 5));
        add(Stepped(Number("txtHeight", "&Height", "30", 4), 0, 9999, 5));
        add(Combo("cboCodeBase", "Code &base", {}));
    }
    QString Refusal(QString*) const override {
        return readable_ ? QString() : QStringLiteral("Error reading registry");
    }
    // Builds the tag piece by piece, with each attribute on its own line after a tab, so a width
    // of 80 adds a line with WIDTH=80. Empty fields add no line, and without a selected control
    // both ID and CLASSID are left out.
    QString StartTag() override {
        const bool insert = Checked(QStringLiteral("optTag_Insert"));
        QString text = Cased(insert ? "<INSERT " : "<OBJECT ");
        if (const ControlInfo* c = selected()) {
            const bool prog = Checked(QStringLiteral("optProgID"));
            text += QStringLiteral("\r\n\tID=\"") + EscapedValue(c->name) + QLatin1Char('"');
            text += QStringLiteral("\r\n\t") + Cased(prog ? "CLASSID=\"PROGID:" : "CLASSID=\"CLSID:") +
                    EscapedValue(prog ? c->progId : c->classId) + QLatin1Char('"');
        }
        const QString width = Value(QStringLiteral("txtWidth")), height = Value(QStringLiteral("txtHeight"));
        if (!width.isEmpty()) text += QStringLiteral("\r\n\t") + Cased("WIDTH=") + BareValue(width);
        if (!height.isEmpty()) text += QStringLiteral("\r\n\t") + Cased("HEIGHT=") + BareValue(height);
        const QString base = Value(QStringLiteral("cboCodeBase"));
        if (!base.isEmpty())
            text += QStringLiteral("\r\n\t") + Cased("CODEBASE=\"") + EscapedValue(base) + QLatin1Char('"');
        return text + QStringLiteral(">\r\n");
    }
    QString EndTag() override {
        return QStringLiteral("\r\n") +
               Cased(Checked(QStringLiteral("optTag_Insert")) ? "</INSERT>" : "</OBJECT>") +
               QStringLiteral("\r\n");
    }

protected:
    // Finds the control by its name, so of two with the same name the first in the sorted list is
    // taken. The pointer leads into controls_, which is filled only in the constructor and so
    // stays in place while the dialog lives.
    const ControlInfo* selected() const {
        const QString name = Value(QStringLiteral("lstControls"));
        if (name.isEmpty()) return nullptr;
        for (const ControlInfo& c : controls_)
            if (c.name == name) return &c;
        return nullptr;
    }
    void load(const QString&) override {}
    bool readable_ = false;
    QList<ControlInfo> controls_;
};

}  // namespace

// Reads ParamName1, ParamName2 and so on, and stops at the first that is missing or empty. The
// entries therefore have to be numbered without gaps, or the names behind a gap are lost from
// view.
QStringList LoadParamNames() {
    QStringList names;
    for (int i = 1; i <= kParamNameCount; ++i) {
        const QString name = RegGetString(kParamNamesKey, ParamValueName(i), QString());
        if (name.isEmpty()) break;
        names << name;
    }
    return names;
}

// Returns true when the name is stored or was already there. A name that differs only in case
// counts as known, and the old spelling stays.
bool RememberParamName(const QString& name) {
    QStringList names = LoadParamNames();
    for (const QString& n : names)
        if (QString::compare(n, name, Qt::CaseInsensitive) == 0) return true;
    // A full list gives up its last entry to make room. RememberParamName stores the names sorted,
    // so that is the last by alphabet, not the oldest.
    if (names.size() >= kParamNameCount) names = names.mid(0, kParamNameCount - 1);
    names << name;
    SortNoCase(names);
    winreg::Batch batch(winreg::HKEY_CURRENT_USER);
    if (batch.status() != winreg::ERROR_SUCCESS) return false;
    // The whole key is written again, so no entry of the old numbering remains: names[0] becomes
    // ParamName1, names[1] ParamName2. The early returns leave the batch without its commit.
    if (!RegEraseKey(kParamNamesKey)) return false;
    for (int i = 0; i < names.size(); ++i)
        if (!RegPutString(kParamNamesKey, ParamValueName(i + 1), names[i])) return false;
    return batch.commit() == winreg::ERROR_SUCCESS;
}

// No value means that the CLSID key could not be opened; an empty list means that it was read and
// held no controls.
std::optional<QList<ControlInfo>> LoadControls() {
    winreg::Key clsid;
    if (clsid.open(winreg::HKEY_CLASSES_ROOT, "CLSID") != winreg::ERROR_SUCCESS) return std::nullopt;
    QList<ControlInfo> out;
    for (const std::string& sub : clsid.subkeys()) {
        // The first and last characters of the key name are cut off below, so it needs at least
        // two: "{1234}" becomes "1234". With a shorter name the length passed to substr would wrap
        // around.
        if (sub.size() > 1024 || sub.size() < 2) continue;
        winreg::Key key, control;
        if (key.open(clsid.get(), sub) != winreg::ERROR_SUCCESS) continue;
        // Only classes with a Control subkey are listed; any other class is skipped.
        if (control.open(key.get(), "Control") != winreg::ERROR_SUCCESS) continue;
        ControlInfo info;
        std::string text;
        // The empty value name asks for the key's default value. If that cannot be read the
        // control is still listed, with an empty name.
        if (key.queryString("", text) == winreg::ERROR_SUCCESS) info.name = QString::fromStdString(text);
        info.classId = QString::fromStdString(sub.substr(1, sub.size() - 2));
        winreg::Key prog;
        // A class without a PROGID is kept too, and its progId stays empty.
        if (prog.open(key.get(), "PROGID") == winreg::ERROR_SUCCESS && prog.queryString("", text) == 0)
            info.progId = QString::fromStdString(text);
        out << info;
    }
    std::stable_sort(out.begin(), out.end(), [](const ControlInfo& a, const ControlInfo& b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    return out;
}

// The position in this list is the element kind. SetElementKind, StartTag and EndTag test for 0, 1
// and 5 by number, and StartTag's type table follows the same order, so a change here has to be
// made there as well.
QStringList FormElementKinds() {
    return {QStringLiteral("Text"),          QStringLiteral("Text Area"),    QStringLiteral("Hidden"),
            QStringLiteral("Checkbox"),      QStringLiteral("Radio Button"), QStringLiteral("Select List"),
            QStringLiteral("Submit Button"), QStringLiteral("Reset Button")};
}

// The dialog classes are local to these sources and reached through this map. Each call of a maker
// creates a new dialog, and the keys repeat the names the constructors pass to TagDialog.
std::map<QString, TagDialogMaker> FormDialogMakers() {
    return {
        {QStringLiteral("TfForm"), [] { return std::make_unique<Form>(); }},
        {QStringLiteral("TfFormElement"), [] { return std::make_unique<FormElement>(); }},
        {QStringLiteral("TfApplet"), [] { return std::make_unique<Applet>(); }},
        {QStringLiteral("TfParameter"), [] { return std::make_unique<Parameter>(); }},
        {QStringLiteral("TfActiveX"), [] { return std::make_unique<ActiveX>(); }},
    };
}

}  // namespace pennwick
