#include "devices/sim/SimPlatePicture.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>

namespace doruvura::sim {
namespace {
// The first match wins, and any other text, empty included, gives blue.
QColor plateBackground(const QString& colour)
{
    if (colour.contains(QStringLiteral("黄")))
        return QColor(0xF2, 0xC2, 0x1B);
    if (colour.contains(QStringLiteral("绿")))
        return QColor(0x4C, 0xB8, 0x5F);
    if (colour.contains(QStringLiteral("白")))
        return Qt::white;
    return QColor(0x1F, 0x4E, 0xB4);
}

// Text needs the fonts of a GUI application; without one the picture is drawn without text.
void drawText(QPainter& painter, const QRect& box, const QString& text, int pixelSize, const QColor& colour)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    QFont font(QStringLiteral("WenQuanYi Zen Hei"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, text);
}

void drawPlate(QPainter& painter, const QRect& box, const QString& plate, const QString& colour)
{
    const QColor background = plateBackground(colour);
    painter.fillRect(box, background);
    painter.setPen(QPen(Qt::white, 3));
    painter.drawRect(box.adjusted(4, 4, -4, -4));
    // Lightness is the mean of the largest and smallest colour parts: yellow gives (242 + 27) / 2,
    // about 134, and green 130, so only the white plate gets black text.
    const bool darkText = background.lightness() > 150;
    // Text height follows the box: 28 pixels for 48, 42 for 70.
    drawText(painter, box, plate, box.height() * 6 / 10, darkText ? Qt::black : Qt::white);
}

// If the image cannot be encoded, the array stays empty, which delivery passes on as no picture.
QByteArray toJpeg(const QImage& image)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return jpeg;
}
} // namespace

QByteArray renderPlatePicture(const QString& plate, const QString& colour, const QString& address, bool closeUp)
{
    if (closeUp) {
        QImage image(220, 70, QImage::Format_RGB32);
        QPainter painter(&image);
        // The new image has undefined pixels; the plate's background covers all of it, so no fill
        // is needed. The address is not used in a close-up.
        drawPlate(painter, image.rect(), plate, colour);
        // Painting must end before the image is read for encoding.
        painter.end();
        return toJpeg(image);
    }
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(QColor(0x3A, 0x3F, 0x44));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 250, 640, 110), QColor(0x55, 0x55, 0x55));  // road
    painter.fillRect(QRect(170, 90, 300, 200), QColor(0xB0, 0xB6, 0xBC)); // vehicle front
    // Centred on the vehicle: both have their middle at x = 320.
    drawPlate(painter, QRect(245, 220, 150, 48), plate, colour);
    drawText(painter, QRect(0, 8, 640, 30), address, 20, Qt::white);
    painter.end();
    return toJpeg(image);
}

QImage renderPlateLiveFrame(const QString& address)
{
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x30, 0x40));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 120, 320, 60), QColor(0x50, 0x50, 0x50));
    drawText(painter, image.rect(), address, 18, Qt::white);
    painter.end();
    return image;
}

} // namespace doruvura::sim
