#pragma once

#include "devices/PanelHandle.h"
#include "devices/sim/SimJournal.h"
#include "devices/sim/SimScenario.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>

#include <functional>

namespace doruvura::sim {

// Receives the live pictures the simulated cameras draw into a panel. Called from a simulator
// thread: an implementation hands the picture over to its own thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void showFrame(PanelHandle panel, const QImage& frame) = 0;
};

// What the simulated camera libraries share: the scenario, the journal, the scenario clock
// (started when the console first opens a plate camera) and where pictures are drawn.
class SimWorld {
public:
    SimWorld(SimScenario scenario, const QString& journalPath);

    const SimScenario& scenario() const { return scenario_; }
    SimJournal& journal() { return journal_; }

    // Starts the scenario clock on the first call; later calls do nothing.
    void startClock();
    bool clockStarted() const;
    // ms since the scenario clock started (0 before).
    qint64 elapsedMs() const;

    void setFrameSink(FrameSink* sink);
    void showFrame(PanelHandle panel, const QImage& frame);

private:
    SimScenario scenario_;
    SimJournal journal_;
    mutable QMutex mutex_;
    QElapsedTimer clock_;
    FrameSink* frameSink_ = nullptr;
};

} // namespace doruvura::sim
