#pragma once

#include <QIcon>

namespace doruvura {

// The console's own icon (window, notification area, desktop entry), in every size it is drawn
// at from 16 to 256 pixels.
QIcon consoleIcon();

} // namespace doruvura
