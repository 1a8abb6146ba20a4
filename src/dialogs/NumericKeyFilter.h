#pragma once

#include <QObject>

class QAbstractItemView;
class QLineEdit;

namespace doruvura {

// FilterEditKey on widgets: the typed character of a key press is checked against the numeric
// rules of its kind before the edit box sees it, for physical keys and injected ones alike.
// Kinds 2..7 guard a line edit; kinds 22..27 guard the cell editors a grid opens.
bool FilterEditKey(const QLineEdit& edit, QChar key, int kind);

class NumericKeyFilter : public QObject {
    Q_OBJECT
public:
    // The number fields of the operator dialogs drop the minus key before the numeric rules.
    enum class Minus { Drop, ByRule };

    static void install(QLineEdit* edit, int kind, Minus minus = Minus::Drop);
    static void install(QAbstractItemView* grid, int kind, Minus minus = Minus::ByRule);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NumericKeyFilter(int kind, Minus minus, QObject* parent);

    int kind_;
    Minus minus_;
};

} // namespace doruvura
