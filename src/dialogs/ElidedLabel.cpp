/*
 * Draws one line of text, cut in the middle to the present width, while the size hints depend on
 * the font and margins but not on the text.
 */
#include "dialogs/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace doruvura {
namespace {
constexpr int kShortestCharacters = 8;
}

QSize ElidedLabel::sizeHint() const
{
    return minimumSizeHint();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // With an average character width of 7 and no margins, the hint is 7 * 8 = 56 pixels wide.
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * kShortestCharacters + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

bool ElidedLabel::event(QEvent* event)
{
    // A tooltip set on the label takes precedence over the full text.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

} // namespace doruvura
