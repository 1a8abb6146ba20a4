#include "ledger/SiteDatabase.h"

#include "ledger/PostgresLibrary.h"

#include <QAtomicInteger>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace doruvura {
namespace {
QAtomicInteger<int> connectionCounter;

// Any number, the same in every console: serialises the first-connect schema work of many gates.
constexpr qint64 kSchemaLock = 0x646f7275;

// Schema steps: step i brings version i to i + 1. The column names of the chain tables are those
// of the local ledger, plus the chain each entry belongs to (the id of its first record: a device
// whose local file was replaced starts a new chain) and when the site received it.
const QList<QStringList>& schemaSteps()
{
    static const QList<QStringList> steps = {{
        QStringLiteral("CREATE TABLE records ("
                       " seq bigint NOT NULL, n bigint NOT NULL, id text PRIMARY KEY,"
                       " cameraTime text NOT NULL, consoleTime text NOT NULL, consoleMs bigint NOT NULL,"
                       " device text NOT NULL, lane text NOT NULL, position integer NOT NULL, address text NOT NULL,"
                       " plate text NOT NULL, queriedPlate text NOT NULL, colour text NOT NULL,"
                       " decision text NOT NULL, reason text NOT NULL, message text NOT NULL, serviceMs bigint,"
                       " gates text NOT NULL, pictures text NOT NULL, linkedId text NOT NULL,"
                       " prevHash text NOT NULL, hash text NOT NULL,"
                       " chain text NOT NULL, receivedAt timestamptz NOT NULL DEFAULT now(),"
                       " UNIQUE (chain, n))"),
        QStringLiteral("CREATE INDEX records_time ON records (consoleMs DESC, device DESC, seq DESC)"),
        QStringLiteral("CREATE INDEX records_plate ON records (plate)"),
        QStringLiteral("CREATE INDEX records_decision ON records (decision, consoleMs)"),
        QStringLiteral("CREATE TABLE amendments ("
                       " n bigint NOT NULL, recordId text NOT NULL, seq bigint NOT NULL,"
                       " consoleTime text NOT NULL, gates text NOT NULL, prevHash text NOT NULL, hash text NOT NULL,"
                       " chain text NOT NULL, device text NOT NULL, receivedAt timestamptz NOT NULL DEFAULT now(),"
                       " PRIMARY KEY (chain, n))"),
        QStringLiteral("CREATE INDEX amendments_record ON amendments (recordId)"),
    }};
    return steps;
}

SiteStatus newerSchema(int version)
{
    return {SiteFault::Refused, QStringLiteral("site ledger schema %1 is newer than this console's %2")
                                    .arg(version)
                                    .arg(SiteDatabase::kSchemaVersion)};
}

QString lockStatement()
{
    return QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLock);
}
} // namespace

SiteDatabase::SiteDatabase()
    : connectionName_(QStringLiteral("doruvura-site-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
}

SiteDatabase::~SiteDatabase()
{
    close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

void SiteDatabase::close()
{
    if (db_.isOpen())
        db_.close();
    open_ = false;
}

SiteStatus SiteDatabase::statusOf(const QSqlError& error)
{
    // A statement refused without a word from the server: the driver lost the connection.
    if (!error.isValid() || !db_.isOpen())
        return {SiteFault::Unreachable, error.isValid() ? error.text() : QStringLiteral("connection lost")};
    const QString text = error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText().trimmed();
    const QString state = error.nativeErrorCode();
    // Class 08 (connection), 57P01-57P03 (server shutting down or starting), 53 (out of resources).
    const bool transientState = state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")) ||
                                state.startsWith(QLatin1String("53"));
    bool connectionBad = state.isEmpty();
    const QVariant handle = db_.driver() ? db_.driver()->handle() : QVariant();
    const PostgresFunctions* pq = libpq();
    if (pq && handle.isValid() && qstrcmp(handle.typeName(), "PGconn*") == 0) {
        PGconn* connection = *static_cast<PGconn* const*>(handle.data());
        connectionBad = connectionBad || !connection || pq->status(connection) == CONNECTION_BAD;
    }
    return {connectionBad || transientState ? SiteFault::Unreachable : SiteFault::Refused, text};
}

SiteStatus SiteDatabase::exec(const QString& sql)
{
    QSqlQuery query(db_);
    return query.exec(sql) ? SiteStatus{} : statusOf(query.lastError());
}

SiteStatus SiteDatabase::connect(const SiteAddress& address)
{
    if (!address.isValid())
        return {SiteFault::Refused, address.error()};
    address.configure(db_);
    if (db_.open())
        return {};
    const QSqlError error = db_.lastError();
    const QString text = error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText().trimmed();
    // The login failed: a server that answers refused us (password, role, database, pg_hba);
    // one that does not answer is down or out of reach.
    return {address.serverAnswers() ? SiteFault::Refused : SiteFault::Unreachable, text};
}

SiteStatus SiteDatabase::open(const SiteAddress& address, Access access)
{
    close();
    address_ = address;
    SiteStatus status = connect(address);
    if (!status.ok())
        return status;
    open_ = true;
    if (access == Access::Read)
        status = exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    if (status.ok())
        status = migrate(access);
    if (!status.ok())
        close();
    return status;
}

int SiteDatabase::schemaVersion(SiteStatus& status)
{
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("SELECT to_regclass('site_schema') IS NOT NULL")) || !query.next()) {
        status = statusOf(query.lastError());
        return -1;
    }
    if (!query.value(0).toBool())
        return 0;
    if (!query.exec(QStringLiteral("SELECT max(version) FROM site_schema")) || !query.next()) {
        status = statusOf(query.lastError());
        return -1;
    }
    return query.value(0).toInt();
}

SiteStatus SiteDatabase::migrate(Access access)
{
    SiteStatus status;
    int current = schemaVersion(status);
    if (!status.ok())
        return status;
    if (current > kSchemaVersion)
        return newerSchema(current);
    if (current == kSchemaVersion)
        return {};
    if (access == Access::Read)
        return {SiteFault::Refused,
                QStringLiteral("site ledger schema %1, this console reads %2: no console has forwarded to it yet")
                    .arg(current)
                    .arg(kSchemaVersion)};
    if (!db_.transaction())
        return statusOf(db_.lastError());
    // Several gates may connect first at the same moment: one migrates, the others then find it done.
    status = exec(lockStatement());
    if (status.ok())
        status = exec(QStringLiteral("CREATE TABLE IF NOT EXISTS site_schema (version integer NOT NULL)"));
    if (status.ok())
        current = schemaVersion(status);
    if (status.ok() && current > kSchemaVersion)
        status = newerSchema(current);
    for (int step = current; status.ok() && step < kSchemaVersion; ++step) {
        for (const QString& sql : schemaSteps().at(step)) {
            status = exec(sql);
            if (!status.ok())
                break;
        }
        if (status.ok())
            status = exec(QStringLiteral("DELETE FROM site_schema"));
        if (status.ok())
            status = exec(QStringLiteral("INSERT INTO site_schema (version) VALUES (%1)").arg(step + 1));
    }
    if (status.ok() && !db_.commit())
        status = statusOf(db_.lastError());
    if (!status.ok())
        db_.rollback();
    return status;
}

} // namespace doruvura
