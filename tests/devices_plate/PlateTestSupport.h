#pragma once

#include "devices/PlateResult.h"
#include "devices/sim/SimJournal.h"

#include <QEvent>
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <vector>

// Stands in for the main window: collects the positions of the PlateResultEvents posted to it
// and, when given a handler, handles each event with it.
class PlateEventCollector : public QObject {
public:
    std::vector<int> positions;
    std::function<void(int position)> handler;

protected:
    bool event(QEvent* event) override
    {
        const auto* plateResult = doruvura::PlateResultEvent::from(event);
        if (!plateResult)
            return QObject::event(event);
        positions.push_back(plateResult->position());
        if (handler)
            handler(positions.back());
        return true;
    }
};

// The journal lines of one library call, in order.
inline std::vector<QJsonObject> journalCalls(const doruvura::sim::SimJournal& journal, const QString& call)
{
    std::vector<QJsonObject> found;
    for (const QJsonObject& line : journal.lines()) {
        if (line.value(QStringLiteral("call")).toString() == call)
            found.push_back(line);
    }
    return found;
}
