#include "ledger/ArchiveLookup.h"

#include "ledger/ArchiveVehicle.h"
#include "ledger/LedgerDatabase.h"

#include <QHash>
#include <QJsonDocument>
#include <QSqlQuery>

#include <memory>

namespace doruvura {
namespace {
// A connection of this thread to the file, opened at its first look-up and closed with the thread.
LedgerDatabase* connectionTo(const QString& path)
{
    thread_local QHash<QString, std::shared_ptr<LedgerDatabase>> connections;
    std::shared_ptr<LedgerDatabase>& database = connections[path];
    if (!database || !database->isOpen()) {
        database = std::make_shared<LedgerDatabase>();
        if (!database->open(path).ok())
            return nullptr;
    }
    return database.get();
}
} // namespace

QJsonObject ArchiveLookup::notArchived()
{
    return {{"status", QStringLiteral("未备案")}};
}

QJsonObject ArchiveLookup::fieldsOf(const QString& plate) const
{
    LedgerDatabase* database = connectionTo(path_);
    if (!database)
        return {};
    QSqlQuery query(database->db());
    query.prepare(QStringLiteral("SELECT fields FROM vehicle_archive WHERE plate = ?"));
    query.addBindValue(archiveKey(plate));
    if (!query.exec())
        return {};
    if (!query.next())
        return notArchived();
    return QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
}

} // namespace doruvura
