// Every tag dialog by name, from the files that define them.
#include "editor/dialogs/core/form_dialogs.h"
#include "editor/dialogs/core/script_dialogs.h"
#include "editor/dialogs/core/server_dialogs.h"
#include "editor/dialogs/core/tag_dialogs.h"
#include "editor/dialogs/core/wizards.h"

namespace pennwick {

namespace {

// Built once, at the first call. std::map::merge leaves out a name that is already present, so of
// two makers with the same name the earlier group wins, the basic dialogs before all others.
const std::map<QString, TagDialogMaker>& Makers() {
    static const std::map<QString, TagDialogMaker> makers = [] {
        std::map<QString, TagDialogMaker> all = BasicDialogMakers();
        all.merge(WizardMakers());
        all.merge(FormDialogMakers());
        all.merge(ServerDialogMakers());
        all.merge(ScriptDialogMakers());
        return all;
    }();
    return makers;
}

}  // namespace

// Each call makes a new dialog owned by the caller. The name must match exactly, case included; an
// unknown one gives null.
std::unique_ptr<TagDialog> MakeTagDialog(const QString& name) {
    const auto it = Makers().find(name);
    return it == Makers().end() ? nullptr : it->second();
}

// The names come out sorted, as that is the map's order.
QStringList TagDialogNames() {
    QStringList out;
    for (const auto& [name, maker] : Makers()) out << name;
    return out;
}

}  // namespace pennwick
