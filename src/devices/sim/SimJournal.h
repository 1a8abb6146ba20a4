#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMutex>

#include <vector>

namespace doruvura::sim {

// The simulator's record of every library call the console makes, one JSON object a line in
// call order, with "t" = ms since the journal started. Safe from any thread.
class SimJournal {
public:
    // Writes to the file (created fresh); an empty path keeps the lines in memory only.
    explicit SimJournal(const QString& path = {});

    void record(QJsonObject line);

    // Lines kept in memory (only for a journal without file).
    std::vector<QJsonObject> lines() const;
    bool isOpen() const { return path_.isEmpty() || file_.isOpen(); }

private:
    QString path_;
    QFile file_;
    QElapsedTimer started_;
    mutable QMutex mutex_;
    std::vector<QJsonObject> memory_;
};

} // namespace doruvura::sim
