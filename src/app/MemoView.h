#pragma once

#include <QAbstractScrollArea>

#include <cstdint>
#include <string>
#include <vector>

namespace doruvura {

// The message memo: a read-only list of lines, newest on top, that a console keeps for months.
// Lines are stored once as UTF-8 in one buffer with an offset per line, and only the rows in view
// are painted, so adding a line costs the same at a million lines as at a thousand. It holds the
// newest maxLines() lines; older ones leave it (the memo log keeps every line).
// Whole lines are selected with the mouse or Shift+arrows and copied with Ctrl+C or the context
// menu; a line wider than the memo is read by scrolling sideways.
class MemoView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultMaxLines = 50000;

    explicit MemoView(QWidget* parent = nullptr);

    void insertTopLine(const QString& line);
    qsizetype lineCount() const { return added() - oldest_; }
    qsizetype maxLines() const { return maxLines_; }
    // At least 1; lines beyond it leave at once.
    void setMaxLines(qsizetype lines);
    // Row 0 is the top (newest) line.
    QString line(qsizetype row) const;
    // Bytes held for the lines (text and index), for the memory figures.
    size_t storageBytes() const { return text_.capacity() + offsets_.capacity() * sizeof(std::uint64_t); }

    // The selected lines as shown, top to bottom, one a line; empty without a selection.
    QString selectedText() const;
    void selectAll();
    // Puts the selected lines on the clipboard.
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int rowHeight() const;
    int visibleRows() const;
    void updateScrollRange();
    int lineWidth(const QString& line) const;
    // Lines are selected by their number (oldest first), so new lines on top do not move the
    // selection.
    qsizetype rowOf(qsizetype number) const { return added() - 1 - number; }
    qsizetype storedOf(qsizetype row) const { return added() - 1 - row; }
    qsizetype rowAt(const QPoint& viewportPos) const;
    void moveCurrent(qsizetype row, bool extend);
    bool hasSelection() const { return current_ >= 0; }
    // Lines are numbered in the order they came; the store begins at line stored_.
    qsizetype added() const { return stored_ + qsizetype(offsets_.size()); }
    void dropOldest();

    std::string text_;
    std::vector<std::uint64_t> offsets_; // start of each stored line in text_, oldest first
    qsizetype stored_ = 0;               // number of the first stored line
    qsizetype oldest_ = 0;               // number of the oldest line shown; older ones wait to be let go
    qsizetype maxLines_ = kDefaultMaxLines;
    int widestLine_ = 0;    // pixels, for the sideways scroll range
    qsizetype anchor_ = -1; // selection: stored indices, -1 when nothing is selected
    qsizetype current_ = -1;
};

} // namespace doruvura
