// Where a program's top-level window lies: whole on its screen, the window
// manager's frame (title bar and borders) included. A manager frames a
// window, and may move it, only once it is shown, so a window is placed
// when it is first shown and placed again once its frame is known.
//
//   talvern::ui::keepWhole(this, [this] { place(); });
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <functional>

class QWidget;

namespace talvern::ui {

// What the window manager adds around `window`'s own area: none until the
// window is shown and framed.
QMargins frameMargins(const QWidget* window);

// The part of the screen `window` is on that windows may take (panels left
// out), of the primary screen when it is on none; empty without a screen.
QRect availableArea(const QWidget* window);

// `whole`, a window with its frame, shrunk to `area` where it is larger and
// moved the least so that it lies inside.
QRect fitted(QRect whole, const QRect& area);

// A window of `whole` (frame included) centred on `area`, and fitted.
QRect centred(const QSize& whole, const QRect& area);

// Calls `place` when `window` is first shown and, a few times at most,
// again while the frame the window manager has put around it lies off the
// screen. Once its frame was whole on the screen, the window stays where
// the operator moves it.
void keepWhole(QWidget* window, std::function<void()> place);

}  // namespace talvern::ui
