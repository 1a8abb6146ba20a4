/*
 * Replays the ledger's passages in time order to work out which vehicles are on the site at a
 * given moment. A hash keeps at most one open entry per plate: an entry opens it, an exit closes
 * it, and what does not pair up becomes an anomaly. Entries still open at the end get their stay
 * and are sorted. The pairing relies on the query's order by console time, then seq.
 */
#include "ledger/InPlantRegister.h"

#include "foundation/PlateText.h"
#include "ledger/ArchiveVehicle.h"
#include "ledger/LedgerRecord.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace doruvura {

QString PlantPresence::kindText() const
{
    switch (kind) {
    case Kind::Inside:
        return QStringLiteral("在厂");
    case Kind::ExitWithoutEntry:
        return QStringLiteral("无入场记录的出场");
    case Kind::EnteredAgain:
        return QStringLiteral("再次入场前未出场");
    }
    return {};
}

bool InPlantRegister::read(QSqlDatabase& db, const QDateTime& at, QString& error, const QDateTime& from,
                           qint64 stayLimitMinutes, const QString& lane)
{
    *this = {};
    QSqlQuery select(db);
    select.setForwardOnly(true);
    select.prepare(QStringLiteral("SELECT plate, consoleMs, direction, seq, lane FROM records"
                                  " WHERE direction <> '' AND consoleMs <= ? AND decision IN (?, ?, ?)"
                                  " ORDER BY consoleMs, seq"));
    select.addBindValue(at.toMSecsSinceEpoch());
    for (const char* passed : {decision::kAdmitted, decision::kManual, decision::kUnchecked})
        select.addBindValue(QString::fromLatin1(passed));
    if (!select.exec()) {
        error = select.lastError().text();
        return false;
    }
    // Without a start the range begins one millisecond after the register's moment. The query
    // returns nothing that late, so entries, exits and ended stays count zero, while stays still
    // going are counted all the same.
    const qint64 fromMs = from.isValid() ? from.toMSecsSinceEpoch() : at.toMSecsSinceEpoch() + 1;
    const qint64 limitMs = stayLimitMinutes * 60'000;
    const auto counted = [&](qint64 ms, const QString& recordLane) {
        return ms >= fromMs && (lane.isEmpty() || lane == recordLane);
    };
    QHash<QString, PlantPresence> present;
    while (select.next()) {
        const QString plate = archiveKey(select.value(0).toString());
        if (plate.isEmpty() || plate == QLatin1String(kNoPlate))
            continue;
        const qint64 ms = select.value(1).toLongLong();
        const bool entry = select.value(2).toString() == QLatin1String(direction::kIn);
        const PlantPresence passage{PlantPresence::Kind::Inside, plate, QDateTime::fromMSecsSinceEpoch(ms),
                                    select.value(3).toLongLong(), 0};
        const auto inside = present.find(plate);
        if (entry) {
            if (counted(ms, select.value(4).toString()))
                ++entries;
            // The earlier entry is copied to the anomalies before the insert below overwrites it;
            // the stay then starts afresh from the new entry.
            if (inside != present.end()) {
                anomalies.append(*inside);
                anomalies.last().kind = PlantPresence::Kind::EnteredAgain;
            }
            present.insert(plate, passage);
            continue;
        }
        if (counted(ms, select.value(4).toString()))
            ++exits;
        if (inside == present.end()) {
            anomalies.append(passage);
            anomalies.last().kind = PlantPresence::Kind::ExitWithoutEntry;
            continue;
        }
        // Strictly over, in milliseconds: with a limit of 60 minutes a stay of 3,600,000 ms does
        // not count, one of 3,600,001 does. The lane does not narrow this figure.
        if (limitMs > 0 && ms >= fromMs && ms - inside->at.toMSecsSinceEpoch() > limitMs)
            ++staysOverLimit;
        present.erase(inside);
    }
    for (PlantPresence& presence : present) {
        // Rounded down to whole minutes, so 90 seconds show as 1; the limit is tested on the
        // milliseconds.
        presence.stayMinutes = presence.at.msecsTo(at) / 60'000;
        if (limitMs > 0 && presence.at.msecsTo(at) > limitMs)
            ++staysOverLimit;
        inside.append(presence);
    }
    std::sort(inside.begin(), inside.end(), [](const PlantPresence& a, const PlantPresence& b) {
        return a.at < b.at || (a.at == b.at && a.seq < b.seq);
    });
    // An EnteredAgain line carries the earlier entry's time but is appended when the later one is
    // met, so the list is not yet in time order.
    std::sort(anomalies.begin(), anomalies.end(),
              [](const PlantPresence& a, const PlantPresence& b) { return a.at < b.at; });
    return true;
}

} // namespace doruvura
