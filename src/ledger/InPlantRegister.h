#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace doruvura {

// One line of the in-plant register.
struct PlantPresence {
    enum class Kind {
        Inside,           // entered and has not left
        ExitWithoutEntry, // left without an entry on record
        EnteredAgain,     // entered again without an exit in between: this earlier entry has no exit
    };
    Kind kind = Kind::Inside;
    QString plate;
    QDateTime at;           // the entry (the exit for ExitWithoutEntry)
    qint64 seq = 0;         // of that record
    qint64 stayMinutes = 0; // Inside: up to the register's moment

    QString kindText() const; // "在厂", "无入场记录的出场", "再次入场前未出场"
};

// Who is inside the site at a moment, from the passages of the ledger: records with a direction and
// a plate (not "无牌车") whose vehicle passed — admitted, let in by hand, or unchecked (an exit
// lane, a gate the console does not check); refused and dropped vehicles did not pass. Plates are
// compared in upper case. The vehicles inside come longest stay first; the anomalies follow, in
// time order, never hidden.
struct InPlantRegister {
    QList<PlantPresence> inside;
    QList<PlantPresence> anomalies;
    // Passages between `from` and the register's moment (for a day's figures).
    qint64 entries = 0;
    qint64 exits = 0;
    qint64 staysOverLimit = 0; // stays that passed the limit: ended in the range, or still going

    // Reads the passages up to `at` on this connection (the whole history, through the index of
    // passages); counts entries, exits and stays over `stayLimitMinutes` from `from` on (a lane
    // given: entries and exits of that lane only). false with `error` when it cannot be read.
    bool read(QSqlDatabase& db, const QDateTime& at, QString& error, const QDateTime& from = {},
              qint64 stayLimitMinutes = 0, const QString& lane = {});
};

} // namespace doruvura
