#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace doruvura::sim {

// A JPEG of a recognition: the whole scene (with the camera and the plate) or the plate close-up.
QByteArray renderPlatePicture(const QString& plate, const QString& colour, const QString& address, bool closeUp);

// The simple live picture a simulated plate camera shows in its panel once opened.
QImage renderPlateLiveFrame(const QString& address);

} // namespace doruvura::sim
