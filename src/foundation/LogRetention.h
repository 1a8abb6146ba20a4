#pragma once

#include "foundation/DatedRetention.h"

namespace doruvura {

// Keeps the dated log folders, Log/Debug/yyyy-MM, for a number of days: a month's folder goes once
// its last day is past the keeping time. Only the log files (*.txt) in them are removed, with the
// guards of DatedRetention (its mark: data/logRetention.json); logs outside dated folders stay.
class LogRetention {
public:
    explicit LogRetention(QString root);

    // Every dated log folder, oldest first.
    QList<DatedFolder> months() const;

    // As PictureRetention::removeExpired, for the log folders.
    RetentionRun removeExpired(int keepDays, const QDate& today, const QDate& keepFrom = {});

private:
    QString root_;
    DatedRetention retention_;
};

} // namespace doruvura
