// The widget face of the status window (the module quendor-window.so, and
// the tests that drive the window's widgets directly).
#pragma once

#include "server/app/window_face.h"

class QWidget;

WindowFace* widget_face();
// The status window's widget while it exists (tests).
QWidget* widget_face_window();
