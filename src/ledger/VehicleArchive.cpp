/*
 * Keeps the vehicle table and records each change to it in the ledger's chain. Adding, editing,
 * removing and importing check their input against the current rows, build a list of changes and
 * hand it to one common step, which appends the chain entries together with the table writes.
 * Lookups go through the same store, so it must be opened first. The replay class works the other
 * way round: it rebuilds the vehicles from the chain's entries and compares them with the table.
 */
#include "ledger/VehicleArchive.h"

#include "ledger/LedgerRows.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

namespace doruvura {
namespace {
// The form of the "fields" column. Readers parse it back to an object, so spacing and key order do
// not matter to them.
QString fieldsText(const ArchiveVehicle& vehicle)
{
    return QString::fromUtf8(QJsonDocument(vehicle.toJson()).toJson(QJsonDocument::Compact));
}

ArchiveVehicle vehicleOfRow(const QSqlQuery& row)
{
    return ArchiveVehicle::fromJson(QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object());
}

// A null side tells the kind of change: no "before" for a new vehicle, no "after" for a removed
// one. ArchiveReplay::feed depends on the latter.
QJsonValue fieldsOrNull(const std::optional<ArchiveVehicle>& vehicle)
{
    return vehicle ? QJsonValue(vehicle->toJson()) : QJsonValue(QJsonValue::Null);
}

ArchiveOutcome refused(const QString& problem)
{
    return {false, 0, {problem}};
}
} // namespace

LedgerStatus VehicleArchive::open(const QString& path)
{
    const LedgerStatus status = store_.open(path);
    lastError_ = status.error;
    return status;
}

void VehicleArchive::signWith(const QString& keyFile, const QString& device)
{
    QString error;
    const std::optional<SigningKey> key = SigningKey::load(keyFile, false, &error);
    // Without a usable key, changes are still written, but apply() asks for no checkpoint;
    // lastError_ then says why the key did not load.
    signing_ = key.has_value();
    if (key)
        store_.setSigner(*key, device);
    else
        lastError_ = error;
}

std::optional<ArchiveVehicle> VehicleArchive::find(const QString& plate)
{
    QSqlQuery query(store_.db());
    query.prepare(QStringLiteral("SELECT fields FROM vehicle_archive WHERE plate = ?"));
    // The search uses the archiveKey form of the plate, not the text as the caller gave it.
    query.addBindValue(archiveKey(plate));
    if (query.exec() && query.next())
        return vehicleOfRow(query);
    // Reached for a missing plate as well as for a failed query; the empty result alone does not
    // tell them apart.
    lastError_ = query.lastError().text();
    return std::nullopt;
}

QList<ArchiveVehicle> VehicleArchive::search(const QString& fragment, int limit)
{
    QSqlQuery query(store_.db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT fields FROM vehicle_archive WHERE plate LIKE ? ESCAPE '\\'"
                                 " OR vin LIKE ? ESCAPE '\\' ORDER BY plate LIMIT ?"));
    // The same pattern serves plate and VIN. The ESCAPE clause lets a backslash in it make a
    // following % or _ an ordinary character.
    const QString pattern = likePattern(archiveKey(fragment));
    query.addBindValue(pattern);
    query.addBindValue(pattern);
    // SQLite takes a negative limit as no limit, which the default of -1 relies on.
    query.addBindValue(limit);
    QList<ArchiveVehicle> found;
    // After a failed exec the loop below finds no row, so the caller gets an empty list and the
    // reason in lastError_.
    if (!query.exec())
        lastError_ = query.lastError().text();
    while (query.next())
        found << vehicleOfRow(query);
    return found;
}

ArchiveOutcome VehicleArchive::add(const ArchiveVehicle& vehicle, const ArchiveActor& actor)
{
    if (const QStringList problems = archiveProblems(vehicle); !problems.isEmpty())
        return {false, 0, problems};
    // An existing vehicle is never overwritten here; that takes edit() or import().
    if (find(vehicle.plate))
        return refused(QStringLiteral("%1 已在档案中").arg(vehicle.plate));
    return apply({{archiveAction::kAdd, vehicle.plate, std::nullopt, vehicle}}, actor);
}

ArchiveOutcome VehicleArchive::edit(const ArchiveVehicle& vehicle, const ArchiveActor& actor)
{
    if (const QStringList problems = archiveProblems(vehicle); !problems.isEmpty())
        return {false, 0, problems};
    const std::optional<ArchiveVehicle> before = find(vehicle.plate);
    if (!before)
        return refused(QStringLiteral("%1 不在档案中").arg(vehicle.plate));
    // Saving unchanged fields succeeds with 0 changed and leaves no entry in the chain.
    if (*before == vehicle)
        return {true, 0, {}};
    return apply({{archiveAction::kEdit, vehicle.plate, before, vehicle}}, actor);
}

ArchiveOutcome VehicleArchive::remove(const QString& plate, const ArchiveActor& actor)
{
    const std::optional<ArchiveVehicle> before = find(plate);
    if (!before)
        return refused(QStringLiteral("%1 不在档案中").arg(archiveKey(plate)));
    // Uses the plate as the found vehicle holds it, not the caller's spelling.
    return apply({{archiveAction::kRemove, before->plate, before, std::nullopt}}, actor);
}

ArchiveOutcome VehicleArchive::import(const ArchiveSheet& sheet, const ArchiveActor& actor)
{
    if (!sheet.problems.isEmpty())
        return {false, 0, sheet.problems};
    QList<Change> changes;
    // Nothing is written until apply(), so each "before" is the table's state ahead of the whole
    // import. Of 10 rows with 7 equal to the archive, 3 become changes.
    for (const ArchiveRow& row : sheet.rows) {
        std::optional<ArchiveVehicle> before = find(row.vehicle.plate);
        // An empty optional never equals a vehicle, so a new plate always counts as a change.
        if (before == row.vehicle)
            continue;
        changes.append({archiveAction::kImport, row.vehicle.plate, std::move(before), row.vehicle});
    }
    return apply(changes, actor);
}

ArchiveOutcome VehicleArchive::apply(const QList<Change>& changes, const ArchiveActor& actor)
{
    // No changes means success without touching the chain, not even for a checkpoint.
    if (changes.isEmpty())
        return {true, 0, {}};
    // One time for the whole batch, shared by its entries and the checkpoint request.
    const QString now = ledgerTimeText(QDateTime::currentDateTime());
    QList<LedgerEntry> entries;
    entries.reserve(changes.size());
    for (const Change& change : changes) {
        LedgerEntry entry;
        entry.kind = LedgerEntry::Kind::Amendment;
        entry.amendment.kind = QString::fromLatin1(amendment::kArchive);
        entry.amendment.consoleTime = now;
        entry.amendment.change = {{"action", QString::fromLatin1(change.action)},
                                  {"plate", change.plate},
                                  {"before", fieldsOrNull(change.before)},
                                  {"after", fieldsOrNull(change.after)},
                                  {"device", actor.device},
                                  {"operator", actor.operatorName}};
        entries.append(std::move(entry));
    }
    // One request after all the changes, not one per change: a signed import of 3 vehicles appends
    // 4 entries.
    if (signing_)
        entries.append(LedgerEntry::checkpointRequest(now));
    // Handed to append() so that the table changes along with the chain. It holds the changes by
    // reference and must not outlive this call.
    const auto writeTable = [&changes](QSqlDatabase& db) -> LedgerStatus {
        QSqlQuery put(db);
        QSqlQuery drop(db);
        if (!put.prepare(
                QStringLiteral("INSERT OR REPLACE INTO vehicle_archive (plate, vin, fields) VALUES (?, ?, ?)")) ||
            !drop.prepare(QStringLiteral("DELETE FROM vehicle_archive WHERE plate = ?")))
            return LedgerDatabase::statusOf(put.lastError().isValid() ? put.lastError() : drop.lastError());
        for (const Change& change : changes) {
            // A change with an "after" adds or replaces the row, one without deletes it. Both
            // statements take the plate as their first value.
            QSqlQuery& query = change.after ? put : drop;
            query.bindValue(0, change.plate);
            if (change.after) {
                query.bindValue(1, change.after->vin);
                query.bindValue(2, fieldsText(*change.after));
            }
            if (!query.exec())
                return LedgerDatabase::statusOf(query.lastError());
        }
        return {};
    };
    const LedgerStatus status = store_.append(entries, writeTable);
    if (!status.ok()) {
        lastError_ = status.error;
        return refused(QStringLiteral("档案未能写入: ") + status.error);
    }
    return {true, int(changes.size()), {}};
}

ExportResult ExportArchive(VehicleArchive& archive, ExportFormat format, const QString& path)
{
    // The empty fragment selects every vehicle; the list is complete before the first row is
    // written.
    const QList<ArchiveVehicle> vehicles = archive.search({});
    qsizetype next = 0;
    return ExportRows(format, path, QStringLiteral("车辆档案"), archiveHeaders(), [&](QStringList& row) {
        // Returning false tells ExportRows that the rows have ended.
        if (next == vehicles.size())
            return false;
        row = archiveCells(vehicles.at(next++));
        return true;
    });
}

// Entries must be fed in chain order, because the last one for a plate wins: add, edit, remove
// leaves no vehicle.
void ArchiveReplay::feed(const LedgerAmendment& amendment)
{
    if (!amendment.isArchive())
        return;
    const QString plate = amendment.change.value("plate").toString();
    // Anything but an object here, such as the null of a removal, takes the vehicle out.
    const QJsonValue after = amendment.change.value("after");
    if (after.isObject())
        vehicles_.insert(plate, after.toObject());
    else
        vehicles_.remove(plate);
}

QString ArchiveReplay::compare(QSqlDatabase& db) const
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT plate, fields FROM vehicle_archive")))
        return QStringLiteral("vehicle archive cannot be read: ") + query.lastError().text();
    qsizetype rows = 0;
    while (query.next()) {
        ++rows;
        const QString plate = query.value(0).toString();
        const auto told = vehicles_.constFind(plate);
        if (told == vehicles_.constEnd())
            return QStringLiteral("archive vehicle %1 has no entry in the chain (added outside the console)")
                .arg(plate);
        if (QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object() != *told)
            return QStringLiteral("archive vehicle %1 differs from its last change in the chain").arg(plate);
    }
    // Each row has already been matched to a replayed vehicle, so a different count can only mean
    // missing rows: 5 replayed and 4 read leaves one that is gone from the table.
    if (rows != vehicles_.size())
        return QStringLiteral("the archive lacks vehicles its chain entries hold (removed outside the console)");
    return {};
}

} // namespace doruvura
