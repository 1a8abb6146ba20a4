/*
 * Keeps the scenario clock and the frame sink behind one mutex, as simulator threads and the
 * console both use them.
 */
#include "devices/sim/SimWorld.h"

namespace doruvura::sim {

SimWorld::SimWorld(SimScenario scenario, const QString& journalPath)
    : scenario_(std::move(scenario)), journal_(journalPath)
{}

void SimWorld::startClock()
{
    QMutexLocker lock(&mutex_);
    if (!clock_.isValid())
        clock_.start();
}

bool SimWorld::clockStarted() const
{
    QMutexLocker lock(&mutex_);
    return clock_.isValid();
}

qint64 SimWorld::elapsedMs() const
{
    QMutexLocker lock(&mutex_);
    return clock_.isValid() ? clock_.elapsed() : 0;
}

void SimWorld::setFrameSink(FrameSink* sink)
{
    QMutexLocker lock(&mutex_);
    frameSink_ = sink;
}

void SimWorld::showFrame(PanelHandle panel, const QImage& frame)
{
    QMutexLocker lock(&mutex_);
    // Called under the lock, so setFrameSink waits for a running frame; the sink must not call
    // back into the locking methods.
    if (frameSink_ && panel != 0)
        frameSink_->showFrame(panel, frame);
}

} // namespace doruvura::sim
