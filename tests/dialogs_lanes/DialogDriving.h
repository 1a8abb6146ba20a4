#pragma once

#include "dialogs/OperatorMessage.h"

#include <QPlainTextEdit>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>

// Collects the dialogs' messages for one test instead of showing message boxes.
struct MessageCapture {
    QStringList messages;
    doruvura::OperatorMessageSink previous;
    MessageCapture()
    {
        previous = doruvura::setOperatorMessageSink([this](const QString& text) { messages << text; });
    }
    ~MessageCapture() { doruvura::setOperatorMessageSink(previous); }
};

// Acts on modal dialogs as they come up: each step waits for a modal dialog of the named class
// (a new one each time) and then runs its action, as an operator would. A modal dialog that no
// step expects is rejected at once, so that the test ends instead of waiting on it, and is named
// in report(); done() is false after one. Of several drivers alive, the newest acts.
class ModalDriver {
public:
    using Action = std::function<void(QWidget*)>;
    ModalDriver()
    {
        alive_.push_back(this);
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    ~ModalDriver() { alive_.removeOne(this); }
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;
    void expect(const char* className, Action action) { steps_.push_back({className, std::move(action)}); }
    bool done() const { return steps_.empty() && unexpected_.isEmpty(); }
    // Why done() is false: the dialogs that came unexpected and the steps still waiting.
    QString report() const
    {
        QStringList lines = unexpected_;
        for (const Step& step : steps_)
            lines << QStringLiteral("%1 never came up").arg(QString::fromLatin1(step.className));
        return lines.join(QLatin1String("; "));
    }
    QStringList seen;

private:
    struct Step {
        QByteArray className;
        Action action;
    };
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (alive_.back() != this || !modal || modal == last_ || !modal->isVisible())
            return;
        last_ = modal;
        seen << QString::fromLatin1(modal->metaObject()->className());
        if (steps_.empty() || !seen.last().endsWith(QString::fromLatin1(steps_.front().className))) {
            unexpected_ << QStringLiteral("unexpected dialog %1 (%2)")
                               .arg(seen.last(), steps_.empty() ? QStringLiteral("no dialog expected")
                                                                : QStringLiteral("expected ") +
                                                                      QString::fromLatin1(steps_.front().className));
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step.action(modal);
    }
    static inline QList<ModalDriver*> alive_;
    QTimer timer_;
    std::deque<Step> steps_;
    QStringList unexpected_;
    QPointer<QWidget> last_;
};

template <class T> T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Types ASCII into a line edit with real key clicks, replacing what it held.
inline void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Commits text (Chinese too) as an input method does; key clicks cannot carry it.
inline void commitText(QWidget* widget, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

// Selects an item of a list with the keyboard: Home, then Down as often as needed.
inline void chooseIndex(QComboBox* list, int index)
{
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

// Sets a field from "value" text: a line edit gets it typed, a list gets the item index, a
// check box is clicked when "1"/"0" differs from its state.
inline void setField(QWidget* form, const QString& name, const QString& value)
{
    QWidget* widget = form->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        typeInto(edit, value);
    else if (auto* list = qobject_cast<QComboBox*>(widget))
        chooseIndex(list, value.toInt());
    else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        if (box->isChecked() != (value == QLatin1String("1")))
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
}

// The field as text: a line edit's text, a list's index, a check box as "1"/"0".
inline QString fieldText(QWidget* form, const QString& name)
{
    QWidget* widget = form->findChild<QWidget*>(name);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* list = qobject_cast<QComboBox*>(widget))
        return QString::number(list->currentIndex());
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    return QStringLiteral("<no %1>").arg(name);
}

inline void click(QWidget* form, const char* buttonName)
{
    auto* button = child<QAbstractButton>(form, buttonName);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}
