#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>

namespace doruvura {

// The single-instance guard named "doruvura": a lock file plus a local socket in the user's
// runtime folder. The first console holds both; a later start asks it to surface its window and
// hears back once it has. A console on its way out holds the lock without answering.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running console; waits up to waitMs for the lock of one
    // that is ending.
    bool acquire(int waitMs = 0);
    // Asks the running console to surface its window; false when it did not confirm in time.
    bool notifyRunning(int timeoutMs = 2000) const;
    // The process id of the console that holds the lock; 0 when not known.
    qint64 holder() const;

signals:
    void activationRequested();

private:
    QString lockPath() const;
    QString socketPath() const;

    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

} // namespace doruvura
