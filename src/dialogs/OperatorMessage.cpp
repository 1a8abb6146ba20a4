#include "dialogs/OperatorMessage.h"

#include <QApplication>
#include <QMessageBox>

namespace doruvura {
namespace {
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
    QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

OperatorMessageSink setOperatorMessageSink(OperatorMessageSink next)
{
    return std::exchange(sink(), std::move(next));
}

} // namespace doruvura
