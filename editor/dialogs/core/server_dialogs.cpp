/*
 * Makes the dialogs that insert or edit the TS server tags, and reads the site's variables. A
 * dialog's constructor hands ServerDialog a list pairing fields with attributes and then adds
 * those fields; from that list the base class fills the fields out of a loaded tag and writes them
 * back. Angle brackets in quoted values are held as private characters during the edits, so a
 * StartTag has to end with Released. TSFile departs from this path: it loads by the list but
 * writes by a table of file actions. What is typed in the history combos is stored in Finished and
 * offered again when a later dialog is built.
 */
#include "editor/dialogs/core/server_dialogs.h"

#include "editor/core/core/files.h"
#include "editor/core/core/history.h"

namespace pennwick {

using namespace fields;

namespace {

// The server reads these values itself: only the quote is written as an
// entity. Angle brackets are held apart while the tag is edited, so that the
// attribute edits still find the tag's own end, and put back at the end.
const QChar kHeldOpen(0xE001), kHeldClose(0xE002);

// Empty text gives an empty string and not a pair of quotes, so an unfilled field does not become
// a quoted empty value. The brackets become one private character each and are only turned back by
// Released.
QString ServerQuoted(const QString& text) {
    if (text.isEmpty()) return {};
    QString v = text;
    v.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    v.replace(QLatin1Char('<'), kHeldOpen).replace(QLatin1Char('>'), kHeldClose);
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// Has to come after the last attribute edit: once the real brackets are back, a > inside a value
// could be taken for the end of the tag.
QString Released(QString tag) {
    return tag.replace(kHeldOpen, QLatin1Char('<')).replace(kHeldClose, QLatin1Char('>'));
}

// The reverse of ServerQuoted: only the quote entity is decoded, in either letter case. Other
// entities stay as they stand in the tag and are written back the same, since the server sees them
// undecoded.
QString ServerValue(const QString& tag, const QString& name) {
    QString v = GetTagAttribute(tag, name + QLatin1Char('='));
    return v.replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
}

// The history name is kept in the field because Finished stores the text under it again. Fields
// that name the same history share one list: TSQueryName is filled by the query dialog's name and
// offered as the query in the mail, table and output dialogs.
DialogField History(const char* name, const char* label, const char* history) {
    DialogField f = Combo(name, label, {});
    f.history = QString::fromLatin1(history);
    SavedHistory h;
    h.SetRegistryKey(kServerHistoryRoot, f.history);
    f.items = h.items;
    return f;
}

// One attribute of a server tag: its field, its name, and whether it is quoted.
struct ServerAttribute {
    // Must be the name of a field the same dialog adds: load uses the result of Field without a
    // null check.
    const char* field;
    // Without the equals sign, which ServerValue and PutAttribute add themselves.
    const char* name;
    // When false the value goes through BareValue, so 5 is written as 5 and gets quotes only if it
    // holds a blank or another character that needs them.
    bool quoted;
};

// The common part of the server dialogs. A derived class gives the tag, the text before its
// closing tag and the attribute list, and overrides flags and load where its tag also has words
// without a value.
class ServerDialog : public TagDialog {
public:
    // The tag and end pointers are kept, not copied, so they must outlive the dialog; the dialogs
    // here pass string literals. A null end means that the tag has no closing tag.
    ServerDialog(const char* name, const char* caption, const char* tag, const char* end,
                 std::initializer_list<ServerAttribute> attributes)
        : TagDialog(QString::fromLatin1(name), QString::fromUtf8(caption)),
          tag_(tag),
          end_(end),
          attributes_(attributes) {}
    // Without an original tag a new one is built and ends in a line break. Otherwise a copy of the
    // original is edited, so attributes that are not in the list stay in it, and no line break is
    // added.
    QString StartTag() override {
        QString tag = OriginalTag.isEmpty() ? Cased(tag_) : OriginalTag;
        for (const ServerAttribute& a : attributes_) {
            const QString v = Value(QString::fromLatin1(a.field));
            PutAttribute(tag, QString::fromLatin1(a.name), a.quoted ? ServerQuoted(v) : BareValue(v));
        }
        // The flag words go in while the brackets are still held, for the same reason as the
        // attributes.
        flags(tag);
        return Released(OriginalTag.isEmpty() ? tag + QStringLiteral("\r\n") : tag);
    }
    // An edited tag already has its closing tag in the page, so only a new one gets this text:
    // first the line breaks of end_, then the closing tag.
    QString EndTag() override {
        return OriginalTag.isEmpty() && end_ ? QString::fromLatin1(end_) + ApplyTagCase(closing())
                                             : QString();
    }
    // Each history combo keeps its text, whether the dialog was accepted or not.
    void Finished() override {
        // Fields without a history and empty texts are passed over, so no blank entry reaches a
        // list.
        for (const DialogField& f : Fields()) {
            if (f.history.isEmpty() || f.value.isEmpty()) continue;
            SavedHistory h;
            h.SetRegistryKey(kServerHistoryRoot, f.history);
            h.AddHistoryItem(f.value);
        }
    }

protected:
    // Called by StartTag after the listed attributes; the default adds nothing.
    virtual void flags(QString&) {}
    // Puts the slash at index 1, right after the opening bracket, so tag_ must start with that
    // bracket. EndTag applies the letter case.
    QString closing() const {
        QString name = QString::fromLatin1(tag_);
        return name.insert(1, QLatin1Char('/'));
    }
    // Runs after the derived constructor has added its fields; it finds them by name and
    // overwrites their values.
    void load(const QString& tag) override {
        for (const ServerAttribute& a : attributes_)
            Field(QString::fromLatin1(a.field))->value = ServerValue(tag, QString::fromLatin1(a.name));
    }
    const char* tag_;
    const char* end_;
    QList<ServerAttribute> attributes_;
};

class TSQuery : public ServerDialog {
public:
    TSQuery()
        : ServerDialog("TfTSQuery", "Tessaline Query", "<TSQUERY>", "\r\n\r\n\r\n",
                       {{"cboDataSource", "DATASOURCE", true}, {"cboName", "NAME", true}}) {
        add(History("cboDataSource", "&Data source", "TSQueryDataSource"));
        add(History("cboName", "&Name", "TSQueryName"));
    }
};

class TSMail : public ServerDialog {
public:
    TSMail()
        : ServerDialog("TfTSMail", "Tessaline Mail", "<TSMAIL>", "\r\n",
                       {{"cboQuery", "QUERY", true},
                        {"cboFrom", "FROM", true},
                        {"cboTo", "TO", true},
                        {"cboCC", "CC", true},
                        {"txtSubject", "SUBJECT", true}}) {
        add(History("cboQuery", "&Query", "TSQueryName"));
        add(History("cboFrom", "&From", "TSMailFrom"));
        add(History("cboTo", "&To", "TSMailTo"));
        // Shares the To field's history, so an address typed in either is offered in both.
        add(History("cboCC", "&CC", "TSMailTo"));
        add(Edit("txtSubject", "&Subject", "", 255));
    }
};

class TSTable : public ServerDialog {
public:
    TSTable()
        : ServerDialog("TfTSTable", "Tessaline Table", "<TSTABLE>", "\r\n",
                       {{"cboQuery", "QUERY", true},
                        {"txtColSpacing", "COLSPACING", false},
                        {"txtHeaderLines", "HEADERLINES", false},
                        {"txtMaxRows", "MAXROWS", false}}) {
        add(History("cboQuery", "&Query", "TSQueryName"));
        add(Stepped(Number("txtColSpacing", "Column &spacing", "", 2), 0, 99));
        add(Stepped(Number("txtHeaderLines", "&Header lines", "", 2), 0, 99));
        add(Stepped(Number("txtMaxRows", "&Max rows", "", 2), 0, 99));
        add(Check("chkColHeaders", "&Column Headers"));
        add(Check("chkHTMLTable", "HTML &Table"));
    }

protected:
    // The two check boxes stand for words without a value, which the attribute list cannot
    // express; they are put in or taken out here.
    void flags(QString& tag) override {
        PutFlag(tag, QStringLiteral("COLHEADERS"), Checked(QStringLiteral("chkColHeaders")));
        PutFlag(tag, QStringLiteral("HTMLTABLE"), Checked(QStringLiteral("chkHTMLTable")));
    }
    // The base class fills the listed attributes, then the two words are looked for in an
    // upper-cased copy, so that their letter case in the page does not matter.
    void load(const QString& tag) override {
        ServerDialog::load(tag);
        const QString up = Up(tag);
        Field(QStringLiteral("chkColHeaders"))->value = Flag(up.contains(QLatin1String("COLHEADERS")));
        Field(QStringLiteral("chkHTMLTable"))->value = Flag(up.contains(QLatin1String("HTMLTABLE")));
    }
};

class TSCol : public ServerDialog {
public:
    TSCol()
        : ServerDialog("TfTSCol", "Tessaline Table Column", "<TSCOL>", nullptr,
                       {{"txtHeader", "HEADER", true},
                        {"cboAlign", "ALIGN", true},
                        {"txtText", "TEXT", true},
                        {"txtWidth", "WIDTH", false}}) {
        add(Edit("txtHeader", "&Header"));
        add(Combo("cboAlign", "&Align", AlignItems()));
        add(Edit("txtText", "&Text"));
        add(Stepped(Number("txtWidth", "&Width", "", 2), 0, 99));
    }
};

class TSOutput : public ServerDialog {
public:
    TSOutput()
        : ServerDialog("TfTSOutput", "Tessaline Output", "<TSOUTPUT>", "\r\n\r\n\r\n",
                       {{"cboQuery", "QUERY", true},
                        {"txtGroup", "GROUP", true},
                        {"txtMaxRows", "MAXROWS", false},
                        {"txtStartRow", "STARTROW", false}}) {
        add(History("cboQuery", "&Query", "TSQueryName"));
        add(Edit("txtGroup", "&Group"));
        // Room for the whole range the up-downs reach.
        add(Stepped(Number("txtMaxRows", "&Max rows", "", 5), 0, 32767));
        // Starts at 0, so a new tag carries STARTROW unless the field is emptied.
        add(Stepped(Number("txtStartRow", "&Start row", "0", 5), 0, 32767));
    }
};

// The attributes each file action uses, in the order they are written.
struct FileAction {
    const char* action;
    // Entries an action does not need are null pairs: Delete fills one of the three. Loops over
    // them must test the field pointer first.
    std::pair<const char*, const char*> uses[3];
};
const FileAction kFileActions[] = {
    {"Upload",
     {{"txtDestination", "DESTINATION"}, {"txtFileField", "FILEFIELD"}, {"cboNameConflict", "NAMECONFLICT"}}},
    {"Copy", {{"txtSource", "SOURCE"}, {"txtDestination", "DESTINATION"}}},
    {"Move", {{"txtSource", "SOURCE"}, {"txtDestination", "DESTINATION"}}},
    {"Delete", {{"txtFile", "FILE"}}},
    {"Rename", {{"txtSource", "SOURCE"}, {"txtDestination", "DESTINATION"}}},
    {"Read", {{"txtFile", "FILE"}, {"cboVariable", "VARIABLE"}}},
    {"Write", {{"txtOutput", "OUTPUT"}, {"txtFile", "FILE"}}},
    {"Append", {{"txtOutput", "OUTPUT"}, {"txtFile", "FILE"}}},
};

// The attribute list given to the base serves loading only. Which fields are enabled and what is
// written depend on the chosen action's row in kFileActions.
class TSFile : public ServerDialog {
public:
    TSFile()
        : ServerDialog("TfTSFile", "Tessaline File", "<TSFILE>", nullptr,
                       {{"cboAction", "ACTION", true},
                        {"cboNameConflict", "NAMECONFLICT", true},
                        {"txtSource", "SOURCE", true},
                        {"txtDestination", "DESTINATION", true},
                        {"txtFileField", "FILEFIELD", true},
                        {"txtFile", "FILE", true},
                        {"txtOutput", "OUTPUT", true},
                        {"cboVariable", "VARIABLE", true}}) {
        DialogField action =
            Combo("cboAction", "&Action",
                  Items({"Upload", "Copy", "Move", "Delete", "Rename", "Read", "Write", "Append"}, false),
                  FieldKind::list);
        action.value = action.items[0];
        add(action);
        add(Edit("txtSource", "&Source", "", 255));
        add(File("txtDestination", "&Destination")).maxLength = 255;
        add(Edit("txtOutput", "&Output", "", 255));
        add(Edit("txtFile", "&File", "", 255));
        add(History("cboVariable", "&Variable", "TSFileVariable"));
        add(Edit("txtFileField", "File fi&eld", "", 255));
        add(Combo("cboNameConflict", "&Name conflict",
                  Items({"Error", "Skip", "Overwrite", "MakeUnique"}, false), FieldKind::list));
        // Has to follow the last add, since it goes through the fields present; with Upload preset
        // it leaves the destination, file field and name conflict enabled.
        EnableFields();
    }
    // Compares without regard to case, so a tag with ACTION="copy" finds Copy. An action that is
    // not in the table gives null: the other fields are then disabled and ACTION alone is written.
    const FileAction* action() const {
        const QString a = Value(QStringLiteral("cboAction")).toUpper();
        for (const FileAction& f : kFileActions)
            if (QString::fromLatin1(f.action).toUpper() == a) return &f;
        return nullptr;
    }
    // Only the fields the chosen action uses take input.
    void EnableFields() {
        const FileAction* a = action();
        for (DialogField& f : Fields()) {
            if (f.name == QLatin1String("cboAction")) continue;
            bool used = false;
            if (a)
                for (auto [field, attribute] : a->uses)
                    used = used || (field && f.name == QLatin1String(field));
            f.enabled = used;
        }
    }
    // The base stores the new action first, because EnableFields reads it back from the field.
    bool Set(const QString& control, const QString& value) override {
        if (!TagDialog::Set(control, value)) return false;
        if (control == QLatin1String("cboAction")) EnableFields();
        return true;
    }
    QString StartTag() override {
        // A new tag each time: the loaded one's other attributes are not kept.
        QString tag = Cased("<TSFILE>");
        // ACTION comes first, then the chosen action's attributes in table order: Read writes
        // ACTION, FILE, VARIABLE. Text left in fields of other actions stays in the dialog but is
        // not written.
        PutAttribute(tag, QStringLiteral("ACTION"), ServerQuoted(Value(QStringLiteral("cboAction"))));
        if (const FileAction* a = action())
            for (auto [field, attribute] : a->uses)
                if (field)
                    PutAttribute(tag, QString::fromLatin1(attribute),
                                 ServerQuoted(Value(QString::fromLatin1(field))));
        return Released(OriginalTag.isEmpty() ? tag + QStringLiteral("\r\n") : tag);
    }

protected:
    // The fields can be enabled only after the base has loaded the action that decides about them.
    void load(const QString& tag) override {
        ServerDialog::load(tag);
        EnableFields();
    }
};

}  // namespace

// The list is emptied before the read, so a failure leaves it empty and not with the entries of an
// earlier file.
bool LoadSiteVariables(const QString& path, QList<SiteVariable>& out) {
    out.clear();
    QByteArray bytes;
    if (!ReadFileText(path, bytes)) return false;
    out = ParseSiteVariables(QString::fromUtf8(bytes));
    return true;
}

// Each line that is not blank gives one entry, split at its first two colons; later colons belong
// to the description. "doc: Title : Page: main" gives type DOC, name "Title", description "Page:
// main" and picture 3.
QList<SiteVariable> ParseSiteVariables(const QString& text) {
    QList<SiteVariable> out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Also takes off the carriage return that splitting at line feeds leaves on files with
        // CRLF endings.
        line = line.trimmed();
        if (line.isEmpty()) continue;
        SiteVariable v;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            v.type = line.left(colon).trimmed().toUpper();
            const QString rest = line.mid(colon + 1).trimmed();
            const qsizetype second = rest.indexOf(QLatin1Char(':'));
            if (second >= 0) {
                v.name = rest.left(second).trimmed();
                v.description = rest.mid(second + 1).trimmed();
            }
        }
        // Types that are not listed keep the default picture, 1. The type is already upper case
        // here, so the comparison can be exact.
        static const std::pair<const char*, int> pictures[] = {
            {"DOC", 3}, {"TOC", 4}, {"NFO", 0}, {"QUERY", 2}};
        for (auto [type, picture] : pictures)
            if (v.type == QLatin1String(type)) v.picture = picture;
        out << v;
    }
    return out;
}

QString EchoInclude(const QString& name) {
    return QStringLiteral("<!--#echo var=\"") + name.trimmed() + QStringLiteral("\"-->");
}

// The keys equal the names the constructors pass on; each call of a maker gives a new dialog owned
// by the caller.
std::map<QString, TagDialogMaker> ServerDialogMakers() {
    return {
        {QStringLiteral("TfTSQuery"), [] { return std::make_unique<TSQuery>(); }},
        {QStringLiteral("TfTSMail"), [] { return std::make_unique<TSMail>(); }},
        {QStringLiteral("TfTSFile"), [] { return std::make_unique<TSFile>(); }},
        {QStringLiteral("TfTSTable"), [] { return std::make_unique<TSTable>(); }},
        {QStringLiteral("TfTSCol"), [] { return std::make_unique<TSCol>(); }},
        {QStringLiteral("TfTSOutput"), [] { return std::make_unique<TSOutput>(); }},
    };
}

}  // namespace pennwick
