/*
 * Shows the server's tree and carries out the commands of its menu. Refresh() reads servers and
 * mappings in a store job and build() replaces the model with them; directories below a mapping
 * are read from disk as rows are expanded. Commands take their target from selected() and derive
 * its URL, folder or registry name by climbing the row's parents. Host names and prefixes also
 * need tree_, which has to match the rows shown. Changes to mappings are written to the DocMap
 * key, and the dialogs at the end supply names and folders.
 */
#include "sitemap/ui/server_pane.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <fstream>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/tools.h"
#include "sitemap/ui/link_actions.h"
#include "sitemap/ui/link_model.h"
#include "sitemap/ui/mapper.h"
#include "sitemap/ui/tool_dialogs.h"

namespace lorvish {

namespace {

using talvern::ui::Answer;
using talvern::ui::Buttons;
using talvern::ui::Icon;
using talvern::ui::nameControl;
using talvern::ui::Prompt;

constexpr int kFolderRole = Qt::UserRole + 2;  // a mapping's folder
constexpr const char* kNoFolder = "The folder defined by this mapping was not found:\n%1";
constexpr const char* kUnreadRow = "Registry not read";
constexpr const char* kUnread = "The registry did not answer: the server's tree was not read.";
constexpr const char* kCannotCreate =
    "Could not create directory.\nCheck for permissions or Read Only attribute.";

QString q(const std::string& s) { return QString::fromStdString(s); }

Answer say(QWidget* parent, const QString& caption, const QString& text, Icon icon,
           Buttons buttons = Buttons::ok) {
    return Say(parent, caption, text, icon, buttons);
}

QStandardItem* newItem(const QString& label, ServerPane::Kind kind, const char* icon) {
    auto* item = new QStandardItem(NamedIcon(QString::fromLatin1(icon)), label);
    item->setData(kind, ServerPane::KindRole);
    item->setEditable(false);
    return item;
}

// A null item reads as a placeholder. Commands can therefore pass selected() straight in, and
// their kind test also stops them when nothing is selected.
ServerPane::Kind kindOf(const QStandardItem* item) {
    return item ? static_cast<ServerPane::Kind>(item->data(ServerPane::KindRole).toInt())
                : ServerPane::kPlaceholder;
}

// Puts the child before the first row that does not sort below it. The comparison is by character
// code, so "Zoo/" comes before "abc/". The rows present must already be in this order.
void insertSorted(QStandardItem* parent, QStandardItem* child) {
    int at = 0;
    while (at < parent->rowCount() && parent->child(at)->text() < child->text()) ++at;
    parent->insertRow(at, child);
}

}  // namespace

ServerPane::ServerPane(Mapper& app, LinkActions& actions, QWidget* parent)
    : QTreeView(parent), app_(app), actions_(actions), jobs_(new StoreJobs(this)) {
    nameControl(this, QStringLiteral("server"));
    setHeaderHidden(true);
    setModel(&model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    // Override cursors form a stack, so set and restore have to stay paired, one for each change
    // of busy. The filter sits on the application only while a read waits, because it then sees
    // the events of the whole program.
    connect(jobs_, &StoreJobs::busyChanged, this, [this](bool busy) {
        if (busy) {
            QApplication::setOverrideCursor(Qt::BusyCursor);
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
            QApplication::restoreOverrideCursor();
        }
    });
    // The wait ended without an answer. The old rows go and a single short row takes their place,
    // so the pane can't pass for a tree that was read; filled() is sent as after a successful
    // read.
    connect(jobs_, &StoreJobs::gaveUpWaiting, this, [this] {
        unread_ = true;
        model_.clear();
        QStandardItem* root = newItem(QStringLiteral("Talvern 2.2"), kRoot, "DIRECTORY_ICON");
        model_.appendRow(root);
        // The pane is narrow: the row is short, its tip and the status line say why.
        QStandardItem* unread = newItem(QString::fromLatin1(kUnreadRow), kPlaceholder, "DIRECTORY_ICON");
        unread->setToolTip(QString::fromLatin1(kUnread));
        root->appendRow(unread);
        expand(root->index());
        setCurrentIndex(root->index());
        app_.SetStatusText(QString::fromLatin1(kUnread));
        emit filled();
    });
    connect(this, &QTreeView::expanded, this, &ServerPane::onExpanded);
    connect(this, &QTreeView::collapsed, this, &ServerPane::onCollapsed);
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        QStandardItem* item = model_.itemFromIndex(i);
        const Kind k = kindOf(item);
        if ((k == kMapping || k == kFolder) && openTree)
            openTree(itemUrl(item).toStdString());
        else
            setExpanded(i, !isExpanded(i));
    });
}

ServerPane::~ServerPane() = default;

// Starts a new read and returns at once; false means that a read is already waiting or the
// application's worker is busy, and nothing was started. The rows stay as they are until build()
// runs.
bool ServerPane::Refresh() {
    if (filling() || app_.worker().busy()) return false;
    unread_ = false;
    QStandardItem* sel = selected();
    // The rows are about to be destroyed, so the selection is kept as a host name. It leaves out
    // the port, and so still matches when the port has changed.
    const QString keep = sel ? itemHost(sel) : QString();
    auto tree = std::make_shared<ServerTree>();
    const winreg::HKEY machine = app_.registry().machine, server = app_.registry().server.get();
    jobs_->resume();
    jobs_->limit = storeLimit;
    // The job touches only the shared tree and the two handles; the second function, which owns
    // the tree too, changes the model.
    jobs_->run([tree, machine, server] { *tree = ReadServerTree(machine, server); },
               [this, tree, keep] {
                   build(*tree, keep);
                   emit filled();
               });
    return true;
}

void ServerPane::EndWait() {
    if (filling()) jobs_->giveUp();
}

bool ServerPane::eventFilter(QObject* watched, QEvent* event) {
    // While the pane waits, Escape anywhere in its window ends the wait.
    if (filling() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The filter sees keys for the whole application; only those in the pane's own window
        // count, so Escape in another window still does its usual work. Returning true swallows
        // the key.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == window()) {
            EndWait();
            return true;
        }
    }
    return QTreeView::eventFilter(watched, event);
}

void ServerPane::build(const ServerTree& tree, const QString& keep) {
    // This comes first because itemHost() below strips the port with tree_.portSuffix; the old
    // tree's suffix could leave the new labels unmatched.
    tree_ = tree;
    model_.clear();
    QStandardItem* root = newItem(QStringLiteral("Talvern 2.2"), kRoot, "DIRECTORY_ICON");
    model_.appendRow(root);
    for (const ServerEntry& s : tree.servers) {
        QStandardItem* node = newItem(q(s.label), kServer, s.virtualHost ? "VIRTUAL_ICON" : "HTML_ICON");
        for (const MappingEntry& m : s.mappings) {
            QStandardItem* mapping = newItem(q(m.label), kMapping, "DIRECTORY_ICON");
            // Only mappings carry a directory. The folders below have just their name, and
            // itemFolder() puts the path together, so a changed mapping needs one update.
            mapping->setData(q(m.folder), kFolderRole);
            node->appendRow(mapping);
            addPlaceholder(mapping, q(m.folder));
        }
        root->appendRow(node);
    }
    expand(root->index());
    QStandardItem* select = root;
    // No match, or nothing to keep, selects the root. A server that matches is also unfolded,
    // which brings its mappings into view.
    for (int i = 0; i < root->rowCount(); ++i)
        if (!keep.isEmpty() && itemHost(root->child(i)) == keep) select = root->child(i);
    setCurrentIndex(select->index());
    if (select != root) expand(select->index());
    scrollTo(select->index());
}

// Gives a row one blank child when its directory has subfolders. Without a child the view draws no
// arrow, and the user could not expand the row to reach onExpanded(). A directory text of one or
// two characters, such as "/", is passed over, here and in onExpanded().
void ServerPane::addPlaceholder(QStandardItem* item, const QString& folder) {
    // Another machine's folders are out of reach.
    if (app_.remote() || folder.size() <= 2) return;
    if (!Subfolders(folder.toStdString()).empty())
        item->appendRow(newItem(QString(), kPlaceholder, "DIRECTORY_ICON"));
}

void ServerPane::onExpanded(const QModelIndex& index) {
    QStandardItem* item = model_.itemFromIndex(index);
    const Kind k = kindOf(item);
    if (k != kMapping && k != kFolder) return;
    const QString folder = itemFolder(item);
    if (folder.size() <= 2 || app_.remote()) return;
    item->removeRows(0, item->rowCount());
    // Read again at every expansion.
    for (const std::string& name : Subfolders(folder.toStdString())) {
        QStandardItem* child = newItem(q(name) + QLatin1Char('/'), kFolder, "DIRECTORY_ICON");
        insertSorted(item, child);
        // The directory text must end in a slash for this to work: "/srv/www/" and "img" give
        // "/srv/www/img/".
        addPlaceholder(child, folder + q(name) + QLatin1Char('/'));
    }
    // The subfolders may have gone since the placeholder was set. Collapsing leads to
    // onCollapsed(), which looks again.
    if (item->rowCount() == 0) collapse(index);
}

// Throws the listed folders away and leaves at most a placeholder, so the next expansion reads the
// disk anew. What was unfolded deeper down is forgotten.
void ServerPane::onCollapsed(const QModelIndex& index) {
    QStandardItem* item = model_.itemFromIndex(index);
    const Kind k = kindOf(item);
    if (k != kMapping && k != kFolder) return;
    item->removeRows(0, item->rowCount());
    addPlaceholder(item, itemFolder(item));
}

QStandardItem* ServerPane::selected() const { return model_.itemFromIndex(currentIndex()); }

QStandardItem* ServerPane::serverOf(QStandardItem* item) const {
    while (item && kindOf(item) != kServer) item = item->parent();
    return item;
}

// Joins the labels from the item up to its mapping. For the folder "img/" under the mapping
// "/docs/" the path grows from "img/" to "/docs/img/". It is empty for the root and for a server.
QString ServerPane::itemUrlPath(QStandardItem* item) const {
    QString path;
    for (; item && (kindOf(item) == kMapping || kindOf(item) == kFolder); item = item->parent())
        path = item->text() + path;
    return path;
}

// The server's label goes in whole, with its port where it shows one: the label "host:8080" and
// the path "/docs/" are joined behind the scheme. The result is empty when the item is no mapping
// or folder.
QString ServerPane::itemUrl(QStandardItem* item) const {
    QStandardItem* server = serverOf(item);
    const QString path = itemUrlPath(item);
    return server && !path.isEmpty() ? QStringLiteral("http://") + server->text() + path : QString();
}

// Gathers folder names until it meets the mapping, then puts the mapping's directory in front:
// "/srv/www/", "img/" and "old/" make "/srv/www/img/old/". The result is empty when the climb does
// not end at a mapping.
QString ServerPane::itemFolder(QStandardItem* item) const {
    QString tail;
    for (; item && kindOf(item) == kFolder; item = item->parent()) tail = item->text() + tail;
    return item && kindOf(item) == kMapping ? item->data(kFolderRole).toString() + tail : QString();
}

QString ServerPane::itemHost(QStandardItem* item) const {
    QStandardItem* server = serverOf(item);
    if (!server) return {};
    QString label = server->text();
    // A label "host:8080" with the suffix ":8080" gives "host"; a label without the suffix is left
    // alone. The result is what ServerEntry's host is compared with.
    if (!tree_.portSuffix.empty() && label.endsWith(q(tree_.portSuffix))) label.chop(tree_.portSuffix.size());
    return label;
}

// Gives the mapping's value name in DocMap: its label, with the server's prefix in front when
// identities are in use. A prefix "P" and the label "/docs/" give "P/docs/". NewDocumentMapping()
// has to build names the same way, or ChangePath() and DeleteMapping() would not find them.
std::string ServerPane::valueName(QStandardItem* mapping) const {
    std::string prefix;
    if (tree_.identities)
        for (const ServerEntry& s : tree_.servers)
            if (q(s.host) == itemHost(mapping)) prefix = s.prefix;
    return prefix + mapping->text().toStdString();
}

void ServerPane::keyPressEvent(QKeyEvent* e) {
    // Alt with Return opens the properties. It is caught before the base class, which would take
    // Return as activating the row; the keypad's Enter has another key code and goes on.
    if (e->key() == Qt::Key_Return && (e->modifiers() & Qt::AltModifier)) {
        RunAdmin(QString());
        return;
    }
    QTreeView::keyPressEvent(e);
}

void ServerPane::contextMenuEvent(QContextMenuEvent* e) {
    const QModelIndex i = e->reason() == QContextMenuEvent::Mouse ? indexAt(e->pos()) : currentIndex();
    if (!i.isValid()) return;
    // The commands work on selected(), so the row under the mouse has to become current before the
    // menu opens.
    setCurrentIndex(i);
    QStandardItem* item = model_.itemFromIndex(i);
    const Kind k = kindOf(item);
    const bool remote = app_.remote();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("Server menu"));
    const auto add = [&menu](QMenu* m, const QString& text, auto slot, bool on = true) {
        QAction* a = m->addAction(text, &menu, slot);
        a->setEnabled(on);
        return a;
    };
    if (k == kRoot) {
        add(
            &menu, QStringLiteral("&New Identity ..."), [this] { RunAdmin(QStringLiteral("-n")); },
            tree_.identities);
        add(&menu, QStringLiteral("&Refresh"), [this] { Refresh(); });
        add(&menu, QStringLiteral("P&roperties"), [this] { RunAdmin(QString()); });
    } else if (k == kServer) {
        add(&menu, QStringLiteral("&Activity"), [this] { Activity(); });
        add(
            &menu, QStringLiteral("&New Document Mapping ..."), [this] { NewDocumentMapping(); }, !remote);
        add(&menu, QStringLiteral("&Refresh"), [this] { Refresh(); });
        add(&menu, QStringLiteral("P&roperties"), [this] { RunAdmin(QString()); });
    } else if (k == kMapping || k == kFolder) {
        QAction* view = add(&menu, QStringLiteral("&View from here"), [this, item] {
            if (openTree) openTree(itemUrl(item).toStdString());
        });
        menu.setDefaultAction(view);
        add(
            &menu, QStringLiteral("&Open Folder"), [this] { OpenFolder(false); }, !remote);
        add(
            &menu, QStringLiteral("&Explore"), [this] { OpenFolder(true); }, !remote);
        QMenu* sub = menu.addMenu(QStringLiteral("&New"));
        add(
            sub, QStringLiteral("D&ocument ..."), [this] { NewDocument(); }, !remote);
        add(
            sub, QStringLiteral("&Folder ..."), [this] { NewFolder(); }, !remote);
        if (k == kMapping) {
            add(
                &menu, QStringLiteral("&Change Path ..."), [this] { ChangePath(); }, !remote);
            // Unlike its neighbours this stays enabled for another machine: it removes a registry
            // value and touches no folder.
            add(&menu, QStringLiteral("&Delete Mapping"), [this] { DeleteMapping(); });
        } else {
            add(
                &menu, QStringLiteral("&Delete Folder"), [this] { DeleteFolder(); }, !remote);
        }
        add(&menu, QStringLiteral("&Access Control ..."), [this] { RunAdmin(QStringLiteral("-a")); });
        add(&menu, QStringLiteral("&Publish Control ..."), [this] { RunAdmin(QStringLiteral("-p")); });
        add(&menu, QStringLiteral("&Refresh"), [this] { Refresh(); });
    } else {
        return;
    }
    menu.exec(e->reason() == QContextMenuEvent::Mouse ? e->globalPos()
                                                      : viewport()->mapToGlobal(visualRect(i).center()));
}

void ServerPane::NewDocumentMapping() {
    QStandardItem* server = selected();
    if (kindOf(server) != kServer || app_.remote()) return;
    NewMappingDialog dialog(server->text(), this);
    if (app_.execDialog(dialog) != QDialog::Accepted) return;
    // The mapping's label has a slash at both ends, as itemUrlPath() needs: "docs" becomes
    // "/docs/".
    const QString label = QLatin1Char('/') + dialog.urlPath() + QLatin1Char('/');
    const std::string folder = dialog.folder().toStdString();
    // The directory is made before the registry is touched, so a failure here leaves no mapping to
    // a folder that could not be created.
    if (MakeDirectoryPath(folder) != 0) {
        say(this, QStringLiteral("New Path Access Error"), QString::fromLatin1(kCannotCreate), Icon::error);
        return;
    }
    // valueName() needs a mapping row, which does not exist yet, so the prefix is looked up here
    // in the same way.
    std::string prefix;
    for (const ServerEntry& s : tree_.servers)
        if (tree_.identities && q(s.host) == itemHost(server)) prefix = s.prefix;
    const std::string name = prefix.empty() ? label.toStdString() : prefix + label.toStdString();
    winreg::Key docMap;
    if (docMap.open(app_.registry().server.get(), "DocMap", winreg::KEY_ALL_ACCESS) != winreg::ERROR_SUCCESS)
        return;
    if (docMap.setString(name, folder) == winreg::ERROR_SUCCESS) Refresh();
    docMap.close();
    BumpRevNumber(app_.registry().server.get(), app_.registry().own.get());
}

void ServerPane::ChangePath() {
    QStandardItem* mapping = selected();
    if (kindOf(mapping) != kMapping || app_.remote()) return;
    const std::string name = valueName(mapping);
    winreg::Key docMap;
    if (docMap.open(app_.registry().server.get(), "DocMap", winreg::KEY_ALL_ACCESS) != winreg::ERROR_SUCCESS)
        return;
    std::string current;
    docMap.queryString(name, current);
    talvern::ui::FileRequest r;
    r.mode = talvern::ui::FileRequest::Mode::folder;
    r.caption = QStringLiteral("Select new folder for %1\nCurrent: %2").arg(q(name), q(current));
    r.suggested = mapping->data(kFolderRole).toString();
    const auto chosen = talvern::ui::chooseFile(r, this);
    if (!chosen || chosen->isEmpty()) return;
    std::string folder = chosen->toStdString();
    if (const std::string error = CheckMappingFolder(folder); !error.empty()) {
        say(this, QStringLiteral("Invalid Path"), q(error), Icon::error);
        return;
    }
    // The row changes only when the value was written, so both hold the same folder. There is no
    // new read, and the selection stays.
    if (docMap.setString(name, folder) == winreg::ERROR_SUCCESS) {
        mapping->setData(q(folder), kFolderRole);
        BumpRevNumber(app_.registry().server.get(), app_.registry().own.get());
    }
}

void ServerPane::DeleteMapping() {
    QStandardItem* mapping = selected();
    if (kindOf(mapping) != kMapping) return;
    if (mapping->text() == QLatin1String("/")) {
        say(this, QStringLiteral("Can't Delete"),
            QStringLiteral(
                "Document root cannot be deleted.\nUse Server Properties, Identity to delete a Server."),
            Icon::question);
        return;
    }
    if (say(this, QStringLiteral("Delete Mapping?"),
            QStringLiteral("Are you sure you want to delete %1 ?").arg(mapping->text()), Icon::question,
            Buttons::yesNo) != Answer::yes)
        return;
    winreg::Key docMap;
    // Only the value goes; the directory on disk is not touched. The name has to be worked out
    // before Refresh(), whose build() destroys the row.
    if (docMap.open(app_.registry().server.get(), "DocMap", winreg::KEY_ALL_ACCESS) == winreg::ERROR_SUCCESS)
        winreg::RegDeleteValue(docMap.get(), valueName(mapping).c_str());
    docMap.close();
    BumpRevNumber(app_.registry().server.get(), app_.registry().own.get());
    Refresh();
}

// Tells whether a directory exists and warns when it doesn't, so callers just return. The slash at
// the end is taken off for the test and the message.
bool ServerPane::folderThere(const QString& folder) {
    const QString f = q(StripTrailingSlash(folder.toStdString()));
    if (!f.isEmpty() && QFileInfo(f).isDir()) return true;
    say(this, QStringLiteral("Folder Not Found"), QString::fromLatin1(kNoFolder).arg(f), Icon::warning);
    return false;
}

// Tries the edit verb first. When that fails the user is asked for a program, and the verb is
// tried again only if the choice is to be used always; otherwise nothing more is done here.
void ServerPane::editNew(const QString& path) {
    if (RunVerb(path.toStdString(), "edit")) return;
    EditWithDialog dialog(QStringLiteral("Edit"), path, this);
    if (app_.execDialog(dialog) != QDialog::Accepted || !dialog.alwaysUse()) return;
    if (!RunVerb(path.toStdString(), "Edit"))
        say(this, path, QStringLiteral("Lorvish cannot invoke an editor for this file"), Icon::error);
}

void ServerPane::NewDocument() {
    QStandardItem* item = selected();
    const Kind k = kindOf(item);
    if ((k != kMapping && k != kFolder) || app_.remote()) return;
    const QString folder = itemFolder(item);
    if (!folderThere(folder)) return;
    NewItemDialog dialog(true, QStringLiteral("New Document"), QStringLiteral("New Document filename:"),
                         itemUrl(item), this);
    if (app_.execDialog(dialog) != QDialog::Accepted) return;
    const QString path = folder + dialog.name();
    if (QFileInfo::exists(path) && say(this, path, QStringLiteral("File already exists. Overwrite the file?"),
                                       Icon::question, Buttons::yesNo) != Answer::yes)
        return;
    // The temporary stream creates the file empty, or cuts an existing one to nothing, and closes
    // it at the end of this statement, before an editor is started. The tree lists folders only,
    // so no row is added.
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc);
    editNew(path);
}

void ServerPane::NewFolder() {
    QStandardItem* item = selected();
    const Kind k = kindOf(item);
    if ((k != kMapping && k != kFolder) || app_.remote()) return;
    const QString folder = itemFolder(item);
    if (!folderThere(folder)) return;
    NewItemDialog dialog(false, QStringLiteral("New Folder"), QStringLiteral("New Folder name:"),
                         itemUrl(item), this);
    if (app_.execDialog(dialog) != QDialog::Accepted) return;
    const QString path = folder + dialog.name();
    if (QFileInfo::exists(path)) {
        say(this, path, QStringLiteral("Folder already exists."), Icon::information);
        return;
    }
    if (MakeDirectoryPath(path.toStdString()) != 0) {
        say(this, QStringLiteral("New Path Access Error"), QString::fromLatin1(kCannotCreate), Icon::error);
        return;
    }
    // Below a placeholder the real list comes at the next expansion.
    if (item->rowCount() == 1 && kindOf(item->child(0)) == kPlaceholder) item->removeRow(0);
    // A folder just made has no subfolders, so the new row gets no placeholder.
    QStandardItem* child = newItem(dialog.name() + QLatin1Char('/'), kFolder, "DIRECTORY_ICON");
    insertSorted(item, child);
    setCurrentIndex(child->index());
    scrollTo(child->index());
}

void ServerPane::DeleteFolder() {
    QStandardItem* item = selected();
    // Only folder rows pass; a mapping goes by DeleteMapping(). A folder row has a mapping or
    // another folder as its parent, which the removal at the end relies on.
    if (kindOf(item) != kFolder || app_.remote()) return;
    const QString folder = q(StripTrailingSlash(itemFolder(item).toStdString()));
    if (say(this, QStringLiteral("Delete Folder"), QStringLiteral("Move %1 to the trash?").arg(folder),
            Icon::question, Buttons::yesNo) != Answer::yes)
        return;
    // The item goes only when the folder did.
    QString inTrash;
    if (QFile::moveToTrash(folder, &inTrash)) item->parent()->removeRow(item->row());
}

void ServerPane::OpenFolder(bool explore) {
    QStandardItem* item = selected();
    const Kind k = kindOf(item);
    if ((k != kMapping && k != kFolder) || app_.remote()) return;
    const QString folder = itemFolder(item);
    if (!folderThere(folder)) return;
    RunVerb(StripTrailingSlash(folder.toStdString()), explore ? "explore" : "open");
}

// Starts the admin tool with options for the selected row. `mode` is empty for the properties,
// "-n" for a new identity, which ignores the row, or "-a" or "-p", which take the row's path. With
// identities, "-a" on the folder "/docs/img/" of the server "host" gives -i host -a and the
// escaped form of "/docs/img".
void ServerPane::RunAdmin(const QString& mode) {
    QStandardItem* item = selected();
    std::vector<std::string> options;
    if (mode == QLatin1String("-n")) {
        options.push_back("-n");
    } else {
        if (tree_.identities && !itemHost(item).isEmpty()) {
            options.push_back("-i");
            options.push_back(itemHost(item).toStdString());
        }
        std::string path = itemUrlPath(item).toStdString();
        if (!mode.isEmpty() && !path.empty()) {
            // The path "/" has to keep its only slash; longer paths lose the last one.
            if (path.size() > 1 && path.back() == '/') path.pop_back();
            options.push_back(mode.toStdString());
            options.push_back(EscapeUrlPath(path));
        }
    }
    actions_.startTool(
        AdminStart(app_.registry().server.get(), app_.registry().own.get(), app_.machine(), options),
        &actions_.adminRecord(), QStringLiteral("Server Properties"));
}

void ServerPane::Activity() {
    QStandardItem* item = selected();
    std::optional<std::string> host;
    if (tree_.identities && item) host = itemHost(item).toStdString();
    actions_.startTool(StatsStart(app_.registry().server.get(), app_.registry().own.get(), app_.machine(),
                                  host, std::nullopt),
                       nullptr, QStringLiteral("Activity"));
}

// ---- dialogs ----

NewMappingDialog::NewMappingDialog(const QString& serverLabel, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("New Document Mapping"));
    nameControl(this, QStringLiteral("New Document Mapping"));
    if (!serverLabel.isEmpty()) base_ = QStringLiteral("http://") + serverLabel + QLatin1Char('/');
    auto* layout = new QVBoxLayout(this);
    shown_ = new QLabel(base_ + QLatin1Char('/'));
    nameControl(shown_, QStringLiteral("URL"));
    layout->addWidget(shown_);
    auto* form = new QFormLayout;
    path_ = new QLineEdit;
    nameControl(path_, QStringLiteral("Document URL Path"));
    path_->setMinimumWidth(320);
    form->addRow(QStringLiteral("Document &URL Path:"), path_);
    dir_ = new QLineEdit;
    nameControl(dir_, QStringLiteral("Directory"));
    auto* row = new QHBoxLayout;
    row->addWidget(dir_, 1);
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    browse->setAutoDefault(false);
    nameControl(browse, QStringLiteral("Browse"));
    row->addWidget(browse);
    auto* dirLabel = new QLabel(QStringLiteral("&Directory:"));
    dirLabel->setBuddy(dir_);
    form->addRow(dirLabel, row);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &NewMappingDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(path_, &QLineEdit::textChanged, this,
            [this](const QString& t) { shown_->setText(base_ + t + QLatin1Char('/')); });
    connect(browse, &QPushButton::clicked, this, [this] {
        talvern::ui::FileRequest r;
        r.mode = talvern::ui::FileRequest::Mode::folder;
        r.caption = QStringLiteral("Select new mapped directory");
        if (auto chosen = talvern::ui::chooseFile(r, this); chosen && !chosen->isEmpty()) {
            QString f = *chosen;
            // Adds the slash that itemFolder() counts on when it joins names to a mapping's
            // directory.
            if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
            dir_->setText(f);
        }
    });
    path_->setFocus();
}

// Stores the folder and the path only when both pass, so urlPath() and folder() have a meaning
// after OK alone. A bad folder is explained; a path with nothing left after trimming just keeps
// the dialog open.
void NewMappingDialog::accept() {
    std::string folder = dir_->text().toStdString();
    if (const std::string error = CheckMappingFolder(folder); !error.empty()) {
        say(this, QStringLiteral("Invalid Path"), q(error), Icon::error);
        return;
    }
    const std::string path = TrimUrlPath(path_->text().toStdString());
    if (path.empty()) return;
    // Folder names keep their case: here another case names another folder.
    folder_ = q(folder);
    urlPath_ = q(path);
    QDialog::accept();
}

// Asks for the name of a document or folder to be made under `baseUrl` and shows the resulting URL
// during typing. The name "img" is shown as "img/" behind the base for a folder, and without the
// slash for a document.
NewItemDialog::NewItemDialog(bool document, const QString& caption, const QString& prompt,
                             const QString& baseUrl, QWidget* parent)
    : QDialog(parent), document_(document), base_(baseUrl) {
    setWindowTitle(caption);
    nameControl(this, caption);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(prompt);
    layout->addWidget(label);
    name_ = new QLineEdit;
    name_->setMinimumWidth(320);
    nameControl(name_, talvern::ui::controlName(prompt));
    label->setBuddy(name_);
    layout->addWidget(name_);
    shown_ = new QLabel(base_);
    nameControl(shown_, QStringLiteral("URL"));
    layout->addWidget(shown_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &NewItemDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
        shown_->setText(base_ + t + (document_ ? QString() : QStringLiteral("/")));
    });
    name_->setFocus();
}

QString NewItemDialog::name() const { return name_->text(); }

// An empty name keeps the dialog open without a message; a name that is not valid is explained
// first. Nothing is stored, since name() reads the field itself, with spaces kept as typed.
void NewItemDialog::accept() {
    const QString n = name_->text();
    if (n.isEmpty()) return;
    if (!ValidItemName(n.toStdString())) {
        say(this, QStringLiteral("Invalid Name"),
            QStringLiteral("These characters cannot be used in a folder name or filename:\n\n") +
                QString::fromLatin1(kBadNameCharacters),
            Icon::error);
        return;
    }
    QDialog::accept();
}

}  // namespace lorvish
