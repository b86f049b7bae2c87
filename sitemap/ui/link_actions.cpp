/*
 * Carries out the commands given on a link or for the server: opening or editing a document,
 * previewing it in a browser and starting the separate tools. The four document commands go
 * through act, which turns away links it cannot handle, asks the user where a copy or a new file
 * is involved and settles on a path; run then starts a program for that path. A body that must be
 * fetched again goes through the worker and reaches run from the callback. The tool commands build
 * a Start and pass it to startTool, which reports a failed launch.
 */
#include "sitemap/ui/link_actions.h"

#include <QFileInfo>
#include <cerrno>
#include <fstream>

#include "platform/ui/prompt.h"
#include "sitemap/core/fetch.h"
#include "sitemap/core/node.h"
#include "sitemap/ui/find_dialogs.h"
#include "sitemap/ui/mapper.h"
#include "sitemap/ui/tool_dialogs.h"

namespace lorvish {

namespace {

using talvern::ui::Answer;
using talvern::ui::Buttons;
using talvern::ui::Icon;
using talvern::ui::Prompt;

QString q(const std::string& s) { return QString::fromStdString(s); }

void box(QWidget* parent, const QString& caption, const QString& text, Icon icon) {
    Say(parent, caption, text, icon);
}

// Only an explicit yes counts; any other answer is taken as a refusal.
bool yes(QWidget* parent, const QString& caption, const QString& text) {
    return Say(parent, caption, text, Icon::question, Buttons::yesNo) == Answer::yes;
}

}  // namespace

Answer Say(QWidget* parent, const QString& caption, const QString& text, Icon icon, Buttons buttons) {
    Prompt p;
    p.caption = caption;
    p.text = text;
    p.icon = icon;
    p.buttons = buttons;
    return talvern::ui::ask(p, parent).answer;
}

// For editing, in either spelling, the command comes from VerbCommand, and false is returned when
// there is none. Any other verb hands the path to xdg-open. True means that a process was started,
// not that it managed to open the file.
bool RunVerb(const std::string& path, const std::string& verb) {
    Start s;
    if (verb == "edit" || verb == "Edit") {
        const auto command = VerbCommand(path, "edit");
        if (!command) return false;
        s = *command;
    } else {
        s.program = "xdg-open";
        s.args = {path};
    }
    const pid_t pid = Launch(s);
    return pid > 0;
}

// The checks run from the most final to the least: links that cannot be reached, broken external
// ones, missing local files, then copies that need consent. Each failing step returns, so run is
// reached only with the user's agreement where it was needed.
void LinkActions::act(CNode& node, Mode mode) {
    const bool editing = mode == Mode::edit || mode == Mode::editWith;
    const QString title = editing ? QStringLiteral("Edit Document") : QStringLiteral("Open Document");
    const std::uint32_t f = node.flags();
    std::string path = node.localFile();
    if (f & (kNotVerified | kAuthRequired)) {
        box(window_, title, QStringLiteral("This document is not accessible by Lorvish"), Icon::error);
        return;
    }
    if ((f & kError) && (f & kExternal)) {
        box(window_, title, QStringLiteral("This external document cannot be created by Lorvish"),
            Icon::error);
        return;
    }
    // A missing local document is offered at the place the server would serve it from.
    if ((f & kError) && path.empty() && app_.context().map) path = DocumentPath(node, *app_.context().map);
    // A link marked broken whose file does exist by now skips the dialog and is treated like a
    // working one.
    if ((f & kError) && !QFileInfo::exists(q(path))) {
        NotFoundDialog dialog(q(path), window_);
        // Both OK and the ticked box are needed to create the file.
        if (app_.execDialog(dialog) != QDialog::Accepted || !dialog.create()) return;
        // A failure to create shows when the program finds no file.
        std::ofstream(path, std::ios::binary);
    } else {
        // Image maps go to their own editor, but only for plain Edit; Edit With falls through to
        // the general path. This comes before the questions below, so no consent is asked for a
        // map.
        if (mode == Mode::edit && node.kind() == kImageMap) {
            const std::string file = path.empty() ? node.file().value_or("") : path;
            startTool(
                MapEditorStart(app_.registry().server.get(), app_.registry().own.get(), app_.machine(), file),
                &mapEditor_, QStringLiteral("Image Map Editor"));
            return;
        }
        const QString what = editing ? QStringLiteral("edited") : QStringLiteral("opened");
        const QString verbTitle = editing ? QStringLiteral("Edit") : QStringLiteral("Open");
        // External is tested first, so a link that is both external and virtual gets one question,
        // the external one.
        if (f & kExternal) {
            if (!yes(window_, verbTitle + QStringLiteral(" External Document"),
                     QStringLiteral("A copy of this external document can be %1.\nDo you wish to continue?")
                         .arg(what)))
                return;
        } else if (f & kVirtual) {
            if (!yes(window_, verbTitle + QStringLiteral(" Virtual Document"),
                     QStringLiteral("A copy of this virtual document can be %1.\nDo you wish to continue?")
                         .arg(what)))
                return;
        }
    }
    if (path.empty() && node.bodyRead() && (f & (kExternal | kVirtual))) {
        // The body the tree was built from went once read: the copy is
        // fetched again and kept for the program until Lorvish ends.
        auto copy = std::shared_ptr<CNode>(node.Clone(false));
        // The clone starts without a local file, so the path run receives later is the one the new
        // fetch has set. The tree's own node is left as it was.
        copy->setLocalFile({});
        const bool started = app_.worker().call(
            [copy](const VerifyContext& c) {
                // HttpFetch takes its stop flag by reference, so a flag that is never raised
                // stands in when the context has none. It is static so that it outlasts the call.
                static const std::atomic<bool> never{false};
                return HttpFetch(*copy, c.fetch, c.stop ? *c.stop : never) ? 1 : 0;
            },
            [this, copy, mode](int fetched) {
                // After a failed fetch nothing is opened and no message is shown here.
                if (!fetched) return;
                // Holding the shared pointer keeps the clone alive once the callback has gone.
                if (copy->ownsBody()) copies_.push_back(copy);
                run(copy->localFile(), mode);
            });
        if (!started)
            box(window_, title, QStringLiteral("Lorvish is busy; try again when it is done"), Icon::error);
        // The rest happens in the callback, so act returns before the document is opened.
        return;
    }
    run(path, mode);
}

// Plain Edit and Open try the associated program first and show the dialog only if none could be
// started; the "with" modes go straight to the dialog. After it, a program is started only if the
// dialog was accepted and alwaysUse() is true.
void LinkActions::run(const std::string& path, Mode mode) {
    const bool editing = mode == Mode::edit || mode == Mode::editWith;
    if (path.empty()) {
        box(window_, q(path), QStringLiteral("Lorvish cannot invoke an association for this file"),
            Icon::error);
        return;
    }
    const std::string verb = editing ? "edit" : "open";
    if ((mode == Mode::edit || mode == Mode::open) && RunVerb(path, verb)) return;
    EditWithDialog dialog(editing ? QStringLiteral("Edit") : QStringLiteral("Open"), q(path), window_);
    if (app_.execDialog(dialog) != QDialog::Accepted || !dialog.alwaysUse()) return;
    if (!RunVerb(path, editing ? "Edit" : "open"))
        box(window_, q(path), QStringLiteral("Lorvish cannot invoke an editor for this file"), Icon::error);
}

// The public commands differ only in the mode they pass to act.
void LinkActions::EditLink(CNode& node) { act(node, Mode::edit); }
void LinkActions::OpenDocument(CNode& node) { act(node, Mode::open); }
void LinkActions::EditWithDocument(CNode& node) { act(node, Mode::editWith); }
void LinkActions::OpenWithDocument(CNode& node) { act(node, Mode::openWith); }

void LinkActions::BrowserPreview(CNode& node) {
    const winreg::HKEY own = app_.registry().own.get();
    const std::string command = OwnText(own, "BrowserCommand", "");
    if (command.empty()) {
        box(window_, QStringLiteral("Browser Not Configured"),
            QStringLiteral("Please configure a Browser using the Lorvish Preferences menu item."),
            Icon::information);
        return;
    }
    // There is no DDE here: every mode starts the browser with the URL.
    Start s;
    // The whole setting is used as the program, and the URL is passed as its one argument.
    s.program = command;
    s.args = {node.GetFullUrl()};
    s.cwd = ServerRootDir(app_.registry().server.get());
    if (browser_.start(s) <= 0)
        box(window_, QStringLiteral("Browser Preview Error"),
            QStringLiteral(
                "Problem launching WWW Browser.\nPlease make sure you have installed a WWW Browser."),
            Icon::error);
}

// With a record the launch goes through it; with null it is a plain Launch that leaves nothing to
// refer to later. errno is read for the message right after the failed launch, so no other call
// should be put in between.
bool LinkActions::startTool(const Start& start, ProcessRecord* record, const QString& caption) {
    const pid_t pid = record ? record->start(start) : Launch(start);
    if (pid > 0) return true;
    box(window_, caption, q(LaunchFailure(start, errno)), Icon::error);
    return false;
}

void LinkActions::LinkActivity(CNode& node) {
    // An external link is ignored without a message, since the statistics are asked for by this
    // server's host and path.
    if (node.flags() & kExternal) return;
    startTool(StatsStart(app_.registry().server.get(), app_.registry().own.get(), app_.machine(), node.host(),
                         node.GetPath()),
              nullptr, QStringLiteral("Link Activity"));
}

void LinkActions::Activity() {
    // Uses the same tool as LinkActivity, but with neither host nor path to narrow it to one link.
    startTool(StatsStart(app_.registry().server.get(), app_.registry().own.get(), app_.machine(),
                         std::nullopt, std::nullopt),
              nullptr, QStringLiteral("Activity"));
}

void LinkActions::ServerProperties() {
    startTool(AdminStart(app_.registry().server.get(), app_.registry().own.get(), app_.machine(), {}),
              &admin_, QStringLiteral("Server Properties"));
}

Start LinkActions::indexStart() const {
    return IndexStart(app_.registry().server.get(), app_.registry().own.get(), app_.machine());
}

void LinkActions::Indexing() { startTool(indexStart(), &index_, QStringLiteral("Indexing")); }

Start LinkActions::mapEditorStart(CNode* node) const {
    // Prefers the local file, then the node's own file() if it has one. A null node gives an empty
    // name.
    const std::string file =
        node ? (node->localFile().empty() ? node->file().value_or("") : node->localFile()) : "";
    Start s = MapEditorStart(app_.registry().server.get(), app_.registry().own.get(), app_.machine(), file);
    // With no file the last argument is dropped. This counts on MapEditorStart putting the file
    // last, so the two must stay in step.
    if (file.empty()) s.args.pop_back();
    return s;
}

void LinkActions::ImageMapEditor(CNode* node) {
    startTool(mapEditorStart(node), &mapEditor_, QStringLiteral("Image Map Editor"));
}

void LinkActions::Wizards(CNode* node) {
    // The type is fixed, so the same wizards are listed whatever node is given.
    const std::string type = "text/html";
    auto wizards = ListWizards(app_.registry().own.get(), type);
    if (!wizards) {
        box(window_, QStringLiteral("Wizards"),
            QStringLiteral("There are no wizards associated with the document type %1").arg(q(type)),
            Icon::information);
        return;
    }
    SelectWizardDialog dialog(std::move(*wizards), window_);
    if (app_.execDialog(dialog) != QDialog::Accepted) return;
    std::string folder;
    // The wizard is given the folder of the node's file: "/srv/web/a.html" becomes "/srv/web".
    // Without a node, or with a path of three characters or fewer, it gets the current directory.
    if (node && node->localFile().size() > 3) {
        folder = node->localFile();
        folder.resize(folder.find_last_of('/') == std::string::npos ? folder.size()
                                                                    : folder.find_last_of('/'));
    } else {
        folder = QFileInfo(QStringLiteral(".")).absoluteFilePath().toStdString();
    }
    startTool(WizardStart(dialog.commandLine(), folder, app_.registry().server.get(), app_.machine()),
              nullptr, QStringLiteral("Wizards"));
}

}  // namespace lorvish
