/*
 * Declares a reusable yes/no dialog: set the title and message, run it, then read Answer().
 */
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TFrmChoiseMessage3;
}

namespace doruvura {

// The touch yes/no box: "是" answers yes, "否" and Esc answer no.
class TFrmChoiseMessage3 : public QDialog {
    Q_OBJECT
public:
    explicit TFrmChoiseMessage3(QWidget* parent = nullptr);
    ~TFrmChoiseMessage3() override;

    // Stored until the next showing, when showEvent() copies it to the window; a call while the
    // box is open changes nothing visible.
    void setTitle(const QString& title) { title_ = title; }
    const QString& Title() const { return title_; }
    void setMessage(const QString& message) { message_ = message; }
    const QString& Message() const { return message_; }
    bool Answer() const { return answer_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TFrmChoiseMessage3> ui_;
    QString title_ = QStringLiteral("消息提示");
    QString message_ = QStringLiteral("是否确认");
    bool answer_ = false;
};

} // namespace doruvura
