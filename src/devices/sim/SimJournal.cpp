/*
 * Stamps each journal line with its time and either appends it to a file or keeps it in memory.
 */
#include "devices/sim/SimJournal.h"

#include "foundation/ProgramFolder.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace doruvura::sim {

SimJournal::SimJournal(const QString& path) : path_(path), file_(path)
{
    started_.start();
    if (!path_.isEmpty()) {
        ensureFolder(QFileInfo(path_).absolutePath());
        file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
}

void SimJournal::record(QJsonObject line)
{
    QMutexLocker lock(&mutex_);
    // Read under the lock, so times never run backwards from one line to the next.
    line.insert(QStringLiteral("t"), started_.elapsed());
    if (path_.isEmpty()) {
        memory_.push_back(std::move(line));
        return;
    }
    file_.write(QJsonDocument(line).toJson(QJsonDocument::Compact).append('\n'));
    // Flushed line by line, so that a reader or a crash finds the calls made so far.
    file_.flush();
}

std::vector<QJsonObject> SimJournal::lines() const
{
    QMutexLocker lock(&mutex_);
    return memory_;
}

} // namespace doruvura::sim
