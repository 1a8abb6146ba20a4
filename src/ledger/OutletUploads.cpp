#include "ledger/OutletUploads.h"

#include "ledger/Outbox.h"
#include "ledger/OutletDeliveries.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <vector>

namespace doruvura {
namespace {
struct DayRecord {
    qint64 n = 0;
    qint64 consoleMs = 0;
    qint64 deliveredMs = -1; // the earliest confirmation; -1 while none is known
};

bool readDay(QSqlDatabase& ledger, const QDate& day, const QString& lane, QString& chain,
             std::vector<DayRecord>& records, QString* error)
{
    QSqlQuery first(ledger);
    if (!first.exec(QStringLiteral("SELECT id FROM records ORDER BY n LIMIT 1"))) {
        *error = first.lastError().text();
        return false;
    }
    chain = first.next() ? first.value(0).toString() : QString();
    QString sql = QStringLiteral("SELECT n, consoleMs FROM records WHERE consoleMs >= ? AND consoleMs < ?");
    if (!lane.isEmpty())
        sql += QStringLiteral(" AND lane = ?");
    QSqlQuery select(ledger);
    select.setForwardOnly(true);
    select.prepare(sql + QStringLiteral(" ORDER BY n"));
    select.addBindValue(day.startOfDay().toMSecsSinceEpoch());
    select.addBindValue(day.addDays(1).startOfDay().toMSecsSinceEpoch());
    if (!lane.isEmpty())
        select.addBindValue(lane);
    if (!select.exec()) {
        *error = select.lastError().text();
        return false;
    }
    while (select.next())
        records.push_back({select.value(0).toLongLong(), select.value(1).toLongLong()});
    return true;
}

// Gives each record the earliest delivery that covers it (a repeat after a crash or a new far
// side is later).
void matchDeliveries(const QList<OutletDelivery>& deliveries, std::vector<DayRecord>& records)
{
    for (const OutletDelivery& delivery : deliveries) {
        auto record = std::lower_bound(records.begin(), records.end(), delivery.firstN,
                                       [](const DayRecord& r, qint64 n) { return r.n < n; });
        for (; record != records.end() && record->n <= delivery.lastN; ++record)
            if (record->deliveredMs < 0)
                record->deliveredMs = delivery.atMs;
    }
}
} // namespace

double OutletUpload::deliveredPercent() const
{
    return records > 0 ? 100.0 * double(delivered) / double(records) : -1.0;
}

QJsonObject OutletUpload::toJson() const
{
    return {{"outlet", outlet},
            {"records", records},
            {"delivered", delivered},
            {"deliveredWithin60s", prompt},
            {"longestDelayMs", longestDelayMs},
            {"waiting", waiting}};
}

bool countOutletUploads(QSqlDatabase& ledger, const QString& folder, const QDate& day, const QString& lane,
                        QList<OutletUpload>& uploads, QString* error)
{
    uploads.clear();
    const QList<OutletMarkFile> marks = outletMarkFiles(folder);
    if (marks.isEmpty())
        return true;
    QString chain;
    std::vector<DayRecord> dayRecords;
    if (!readDay(ledger, day, lane, chain, dayRecords, error))
        return false;
    for (const OutletMarkFile& mark : marks) {
        std::vector<DayRecord> records = dayRecords;
        OutletUpload upload{mark.name, qint64(records.size())};
        if (!records.empty()) {
            QList<OutletDelivery> deliveries;
            if (!readOutletDeliveries(outletDeliveriesPath(folder), mark.name, chain, records.front().n,
                                      records.back().n, deliveries, error))
                return false;
            matchDeliveries(deliveries, records);
        }
        const OutboxMark kept = Outbox::readMark(mark.path);
        const qint64 passed = kept.chain == chain ? kept.n : 0;
        for (const DayRecord& record : records) {
            if (record.deliveredMs < 0) {
                upload.delivered += record.n <= passed ? 1 : 0;
                continue;
            }
            ++upload.delivered;
            const qint64 delayMs = record.deliveredMs - record.consoleMs;
            upload.prompt += delayMs <= OutletUpload::kPromptMs ? 1 : 0;
            upload.longestDelayMs = std::max(upload.longestDelayMs, delayMs);
        }
        upload.waiting = upload.records - upload.delivered;
        uploads.append(upload);
    }
    return true;
}

} // namespace doruvura
