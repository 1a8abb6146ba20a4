#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace doruvura {

// A thread of its own that runs the jobs given to it one after the other, in the order they were
// given. Destroying it lets the job at hand finish and drops the ones not started.
class SerialWorker {
public:
    explicit SerialWorker(const QString& name);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);

private:
    QThread thread_;
    std::unique_ptr<QObject> context_; // lives in thread_; the jobs are its queued calls
};

} // namespace doruvura
