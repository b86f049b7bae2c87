/*
 * Maps the two wizards' names to makers, each of which builds a new wizard whenever it is called.
 */
#include "editor/dialogs/core/wizards.h"

namespace pennwick {

std::map<QString, TagDialogMaker> WizardMakers() {
    return {
        {QStringLiteral("TfFrameWizard"), [] { return std::make_unique<FrameWizard>(); }},
        {QStringLiteral("TfTableWizard"), [] { return std::make_unique<TableWizard>(); }},
    };
}

}  // namespace pennwick
