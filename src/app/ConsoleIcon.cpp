#include "app/ConsoleIcon.h"

// The resources sit in a static library: they must be registered by name before first use.
static void registerConsoleResources()
{
    Q_INIT_RESOURCE(doruvura);
}

namespace doruvura {

QIcon consoleIcon()
{
    registerConsoleResources();
    QIcon icon;
    // PNGs only: Qt reads SVG through a module the console does not otherwise need.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/doruvura-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace doruvura
