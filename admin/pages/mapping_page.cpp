/*
 * Edits one map at a time through a MappingModel, which holds the entries, the selection and the
 * text of both fields. A user action goes to the model first, then refresh() pushes the model's
 * whole state back into the widgets. Those pushes raise the same signals as typing, so updating_
 * marks them and the handlers ignore them. Loading and saving work on a copy of the model, which
 * replaces model_ when the wait ends.
 */
#include "admin/pages/mapping_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Each map's keyboard letters: its button's, and its two fields' labels'
// (which change with the map), clear of each other and of Add, Replace,
// Delete, Browse and the ASP box.
struct MapLetters {
    char button, key, value;
};
// Indexed by map number, like kMaps. A letter must occur in its label in the same case, because
// lettered() searches case-sensitively.
constexpr MapLetters kLetters[kMapCount] = {{'o', 'U', 'F'}, {'e', 'U', 'L'}, {'W', 'U', 'F'},
                                            {'S', 'U', 'F'}, {'t', 'x', 'L'}, {'C', 'x', 'v'},
                                            {'I', 'M', 'F'}};

// The text with the "&" before the first `letter` in it.
QString lettered(const std::string& s, char letter) {
    QString out = text(s);
    const qsizetype at = out.indexOf(QLatin1Char(letter));
    // "Service" with 'v' gives "Ser&vice"; a letter that is not in the text leaves it without a
    // mark.
    if (at >= 0) out.insert(at, QLatin1Char('&'));
    return out;
}

// No value means there is no identity host, which differs from a host with an empty prefix.
// "/sales/" gives "/sales", and "/" gives an empty string.
std::optional<std::string> identityPrefix(const Session& s) {
    if (!s.identityHost) return std::nullopt;
    // As the server reads a prefix: without one trailing "/".
    std::string prefix = s.identityPrefix;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    return prefix;
}

}  // namespace

// Keeps a reference, not a copy. MappingPage assigns new state into the same object, so the
// reference stays good, but the view learns of a change only through reload().
MapEntriesModel::MapEntriesModel(const MappingModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {}

int MapEntriesModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is an entry, and entries have no children. Returning the count for it would
    // make the tree view see rows nested under every row.
    return parent.isValid() ? 0 : static_cast<int>(model_.entries().size());
}

int MapEntriesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant MapEntriesModel::data(const QModelIndex& index, int role) const {
    // The row check covers an index the view still holds from before the entries shrank and
    // reload() ran.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    const MapEntry& e = model_.entries()[static_cast<std::size_t>(index.row())];
    return text(index.column() == 0 ? e.key : e.value);
}

QVariant MapEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QString::fromLatin1(section == 0 ? model_.info().keyLabel : model_.info().valueLabel);
}

void MapEntriesModel::reload() {
    // The entries have already changed by now, so the reset only makes the view drop its old rows
    // and ask again. The selection is dropped with them, and refresh() sets it afterwards.
    beginResetModel();
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

MappingPage::MappingPage(AdminSheet& sheet)
    : AdminPage(sheet, QStringLiteral("Mapping"), QStringLiteral("Mapping.html")),
      model_(identityPrefix(sheet.session()), sheet.session().remote,
             sheet.session().aspPresent ? sheet.session().machineRoot : nullptr),
      own_(sheet) {
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(buildMaps());
    auto* right = new QVBoxLayout;
    layout->addLayout(right, 1);
    right->addWidget(buildList(), 1);
    right->addLayout(buildFields());
    // Has to follow buildFields(): its last loop also sets up browse_, which is created there.
    right->addLayout(buildButtons());
}

QLayout* MappingPage::buildMaps() {
    auto* maps = new QVBoxLayout;
    auto* group = new QButtonGroup(this);
    for (std::size_t i = 0; i < kMapCount; ++i) {
        auto* b = new QRadioButton(lettered(kMaps[i].button, kLetters[i].button), this);
        ui::nameControl(b, QString::fromLatin1(kMaps[i].button));
        group->addButton(b);
        buttons_.append(b);
        maps->addWidget(b);
        // The number is captured by value, so each button keeps its own map after the loop has
        // ended.
        connect(b, &QRadioButton::clicked, this, [this, i] {
            // A map chosen while a read runs is refused and the shown one checked again.
            if (!updating_ && !own_.run(showMap(i))) refresh(false);
        });
    }
    maps->addStretch();
    return maps;
}

QWidget* MappingPage::buildList() {
    entries_ = new MapEntriesModel(model_, this);
    list_ = new QTreeView(this);
    list_->setModel(entries_);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Key and value share the width, as the list's one tab stop at its middle did.
    list_->header()->setSectionResizeMode(QHeaderView::Stretch);
    ui::nameControl(list_, QStringLiteral("Entries"));
    // The selection model is created by setModel(), so connecting any earlier would find none or
    // the wrong one.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MappingPage::selectionChanged);
    return list_;
}

QLayout* MappingPage::buildFields() {
    auto* fields = new QGridLayout;
    keyLabel_ = new QLabel(this);
    valueLabel_ = new QLabel(this);
    key_ = new QLineEdit(this);
    value_ = new QLineEdit(this);
    // As buddies, the labels pass their keyboard letter's focus to the fields. Their text is set
    // in refresh(), because it depends on the map.
    keyLabel_->setBuddy(key_);
    valueLabel_->setBuddy(value_);
    browse_ = new QPushButton(QStringLiteral("&Browse..."), this);
    fields->addWidget(keyLabel_, 0, 0);
    fields->addWidget(key_, 0, 1, 1, 2);
    fields->addWidget(valueLabel_, 1, 0);
    fields->addWidget(value_, 1, 1);
    fields->addWidget(browse_, 1, 2);
    // textChanged also fires on setText(), unlike textEdited. browse() relies on this to have its
    // path checked, and refresh() needs updating_ because of it.
    connect(key_, &QLineEdit::textChanged, this, &MappingPage::keyChanged);
    connect(value_, &QLineEdit::textChanged, this, &MappingPage::valueChanged);
    connect(browse_, &QPushButton::clicked, this, &MappingPage::browse);
    aspRoot_ = new QCheckBox(QStringLiteral("AS&P Application Root"), this);
    ui::nameControl(aspRoot_, QStringLiteral("ASP Application Root"));
    fields->addWidget(aspRoot_, 2, 1);
    connect(aspRoot_, &QCheckBox::clicked, this, [this](bool on) {
        model_.setAspRoot(on);
        refresh(false);
    });
    return fields;
}

QLayout* MappingPage::buildButtons() {
    // One row per button: the member that will hold it, its text and the method it calls. A new
    // button needs a row here and a place in the loop below.
    const struct {
        QPushButton* MappingPage::*button;
        const char* text;
        void (MappingPage::*pressed)();
    } rows[] = {
        {&MappingPage::add_, "&Add", &MappingPage::addEntry},
        {&MappingPage::replace_, "&Replace", &MappingPage::replaceEntry},
        {&MappingPage::delete_, "&Delete", &MappingPage::deleteEntry},
    };
    auto* buttons = new QHBoxLayout;
    for (const auto& row : rows) {
        auto* b = new QPushButton(QString::fromLatin1(row.text), this);
        this->*row.button = b;
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, row.pressed);
    }
    buttons->addStretch();
    for (QPushButton* b : {add_, replace_, delete_, browse_}) {
        ui::nameControl(b, ui::controlName(b->text()));
        // Push buttons in a dialog are auto-default in Qt, so Enter in a field could press one of
        // them in place of the dialog's default button.
        b->setAutoDefault(false);
    }
    return buttons;
}

void MappingPage::addEntry() { changeEntry(&MappingModel::add); }

void MappingPage::replaceEntry() { changeEntry(&MappingModel::replace); }

void MappingPage::changeEntry(std::optional<std::string> (MappingModel::*change)()) {
    // The checks run before the model changes, so a refusal or a No leaves the entries as they
    // were. A bad value is reported against the value field.
    if (auto bad = model_.valueRefusal()) {
        refuse({*bad, value_->objectName().toStdString()});
        return;
    }
    if (!folderAccepted()) return;
    // What the change itself refuses is reported against the key field.
    if (auto refused = (model_.*change)()) {
        refuse({*refused, key_->objectName().toStdString()});
        return;
    }
    setModified();
    refresh(true);
}

void MappingPage::deleteEntry() {
    model_.remove();
    setModified();
    refresh(true);
}

Task<> MappingPage::setUp() {
    // setChecked() does not raise clicked, so no read starts here; onSetActive() loads the map.
    buttons_[kDocuments]->setChecked(true);
    co_return;
}

// Reads the map shown last again on every activation.
Task<> MappingPage::onSetActive() { co_await showMap(model_.map()); }

Task<> MappingPage::showMap(std::size_t map) {
    struct Shown {
        MappingModel model;
        std::exception_ptr error;  // the list stays empty
    };
    Shown shown = co_await reading(
        [root = serverRoot(), map](MappingModel m) {
            std::exception_ptr error;
            // An exception is caught and carried out beside the model. Letting it escape would
            // lose the copy, and the page would go on showing the previous state.
            try {
                m.showMap(root, map);
            } catch (...) {
                error = std::current_exception();
            }
            return Shown{m, error};
        },
        model_);
    // Assigned into the existing object, which entries_ refers to.
    model_ = shown.model;
    refresh(true);
    // Thrown only after refresh(), so the widgets already agree with the model when the error is
    // reported.
    if (shown.error) std::rethrow_exception(shown.error);
}

Task<bool> MappingPage::save() {
    auto [done, m] = co_await writing(
        [root = serverRoot()](MappingModel m) {
            const bool saved = m.save(root);
            return std::make_pair(saved, m);
        },
        model_);
    // Taken over whether or not anything was written, so the page carries on from the state save()
    // left in its copy.
    model_ = m;
    if (done) saved();
    co_return done;
}

void MappingPage::refresh(bool entriesChanged) {
    updating_ = true;
    // Comes before the selection is set: the reset clears it, and the row to select must already
    // exist in the list.
    if (entriesChanged) entries_->reload();
    const MappingControls c = model_.controls();
    for (std::size_t i = 0; i < kMapCount; ++i) {
        // Also puts the mark back on the shown map after a click on another one was refused.
        buttons_[static_cast<qsizetype>(i)]->setChecked(i == model_.map());
        buttons_[static_cast<qsizetype>(i)]->setEnabled(c.buttons[i]);
    }
    QItemSelectionModel* selection = list_->selectionModel();
    // A negative number stands for no selection, the counterpart of the -1 that selectionChanged()
    // passes.
    if (model_.selected() < 0) {
        selection->clearSelection();
    } else {
        const QModelIndex row = entries_->index(model_.selected(), 0);
        selection->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        list_->scrollTo(row);
    }
    // Written only when different, because setText() moves the cursor to the end. This runs at
    // every keystroke, and rewriting equal text would break typing in the middle of a word.
    if (key_->text() != text(model_.keyText())) {
        key_->setText(text(model_.keyText()));
        key_->end(false);
    }
    if (value_->text() != text(model_.valueText())) value_->setText(text(model_.valueText()));
    // The letter belongs to the shown map: a label "URL" with 'U' becomes "&URL:".
    keyLabel_->setText(lettered(c.keyLabel, kLetters[model_.map()].key) + QLatin1Char(':'));
    valueLabel_->setText(lettered(c.valueLabel, kLetters[model_.map()].value) + QLatin1Char(':'));
    // Scripts name the fields by the labels beside them.
    ui::nameControl(key_, text(c.keyLabel));
    ui::nameControl(value_, text(c.valueLabel));
    key_->setEnabled(c.keyEnabled);
    value_->setEnabled(c.valueEnabled);
    add_->setEnabled(c.add);
    replace_->setEnabled(c.replace);
    delete_->setEnabled(c.remove);
    browse_->setEnabled(c.browse);
    aspRoot_->setVisible(c.aspBox);
    aspRoot_->setChecked(model_.aspRoot());
    // Any return added above must clear this too, or the page would ignore later typing,
    // selections and map clicks.
    updating_ = false;
}

void MappingPage::selectionChanged() {
    if (updating_) return;
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    model_.select(rows.isEmpty() ? -1 : rows.first().row());
    refresh(false);
}

void MappingPage::keyChanged(const QString& typed) {
    if (updating_) return;
    auto refused = model_.keyEdited(typed.toStdString());
    // Comes before the message, so the field already shows the text the model kept while the
    // operator reads why.
    refresh(false);
    if (refused) refuse({*refused, key_->objectName().toStdString()});
}

void MappingPage::valueChanged(const QString& typed) {
    if (updating_) return;
    auto refused = model_.valueEdited(typed.toStdString());
    refresh(false);
    if (refused) refuse({*refused, value_->objectName().toStdString()});
}

void MappingPage::browse() {
    ui::FileRequest request;
    // This map's values name a file to run or load; for the other maps the dialog asks for a
    // folder.
    if (model_.map() == kAssociations) {
        request.caption = QStringLiteral("Open");
        request.filter = QStringLiteral(
            "Executable Files (*.exe *.dll *.so);;TVAPI Extensions (*.tva);;ISAPI Extensions (*.isa);;"
            "Standard CGI (*.scgi);;Windows CGI (*.wcgi);;All files (*)");
    } else {
        request.mode = ui::FileRequest::Mode::folder;
        request.caption = QStringLiteral("Select the physical path:");
    }
    const std::optional<QString> chosen = ui::chooseFile(request, this);
    if (!chosen) return;
    // Cleaning also strips a trailing slash, which the folder case adds again below: "/srv/www/"
    // becomes "/srv/www" and then "/srv/www/" once more. The root stays "/", so the end is tested
    // before a slash is added.
    QString path = QDir::cleanPath(*chosen);
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        ui::error(QString::fromLatin1(kAppTitle), QStringLiteral("Internal Error"), this);
        return;
    }
    if (request.mode == ui::FileRequest::Mode::folder && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // As if typed: the value's check runs.
    value_->setText(path);
}

bool MappingPage::folderAccepted() {
    // Another machine's folders cannot be seen from here.
    if (session().remote || model_.info().rule != ValueRule::directory) return true;
    const QString folder = value_->text();
    // An empty value names no folder to look for, so it raises no question here; changeEntry() has
    // already asked the model about the value.
    if (folder.isEmpty() || QFileInfo(folder).isDir()) return true;
    ui::Prompt p;
    p.caption = QString::fromLatin1(kAppTitle);
    p.text = QStringLiteral("The folder %1 does not exist. Map to it anyway?").arg(folder);
    p.icon = ui::Icon::warning;
    p.buttons = ui::Buttons::yesNo;
    // Enter answers No, so a mistyped folder is not mapped by reflex.
    p.defaultButton = ui::Answer::no;
    return ui::ask(p, this).answer == ui::Answer::yes;
}

void MappingPage::saved() {
    written();
    // save() has replaced the model, so the list is read again along with the fields.
    refresh(true);
}

Task<bool> MappingPage::onKillActive() {
    // Text still in the fields is not part of the list and would not be saved. Any answer but Yes
    // keeps the operator on the page, with nothing written.
    if (model_.fieldsHoldText()) {
        ui::Prompt p;
        p.caption = QString::fromLatin1(kAppTitle);
        p.text = QString::fromLatin1(kFieldsHoldData);
        p.icon = ui::Icon::question;
        p.buttons = ui::Buttons::yesNo;
        if (ui::ask(p, this).answer != ui::Answer::yes) co_return false;
    }
    // The result is not needed: false also comes from a list without changes, which is no reason
    // to hold the operator here.
    co_await save();
    co_return true;
}

Task<> MappingPage::onOK() {
    if (!initialised_) co_return;
    co_await save();
}

}  // namespace pelgrant
