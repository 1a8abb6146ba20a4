#pragma once

#include <QFrame>
#include <QImage>

namespace doruvura {

// A named frame of the window that reports double-clicks.
class DoubleClickFrame : public QFrame {
    Q_OBJECT
public:
    explicit DoubleClickFrame(const QString& objectName, QWidget* parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A picture panel of a screen column (carPanelN, monitorPanelN); the cameras draw into it.
class ScreenPanel : public DoubleClickFrame {
    Q_OBJECT
public:
    explicit ScreenPanel(const QString& objectName, QWidget* parent = nullptr);

    // The latest live picture a camera drew into the panel; an empty image clears it.
    void showFrame(const QImage& frame);
    const QImage& frame() const { return frame_; }
    // The camera drawing here lost its stream: the picture gives way to kOfflineText until the
    // next one arrives.
    static constexpr auto kOfflineText = "离线";
    void showOffline();
    bool offline() const { return offline_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage frame_;
    bool offline_ = false;
};

// A right-aligned text field of the status bar (the device number, the clock).
class ClickableLabel : public DoubleClickFrame {
    Q_OBJECT
public:
    using DoubleClickFrame::DoubleClickFrame;
    void setText(const QString& text);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace doruvura
