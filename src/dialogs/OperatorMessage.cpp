#include "dialogs/OperatorMessage.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace doruvura {
namespace {
// A finger needs about 1.5 cm: buttons the size of the keypad's keys, text readable from a step away.
constexpr QSize kTouchButtonSize(160, 80);
constexpr int kTouchFontPixels = 28;

OperatorMessageSink& sink()
{
    static OperatorMessageSink installed;
    return installed;
}
} // namespace

void ShowOperatorMessage(QWidget* parent, const QString& text)
{
    if (sink()) {
        sink()(text);
        return;
    }
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok, parent);
    makeTouchSized(box);
    box.exec();
}

void makeTouchSized(QMessageBox& box)
{
    QFont font = box.font();
    font.setPixelSize(kTouchFontPixels);
    box.setFont(font);
    for (QAbstractButton* button : box.buttons())
        button->setMinimumSize(kTouchButtonSize);
}

OperatorMessageSink setOperatorMessageSink(OperatorMessageSink next)
{
    return std::exchange(sink(), std::move(next));
}

} // namespace doruvura
