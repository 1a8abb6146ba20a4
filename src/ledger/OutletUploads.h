#pragma once

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace doruvura {

// How one outlet delivered the records of a day (上传率).
struct OutletUpload {
    static constexpr qint64 kPromptMs = 60000; // "delivered within 60 s of the record"

    QString outlet;             // its name (outletNameOf)
    qint64 records = 0;         // records of the day (and lane)
    qint64 delivered = 0;       // of those, confirmed by the far side
    qint64 prompt = 0;          // confirmed at most kPromptMs after the record's console time
    qint64 longestDelayMs = -1; // the longest of the known delays; -1 when none is known
    qint64 waiting = 0;         // not confirmed yet

    double deliveredPercent() const; // -1 without records
    QJsonObject toJson() const;
};

// The upload figures of one day's records (console time, local; one lane or both) in `ledger`, for
// every outlet with a mark file in `folder`: a record is delivered when the outlet's delivery log
// has it, or its mark has passed it (entries from before the log, or whose row a power cut lost:
// delivered, delay unknown). false with the reason when the ledger or the log cannot be read.
bool countOutletUploads(QSqlDatabase& ledger, const QString& folder, const QDate& day, const QString& lane,
                        QList<OutletUpload>& uploads, QString* error);

} // namespace doruvura
