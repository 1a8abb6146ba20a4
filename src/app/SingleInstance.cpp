/*
 * Lets one process per user hold a lock file and listen on a local socket, and lets later ones
 * reach it. A start calls acquire(); if that fails, notifyRunning() sends a request over the
 * socket, which the holder turns into activationRequested() and then answers. Both sides build the
 * same paths from the name and the runtime folder.
 */
#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace doruvura {
namespace {
constexpr auto kActivate = "activate\n";
constexpr auto kSurfaced = "surfaced\n";

QString runtimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name)
{
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_.nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().startsWith("activate")) {
                    // Slots connected directly run inside this emit, so the answer is written
                    // after they return.
                    emit activationRequested();
                    client->write(kSurfaced);
                }
                client->disconnectFromServer();
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
}

SingleInstance::~SingleInstance()
{
    server_.close();
}

QString SingleInstance::lockPath() const
{
    return runtimeFolder() + '/' + name_ + ".lock";
}

QString SingleInstance::socketPath() const
{
    return runtimeFolder() + '/' + name_ + ".socket";
}

bool SingleInstance::acquire(int waitMs)
{
    // Kept as a member because destroying a QLockFile gives up its lock.
    lock_ = std::make_unique<QLockFile>(lockPath());
    lock_->setStaleLockTime(0); // only a lock whose process is gone is stale
    if (!lock_->tryLock(waitMs)) {
        lock_.reset();
        return false;
    }
    // Reached with the lock held, so a socket file still lying here belongs to no running holder;
    // on Unix it would make listen() fail.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(socketPath());
    return true;
}

bool SingleInstance::notifyRunning(int timeoutMs) const
{
    // Each wait below gets the full timeoutMs, so with 2000 the whole call can take longer than
    // two seconds.
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // A console leaving no longer runs its event loop: it takes the request but never answers.
    while (socket.bytesAvailable() < qint64(qstrlen(kSurfaced)) && socket.waitForReadyRead(timeoutMs)) {
    }
    return socket.readAll().startsWith(kSurfaced);
}

qint64 SingleInstance::holder() const
{
    qint64 pid = 0;
    QString hostName;
    QString application;
    QLockFile(lockPath()).getLockInfo(&pid, &hostName, &application);
    return pid;
}

} // namespace doruvura
