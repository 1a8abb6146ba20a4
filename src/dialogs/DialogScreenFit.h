#pragma once

#include <QObject>

class QDialog;

namespace doruvura {

// Keeps a dialog inside the screen it opens on, with every button reachable: the dialog keeps its
// designed size where that fits the available area; otherwise it shrinks to the area and its
// content scrolls. It opens centred on its parent window, or on the screen.
void fitDialogToScreen(QDialog& dialog);

// Fits every dialog of the application (message boxes included) as it is shown, so a dialog
// added later is covered without code of its own. Installed once on the application.
class DialogScreenFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace doruvura
