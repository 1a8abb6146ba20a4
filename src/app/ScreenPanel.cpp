#include "app/ScreenPanel.h"

#include <QMouseEvent>
#include <QPainter>

namespace doruvura {

ScreenPanel::ScreenPanel(const QString& objectName, QWidget* parent) : QFrame(parent)
{
    setObjectName(objectName);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
}

void ScreenPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClicked();
    event->accept();
}

void ScreenPanel::showFrame(const QImage& frame)
{
    frame_ = frame;
    update();
}

void ScreenPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (frame_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(contentsRect(), frame_);
}

ClickableLabel::ClickableLabel(const QString& objectName, QWidget* parent) : QFrame(parent)
{
    setObjectName(objectName);
}

void ClickableLabel::setText(const QString& text)
{
    text_ = text;
    update();
}

void ClickableLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClicked();
    event->accept();
}

void ClickableLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.drawText(contentsRect().adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, text_);
}

} // namespace doruvura
