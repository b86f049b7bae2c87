// What every dialog of this layer does when it opens: focus in its first
// field, OK the default button, and room to grow.
#pragma once

#include <QDialog>
#include <QWidget>

namespace pennwick {

void PrepareDialog(QDialog& dialog, QWidget* firstField);

// A dialog hides as it is destroyed, and the field losing the focus then
// says it was left: its destructor cuts those reports, so they cannot reach
// a window already half gone.
void ForgetLeavingFields(QWidget* window);

}  // namespace pennwick
