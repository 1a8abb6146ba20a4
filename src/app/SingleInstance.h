#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>

namespace doruvura {

// The single-instance guard named "doruvura": a lock file plus a local socket in the user's
// runtime folder. The first console holds both; a later start asks it to surface its window.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running console.
    bool acquire();
    // Asks the running console to surface its window; false when it could not be reached in time.
    bool notifyRunning(int timeoutMs = 2000) const;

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
