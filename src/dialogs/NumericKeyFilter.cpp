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
    // A child is polished once it is fully built, so its type is known by then.
    if (event->type() == QEvent::ChildPolished) {
        auto* editor = qobject_cast<QLineEdit*>(static_cast<QChildEvent*>(event)->child());
        if (editor)
            editor->installEventFilter(this);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Keys without a character (arrows, function keys) and shortcuts (Ctrl+A, Ctrl+C) are not typing.
    if (!edit || text.isEmpty() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const QChar typed = text.at(0);
    if (minus_ == Minus::Drop && typed == QLatin1Char('-'))
        return true;
    return !FilterEditKey(*edit, typed, kind_);
}

} // namespace doruvura
