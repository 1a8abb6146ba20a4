#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace doruvura {

// The short validation messages of the operator dialogs. They go to a standard message box,
// unless a sink is installed: tests read the message instead of blocking on the box.
void ShowOperatorMessage(QWidget* parent, const QString& text);

using OperatorMessageSink = std::function<void(const QString&)>;
// Installs a sink (an empty one restores the message box) and returns the previous one.
OperatorMessageSink setOperatorMessageSink(OperatorMessageSink sink);

} // namespace doruvura
