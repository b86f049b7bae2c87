/*
 * Shows the key pairs and trusted roots of the key ring and carries out the operator's commands on
 * them. refresh() turns the kit's ring into entries, which pass through RingModel and the RingSort
 * proxy to the list; current() leads from the selection back to an entry. Commands that alter the
 * ring ask their questions first, then await a job run through writing(), and call refresh() or
 * showState() and afterChange() when the page has to follow. Entry pointers last only until the
 * next refresh(), so commands copy what they need before a chooser or an await. saved_ and
 * certified() together decide whether the warning about an unsaved password is visible.
 */
#include "admin/pages/keyring_page.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "admin/core/keyring_store.h"
#include "admin/core/outfile.h"
#include "admin/core/pem.h"
#include "admin/core/random_source.h"
#include "admin/pages/keypair_wizard.h"
#include "admin/pages/keyring_dialogs.h"
#include "admin/pages/lists.h"
#include "platform/crypto/secret.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

const QString kTitle = QString::fromLatin1(kAppTitle);
constexpr std::uint32_t kNoticeBit = 0x40;
const QString kPemFilter = QStringLiteral("PEM format files (*.pem);;All files (*.*)");

QString q(const std::string& s) { return QString::fromStdString(s); }

void box(ui::Icon icon, const QString& text, QWidget* parent, const QString& caption = kTitle) {
    ui::ask(ui::Prompt{caption, text, icon, ui::Buttons::ok, {}, {}, false}, parent);
}

// trimmed() takes white space off both ends, so a trailing newline cannot reach the one-line
// field.
QString ctimeText(std::time_t t) { return q(CTimeText(t)).trimmed(); }

// A read-only page of four fields.
QWidget* fieldsPage(const std::vector<std::pair<QString, QString>>& rows) {
    // The number of rows follows the argument: namePage() passes six, the certificate tab four.
    // The page has no parent until addTab() takes ownership of it.
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const auto& [label, value] : rows) {
        auto* e = new QLineEdit(value, page);
        e->setReadOnly(true);
        ui::nameControl(e, ui::controlName(label));
        form->addRow(label, e);
    }
    return page;
}

QWidget* namePage(const Attributes& a) {
    const auto v = [&a](const char* t) { return q(keyring::AttributeValue(a, t)); };
    return fieldsPage({{QStringLiteral("Common Name:"), v("CN")},
                       {QStringLiteral("Organizational Unit:"), v("OU")},
                       {QStringLiteral("Organization:"), v("O")},
                       {QStringLiteral("Locality:"), v("L")},
                       {QStringLiteral("State or Province:"), v("ST")},
                       {QStringLiteral("Country:"), v("C")}});
}

// A file opened for the operator: the chooser again after a failure to open.
std::FILE* openChosen(const ui::FileRequest& request, const char* mode, QWidget* parent, std::string& path) {
    for (;;) {
        const auto chosen = ui::chooseFile(request, parent);
        if (!chosen) return nullptr;
        // Stored before the file is opened, so the caller can name the file even when opening or
        // reading it fails; addRoot() uses it as a caption.
        path = chosen->toStdString();
        if (std::FILE* f = std::fopen(path.c_str(), mode)) return f;
        box(ui::Icon::warning, q(path + ": " + std::strerror(errno)), parent);
        // With nobody there to choose another file, the loop would only repeat the same failure,
        // so an unattended run gets the same answer as a cancelled chooser.
        if (ui::unattended()) return nullptr;
    }
}

// A file the operator chooses to write: the chooser again after one that the
// server reads or that cannot be made.
std::optional<std::string> chosenOutput(const ui::FileRequest& request, const std::string& ring,
                                        const char* what, QWidget* parent) {
    for (;;) {
        const auto chosen = ui::chooseFile(request, parent);
        if (!chosen) return std::nullopt;
        const std::string path = chosen->toStdString();
        // An empty string means no objection. The refusal is asked first, so a file the server
        // reads is turned down before CannotWriteFile() gets to look at it.
        std::string why = ServerFileRefusal(path, ring);
        if (why.empty()) why = CannotWriteFile(path, what);
        if (why.empty()) return path;
        box(ui::Icon::warning, q(why), parent);
        if (ui::unattended()) return std::nullopt;
    }
}

// The first PEM block of a file the operator chooses for reading; none when
// the chooser is left. A block that does not read throws StrError.
std::optional<PemBlock> chosenPem(const ui::FileRequest& request, QWidget* parent, std::string& path) {
    std::FILE* f = openChosen(request, "r", parent, path);
    if (!f) return std::nullopt;
    return ReadPemFile(f);
}

}  // namespace

// The icons are drawn once, and each one's position is its image number, so data() can use an
// entry's image directly as the index.
RingModel::RingModel(QObject* parent) : QAbstractListModel(parent) {
    for (int i = 0; i < static_cast<int>(pictures_.size()); ++i) pictures_[i] = KeyRingPage::picture(i);
}

void RingModel::setEntries(std::vector<KeyRingEntry> entries) {
    // The reset tells the proxy and the view to drop their indexes. Replacing the vector also ends
    // the life of any pointer that entry() or current() gave out earlier.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

const KeyRingEntry* RingModel::entry(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    // Asking for EntryRole, and not index.row(), lets this take indexes of the model and of the
    // sorted proxy alike, since the proxy passes the question on to its source. An entry stored at
    // 2 but sorted to the top of the list still answers 2.
    const auto at = index.data(EntryRole).toULongLong();
    return at < entries_.size() ? &entries_[at] : nullptr;
}

int RingModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is an entry, and entries have no children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant RingModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const KeyRingEntry& e = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return q(e.label);
        case Qt::DecorationRole:
            // An image number without a drawn picture gives an empty icon, not a read past the end
            // of pictures_.
            return e.image >= 0 && e.image < static_cast<int>(pictures_.size()) ? pictures_[e.image]
                                                                                : QIcon();
        case EntryRole:
            // This is the row in entries_, which entry() relies on to undo the sorting.
            return static_cast<qulonglong>(index.row());
        case ImageRole:
            return e.image;
        default:
            return {};
    }
}

RingSort::RingSort(QObject* parent) : QSortFilterProxyModel(parent) {}

bool RingSort::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The comparison goes by character code, so "Zeta" comes before "alpha".
    const int order = QString::compare(left.data().toString(), right.data().toString(), Qt::CaseSensitive);
    // Equal labels are ordered by source row, the later one first: of two alike at rows 1 and 4,
    // the one at 4 is shown above. The proxy hands over source indexes, so row() does not depend
    // on the present order of the view.
    return order != 0 ? order < 0 : left.row() > right.row();
}

RingList::RingList(QWidget* parent) : QListView(parent) {}

void RingList::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    // The entry under the pointer is selected before onMenu runs, because menu() and its commands
    // find their entry through current(). A click on empty space keeps the old selection but
    // passes an invalid index, which brings up the general commands.
    if (index.isValid()) selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    if (onMenu) onMenu(index, event->globalPos());
}

QIcon KeyRingPage::picture(int image) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (image == 0) {
        // A certificate with its seal.
        p.setPen(QPen(QColor(40, 60, 120), 1.5));
        p.setBrush(QColor(235, 240, 255));
        p.drawRect(QRectF(3, 5, 26, 19));
        p.drawLine(QPointF(7, 10), QPointF(25, 10));
        p.drawLine(QPointF(7, 14), QPointF(19, 14));
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(QRectF(18, 17, 10, 10));
    } else {
        // Image 1 is green, 3 is red and is also struck through below, 4 is orange, and any other
        // number but 0 is grey.
        const QColor colour = image == 1   ? QColor(30, 150, 60)
                              : image == 3 ? QColor(200, 30, 30)
                              : image == 4 ? QColor(220, 140, 20)
                                           : QColor(140, 140, 140);
        p.setPen(QPen(colour.darker(150), 1.5));
        p.setBrush(colour);
        QPainterPath key;
        key.addEllipse(QRectF(2, 9, 14, 14));
        key.addRect(QRectF(14, 14, 15, 4));
        key.addRect(QRectF(23, 18, 3, 5));
        key.addRect(QRectF(18, 18, 3, 4));
        // The bow reaches x = 16 and the shaft starts at x = 14, so the shapes overlap.
        // simplified() merges them into one outline; otherwise their edges would be drawn across
        // the key.
        p.drawPath(key.simplified());
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 13, 5, 6));
        if (image == 3) {
            p.setPen(QPen(Qt::black, 2));
            p.drawLine(QPointF(4, 4), QPointF(28, 28));
        }
    }
    return QIcon(pm);
}

KeyRingPage::KeyRingPage(AdminSheet& sheet)
    : AdminPage(sheet, QStringLiteral("Key Ring"), QStringLiteral("Key Ring.html")), own_(sheet) {
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Right-click on icons for menu of options"), this);
    layout->addWidget(hint);
    model_ = new RingModel(this);
    sorted_ = new RingSort(this);
    sorted_->setSourceModel(model_);
    // One call is enough: the proxy sorts dynamically by default, so the order holds when
    // refresh() later replaces the entries.
    sorted_->sort(0);
    list_ = new RingList(this);
    list_->setModel(sorted_);
    ui::nameControl(list_, QStringLiteral("Key ring"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setResizeMode(QListView::Adjust);
    // Set explicitly because icon mode would otherwise bring its own default of freely movable
    // items; setViewMode() leaves alone what has been set.
    list_->setMovement(QListView::Static);
    list_->setIconSize(QSize(32, 32));
    layout->addWidget(list_, 1);
    auto* row = new QHBoxLayout;
    iconView_ = new QRadioButton(QStringLiteral("&Icon View"), this);
    listView_ = new QRadioButton(QStringLiteral("&List View"), this);
    roots_ = new QCheckBox(QStringLiteral("&Trusted roots"), this);
    ui::nameControl(iconView_, QStringLiteral("Icon View"));
    ui::nameControl(listView_, QStringLiteral("List View"));
    ui::nameControl(roots_, QStringLiteral("Trusted roots"));
    listView_->setChecked(true);
    row->addWidget(iconView_);
    row->addWidget(listView_);
    row->addWidget(roots_);
    row->addStretch();
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    newPair_ = pageButton(this, QStringLiteral("New Key Pair..."), QStringLiteral("New &Key Pair..."));
    password_ =
        pageButton(this, QStringLiteral("Key Ring Password..."), QStringLiteral("Key Ring &Password..."));
    addRoot_ =
        pageButton(this, QStringLiteral("Add Trusted Root..."), QStringLiteral("&Add Trusted Root..."));
    addRoot_->setEnabled(false);
    buttons->addWidget(newPair_);
    buttons->addWidget(password_);
    buttons->addWidget(addRoot_);
    buttons->addStretch();
    layout->addLayout(buttons);
    state_ =
        new QLabel(QStringLiteral("No password is saved. ") + QString::fromLatin1(kUnsavedWarning), this);
    state_->setWordWrap(true);
    ui::nameControl(state_, QStringLiteral("Password not saved"));
    state_->hide();
    layout->addWidget(state_);

    // Applies everything that differs between the two views. An empty grid size turns the grid
    // off, so rows in list mode take their natural size.
    const auto view = [this] {
        const bool icons = iconView_->isChecked();
        list_->setViewMode(icons ? QListView::IconMode : QListView::ListMode);
        list_->setIconSize(icons ? QSize(32, 32) : QSize(16, 16));
        list_->setWrapping(icons);
        list_->setGridSize(icons ? QSize(150, 64) : QSize());
        list_->setWordWrap(icons);
    };
    // listView_ was ticked before any signal was connected, so the first layout has to be applied
    // by hand.
    view();
    // The two radio buttons share a parent and exclude each other, so any switch toggles iconView_
    // and one connection is enough.
    connect(iconView_, &QRadioButton::toggled, this, view);
    // The button follows the box, and refresh() rebuilds the entries because KeyRingEntries()
    // takes the box's state as an argument.
    connect(roots_, &QCheckBox::toggled, this, [this] {
        addRoot_->setEnabled(roots_->isChecked());
        guarded([this] { refresh(); });
    });
    // Commands that finish before they return go through guarded(). Those that await something
    // return a Task, which own_ runs.
    connect(newPair_, &QPushButton::clicked, this, [this] { guarded([this] { newKeyPair(); }); });
    connect(password_, &QPushButton::clicked, this, [this] { own_.run(changePassword()); });
    connect(addRoot_, &QPushButton::clicked, this, [this] { own_.run(addRoot()); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { guarded([this] { properties(); }); });
    list_->onMenu = [this](const QModelIndex& index, const QPoint& at) { menu(index, at); };
}

Task<> KeyRingPage::setUp() {
    oneTimeNotice(session(), kNoticeBit, this);
    // saved_ has to be known before refresh(), since showState() at its end reads it. The lambda
    // holds its own copy of machineRoot, so the read does not lean on the page.
    saved_ = co_await reading([machine = session().machineRoot] { return RingPasswordSaved(machine); });
    refresh();
    initialised_ = true;
}

void KeyRingPage::refresh() {
    model_->setEntries(KeyRingEntries(session().kit->ring(), roots_->isChecked()));
    showState();
}

// Reads the model, not the ring, so the answer is as old as the last refresh() and is false before
// the first one. Roots are skipped, so ticking Trusted roots does not change it.
bool KeyRingPage::certified() const {
    for (int row = 0; row < model_->rowCount(); ++row) {
        const KeyRingEntry* e = model_->entry(model_->index(row));
        if (e && !e->root && e->certified) return true;
    }
    return false;
}

void KeyRingPage::showState() { state_->setVisible(!saved_ && certified()); }

const KeyRingEntry* KeyRingPage::current() const {
    const QModelIndex index = list_->currentIndex();
    // A view can keep a current index that is no longer selected. Without the second test a
    // command could act on an entry that is not highlighted.
    if (!index.isValid() || !list_->selectionModel()->isSelected(index)) return nullptr;
    return model_->entry(index);
}

void KeyRingPage::menu(const QModelIndex& index, const QPoint& global) {
    QMenu m(this);
    // A valid index has just been selected by contextMenuEvent(), so current() gives the entry
    // that was clicked. A null it stands for the empty space.
    const KeyRingEntry* it = index.isValid() ? current() : nullptr;
    std::vector<std::pair<QAction*, std::function<void()>>> commands;
    const auto command = [&](const QString& text, std::function<void()> work, bool enabled = true) {
        QAction* a = m.addAction(text);
        a->setEnabled(enabled);
        commands.emplace_back(a, std::move(work));
    };
    if (!it) {
        command(QStringLiteral("New &Key Pair..."), [this] { newKeyPair(); });
        command(QStringLiteral("Add Trusted Root..."), [this] { own_.run(addRoot()); });
    } else if (it->root) {
        command(QStringLiteral("Properties..."), [this] { properties(); });
        command(QStringLiteral("Delete"), [this] { own_.run(deleteRoot()); });
    } else {
        command(QStringLiteral("Properties..."), [this] { properties(); });
        // The entry stays visible but greyed while the key pair has no certificate, as there would
        // be nothing to write.
        command(
            QStringLiteral("Export Certificate..."), [this] { exportCertificate(); }, it->certified);
        command(QStringLiteral("Attach Certificate..."), [this] { own_.run(attachCertificate()); });
        command(QStringLiteral("Certificate Renewal Request..."), [this] { own_.run(renewalRequest()); });
        command(QStringLiteral("&Delete"), [this] { own_.run(deleteKeyPair()); });
    }
    // The work is only collected above and runs once exec() has returned, so a dialog opens after
    // the menu has closed. A dismissed menu gives a null action, which matches none of the
    // commands.
    QAction* chosen = m.exec(global);
    for (auto& [a, work] : commands)
        if (a == chosen) guarded(work);
}

void KeyRingPage::afterChange() {
    session().configChanged = true;
    sheet_.cancelToClose();
}

// Runs one job against the kit and reports its failure. Both parameters are taken by value because
// the coroutine still needs them after it has been suspended. The job returns success and fills in
// error; callers go by the bool alone, since the message has been shown by then.
Task<bool> KeyRingPage::ringWork(RingJob work, QString failure) {
    std::pair<bool, std::string> r;
    try {
        r = co_await writing(
            [](const std::shared_ptr<keyring::Kit>& kit, const RingJob& work) {
                std::string error;
                const bool ok = work(*kit, error);
                return std::make_pair(ok, error);
            },
            session().kit, std::move(work));
    } catch (const Abandoned&) {
        // Abandoned looks like a failure to the caller, but no box is shown and the page is not
        // touched on this path.
        co_return false;
    }
    // Texts with %1 get the job's error put in. The one from changePassword() has no marker and
    // goes out as it is, since arg() without a marker only logs a warning.
    if (!r.first)
        box(ui::Icon::error, failure.contains(QLatin1String("%1")) ? failure.arg(q(r.second)) : failure,
            this);
    co_return r.first;
}

// True means stop, and the operator has already been told why. addRoot() and deleteRoot() both ask
// here before anything else, and share one flag, so adding a root also blocks deleting one.
bool KeyRingPage::rootsLocked() {
    if (!rootsChanged_) return false;
    box(ui::Icon::information,
        QStringLiteral(
            "Please close and reopen the property sheet before adding or deleting another trusted root"),
        this);
    return true;
}

void KeyRingPage::properties() {
    const KeyRingEntry* it = current();
    if (!it) return;
    QDialog sheet(this);
    sheet.setWindowTitle(QStringLiteral("Key Ring Item Properties"));
    auto* layout = new QVBoxLayout(&sheet);
    auto* tabs = new QTabWidget(&sheet);
    tabs->addTab(namePage(it->record.subject), QStringLiteral("Subject"));
    // A root gets no Issuer tab, and neither does a key pair whose issuer is empty. In the same
    // way an expiry of 0 leaves out the Certificate tab below.
    if (!it->root && !it->record.issuer.empty())
        tabs->addTab(namePage(it->record.issuer), QStringLiteral("Issuer"));
    if (it->record.expires)
        tabs->addTab(fieldsPage({{QStringLiteral("Serial Number:"), q(it->record.serial)},
                                 {QStringLiteral("Issue Date:"), ctimeText(it->record.issued)},
                                 {QStringLiteral("Expiration Date:"), ctimeText(it->record.expires)},
                                 {QStringLiteral("Certificate Status:"), q(it->record.status)}}),
                     QStringLiteral("Certificate"));
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &sheet);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    sheet.resize(420, 260);
    ui::execDialog(sheet);
}

void KeyRingPage::newKeyPair() {
    KeyPairWizard wizard(serverRoot(), session().kit, session(), this);
    const bool finished = ui::execDialog(wizard) == QDialog::Accepted;
    // A cancelled wizard may already have made a key pair, so generated counts as much as a
    // finished run; otherwise the new pair would be missing from the list.
    if (finished || wizard.generated) {
        afterChange();
        refresh();
    }
}

Task<> KeyRingPage::changePassword() {
    // Checked before the dialog opens, so the operator does not type a password that could not be
    // used.
    if (!InitRandomSource()) {
        box(ui::Icon::error, QString::fromLatin1(kBrokenTimer), this,
            QStringLiteral("Random Number Generator"));
        co_return;
    }
    std::string password;
    bool save = false;
    {
        // The dialog is gone before the write waits: the sheet may close meanwhile.
        NewRingPasswordDlg dialog(QStringLiteral("Change Talvern Key Ring Password"),
                                  QStringLiteral("Enter new password for key ring (twice):"), true, this);
        dialog.setServerCertified(certified());
        dialog.setSavePassword(saved_);
        if (ui::execDialog(dialog) != QDialog::Accepted) co_return;
        password = dialog.password();
        save = dialog.savePassword();
    }
    if (password.empty()) co_return;
    SeedFromPool();
    // The order protects the saved password: if the ring refuses the change, the job returns
    // before the stored one is deleted and the two still match. After a change the old one goes in
    // any case, and the new one is stored only if asked for. The captures are copies, as the
    // dialog no longer exists when this runs.
    RingJob change = [password, save, machine = session().machineRoot](keyring::Kit& kit,
                                                                       std::string& error) {
        if (!kit.changePassword(password, &error)) return false;
        DeleteRingPassword(machine);
        if (save) SaveRingPassword(machine, password);
        return true;
    };
    const bool ok =
        co_await ringWork(std::move(change), QStringLiteral("Failed to set new password on key ring"));
    talvern::Cleanse(password);
    if (!ok) co_return;
    // Updated only after success, so it keeps describing what is really stored. The entries are
    // the same as before, so showState() is enough and no refresh() is needed.
    saved_ = save;
    showState();
    afterChange();
}

Task<> KeyRingPage::addRoot() {
    if (rootsLocked()) co_return;
    ui::FileRequest r;
    r.caption = QStringLiteral("File containing trusted root certificate");
    r.filter = kPemFilter;
    std::string path;
    std::optional<PemBlock> read;
    try {
        read = chosenPem(r, this, path);
    } catch (const StrError& e) {
        // The caption is the chosen path, which openChosen() filled in before the read failed.
        box(ui::Icon::warning, q(e.text()), this, q(path));
        co_return;
    }
    if (!read) co_return;
    const PemBlock& block = *read;
    // Two labels are accepted here, while attachCertificate() takes plain CERTIFICATE alone.
    if (block.label != "CERTIFICATE" && block.label != "ROOT CERTIFICATE") {
        box(ui::Icon::warning,
            QStringLiteral("File does not appear to contain an X.509/PEM certificate. No -----BEGIN [ROOT] "
                           "CERTIFICATE----- line."),
            this);
        co_return;
    }
    try {
        if (TrustedRootPresent(*session().kit, block.data)) {
            box(ui::Icon::warning, QStringLiteral("This trusted root is already present in your key ring"),
                this);
            co_return;
        }
    } catch (const StrError& e) {
        box(ui::Icon::error, q(e.text()), this);
        co_return;
    }
    // Raised only now, so a wrong file or a root already present does not use up the one change.
    // It comes before the await, so a second root command started while this one waits is turned
    // away.
    rootsChanged_ = true;
    RingJob import = [der = block.data](keyring::Kit& kit, std::string& error) {
        return kit.importTrustedRoot(der, &error);
    };
    const bool imported =
        co_await ringWork(std::move(import), QStringLiteral("Failed to import root certificate: %1"));
    if (imported) {
        refresh();
        afterChange();
    }
}

Task<> KeyRingPage::deleteRoot() {
    if (rootsLocked()) co_return;
    if (!askBeforeDeleting(
            QStringLiteral("Deleting a trusted root may invalidate one or more of your certified key pairs. "
                           "Are you sure?"),
            this))
        co_return;
    rootsChanged_ = true;
    // Looked up after the question, not before it, so that the pointer is fresh and cannot have
    // been outdated while the box was open.
    const KeyRingEntry* it = current();
    if (!it || it->index >= session().kit->ring().roots.size()) {
        box(ui::Icon::error, QStringLiteral("Corrupt or missing data."), this);
        co_return;
    }
    // The job names the root by the DER form of its subject and not by its position, so it needs
    // neither the entry nor its index later on. X509_get_subject_name() returns a pointer into the
    // certificate, which must not be freed here.
    const Bytes name =
        keyring::KitNameToDer(X509_get_subject_name(session().kit->ring().roots[it->index].get()));
    if (name.empty()) {
        box(ui::Icon::error, QStringLiteral("Corrupt data."), this);
        co_return;
    }
    RingJob remove = [name](keyring::Kit& kit, std::string& error) {
        return kit.deleteTrustedRoot(name, &error);
    };
    const bool deleted =
        co_await ringWork(std::move(remove), QStringLiteral("Failed to delete trusted root: %1"));
    if (deleted) {
        refresh();
        afterChange();
    }
}

void KeyRingPage::exportCertificate() {
    const KeyRingEntry* it = current();
    if (!it) return;
    // A copy, because the entry could be replaced while the file chooser is open. For the same
    // reason the index is checked against the ring again below.
    const KeyRingEntry item = *it;
    ui::FileRequest r;
    r.mode = ui::FileRequest::Mode::save;
    r.caption = QStringLiteral("File to contain exported X.509 certificate");
    r.suggested = QStringLiteral("certificate.pem");
    r.filter = kPemFilter;
    const char* what = "Writing certificate file";
    const auto path = chosenOutput(r, session().kit->path(), what, this);
    if (!path) return;
    const keyring::Ring& ring = session().kit->ring();
    if (item.index >= ring.pairs.size()) {
        box(ui::Icon::error, QStringLiteral("Corrupt or missing data."), this);
        return;
    }
    const keyring::Cert cert = ring.pairs[item.index].cert;
    unsigned char* der = nullptr;
    // With der null, i2d_X509() allocates the buffer and returns its length, or a negative number
    // on error. A pair without a certificate gets -1 and so shares the same message.
    const int n = cert ? i2d_X509(cert.get(), &der) : -1;
    if (n <= 0) {
        box(ui::Icon::warning, QStringLiteral("Key is not certified"), this);
        return;
    }
    const Bytes bytes(der, der + n);
    // Freed as soon as the bytes are copied, so a StrError from the writing below cannot leak the
    // buffer.
    OPENSSL_free(der);
    try {
        WriteWholeFile(
            *path, [&](std::FILE* f) { WriteExportFile(f, std::time(nullptr), item.record, bytes); }, what);
    } catch (const StrError& e) {
        box(ui::Icon::error, q(e.text()), this);
    }
}

Task<> KeyRingPage::attachCertificate() {
    const KeyRingEntry* it = current();
    if (!it || it->root) co_return;
    // The steps below outlast several awaits, so they work on this copy: its index picks the key
    // pair, and its record names the certificate to be replaced.
    const KeyRingEntry item = *it;
    ui::FileRequest r;
    r.caption = QStringLiteral("File containing X.509 certificate");
    r.filter = kPemFilter;
    std::string path;
    PemBlock block;
    try {
        auto read = chosenPem(r, this, path);
        if (!read) co_return;
        block = std::move(*read);
        // Thrown so that a wrong label is reported by the same handler as a file that does not
        // read or a name that cannot be aligned.
        if (block.label != "CERTIFICATE") throw StrError("No -----BEGIN CERTIFICATE-----");
        // The menu's key pair, and no other, takes the certificate.
        co_await writing([only = item.index](const std::shared_ptr<keyring::Kit>& kit,
                                             const Bytes& cert) { AlignKeyPairName(*kit, cert, only); },
                         session().kit, block.data);
    } catch (const StrError& e) {
        box(ui::Icon::error, q(e.text()), this);
        co_return;
    } catch (const Abandoned&) {
        co_return;
    }
    // A pair that already has a certificate loses it before the new one is imported. An empty
    // string means success; anything else is shown, and the import is not tried.
    if (item.certified) {
        const std::string failed = co_await writing(
            [](const std::shared_ptr<keyring::Kit>& kit, const keyring::CertificateInfo& record) {
                return DeletePreviousCertificate(*kit, record);
            },
            session().kit, item.record);
        if (!failed.empty()) {
            box(ui::Icon::error, q(failed), this);
            refresh();
            co_return;
        }
    }
    const std::string ring = session().kit->path();
    RingJob import = [wrapped = CertificateWrapper(block.data)](keyring::Kit& kit, std::string& error) {
        return kit.importCertificates(wrapped, &error);
    };
    // The first argument puts "%1" back in place of itself, so the marker survives for ringWork()
    // to fill with the error. With a ring at /a/ring, this call turns %2 into /a/ring.bak and %3
    // into /a/ring.
    const QString failure =
        QStringLiteral(
            "Failed to import certificate: %1. IMMEDIATELY close the property sheet and copy %2 to "
            "%3 to restore your previous state.")
            .arg(QStringLiteral("%1"), q(ring + ".bak"), q(ring));
    co_await ringWork(std::move(import), failure);
    // Done whatever the import returned, since the earlier steps may already have changed the
    // pair's name or removed its old certificate.
    refresh();
    afterChange();
}

Task<> KeyRingPage::renewalRequest() {
    const KeyRingEntry* it = current();
    if (!it || it->root) co_return;
    const KeyRingEntry item = *it;
    if (!InitRandomSource()) {
        box(ui::Icon::error, QString::fromLatin1(kBrokenTimer), this,
            QStringLiteral("Random Number Generator"));
        co_return;
    }
    ui::FileRequest r;
    r.mode = ui::FileRequest::Mode::save;
    r.caption = QStringLiteral("File to contain certificate request");
    r.suggested = q(session().serverRootPath) + QStringLiteral("/admin/cert-request.pem");
    r.filter = kPemFilter;
    const char* what = "cert req output file";
    const auto chosen = chosenOutput(r, session().kit->path(), what, this);
    if (!chosen) co_return;
    std::string requestorName, requestorEmail;
    {
        // The dialog is gone before the request waits: the sheet may close meanwhile.
        RequestorDlg requestor(this);
        if (ui::execDialog(requestor) != QDialog::Accepted) co_return;
        requestorName = requestor.name();
        requestorEmail = requestor.email();
    }
    const keyring::Ring& ring = session().kit->ring();
    Attributes name;
    // The request carries the name held with the key pair, parsed from its text form. The index is
    // checked again because the chooser and the dialog came in between.
    if (item.index >= ring.pairs.size() || !keyring::KitTextToAttributes(ring.pairs[item.index].name, name)) {
        box(ui::Icon::error, QStringLiteral("Corrupt or missing data."), this);
        co_return;
    }
    SeedFromPool();
    // The request is made with the pair's existing key; no new key is generated and the ring is
    // not altered, which is why no refresh() or afterChange() follows.
    const auto made = co_await writing(
        [](const keyring::Key& key, const Attributes& name) {
            std::pair<bool, std::string> r;
            Bytes request;
            X509_NAME* x = keyring::KitAttributesToName(name);
            // This text stands for the case where no X509_NAME could be built: && then skips
            // KitWriteRequest(), and X509_NAME_free() accepts the null.
            std::string error = "Corrupt or missing data.";
            r.first = x && keyring::KitWriteRequest(key.get(), x, request, &error);
            X509_NAME_free(x);
            // The string holds the request's bytes on success and the error text on failure, so
            // first must be tested before second is used. Building it from a range keeps zero
            // bytes intact.
            r.second = r.first ? std::string(request.begin(), request.end()) : error;
            return r;
        },
        ring.pairs[item.index].key, name);
    if (!made.first) {
        box(ui::Icon::error,
            QStringLiteral("Failed to generate certificate renewal request: %1").arg(q(made.second)), this);
        co_return;
    }
    // The file is written only once the request exists, and name is used again so that its
    // readable lines agree with the request.
    try {
        WriteWholeFile(
            *chosen,
            [&](std::FILE* out) {
                WriteRequestFile(out, std::time(nullptr), requestorName, requestorEmail, RequestLinesOf(name),
                                 Bytes(made.second.begin(), made.second.end()));
            },
            what);
    } catch (const StrError& e) {
        box(ui::Icon::error, q(e.text()), this, QStringLiteral("Cert renewal construction failed"));
    }
}

Task<> KeyRingPage::deleteKeyPair() {
    if (!askBeforeDeleting(
            QStringLiteral("This will delete both the public and the private key. You will never be able to "
                           "use the certificate again. Are you sure?"),
            this))
        co_return;
    // Fetched after the question, as in deleteRoot(). The root test matters because index counts
    // within pairs here, and a root's index belongs to another list.
    const KeyRingEntry* it = current();
    if (!it || it->root || it->index >= session().kit->ring().pairs.size()) {
        box(ui::Icon::error, QStringLiteral("Corrupt or missing data."), this);
        co_return;
    }
    const bool deleted = co_await ringWork(
        [index = it->index](keyring::Kit& kit, std::string& error) {
            return kit.deleteKeyPair(index, &error);
        },
        QStringLiteral("Failed to delete key pair: %1"));
    if (deleted) {
        // Comes before the box, so the list no longer offers the deleted pair while the message is
        // open, and the entries' indexes are taken from the ring anew.
        refresh();
        box(ui::Icon::information,
            QStringLiteral("Please close and reopen the property sheet before creating any new key pairs."),
            this);
        afterChange();
    }
}

}  // namespace pelgrant
