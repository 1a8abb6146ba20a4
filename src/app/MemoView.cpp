/*
 * Paints the memo with the newest line on top, over a store that holds the lines oldest first, and
 * handles scrolling, selection and copying. A line keeps its running number for good, while its
 * row shifts with every new line; rowOf and storedOf convert between the two. Adding a line
 * appends to text_ and offsets_, trims through dropOldest and then refreshes the scroll range,
 * which must follow each change in the line count because painting starts at the scroll bar's
 * value. Keys and mouse select through moveCurrent, which sets anchor_ and current_.
 */
#include "app/MemoView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace doruvura {
namespace {
// Pixels left free beside the text; lineWidth counts them on both sides.
constexpr int kTextMargin = 2;
} // namespace

MemoView::MemoView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::ToolTipBase);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // The vertical bar counts rows and the horizontal one pixels, hence the different steps.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);
}

void MemoView::insertTopLine(const QString& line)
{
    // Taken before the text is appended, so it marks where the line starts: after "ab" in an empty
    // store, the next line gets offset 2.
    offsets_.push_back(text_.size());
    const QByteArray utf8 = line.toUtf8();
    text_.append(utf8.constData(), size_t(utf8.size()));
    // Must come before updateScrollRange, which works from the line count left after trimming.
    dropOldest();
    // The width only grows here: when the widest line leaves the memo, the sideways range stays
    // until the font changes.
    widestLine_ = std::max(widestLine_, lineWidth(line));
    updateScrollRange();
    // Keep the rows the operator is reading in place when scrolled down; at the top, show the new line.
    QScrollBar* bar = verticalScrollBar();
    // The range was updated first because setValue cuts the value to it. Scrolled to 5, the bar
    // goes to 6 and the same lines stay in view.
    if (bar->value() > 0)
        bar->setValue(bar->value() + 1);
    viewport()->update();
}

// Raising the bound does not bring back lines that have left, since oldest_ only moves forward.
void MemoView::setMaxLines(qsizetype lines)
{
    maxLines_ = std::max<qsizetype>(1, lines);
    dropOldest();
    updateScrollRange();
    viewport()->update();
}

// Works in two stages: oldest_ moves at once, which hides the lines, and their bytes are erased
// later. With a bound of 3, the fourth line sets oldest_ to 1 and erases nothing; the sixth sets
// it to 3, and three lines are erased together.
void MemoView::dropOldest()
{
    if (lineCount() <= maxLines_)
        return;
    oldest_ = added() - maxLines_;
    // A selection keeps what is still shown.
    if (hasSelection() && std::max(anchor_, current_) < oldest_) {
        // Both ends have left, so nothing remains selected; otherwise an end that has left moves
        // up to the oldest line shown.
        anchor_ = current_ = -1;
    } else if (hasSelection()) {
        anchor_ = std::max(anchor_, oldest_);
        current_ = std::max(current_, oldest_);
    }
    // The store lets go of the lines no longer shown in one step once they are as many as the
    // shown ones: each line is moved about once, and the store holds at most twice the bound.
    const size_t gone = size_t(oldest_ - stored_);
    if (gone < size_t(maxLines_))
        return;
    // The index is in range because the bound is at least 1, so at least one line remains after
    // the erased ones.
    const std::uint64_t cut = offsets_[gone];
    text_.erase(0, cut);
    offsets_.erase(offsets_.begin(), offsets_.begin() + std::ptrdiff_t(gone));
    // Offsets must count from the new start of the text: 0, 2, 5, 9 with two lines gone become 0
    // and 4.
    for (std::uint64_t& offset : offsets_)
        offset -= cut;
    // Grows by as many lines as offsets_ lost, so added() and the line numbers stay the same.
    stored_ = oldest_;
}

// Returns a null string for a row outside the list.
QString MemoView::line(qsizetype row) const
{
    if (row < 0 || row >= lineCount())
        return {};
    const size_t index = size_t(storedOf(row) - stored_);
    const size_t begin = offsets_[index];
    // The newest line has no following offset and ends where the buffer ends.
    const size_t end = index + 1 < offsets_.size() ? offsets_[index + 1] : text_.size();
    return QString::fromUtf8(text_.data() + begin, qsizetype(end - begin));
}

QString MemoView::selectedText() const
{
    if (!hasSelection())
        return {};
    // The higher number is the newer line and so the upper row: with 10 lines added, numbers 7 and
    // 4 are rows 2 and 5.
    const qsizetype top = rowOf(std::max(anchor_, current_));
    const qsizetype bottom = rowOf(std::min(anchor_, current_));
    QStringList lines;
    for (qsizetype row = top; row <= bottom; ++row)
        lines << line(row);
    return lines.join(QLatin1Char('\n'));
}

void MemoView::selectAll()
{
    if (lineCount() == 0)
        return;
    // The moving end is the newest line, so Shift+Down afterwards shortens the selection from the
    // top.
    anchor_ = oldest_;
    current_ = added() - 1;
    viewport()->update();
}

void MemoView::copy() const
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

// At least 1, because other methods divide by it.
int MemoView::rowHeight() const
{
    return std::max(1, fontMetrics().height());
}

// Counts whole rows: a viewport of 100 pixels with rows of 15 gives 6.
int MemoView::visibleRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

int MemoView::lineWidth(const QString& line) const
{
    return fontMetrics().horizontalAdvance(line) + 2 * kTextMargin;
}

void MemoView::updateScrollRange()
{
    // The last scroll position puts the oldest line on the bottom row: 50 lines with 20 visible
    // give a range of 0 to 30.
    const qsizetype hidden = std::max<qsizetype>(0, lineCount() - visibleRows());
    verticalScrollBar()->setRange(0, int(std::min<qsizetype>(hidden, INT_MAX)));
    verticalScrollBar()->setPageStep(visibleRows());
    horizontalScrollBar()->setRange(0, std::max(0, widestLine_ - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

// During a drag the position may lie outside the viewport: a row height or more above it gives a
// row further up, and moveCurrent then scrolls there.
qsizetype MemoView::rowAt(const QPoint& viewportPos) const
{
    const qsizetype row = verticalScrollBar()->value() + viewportPos.y() / rowHeight();
    return std::clamp<qsizetype>(row, 0, lineCount() - 1);
}

// Without extend, the anchor follows and a single line is selected; with it, the anchor stays and
// the selection reaches to the new row.
void MemoView::moveCurrent(qsizetype row, bool extend)
{
    if (lineCount() == 0)
        return;
    row = std::clamp<qsizetype>(row, 0, lineCount() - 1);
    current_ = storedOf(row);
    if (!extend || anchor_ < 0)
        anchor_ = current_;
    QScrollBar* bar = verticalScrollBar();
    // Scrolls no further than needed: with 20 visible rows from 0, row 25 sets the bar to 6, so
    // rows 6 to 25 show.
    if (row < bar->value())
        bar->setValue(int(row));
    else if (row >= bar->value() + visibleRows())
        bar->setValue(int(row - visibleRows() + 1));
    viewport()->update();
}

void MemoView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // Without a selection the start is -1, so Down selects row 0; Up gives -2, which moveCurrent
    // raises to 0.
    const qsizetype row = hasSelection() ? rowOf(current_) : -1;
    switch (event->key()) {
    case Qt::Key_Up:
        moveCurrent(row - 1, extend);
        return;
    case Qt::Key_Down:
        moveCurrent(row + 1, extend);
        return;
    case Qt::Key_PageUp:
        moveCurrent(row - visibleRows(), extend);
        return;
    case Qt::Key_PageDown:
        moveCurrent(row + visibleRows(), extend);
        return;
    case Qt::Key_Home:
        moveCurrent(0, extend);
        return;
    case Qt::Key_End:
        moveCurrent(lineCount() - 1, extend);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void MemoView::mousePressEvent(QMouseEvent* event)
{
    // A right click on a selected line keeps the selection for the context menu.
    if (event->button() == Qt::RightButton && hasSelection()) {
        const qsizetype stored = storedOf(rowAt(event->position().toPoint()));
        if (stored >= std::min(anchor_, current_) && stored <= std::max(anchor_, current_))
            return;
    }
    // A right click outside the selection selects that line first, so the menu's copy applies to
    // it.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        moveCurrent(rowAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void MemoView::mouseMoveEvent(QMouseEvent* event)
{
    // A move event names no single button, so the held ones are tested.
    if (event->buttons() & Qt::LeftButton)
        moveCurrent(rowAt(event->position().toPoint()), true);
}

void MemoView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyItem = menu.addAction(QStringLiteral("复制"), this, &MemoView::copy);
    copyItem->setObjectName(QStringLiteral("memoCopy"));
    // The disabled items match the early returns in copy and selectAll.
    copyItem->setEnabled(hasSelection());
    menu.addAction(QStringLiteral("全选"), this, &MemoView::selectAll)->setEnabled(lineCount() > 0);
    menu.exec(event->globalPos());
}

void MemoView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const int height = rowHeight();
    const int first = verticalScrollBar()->value();
    // One row more than fits whole, for the row cut off at the bottom edge.
    const int rows = visibleRows() + 1;
    const int left = kTextMargin - horizontalScrollBar()->value();
    const int width = std::max(widestLine_, viewport()->width());
    const qsizetype selectedTop = hasSelection() ? rowOf(std::max(anchor_, current_)) : -1;
    // With -1 and -2 the range is empty, so no row passes the test below when nothing is selected.
    const qsizetype selectedBottom = hasSelection() ? rowOf(std::min(anchor_, current_)) : -2;
    for (int i = 0; i < rows && first + i < lineCount(); ++i) {
        const qsizetype row = first + i;
        const QRect rect(left, i * height, width, height);
        const bool selected = row >= selectedTop && row <= selectedBottom;
        // The highlight starts at 0 rather than left, so it fills the viewport however far the
        // text is scrolled sideways.
        if (selected)
            painter.fillRect(QRect(0, i * height, viewport()->width(), height), palette().highlight());
        painter.setPen(selected ? palette().highlightedText().color() : palette().text().color());
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line(row));
    }
}

// A new size changes both the number of visible rows and the sideways range.
void MemoView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void MemoView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    // Rare (the window sets the font once, before the first line): measure every line again.
    widestLine_ = 0;
    for (qsizetype row = 0; row < lineCount(); ++row)
        widestLine_ = std::max(widestLine_, lineWidth(line(row)));
    // The row height changes with the font too, so the vertical range is worked out again as well.
    updateScrollRange();
}

} // namespace doruvura
