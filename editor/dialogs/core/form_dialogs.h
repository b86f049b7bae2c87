// The form, form-element, applet, parameter and ActiveX dialogs' models, with
// the remembered parameter names and the registered controls they offer.
#pragma once

#include "editor/dialogs/core/tag_dialogs.h"

#include <optional>

namespace pennwick {

// The parameter names offered by the parameter dialog, in stored order.
inline constexpr int kParamNameCount = 20;
QStringList LoadParamNames();
// Adds a name (unless one differing only in case is there), dropping the 20th
// when the list is full, and writes the sorted list back in one batch, so a
// failure leaves the old list whole. False when the write failed.
bool RememberParamName(const QString& name);

struct ControlInfo {
    QString name, classId, progId;
};
// The registered controls (the subkeys of CLSID under HKEY_CLASSES_ROOT that
// have a "Control" subkey), sorted by name; none when CLSID cannot be read.
std::optional<QList<ControlInfo>> LoadControls();

// The element kinds of the form-element dialog, in the order of its list.
QStringList FormElementKinds();

std::map<QString, TagDialogMaker> FormDialogMakers();

}  // namespace pennwick
