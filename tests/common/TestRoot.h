#pragma once

#include "foundation/Clock.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"

#include <QFile>
#include <QTemporaryDir>

// A fresh program folder for one test: the process-wide logs point into it, with a clock the
// test can set.
struct TestRoot {
    QTemporaryDir dir;
    doruvura::FixedClock clock{QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9))};

    explicit TestRoot(bool fixedClock = false)
    {
        doruvura::setProgramFolder(dir.path());
        if (fixedClock)
            doruvura::resetLogs(dir.path(), clock);
        else
            doruvura::resetLogs(dir.path());
    }
    ~TestRoot() { doruvura::resetLogs(dir.path()); }

    QString path(const QString& relative) const { return dir.filePath(relative); }

    QByteArray read(const QString& relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};
