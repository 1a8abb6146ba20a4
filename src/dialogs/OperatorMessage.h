#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace doruvura {

// The application title, the caption of the console's message boxes.
inline constexpr auto kApplicationTitle = "【doruvuraV1.0.2】";

// The short validation messages of the operator dialogs. They go to a standard message box,
// unless a sink is installed: tests read the message instead of blocking on the box.
void ShowOperatorMessage(QWidget* parent, const QString& text);

// Large text and finger-sized buttons for a box shown on the gate's touch screen.
void makeTouchSized(QMessageBox& box);

using OperatorMessageSink = std::function<void(const QString&)>;
// Installs a sink (an empty one restores the message box) and returns the previous one.
OperatorMessageSink setOperatorMessageSink(OperatorMessageSink sink);

} // namespace doruvura
