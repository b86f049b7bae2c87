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
constexpr std::uint32_t kFlagNoNtWarning = 0x80;

struct Chosen {
    std::string path, realm;
};

// New Protected Path (147), over the calling page's path combo.
std::optional<Chosen> askNewPath(PathPage* parent, Session& session, const QComboBox* paths) {
    FieldDialog dialog(parent, QStringLiteral("New Protected Path"));
    QLineEdit* url = dialog.addField(QStringLiteral("URL Path:"));
    auto* realm = new QComboBox(&dialog);
    ui::nameControl(realm, QStringLiteral("Realm"));
    dialog.addRow(QStringLiteral("Realm:"), realm);
    dialog.addRow(QString(), new QLabel(QStringLiteral("The URL path must begin with /"), &dialog));
    const auto [names, chosen] = parent->readingHere([root = session.serverRoot] {
        return std::make_pair(OpenKeyOrThrow(root, kRealmsKey).subkeys(), DefaultRealm(root));
    });
    QStringList realms = sortedNames(names);
    if (!realms.contains(QString::fromStdString(session.ntRealm), Qt::CaseInsensitive))
        realms.append(QString::fromStdString(session.ntRealm));
    setComboNames(realm, realms, QString::fromStdString(chosen));
    const QString start = QString::fromStdString(session.startPath);
    if (session.start != Options::Start::none && paths->currentText() != start) url->setText(start);
    dialog.setReady([url] { return url->text().startsWith(QLatin1Char('/')); });
    std::vector<std::string> listed;
    for (const QString& p : comboNames(paths)) listed.push_back(text(p));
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
    if (ui::execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return Chosen{text(url->text()), text(realm->currentText())};
}

// Available Users & Groups (149) for a realm.
std::optional<std::string> chooseMember(PathPage* parent, Session& session, const std::string& realm) {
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
    QStringList items;
    if (realm == session.ntRealm) {
        std::vector<std::string> accounts;
        if (session.remote)
            warn(QString::fromLatin1(kNoRemoteAccounts), parent);
        else if (EnumLogonAccounts(accounts))
            items = sortedNames(accounts);
    } else {
        const auto [users, groups] = parent->readingHere([root = session.serverRoot, realm] {
            return std::make_pair(RealmUsers(root, realm), RealmGroups(root, realm));
        });
        items = sortedNames(users);
        for (const std::string& g : groups)
            items.append(QStringLiteral("[%1]").arg(QString::fromStdString(g)));
    }
    list->setNames(items);
    ok->setEnabled(false);
    ok->setDefault(true);
    ui::fitCaption(&dialog);
    if (ui::execDialog(dialog) != QDialog::Accepted || list->selected().isEmpty()) return std::nullopt;
    return text(list->selected());
}

bool ownUrl(const std::string& path) { return !PathDeletable(path); }

}  // namespace

PathPage::PathPage(AdminSheet& sheet, Area area, const QString& title, const QString& help,
                   std::uint32_t noticeBit)
    : ImmediatePage(sheet, title, help, noticeBit), area_(area) {
    scope_.identity = sheet.session().identityHost.has_value();
    scope_.prefix = sheet.session().identityPrefix;
    paths_ = new QComboBox(this);
    ui::nameControl(paths_, QStringLiteral("Path"));
    paths_->setMinimumContentsLength(24);
    connect(paths_, &QComboBox::activated, this, [this] { guarded([this] { showPath(); }); });
    QPushButton* pathNew = button(QStringLiteral("Path/New..."), QStringLiteral("&New..."));
    pathDelete_ = button(QStringLiteral("Path/Delete"), QStringLiteral("De&lete"));
    connect(pathNew, &QPushButton::clicked, this, [this] { guarded([this] { newPath(); }); });
    connect(pathDelete_, &QPushButton::clicked, this, [this] { guarded([this] { deletePath(); }); });
    realmLabel_ = new QLabel(this);
    authorized_ = new NameList(this, QStringLiteral("Authorized"));
    add_ = button(QStringLiteral("Add..."), QStringLiteral("&Add..."));
    remove_ = button(QStringLiteral("Remove"), QStringLiteral("Re&move"));
    connect(add_, &QPushButton::clicked, this, [this] { guarded([this] { addMember(); }); });
    connect(remove_, &QPushButton::clicked, this, [this] { guarded([this] { removeMember(); }); });
    connect(authorized_, &NameList::selectionChanged, this, [this] { updateControls(); });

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

void PathPage::addOptions(QVBoxLayout* layout) {
    const auto add = [&](const OptionBox& o) {
        auto* b = new QCheckBox(QString::fromLatin1(o.text), this);
        ui::nameControl(b, ui::controlName(b->text()));
        b->setProperty("bit", o.bit);
        connect(b, &QCheckBox::clicked, this, [this, b] { guarded([this, b] { writeOptions(b); }); });
        options_.append(b);
        layout->addWidget(b);
    };
    if (area_ == Area::basic)
        for (const OptionBox& o : kAccessOptions) add(o);
    else
        for (const OptionBox& o : kPublishOptions) add(o);
}

Task<> PathPage::onSetActive() {
    fillPaths();
    showPath();
    co_return;
}

void PathPage::fillPaths() {
    std::vector<ShownPath> paths = readingHere(
        [root = serverRoot(), area = area_, scope = scope_] { return ListPaths(root, area, scope); });
    std::sort(paths.begin(), paths.end(), [](const ShownPath& a, const ShownPath& b) {
        return ascii::compareNoCase(a.shown, b.shown) < 0;
    });
    paths_->clear();
    for (const ShownPath& p : paths) paths_->addItem(QString::fromStdString(p.shown), p.marked);
    int chosen = session().start != Options::Start::none ? StartPathChoice(paths, session().startPath) : -1;
    paths_->setCurrentIndex(chosen >= 0 ? chosen : (paths_->count() ? 0 : -1));
}

std::string PathPage::key() {
    if (paths_->currentIndex() < 0) return {};
    std::string shown = text(paths_->currentText());
    return PathKey(area_, shown, paths_->currentData().toBool(), scope_);
}

PathValues PathPage::readPath(const std::string& k) {
    // One wait for the whole path: its realm, members, options and classes.
    return readingHere([root = serverRoot(), area = area_, k] {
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
    });
}

void PathPage::showPath() {
    realm_.clear();
    authorized_->setNames({});
    for (QCheckBox* b : options_) b->setChecked(false);
    const std::string k = key();
    shown_ = PathValues{};
    shown_ = readPath(k);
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
    add_->setEnabled(chosen && !realm_.empty());
    remove_->setEnabled(chosen && !authorized_->selected().isEmpty());
    for (QCheckBox* b : options_)
        b->setEnabled(chosen && (b->property("bit").toUInt() != kNtlm || realm_ == session().ntRealm));
}

void PathPage::newPath() {
    auto chosen = askNewPath(this, session(), paths_);
    if (!chosen) return;
    if (scope_.identity && HasUrlPrefix(chosen->path)) {
        warn(QString::fromLatin1(kReservedPathPrefix), this);
        return;
    }
    std::string shown = chosen->path;
    createPath(PathKey(area_, shown, false, scope_), chosen->realm);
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
    paths_->insertItem(at, QString::fromStdString(shown), false);
    paths_->setCurrentIndex(at);
    showPath();
}

void PathPage::deletePath() {
    if (!askYesNo(deleteQuestion(), this)) return;
    writingHere([root = serverRoot(), area = area_, k = key(), r = realm_] { DeletePath(root, area, k, r); });
    changed();
    paths_->removeItem(paths_->currentIndex());
    paths_->setCurrentIndex(paths_->count() ? 0 : -1);
    showPath();
}

void PathPage::addMember() {
    if (realm_.empty() || key().empty()) return;
    auto item = chooseMember(this, session(), realm_);
    if (item && !authorized_->hasName(QString::fromStdString(*item))) {
        writingHere(
            [root = serverRoot(), k = key(), r = realm_, i = *item] { AddListEntry(root, k, r, i, {}); });
        authorized_->add(QString::fromStdString(*item));
        changed();
    }
    updateControls();
}

void PathPage::removeMember() {
    const QString item = authorized_->selected();
    if (item.isEmpty()) return;
    QStringList rest = authorized_->names();
    rest.removeAll(item);
    // Without entries the server skips the user check of a protected path.
    if (area_ == Area::basic && rest.isEmpty() &&
        !askBeforeDeleting(
            QStringLiteral("Without users or groups, %1 is open to every client its classes allow. Remove "
                           "the last one?")
                .arg(paths_->currentText()),
            this, true))
        return;
    std::vector<std::string> items;
    for (const QString& s : rest) items.push_back(text(s));
    writingHere(
        [root = serverRoot(), k = key(), r = realm_, items] { RewriteListEntries(root, k, r, items, {}); });
    authorized_->setNames(rest);
    changed();
    updateControls();
}

void PathPage::writeOptions(QCheckBox* clicked) {
    if (key().empty()) return;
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
        if (ui::ask(p, this).checked) session().profile.flags |= kFlagNoNtWarning;
    }
    std::uint32_t shown = 0, ticked = 0;
    for (QCheckBox* b : options_) {
        shown |= b->property("bit").toUInt();
        if (b->isChecked()) ticked |= b->property("bit").toUInt();
    }
    writingHere([root = serverRoot(), area = area_, k = key(), shown, ticked] {
        WriteOptions(root, area, k, shown, ticked);
    });
    changed();
}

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
    connect(denyFirst_, &QRadioButton::clicked, this, [this] { guarded([this] { changeOrder(0); }); });
    connect(allowFirst_, &QRadioButton::clicked, this, [this] { guarded([this] { changeOrder(1); }); });
    firstLabel_ = new QLabel(this);
    secondLabel_ = new QLabel(this);
    first_ = new NameList(this, QStringLiteral("First Classes"));
    second_ = new NameList(this, QStringLiteral("Second Classes"));
    firstLabel_->setBuddy(first_);
    secondLabel_->setBuddy(second_);
    connect(first_, &NameList::focused, this, [this] { activateList(1); });
    connect(second_, &NameList::focused, this, [this] { activateList(2); });
    for (NameList* l : {first_, second_})
        connect(l, &NameList::selectionChanged, this, [this] { updateControls(); });
    classNew_ = button(QStringLiteral("Class/New..."), QStringLiteral("Ne&w..."));
    classDelete_ = button(QStringLiteral("Class/Delete"), QStringLiteral("D&elete"));
    connect(classNew_, &QPushButton::clicked, this, [this] { guarded([this] { newClass(); }); });
    connect(classDelete_, &QPushButton::clicked, this, [this] { guarded([this] { deleteClass(); }); });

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

std::string AccessPage::subkeyOf(int list) const { return (list == 1) == (order_ == 1) ? "*allow" : "*deny"; }

void AccessPage::showPath() {
    PathPage::showPath();
    const std::string k = key();
    order_ = k.empty() ? 1 : shown_.order;
    (order_ == 1 ? allowFirst_ : denyFirst_)->setChecked(true);
    applyOrder();
    updateControls();
}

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

void AccessPage::changeOrder(std::uint32_t order) {
    if (key().empty()) return;
    writingHere([root = serverRoot(), k = key(), order] { WriteOrder(root, k, order); });
    order_ = order;
    applyOrder();
    changed();
    updateControls();
}

void AccessPage::activateList(int list) {
    active_ = list;
    NameList* other = list == 1 ? second_ : first_;
    other->clearSelection();
    updateControls();
}

void AccessPage::newClass() {
    if (active_ == 0) return;
    const int list = active_;
    const std::string subkey = subkeyOf(list);
    FieldDialog dialog(
        this, subkey == "*allow" ? QStringLiteral("New Allow Class") : QStringLiteral("New Deny Class"));
    QLineEdit* cls = dialog.addField(QStringLiteral("Class:"));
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
    if (ui::execDialog(dialog) != QDialog::Accepted) return;
    const QString item = cls->text();
    bool add = true;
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
        const bool dns = writingHere([root = serverRoot(), k = key(), subkey, i = text(item)] {
            bool notice = false;
            AddListEntry(root, k, subkey, i, [&notice] { notice = true; });
            return notice;
        });
        (subkey == "*allow" ? shown_.allow : shown_.deny).push_back(text(item));
        target->add(item);
        if (dns) ui::inform(kTitle, QString::fromLatin1(kDnsNotice), this);
    }
    active_ = 0;
    changed();
    updateControls();
}

void AccessPage::deleteClass() {
    const int list = active_ == 1 ? 1 : 2;
    NameList* target = list == 1 ? first_ : second_;
    const QString item = target->selected();
    if (item.isEmpty()) return;
    QStringList rest = target->names();
    rest.removeAll(item);
    std::vector<std::string> items;
    for (const QString& s : rest) items.push_back(text(s));
    const std::string subkey = subkeyOf(list);
    const bool dns = writingHere([root = serverRoot(), k = key(), subkey, items] {
        bool notice = false;
        RewriteListEntries(root, k, subkey, items, [&notice] { notice = true; });
        return notice;
    });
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
    classNew_->setEnabled(active_ != 0 && paths_->currentIndex() >= 0);
    classDelete_->setEnabled(!first_->selected().isEmpty() || !second_->selected().isEmpty());
    first_->setStyleSheet(active_ == 1 ? QStringLiteral("QListView { border: 1px solid rgb(255, 255, 0); }")
                                       : QString());
    second_->setStyleSheet(active_ == 2 ? QStringLiteral("QListView { border: 1px solid rgb(255, 255, 0); }")
                                        : QString());
}

void AccessPage::createPath(const std::string& key, const std::string& realm) {
    writingHere([root = serverRoot(), key, realm] { CreateAccessPath(root, key, realm); });
}

bool AccessPage::deletable(const std::string& shown) const {
    // With the identity's prefix in front, as the key holds it.
    const std::string full = scope_.identity && shown == "/" && !scope_.prefix.empty() ? scope_.prefix
                             : scope_.identity                                         ? scope_.prefix + shown
                                                                                       : shown;
    return !ownUrl(full);
}

QString AccessPage::deleteQuestion() const {
    return QStringLiteral(
        "This will immediately remove all access control for the selected path. Are you sure you want to do "
        "this?");
}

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

void PublishPage::createPath(const std::string& key, const std::string& realm) {
    writingHere([root = serverRoot(), key, realm] { CreatePublishPath(root, key, realm); });
}

bool PublishPage::deletable(const std::string& shown) const { return !ownUrl(shown); }

QString PublishPage::deleteQuestion() const {
    return QStringLiteral(
        "This will immediately remove all publishing permissions for the selected path. Are you sure you "
        "want to do "
        "this?");
}

}  // namespace pelgrant
