#pragma once

#include <QLabel>

namespace doruvura {

// A one-line label that shows as much of its text as fits, the middle elided, and the whole text
// as its tooltip. It asks for no more width than a few characters, so a long text (a path) never
// widens its window past the screen.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as shown at the label's present width.
    QString shownText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace doruvura
