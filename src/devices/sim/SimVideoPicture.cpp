/*
 * Draws a test frame from its arguments alone, so live pictures and snapshots of the same moment
 * look alike.
 */
#include "devices/sim/SimVideoPicture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTime>

namespace doruvura::sim {

QImage renderVideoTestPicture(QSize size, const QString& address, const QString& stream, qint64 runningMs)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(24, 40, 56));
    QPainter painter(&image);
    const int barWidth = qMax(8, size.width() / 10);
    // The bar moves one pixel every 40 ms, from just outside the left edge to just past the right.
    // At width 640 it is 64 wide: 0 ms gives -64, 2560 ms gives 0, and 28160 ms starts over.
    const int barX = static_cast<int>((runningMs / 40) % qMax(1, size.width() + barWidth)) - barWidth;
    painter.fillRect(barX, 0, barWidth, size.height(), QColor(60, 110, 150));
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFont font = painter.font();
        font.setPixelSize(qMax(10, size.height() / 10));
        painter.setFont(font);
        painter.setPen(Qt::white);
        // Wraps after 24 hours, as QTime holds one day.
        const QString running =
            QTime(0, 0).addMSecs(static_cast<int>(runningMs % 86400000)).toString(QStringLiteral("HH:mm:ss.zzz"));
        painter.drawText(image.rect().adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop,
                         address + QLatin1Char('\n') + stream + QLatin1Char('\n') + running);
    }
    return image;
}

} // namespace doruvura::sim
