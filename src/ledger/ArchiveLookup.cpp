#include "ledger/ArchiveLookup.h"

#include "ledger/ArchiveVehicle.h"
#include "ledger/LedgerDatabase.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QString>

#include <map>
#include <memory>

namespace doruvura {
namespace {
// This thread's connection to the file with its look-up prepared once: the gate pays the
// statement's compilation at its first vehicle only.
struct ThreadLookup {
    std::unique_ptr<LedgerDatabase> database;
    std::unique_ptr<QSqlQuery> select; // declared after the connection: finished before it closes
};

QSqlQuery* lookupOn(const QString& path)
{
    thread_local std::map<QString, ThreadLookup> lookups;
    ThreadLookup& lookup = lookups[path];
    if (!lookup.select) {
        auto database = std::make_unique<LedgerDatabase>();
        if (!database->open(path).ok())
            return nullptr;
        auto select = std::make_unique<QSqlQuery>(database->db());
        if (!select->prepare(QStringLiteral("SELECT fields FROM vehicle_archive WHERE plate = ?")))
            return nullptr;
        lookup = {std::move(database), std::move(select)};
    }
    return lookup.select.get();
}
} // namespace

QJsonObject ArchiveLookup::notArchived()
{
    return {{"status", QStringLiteral("未备案")}};
}

QJsonObject ArchiveLookup::fieldsOf(const QString& plate) const
{
    QSqlQuery* select = lookupOn(path_);
    if (!select)
        return {};
    select->bindValue(0, archiveKey(plate));
    if (!select->exec())
        return {};
    const bool found = select->next();
    const QByteArray fields = found ? select->value(0).toString().toUtf8() : QByteArray();
    select->finish(); // no read transaction stays open between vehicles
    return found ? QJsonDocument::fromJson(fields).object() : notArchived();
}

} // namespace doruvura
