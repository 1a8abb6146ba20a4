#pragma once

#include <QtGlobal>

namespace doruvura {

// The window handle of a picture panel as the camera libraries take it: opaque to the device
// code (the console passes its panel widget; 0 = no panel).
using PanelHandle = quintptr;

} // namespace doruvura
