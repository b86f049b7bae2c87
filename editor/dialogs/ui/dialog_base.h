// What every dialog of this layer does when it opens: focus in its first
// field, OK the default button, and room to grow.
#pragma once

#include <QDialog>
#include <QWidget>

namespace pennwick {

void PrepareDialog(QDialog& dialog, QWidget* firstField);

}  // namespace pennwick
