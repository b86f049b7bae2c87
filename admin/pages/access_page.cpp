/*
 * Shows and edits, path by path, who may use or publish to the server's URLs. PathPage holds what
 * both pages share: a combo of paths, the authorized members and the option boxes; AccessPage adds
 * the order and the allow and deny classes. Activating a page fills the combo, and showPath then
 * reads all values of the chosen path into shown_ and from there into the widgets. Each edit is a
 * coroutine started through own_.run: it writes to the store first, then updates the widgets and
 * calls changed(). Where run() returns false, the control that was clicked is put back.
 */
#include "admin/pages/access_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "admin/core/logon.h"
#include "admin/core/reglayer.h"
#include "admin/core/users.h"
#include "admin/pages/lists.h"
#include "platform/text/ascii.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

const QString kTitle = QString::fromLatin1(kAppTitle);
// A bit of the profile's Flags: set once the user has asked not to see the warning about NT
// contexts again.
constexpr std::uint32_t kFlagNoNtWarning = 0x80;

struct Chosen {
    std::string path, realm;
};

// New Protected Path (147), over the calling page's path combo.
Task<std::optional<Chosen>> askNewPath(PathPage* parent, Session& session, const QComboBox* paths) {
    // One call reads both the realms and the default, so there is a single wait before the dialog
    // opens.
    const auto read = co_await parent->reading([root = session.serverRoot] {
        return std::make_pair(OpenKeyOrThrow(root, kRealmsKey).subkeys(), DefaultRealm(root));
    });
    const auto& [names, chosen] = read;
    FieldDialog dialog(parent, QStringLiteral("New Protected Path"));
    QLineEdit* url = dialog.addField(QStringLiteral("URL Path:"));
    auto* realm = new QComboBox(&dialog);
    ui::nameControl(realm, QStringLiteral("Realm"));
    dialog.addRow(QStringLiteral("Realm:"), realm);
    dialog.addRow(QString(), new QLabel(QStringLiteral("The URL path must begin with /"), &dialog));
    QStringList realms = sortedNames(names);
    // The realm of the system's accounts need not have a key among the others, so it is added
    // unless a key already carries its name in any case.
    if (!realms.contains(QString::fromStdString(session.ntRealm), Qt::CaseInsensitive))
        realms.append(QString::fromStdString(session.ntRealm));
    setComboNames(realm, realms, QString::fromStdString(chosen));
    const QString start = QString::fromStdString(session.startPath);
    // The path given at the start is offered, unless the combo already shows it.
    if (session.start != Options::Start::none && paths->currentText() != start) url->setText(start);
    dialog.setReady([url] { return url->text().startsWith(QLatin1Char('/')); });
    std::vector<std::string> listed;
    for (const QString& p : comboNames(paths)) listed.push_back(text(p));
    // The trimmed path goes back into the field because the result is read from there after the
    // dialog closes. The lambda may hold locals by reference, as the dialog ends within this
    // function.
    dialog.setCheck([&] {
        const std::string trimmed = TrimPath(text(url->text()));
        if (auto r = NewPathRefusal(trimmed, listed)) {
            warn(QString::fromStdString(*r), &dialog);
            url->clear();
            return false;
        }
        url->setText(QString::fromStdString(trimmed));
        return true;
    });
    if (ui::execDialog(dialog) != QDialog::Accepted) co_return std::nullopt;
    co_return Chosen{text(url->text()), text(realm->currentText())};
}

// Available Users & Groups (149) for a realm.
Task<std::optional<std::string>> chooseMember(PathPage* parent, Session& session, std::string realm) {
    QStringList items;
    // Members of the native realm are accounts of this machine, which can't be listed for a remote
    // one; other realms have theirs in the server's store. When no accounts can be had, the dialog
    // still opens, with an empty list and OK disabled.
    if (realm == session.ntRealm) {
        std::vector<std::string> accounts;
        if (session.remote)
            warn(QString::fromLatin1(kNoRemoteAccounts), parent);
        else if (EnumLogonAccounts(accounts))
            items = sortedNames(accounts);
    } else {
        // realm is a parameter by value, so it stays the same across the wait even if the page's
        // realm_ changes.
        const auto read = co_await parent->reading(
            [root = session.serverRoot](const std::string& r) {
                return std::make_pair(RealmUsers(root, r), RealmGroups(root, r));
            },
            realm);
        items = sortedNames(read.first);
        // The brackets are part of the text that is returned and later stored: user "bob" gives
        // "bob", group "staff" gives "[staff]".
        for (const std::string& g : read.second)
            items.append(QStringLiteral("[%1]").arg(QString::fromStdString(g)));
    }
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Available Users & Groups"));
    ui::nameControl(&dialog, QStringLiteral("Available Users & Groups"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Groups are shown in [ ]"), &dialog));
    auto* list = new NameList(&dialog, QStringLiteral("Users & Groups"));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    ui::nameButtons(buttons);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListView::doubleClicked, &dialog, &QDialog::accept);
    QObject::connect(list, &NameList::selectionChanged, &dialog,
                     [&] { ok->setEnabled(!list->selected().isEmpty()); });
    list->setNames(items);
    // Set after the names, so OK starts disabled whatever filling the list did to the selection.
    ok->setEnabled(false);
    ok->setDefault(true);
    ui::fitCaption(&dialog);
    // A double click also accepts the dialog, without passing the OK button, so the selection is
    // tested again.
    if (ui::execDialog(dialog) != QDialog::Accepted || list->selected().isEmpty()) co_return std::nullopt;
    co_return text(list->selected());
}

// New Allow Class or New Deny Class: the class typed, or none.
std::optional<QString> askClass(QWidget* parent, bool allow) {
    FieldDialog dialog(parent, allow ? QStringLiteral("New Allow Class") : QStringLiteral("New Deny Class"));
    QLineEdit* cls = dialog.addField(QStringLiteral("Class:"));
    // A refused class is selected and not cleared, so that a slip can be mended without typing it
    // all again.
    dialog.setCheck([&] {
        if (auto r = ClassRefusal(text(cls->text()))) {
            warn(QString::fromStdString(*r), &dialog);
            cls->selectAll();
            return false;
        }
        return true;
    });
    dialog.addRow(QString(),
                  new QLabel(QStringLiteral("A whole or partial domain name or IP address, or \"all\"; "
                                            "the wildcards * and ? may be used."),
                             &dialog));
    dialog.setReady([cls] { return !cls->text().isEmpty(); });
    if (ui::execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return cls->text();
}

// True for a path that PathDeletable turns down; both pages keep their Delete button disabled for
// it.
bool ownUrl(const std::string& path) { return !PathDeletable(path); }

}  // namespace

PathPage::PathPage(AdminSheet& sheet, Area area, const QString& title, const QString& help,
                   std::uint32_t noticeBit)
    : ImmediatePage(sheet, title, help, noticeBit), area_(area), own_(sheet) {
    // The identity is taken from the session here, so it must be known before the pages are built.
    // Every key the page makes goes through this scope.
    scope_.identity = sheet.session().identityHost.has_value();
    scope_.prefix = sheet.session().identityPrefix;
    paths_ = new QComboBox(this);
    ui::nameControl(paths_, QStringLiteral("Path"));
    paths_->setMinimumContentsLength(24);
    // activated comes only from the user's choice, so a setCurrentIndex elsewhere starts no read.
    // When run() returns false the combo goes back to shownAt_, the row whose values are on show.
    connect(paths_, &QComboBox::activated, this, [this] {
        if (!own_.run(showPath())) paths_->setCurrentIndex(shownAt_);
    });
    QPushButton* pathNew = button(QStringLiteral("Path/New..."), QStringLiteral("&New..."));
    pathDelete_ = button(QStringLiteral("Path/Delete"), QStringLiteral("De&lete"));
    connect(pathNew, &QPushButton::clicked, this, [this] { own_.run(newPath()); });
    connect(pathDelete_, &QPushButton::clicked, this, [this] { own_.run(deletePath()); });
    realmLabel_ = new QLabel(this);
    authorized_ = new NameList(this, QStringLiteral("Authorized"));
    add_ = button(QStringLiteral("Add..."), QStringLiteral("&Add..."));
    remove_ = button(QStringLiteral("Remove"), QStringLiteral("Re&move"));
    connect(add_, &QPushButton::clicked, this, [this] { own_.run(addMember()); });
    connect(remove_, &QPushButton::clicked, this, [this] { own_.run(removeMember()); });
    connect(authorized_, &NameList::selectionChanged, this, [this] { updateControls(); });

    // Subclass constructors add to layout_ after this one, so their controls come below the
    // members.
    layout_ = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* pathLabel = new QLabel(QStringLiteral("&URL Path:"), this);
    pathLabel->setBuddy(paths_);
    row->addWidget(pathLabel);
    row->addWidget(paths_, 1);
    row->addWidget(pathNew);
    row->addWidget(pathDelete_);
    layout_->addLayout(row);
    layout_->addWidget(realmLabel_);
    auto* members = new QHBoxLayout;
    members->addWidget(authorized_, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(add_);
    side->addWidget(remove_);
    side->addStretch();
    members->addLayout(side);
    layout_->addLayout(members);
}

// Called by the subclass constructors, which so decide where the boxes go. Each box carries its
// option's bit as the property "bit", from which showPath, updateControls and writeOptions work.
void PathPage::addOptions(QVBoxLayout* layout) {
    const auto add = [&](const OptionBox& o) {
        auto* b = new QCheckBox(QString::fromLatin1(o.text), this);
        ui::nameControl(b, ui::controlName(b->text()));
        b->setProperty("bit", o.bit);
        // clicked arrives when the box has already toggled, so a refused run has to flip it back.
        // setChecked emits no clicked, so that starts no second write.
        connect(b, &QCheckBox::clicked, this, [this, b] {
            if (!own_.run(writeOptions(b))) b->setChecked(!b->isChecked());
        });
        options_.append(b);
        layout->addWidget(b);
    };
    if (area_ == Area::basic)
        for (const OptionBox& o : kAccessOptions) add(o);
    else
        for (const OptionBox& o : kPublishOptions) add(o);
}

// The paths are read anew at each activation. They must come first, since showPath takes its path
// from the combo's current row.
Task<> PathPage::onSetActive() {
    co_await fillPaths();
    co_await showPath();
}

Task<> PathPage::fillPaths() {
    std::vector<ShownPath> paths = co_await reading(
        [root = serverRoot(), area = area_](const PathScope& scope) { return ListPaths(root, area, scope); },
        scope_);
    // The index from StartPathChoice is used as a row of the combo, so the vector must be in its
    // final order before the combo is filled. newPath also counts on this order, with the same
    // comparison.
    std::sort(paths.begin(), paths.end(), [](const ShownPath& a, const ShownPath& b) {
        return ascii::compareNoCase(a.shown, b.shown) < 0;
    });
    // Cleared only once the new paths are here, so the old entries stay in view during the wait.
    paths_->clear();
    for (const ShownPath& p : paths) paths_->addItem(QString::fromStdString(p.shown), p.marked);
    int chosen = session().start != Options::Start::none ? StartPathChoice(paths, session().startPath) : -1;
    // The start path if it was found, else the first row, or -1 when there are no paths.
    paths_->setCurrentIndex(chosen >= 0 ? chosen : (paths_->count() ? 0 : -1));
}

// The row's data is the path's `marked` flag, which PathKey needs besides the text. Without a
// chosen row the key is empty; readPath answers that with default values, and writeOptions and
// changeOrder do nothing.
std::string PathPage::key() {
    if (paths_->currentIndex() < 0) return {};
    std::string shown = text(paths_->currentText());
    return PathKey(area_, shown, paths_->currentData().toBool(), scope_);
}

Task<PathValues> PathPage::readPath(std::string path) {
    // One wait for the whole path: its realm, members, options and classes.
    co_return co_await reading(
        [root = serverRoot(), area = area_](const std::string& k) {
            // The members are listed under the realm's name, the classes under "*allow" and
            // "*deny" of the same key. A path without a realm therefore has no members to read,
            // and only access paths have an order and classes.
            PathValues v;
            if (k.empty()) return v;
            v.realm = PathRealm(root, k);
            if (!v.realm.empty()) v.members = FillEntryList(root, k, v.realm);
            v.options = ReadOptions(root, area, k);
            if (area == Area::basic) {
                v.order = ReadOrder(root, k);
                v.allow = FillEntryList(root, k, "*allow");
                v.deny = FillEntryList(root, k, "*deny");
            }
            return v;
        },
        path);
}

Task<> PathPage::showPath() {
    // The row is noted and the widgets are emptied before the wait, so the values of the former
    // path don't stand under the new path's name while the read runs.
    shownAt_ = paths_->currentIndex();
    realm_.clear();
    authorized_->setNames({});
    for (QCheckBox* b : options_) b->setChecked(false);
    const std::string k = key();
    shown_ = PathValues{};
    shown_ = co_await readPath(k);
    if (!k.empty()) {
        realm_ = shown_.realm;
        if (!realm_.empty()) authorized_->setNames(sortedNames(shown_.members));
        for (QCheckBox* b : options_) b->setChecked(shown_.options & b->property("bit").toUInt());
    }
    realmLabel_->setText(QStringLiteral("Realm: %1").arg(QString::fromStdString(realm_)));
    updateControls();
}

void PathPage::updateControls() {
    // Without a path there is no key to read or write the path's values in.
    const bool chosen = paths_->currentIndex() >= 0;
    pathDelete_->setEnabled(chosen && deletable(text(paths_->currentText())));
    // Members are stored under the realm's name, so a path without a realm can take none.
    add_->setEnabled(chosen && !realm_.empty());
    remove_->setEnabled(chosen && !authorized_->selected().isEmpty());
    // The kNtlm option is offered only where the path's realm is that of the system's accounts;
    // the other boxes need just a path.
    for (QCheckBox* b : options_)
        b->setEnabled(chosen && (b->property("bit").toUInt() != kNtlm || realm_ == session().ntRealm));
}

Task<> PathPage::newPath() {
    const std::optional<Chosen> chosen = co_await askNewPath(this, session(), paths_);
    if (!chosen) co_return;
    // With an identity, the scope supplies the prefix for the key. A typed path that HasUrlPrefix
    // recognises is turned away here, before anything is written.
    if (scope_.identity && HasUrlPrefix(chosen->path)) {
        warn(QString::fromLatin1(kReservedPathPrefix), this);
        co_return;
    }
    std::string shown = chosen->path;
    // The `false` is the path's `marked` flag and must equal the data given to insertItem below:
    // key() builds the key again from that data, and with another value it could miss what was
    // just created.
    co_await createPath(PathKey(area_, shown, false, scope_), chosen->realm);
    changed();
    if (area_ == Area::basic)
        ui::inform(kTitle,
                   QStringLiteral("%1 has no users or groups yet: it is open to every client its classes "
                                  "allow until you add some.")
                       .arg(QString::fromStdString(shown)),
                   this);
    // The combo stays sorted: the new path goes where it belongs.
    int at = 0;
    while (at < paths_->count() && ascii::compareNoCase(text(paths_->itemText(at)), shown) < 0) ++at;
    // With "/", "/docs" and "/web" listed, "/mail" passes the first two and goes to row 2.
    // Choosing the row by code emits no activated, so showPath is awaited here.
    paths_->insertItem(at, QString::fromStdString(shown), false);
    paths_->setCurrentIndex(at);
    co_await showPath();
}

// The row stays until the store has dropped the path, because key() is built from the current row
// and a failed write must leave the path listed. Afterwards the first remaining row is shown, or
// none.
Task<> PathPage::deletePath() {
    if (!askYesNo(deleteQuestion(), this)) co_return;
    co_await writing([root = serverRoot(), area = area_](
                         const std::string& k, const std::string& r) { DeletePath(root, area, k, r); },
                     key(), realm_);
    changed();
    paths_->removeItem(paths_->currentIndex());
    paths_->setCurrentIndex(paths_->count() ? 0 : -1);
    co_await showPath();
}

Task<> PathPage::addMember() {
    if (realm_.empty() || key().empty()) co_return;
    const std::optional<std::string> item = co_await chooseMember(this, session(), realm_);
    // The dialog also offers names that are already authorized; choosing one of them writes
    // nothing.
    if (item && !authorized_->hasName(QString::fromStdString(*item))) {
        co_await writing([root = serverRoot()](const std::string& k, const std::string& r,
                                               const std::string& i) { AddListEntry(root, k, r, i, {}); },
                         key(), realm_, *item);
        // Added only after the write, so the list doesn't show an entry the store refused.
        authorized_->add(QString::fromStdString(*item));
        changed();
    }
    updateControls();
}

// The store is given the whole list that remains, not the entry to drop: with "ann", "bob" and
// "[staff]" listed and "bob" selected, "ann" and "[staff]" are written. Only the access page asks
// before the last entry goes.
Task<> PathPage::removeMember() {
    const QString item = authorized_->selected();
    if (item.isEmpty()) co_return;
    QStringList rest = authorized_->names();
    rest.removeAll(item);
    // Without entries the server skips the user check of a protected path.
    if (area_ == Area::basic && rest.isEmpty() &&
        !askBeforeDeleting(
            QStringLiteral("Without users or groups, %1 is open to every client its classes allow. Remove "
                           "the last one?")
                .arg(paths_->currentText()),
            this, true))
        co_return;
    std::vector<std::string> items;
    for (const QString& s : rest) items.push_back(text(s));
    co_await writing(
        [root = serverRoot()](const std::string& k, const std::string& r, const std::vector<std::string>& i) {
            RewriteListEntries(root, k, r, i, {});
        },
        key(), realm_, items);
    authorized_->setNames(rest);
    changed();
    updateControls();
}

// The clicked box already has its new state, so the boxes as they stand are what is wanted. The
// warning only informs: whichever way it is closed, the write follows.
Task<> PathPage::writeOptions(QCheckBox* clicked) {
    if (key().empty()) co_return;
    if (clicked->isChecked() && clicked->property("bit").toUInt() == kNtContexts &&
        !(session().profile.flags & kFlagNoNtWarning)) {
        ui::Prompt p;
        p.caption = kTitle;
        p.text = QStringLiteral(
            "This causes the server to run in the context of various NT user accounts, creating a possibly "
            "complex "
            "security environment. If you are unfamiliar with NT native security details, we recommend you "
            "do not "
            "enable this option.");
        p.icon = ui::Icon::warning;
        p.checkText = QStringLiteral("Don't display this in the future");
        // Only the session's copy changes here; saveProfile takes the bit to the store.
        if (ui::ask(p, this).checked) session().profile.flags |= kFlagNoNtWarning;
    }
    // `shown` collects the bits of all boxes on the page and `ticked` those that are set. Boxes
    // for 1, 2 and 4 with the first and last ticked give 7 and 5, so that an option switched off
    // can be told from one that has no box here.
    std::uint32_t shown = 0, ticked = 0;
    for (QCheckBox* b : options_) {
        shown |= b->property("bit").toUInt();
        if (b->isChecked()) ticked |= b->property("bit").toUInt();
    }
    co_await writing([root = serverRoot(), area = area_, shown,
                      ticked](const std::string& k) { WriteOptions(root, area, k, shown, ticked); },
                     key());
    changed();
}

// Each edit was written when it was made, so nothing is left to store. A page that was not
// initialised reports no change.
Task<> PathPage::onOK() {
    if (!initialised_) co_return;
    changed();
}

AccessPage::AccessPage(AdminSheet& sheet)
    : PathPage(sheet, Area::basic, QStringLiteral("Access Control"), QStringLiteral("Access Control.html"),
               0x8) {
    denyFirst_ = new QRadioButton(QStringLiteral("&Deny, then Allow"), this);
    allowFirst_ = new QRadioButton(QStringLiteral("All&ow, then Deny"), this);
    ui::nameControl(denyFirst_, QStringLiteral("Deny, then Allow"));
    ui::nameControl(allowFirst_, QStringLiteral("Allow, then Deny"));
    auto* order = new QButtonGroup(this);
    order->addButton(denyFirst_);
    order->addButton(allowFirst_);
    // Order 1 is allow first and 0 is deny first. The click has already moved the mark to the
    // other button, so when run() returns false the button that matches order_ is checked again.
    const auto setOrder = [this](std::uint32_t o) {
        if (!own_.run(changeOrder(o))) (order_ == 1 ? allowFirst_ : denyFirst_)->setChecked(true);
    };
    connect(denyFirst_, &QRadioButton::clicked, this, [setOrder] { setOrder(0); });
    connect(allowFirst_, &QRadioButton::clicked, this, [setOrder] { setOrder(1); });
    firstLabel_ = new QLabel(this);
    secondLabel_ = new QLabel(this);
    first_ = new NameList(this, QStringLiteral("First Classes"));
    second_ = new NameList(this, QStringLiteral("Second Classes"));
    firstLabel_->setBuddy(first_);
    secondLabel_->setBuddy(second_);
    // Focus decides which list is active: 1 for the first, 2 for the second and 0 for none. New
    // adds its class to the active list.
    connect(first_, &NameList::focused, this, [this] { activateList(1); });
    connect(second_, &NameList::focused, this, [this] { activateList(2); });
    for (NameList* l : {first_, second_})
        connect(l, &NameList::selectionChanged, this, [this] { updateControls(); });
    classNew_ = button(QStringLiteral("Class/New..."), QStringLiteral("Ne&w..."));
    classDelete_ = button(QStringLiteral("Class/Delete"), QStringLiteral("D&elete"));
    connect(classNew_, &QPushButton::clicked, this, [this] { own_.run(newClass()); });
    connect(classDelete_, &QPushButton::clicked, this, [this] { own_.run(deleteClass()); });

    auto* radios = new QHBoxLayout;
    radios->addWidget(denyFirst_);
    radios->addWidget(allowFirst_);
    layout_->addLayout(radios);
    auto* grid = new QGridLayout;
    grid->addWidget(firstLabel_, 0, 0);
    grid->addWidget(secondLabel_, 0, 1);
    grid->addWidget(first_, 1, 0);
    grid->addWidget(second_, 1, 1);
    layout_->addLayout(grid);
    auto* classButtons = new QHBoxLayout;
    classButtons->addWidget(classNew_);
    classButtons->addWidget(classDelete_);
    layout_->addLayout(classButtons);
    addOptions(layout_);
}

// The lists keep their places and change their meaning with the order. With order 1 the first list
// is "*allow" and the second "*deny"; with order 0, list 1 gives true == false, so "*deny", and
// list 2 gives false == false, so "*allow".
std::string AccessPage::subkeyOf(int list) const { return (list == 1) == (order_ == 1) ? "*allow" : "*deny"; }

// The shared part must finish first, as it loads shown_, from which the order and both class lists
// are taken. Without a path the page falls back to order 1.
Task<> AccessPage::showPath() {
    co_await PathPage::showPath();
    const std::string k = key();
    order_ = k.empty() ? 1 : shown_.order;
    (order_ == 1 ? allowFirst_ : denyFirst_)->setChecked(true);
    applyOrder();
    // Needed again: the shared part set the buttons before the class lists had their new names.
    updateControls();
}

// To be called after any change of order_, on which subkeyOf depends. The names come from shown_
// and not from the store, so newClass and deleteClass must keep shown_ up to date, or a change of
// order would bring old entries back.
void AccessPage::applyOrder() {
    const bool allowFirst = order_ == 1;
    // The letters stay with the lists, whichever order they show.
    firstLabel_->setText(allowFirst ? QStringLiteral("Allow &classes:") : QStringLiteral("Deny &classes:"));
    secondLabel_->setText(allowFirst ? QStringLiteral("... t&hen Deny classes:")
                                     : QStringLiteral("... t&hen Allow classes:"));
    const bool allowIsFirst = subkeyOf(1) == "*allow";
    first_->setNames(sortedNames(allowIsFirst ? shown_.allow : shown_.deny));
    second_->setNames(sortedNames(allowIsFirst ? shown_.deny : shown_.allow));
}

Task<> AccessPage::changeOrder(std::uint32_t order) {
    if (key().empty()) co_return;
    co_await writing([root = serverRoot(), order](const std::string& k) { WriteOrder(root, k, order); },
                     key());
    // Set after the write, so until then order_ is still the order that setOrder can put back. The
    // classes themselves don't change, so the lists trade places without another read.
    order_ = order;
    applyOrder();
    changed();
    updateControls();
}

void AccessPage::activateList(int list) {
    active_ = list;
    NameList* other = list == 1 ? second_ : first_;
    // Clearing the other list leaves a selection in one list at most, so Delete has a single
    // target.
    other->clearSelection();
    updateControls();
}

Task<> AccessPage::newClass() {
    if (active_ == 0) co_return;
    // Copied before the dialog opens, as the dialog moves the focus and a focus signal can change
    // active_ in the meantime.
    const int list = active_;
    const std::string subkey = subkeyOf(list);
    const std::optional<QString> typed = askClass(this, subkey == "*allow");
    if (!typed) co_return;
    const QString item = *typed;
    bool add = true;
    // The second list has the last word, so "all" in it overrides the whole first list. With order
    // 1 that denies everyone, with order 0 it admits everyone, hence the question.
    if (list == 2 && ascii::equalsNoCase(text(item), "all")) {
        add = askYesNo(order_ == 1
                           ? QStringLiteral("Allow, then deny \"all\" would cause all access to be denied. "
                                            "Is this what you want?")
                           : QStringLiteral("Deny, then allow \"all\" would cause all access to be allowed. "
                                            "Is this what you want?"),
                       this, true);
    }
    NameList* target = list == 1 ? first_ : second_;
    if (add && !target->hasName(item)) {
        // The lambda only notes that a notice is due and returns it; the message is shown from
        // here, once the write is done.
        const bool dns = co_await writing(
            [root = serverRoot()](const std::string& k, const std::string& sub, const std::string& i) {
                bool notice = false;
                AddListEntry(root, k, sub, i, [&notice] { notice = true; });
                return notice;
            },
            key(), subkey, text(item));
        (subkey == "*allow" ? shown_.allow : shown_.deny).push_back(text(item));
        target->add(item);
        if (dns) ui::inform(kTitle, QString::fromLatin1(kDnsNotice), this);
    }
    // No list is active now, so New stays disabled until one of them gets the focus again.
    active_ = 0;
    changed();
    updateControls();
}

// Writes back the list without the selected class, then puts the same names into shown_ so that a
// later change of order agrees with the store. As with a new class, the write can call for the DNS
// notice.
Task<> AccessPage::deleteClass() {
    const int list = active_ == 1 ? 1 : 2;
    NameList* target = list == 1 ? first_ : second_;
    const QString item = target->selected();
    if (item.isEmpty()) co_return;
    QStringList rest = target->names();
    rest.removeAll(item);
    std::vector<std::string> items;
    for (const QString& s : rest) items.push_back(text(s));
    const std::string subkey = subkeyOf(list);
    const bool dns = co_await writing(
        [root = serverRoot()](const std::string& k, const std::string& sub,
                              const std::vector<std::string>& i) {
            bool notice = false;
            RewriteListEntries(root, k, sub, i, [&notice] { notice = true; });
            return notice;
        },
        key(), subkey, items);
    (subkey == "*allow" ? shown_.allow : shown_.deny) = items;
    target->setNames(rest);
    if (dns) ui::inform(kTitle, QString::fromLatin1(kDnsNotice), this);
    active_ = 0;
    changed();
    updateControls();
}

void AccessPage::updateControls() {
    PathPage::updateControls();
    denyFirst_->setEnabled(paths_->currentIndex() >= 0);
    allowFirst_->setEnabled(paths_->currentIndex() >= 0);
    // New needs an active list to know whether it makes an allow or a deny class. Delete looks at
    // both lists, as either may hold the selection.
    classNew_->setEnabled(active_ != 0 && paths_->currentIndex() >= 0);
    classDelete_->setEnabled(!first_->selected().isEmpty() || !second_->selected().isEmpty());
    // The yellow border shows which list New would add to; an empty style sheet takes it away
    // again.
    first_->setStyleSheet(active_ == 1 ? QStringLiteral("QListView { border: 1px solid rgb(255, 255, 0); }")
                                       : QString());
    second_->setStyleSheet(active_ == 2 ? QStringLiteral("QListView { border: 1px solid rgb(255, 255, 0); }")
                                        : QString());
}

// Both strings are parameters by value, so they live in the coroutine's own frame for as long as
// the write takes.
Task<> AccessPage::createPath(std::string key, std::string realm) {
    co_await writing(
        [root = serverRoot()](const std::string& k, const std::string& r) { CreateAccessPath(root, k, r); },
        key, realm);
}

// With the prefix "/shop", "/docs" is tested as "/shop/docs". "/" is tested as "/shop" and not
// "/shop/", which is why it has a case of its own. Without an identity the path is tested as
// shown.
bool AccessPage::deletable(const std::string& shown) const {
    // With the identity's prefix in front, as the key holds it.
    const std::string full = scope_.identity && shown == "/" && !scope_.prefix.empty() ? scope_.prefix
                             : scope_.identity                                         ? scope_.prefix + shown
                                                                                       : shown;
    return !ownUrl(full);
}

// deletePath asks this before it writes anything; a no leaves the path untouched.
QString AccessPage::deleteQuestion() const {
    return QStringLiteral(
        "This will immediately remove all access control for the selected path. Are you sure you want to do "
        "this?");
}

// Uses the shared page as it is, with neither order nor classes. The option boxes are added first,
// so the two lines of advice stand below them.
PublishPage::PublishPage(AdminSheet& sheet)
    : PathPage(sheet, Area::publish, QStringLiteral("Publishing Control"),
               QStringLiteral("Publishing Control.html"), 0x20) {
    addOptions(layout_);
    layout_->addWidget(
        new QLabel(QStringLiteral("Allow executable uploads only to those you really trust."), this));
    layout_->addWidget(new QLabel(
        QStringLiteral(
            "Do not permit FTP access to your web unless you disable execution in all uploadable areas!"),
        this));
}

Task<> PublishPage::createPath(std::string key, std::string realm) {
    co_await writing(
        [root = serverRoot()](const std::string& k, const std::string& r) { CreatePublishPath(root, k, r); },
        key, realm);
}

// The path is tested just as the combo shows it; unlike on the access page, no identity's prefix
// is put in front.
bool PublishPage::deletable(const std::string& shown) const { return !ownUrl(shown); }

QString PublishPage::deleteQuestion() const {
    return QStringLiteral(
        "This will immediately remove all publishing permissions for the selected path. Are you sure you "
        "want to do "
        "this?");
}

}  // namespace pelgrant
