#pragma once

#include <QAbstractScrollArea>

#include <cstdint>
#include <string>
#include <vector>

namespace doruvura {

// The message memo: a read-only list of lines, newest on top, that a console keeps for months.
// Lines are stored once as UTF-8 in one growing buffer with an offset per line, and only the rows
// in view are painted, so adding a line costs the same at a million lines as at a thousand.
class MemoView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MemoView(QWidget* parent = nullptr);

    void insertTopLine(const QString& line);
    qsizetype lineCount() const { return qsizetype(offsets_.size()); }
    // Row 0 is the top (newest) line.
    QString line(qsizetype row) const;
    // Bytes held for the lines (text and index), for the memory figures.
    size_t storageBytes() const { return text_.capacity() + offsets_.capacity() * sizeof(std::uint64_t); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowHeight() const;
    int visibleRows() const;
    void updateScrollRange();

    std::string text_;
    std::vector<std::uint64_t> offsets_; // start of each line in text_, oldest first
};

} // namespace doruvura
