#include "app/MemoView.h"

#include <QPainter>
#include <QScrollBar>

namespace doruvura {

MemoView::MemoView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::ToolTipBase);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
}

void MemoView::insertTopLine(const QString& line)
{
    offsets_.push_back(text_.size());
    const QByteArray utf8 = line.toUtf8();
    text_.append(utf8.constData(), size_t(utf8.size()));
    updateScrollRange();
    // Keep the rows the operator is reading in place when scrolled down; at the top, show the new line.
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() > 0)
        bar->setValue(bar->value() + 1);
    viewport()->update();
}

QString MemoView::line(qsizetype row) const
{
    if (row < 0 || row >= lineCount())
        return {};
    const size_t index = offsets_.size() - 1 - size_t(row);
    const size_t begin = offsets_[index];
    const size_t end = index + 1 < offsets_.size() ? offsets_[index + 1] : text_.size();
    return QString::fromUtf8(text_.data() + begin, qsizetype(end - begin));
}

int MemoView::rowHeight() const
{
    return std::max(1, fontMetrics().height());
}

int MemoView::visibleRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

void MemoView::updateScrollRange()
{
    const qsizetype hidden = std::max<qsizetype>(0, lineCount() - visibleRows());
    verticalScrollBar()->setRange(0, int(std::min<qsizetype>(hidden, INT_MAX)));
    verticalScrollBar()->setPageStep(visibleRows());
}

void MemoView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const int height = rowHeight();
    const int first = verticalScrollBar()->value();
    const int rows = visibleRows() + 1;
    const int width = viewport()->width() - 4;
    for (int i = 0; i < rows && first + i < lineCount(); ++i) {
        const QRect rect(2, i * height, width, height);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line(first + i));
    }
}

void MemoView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

} // namespace doruvura
