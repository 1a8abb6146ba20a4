/*
 * Shows the camera pictures, the offline text and the status fields of the window. The setters
 * store the new content and call update(), and the drawing follows later in paintEvent, so several
 * changes before a repaint cost one paint. A panel is either offline, with its text, or shows its
 * last picture, if it has one.
 */
#include "app/ScreenPanel.h"

#include <QMouseEvent>
#include <QPainter>

namespace doruvura {

DoubleClickFrame::DoubleClickFrame(const QString& objectName, QWidget* parent) : QFrame(parent)
{
    setObjectName(objectName);
}

void DoubleClickFrame::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClicked();
    event->accept();
}

ScreenPanel::ScreenPanel(const QString& objectName, QWidget* parent) : DoubleClickFrame(objectName, parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
}

void ScreenPanel::showFrame(const QImage& frame)
{
    frame_ = frame;
    // An empty image clears the picture but does not end the offline state; that takes a real
    // picture.
    if (offline_ && !frame.isNull()) {
        offline_ = false;
        setToolTip(QString());
    }
    update();
}

void ScreenPanel::showOffline()
{
    frame_ = QImage();
    offline_ = true;
    setToolTip(QString::fromUtf8(kOfflineText));
    update();
}

void ScreenPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (offline_) {
        painter.setPen(Qt::white);
        painter.drawText(contentsRect(), Qt::AlignCenter, QString::fromUtf8(kOfflineText));
        return;
    }
    // The picture is stretched to the rectangle, whatever its proportions.
    if (!frame_.isNull())
        painter.drawImage(contentsRect(), frame_);
}

void ClickableLabel::setText(const QString& text)
{
    text_ = text;
    update();
}

void ClickableLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.drawText(contentsRect().adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, text_);
}

} // namespace doruvura
