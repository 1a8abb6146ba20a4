#pragma once

#include "ledger/ArchiveCsv.h"
#include "ledger/LedgerExport.h"
#include "ledger/LedgerStore.h"

#include <QHash>

#include <optional>

namespace doruvura {

// Who changed the archive: the console's device number and the operator's confirmation (the name
// given, or that the operation password was confirmed).
struct ArchiveActor {
    QString device;
    QString operatorName;
};

struct ArchiveOutcome {
    bool ok = false;
    int changed = 0;      // vehicles added, edited or removed
    QStringList problems; // why nothing was changed
};

// Actions of an archive change, as its chain entry names them.
namespace archiveAction {
inline constexpr auto kAdd = "add";
inline constexpr auto kEdit = "edit";
inline constexpr auto kRemove = "remove";
inline constexpr auto kImport = "import";
} // namespace archiveAction

// The vehicle archive (车辆档案) in the ledger file, beside the records. Every change is written
// with an entry of its own in the ledger's chain (kind "archive": action, plate, the fields before
// and after, device, operator) in the same transaction, so that the archive is as tamper-evident
// as the records. Used on one thread; the console's ledger writer may write at the same time (the
// file's write lock orders them, and each continues the chain from the file's tail).
class VehicleArchive {
public:
    LedgerStatus open(const QString& path);
    // With the console's signing key (the file as the ledger's writer keeps it; none made here),
    // each change is followed by a checkpoint of the device's chain, as the writer's own entries
    // are: no idle writer on this connection would cover it later.
    void signWith(const QString& keyFile, const QString& device);
    QString lastError() const { return lastError_; }

    std::optional<ArchiveVehicle> find(const QString& plate);
    // Vehicles whose plate or VIN holds the fragment (all when it is empty), by plate.
    QList<ArchiveVehicle> search(const QString& fragment, int limit = -1);

    ArchiveOutcome add(const ArchiveVehicle& vehicle, const ArchiveActor& actor);
    ArchiveOutcome edit(const ArchiveVehicle& vehicle, const ArchiveActor& actor);
    ArchiveOutcome remove(const QString& plate, const ArchiveActor& actor);
    // All rows or none: a sheet with any problem changes nothing and its problems are returned.
    // A row adds its vehicle or replaces the one of its plate; a row equal to the archive is no
    // change.
    ArchiveOutcome import(const ArchiveSheet& sheet, const ArchiveActor& actor);

private:
    struct Change {
        const char* action;
        QString plate;
        std::optional<ArchiveVehicle> before;
        std::optional<ArchiveVehicle> after;
    };
    ArchiveOutcome apply(const QList<Change>& changes, const ArchiveActor& actor);

    LedgerStore store_;
    bool signing_ = false;
    QString lastError_;
};

// The whole archive as a spreadsheet in the columns of the import template (XLSX or CSV).
ExportResult ExportArchive(VehicleArchive& archive, ExportFormat format, const QString& path);

// Replays the archive entries of a chain and tells whether the archive table holds what they say.
class ArchiveReplay {
public:
    void feed(const LedgerAmendment& amendment);
    // Empty when the table matches, else what differs ("archive entry of 京A12345 ...").
    QString compare(QSqlDatabase& db) const;

private:
    QHash<QString, QJsonObject> vehicles_;
};

} // namespace doruvura
