// The script wizard's six scripts and the message-box and open-window calls.
#pragma once

#include "editor/dialogs/core/tag_dialogs.h"

namespace pennwick {

// The wizard's pages, in order.
QStringList ScriptWizardPages();
inline const QString kScriptMarker = QStringLiteral("/* PENNWICK */");

// Text typed into a JavaScript string literal delimited by QUOTE: a backslash
// before the quote, "\n" for a line break, "<\/" for "</", so that it can
// neither end the literal nor the script; other backslashes stay as typed.
QString ScriptLiteral(const QString& text, QChar quote);

struct ScriptItem {
    QString name, url;
};

std::map<QString, TagDialogMaker> ScriptDialogMakers();

}  // namespace pennwick
