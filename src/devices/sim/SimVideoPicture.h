#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace doruvura::sim {

// The live test picture of a simulated video camera: its address, its stream and the time the
// stream has been running, over a moving bar so that a frozen picture shows. Text is drawn only
// when a GUI application exists (fonts need one).
QImage renderVideoTestPicture(QSize size, const QString& address, const QString& stream, qint64 runningMs);

} // namespace doruvura::sim
