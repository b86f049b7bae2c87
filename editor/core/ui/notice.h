// ShowNotice: a notice with "Don't show this message again", through the
// prompt service so that tests and scripts answer it.
#pragma once

class QWidget;

namespace pennwick {

// 1 when OK was pressed or the notice is silenced; 2 for Cancel, a closed
// box, or a number that names no notice.
int ShowNotice(int number, QWidget* parent = nullptr);

}  // namespace pennwick
