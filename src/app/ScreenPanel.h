#pragma once

#include <QFrame>

namespace doruvura {

// A picture panel of a screen column (carPanelN, monitorPanelN); the cameras draw into it.
class ScreenPanel : public QFrame {
    Q_OBJECT
public:
    explicit ScreenPanel(const QString& objectName, QWidget* parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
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
