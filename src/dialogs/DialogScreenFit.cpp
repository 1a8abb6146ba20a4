#include "dialogs/DialogScreenFit.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace doruvura {
namespace {
// Room for the title bar and borders the window manager adds around the dialog.
const QMargins kFrameAllowance(4, 32, 4, 4);

QWidget* openedOn(const QDialog& dialog)
{
    QWidget* parent = dialog.parentWidget();
    QWidget* window = parent ? parent->window() : nullptr;
    return window && window->isVisible() && !window->isMinimized() ? window : nullptr;
}

QScreen* screenOf(const QDialog& dialog)
{
    if (QWidget* parent = dialog.parentWidget(); parent && parent->window()->screen())
        return parent->window()->screen();
    return dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
}

// The smallest size at which every control still shows whole: the layout's minimum for a laid-out
// form, the designed size for a form placed by position.
QSize requiredSize(const QDialog& dialog)
{
    if (dialog.layout())
        return dialog.minimumSize().expandedTo(dialog.minimumSizeHint());
    return dialog.size().expandedTo(dialog.minimumSize());
}

// Moves the dialog's content (its layout, or its widgets placed by position) into a scroll area
// that fills the dialog.
void wrapInScrollArea(QDialog& dialog, QSize contentMinimum)
{
    std::vector<std::pair<QWidget*, bool>> children; // with whether each was showing
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow())
            children.emplace_back(child, !child->isHidden());

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("fitContent"));
    if (QLayout* layout = dialog.layout())
        content->setLayout(layout); // takes the layout over, with the widgets it places
    else
        content->setMinimumSize(contentMinimum);
    for (const auto& [child, showing] : children) {
        if (child->parentWidget() != content) {
            const QRect geometry = child->geometry();
            child->setParent(content);
            child->setGeometry(geometry);
        }
        child->setVisible(showing);
    }

    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("fitScrollArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    auto* outer = new QVBoxLayout(&dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
    dialog.setMinimumSize(0, 0);
    dialog.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    outer->activate();
}
} // namespace

void fitDialogToScreen(QDialog& dialog)
{
    QScreen* screen = screenOf(dialog);
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize room = available.marginsRemoved(kFrameAllowance).size();
    const QSize required = requiredSize(dialog);
    const bool fits = required.width() <= room.width() && required.height() <= room.height();
    if (!fits && !dialog.findChild<QScrollArea*>(QStringLiteral("fitScrollArea"), Qt::FindDirectChildrenOnly))
        wrapInScrollArea(dialog, required);
    // The designed size where it fits; a dialog that scrolls takes the whole room in that direction.
    dialog.resize(dialog.size().expandedTo(required).boundedTo(room));

    // move() places the frame: centre the framed dialog and keep it on the screen even when the
    // window it is centred on reaches past the screen's edge.
    const QWidget* anchor = openedOn(dialog);
    QRect framed(QPoint(), dialog.size().grownBy(kFrameAllowance));
    framed.moveCenter(anchor ? anchor->frameGeometry().center() : available.center());
    framed.moveLeft(std::clamp(framed.left(), available.left(), available.right() - framed.width() + 1));
    framed.moveTop(std::clamp(framed.top(), available.top(), available.bottom() - framed.height() + 1));
    dialog.move(framed.topLeft());
}

bool DialogScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow())
            fitDialogToScreen(*dialog);
    }
    return false;
}

} // namespace doruvura
