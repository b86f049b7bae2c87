// Publishing files: the back end named by the `PublishProgram` setting is
// started with the file names as its arguments and waited for, beside the
// window thread, with a Cancel that stops it.
#pragma once

#include <QStringList>

class QWidget;

namespace pennwick {

// The back end's exit status; -1 when it was not started, was cancelled or
// crashed.
int PublishFiles(QWidget* owner, const QStringList& files);

}  // namespace pennwick
