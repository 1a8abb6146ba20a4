/*
 * Queues each job as a call on an object living in the worker's thread, whose event loop takes
 * them one by one.
 */
#include "app/SerialWorker.h"

namespace doruvura {

SerialWorker::SerialWorker(const QString& name) : context_(std::make_unique<QObject>())
{
    thread_.setObjectName(name);
    context_->moveToThread(&thread_);
    thread_.start();
}

SerialWorker::~SerialWorker()
{
    // Comes before quit(), so that jobs still delivered return unrun.
    thread_.requestInterruption();
    thread_.quit();
    thread_.wait();
}

void SerialWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(
        context_.get(),
        [this, job = std::move(job)] {
            if (!thread_.isInterruptionRequested())
                job();
        },
        Qt::QueuedConnection);
}

} // namespace doruvura
