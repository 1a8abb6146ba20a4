#pragma once

#include <QFrame>
#include <QImage>

namespace doruvura {

// A picture panel of a screen column (carPanelN, monitorPanelN); the cameras draw into it.
class ScreenPanel : public QFrame {
    Q_OBJECT
public:
    explicit ScreenPanel(const QString& objectName, QWidget* parent = nullptr);

    // The latest live picture a camera drew into the panel; an empty image clears it.
    void showFrame(const QImage& frame);
    const QImage& frame() const { return frame_; }

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage frame_;
};

// A label that reports double-clicks (the device-number field of the status bar).
class ClickableLabel : public QFrame {
    Q_OBJECT
public:
    explicit ClickableLabel(const QString& objectName, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace doruvura
