#include "dialogs/NumericKeyFilter.h"

#include "foundation/Utilities.h"

#include <QAbstractItemView>
#include <QChildEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace doruvura {

bool FilterEditKey(const QLineEdit& edit, QChar key, int kind)
{
    NumericEditState state;
    state.text = edit.text().trimmed();
    state.selectionStart = edit.hasSelectedText() ? edit.selectionStart() : edit.cursorPosition();
    state.selectionLength = int(edit.selectedText().size());
    return AcceptNumericKey(state, key, kind);
}

NumericKeyFilter::NumericKeyFilter(int kind, Minus minus, QObject* parent) : QObject(parent), kind_(kind), minus_(minus)
{}

void NumericKeyFilter::install(QLineEdit* edit, int kind, Minus minus)
{
    edit->installEventFilter(new NumericKeyFilter(kind, minus, edit));
}

void NumericKeyFilter::install(QAbstractItemView* grid, int kind, Minus minus)
{
    // A grid opens its cell editors as children of its viewport; each one gets the filter.
    grid->viewport()->installEventFilter(new NumericKeyFilter(kind, minus, grid));
}

bool NumericKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        auto* editor = qobject_cast<QLineEdit*>(static_cast<QChildEvent*>(event)->child());
        if (editor)
            editor->installEventFilter(this);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (!edit || text.isEmpty())
        return false; // keys without a character (arrows, function keys) are not filtered
    const QChar key = text.at(0);
    if (minus_ == Minus::Drop && key == QLatin1Char('-'))
        return true;
    return !FilterEditKey(*edit, key, kind_);
}

} // namespace doruvura
