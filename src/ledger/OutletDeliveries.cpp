/*
 * Records in an SQLite file which spans of ledger entries an outlet delivered and when, and reads
 * them back. The writing side opens its connection at the first add() and keeps it; each read
 * opens a read-only one and drops it at the end. Both draw their connection names from one
 * counter, because Qt registers connections by name for the whole process.
 */
#include "ledger/OutletDeliveries.h"

#include <QAtomicInteger>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace doruvura {
namespace {
QAtomicInteger<int> connectionCounter;

QString nextConnectionName()
{
    // Relaxed order is enough: the number only has to be unique, and nothing else is published
    // through it.
    return QStringLiteral("doruvura-deliveries-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
}

// A connection of its own under a fresh name, closed and removed when it goes.
class ReadConnection {
public:
    explicit ReadConnection(const QString& path) : name_(nextConnectionName())
    {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db_.setDatabaseName(path);
        db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    }
    ~ReadConnection()
    {
        db_.close();
        // The handle is emptied first, since removeDatabase() expects no QSqlDatabase to hold the
        // connection any more.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase& db() { return db_; }

private:
    QString name_;
    QSqlDatabase db_;
};
} // namespace

QString outletDeliveriesPath(const QString& folder)
{
    return folder + QStringLiteral("/outlet-deliveries.sqlite");
}

OutletDeliveryLog::OutletDeliveryLog(QString path, QString outlet)
    : path_(std::move(path)), outlet_(std::move(outlet)), connectionName_(nextConnectionName())
{}

OutletDeliveryLog::~OutletDeliveryLog()
{
    // Not valid until open() has registered the connection, so a log that never wrote has nothing
    // to remove.
    if (!db_.isValid())
        return;
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

// Runs on the thread that calls add(); Qt ties a connection to the thread that made it, so later
// calls and the destructor belong there too.
bool OutletDeliveryLog::open(QString* error)
{
    if (db_.isOpen())
        return true;
    if (!db_.isValid()) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
        db_.setDatabaseName(path_);
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db_.open()) {
        *error = db_.lastError().text();
        return false;
    }
    // NORMAL: a commit does not wait for the disk. A power cut may lose the last rows; their
    // entries then count as delivered when the mark (written after) says so, or are sent again.
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                            "CREATE TABLE IF NOT EXISTS deliveries (outlet TEXT NOT NULL, chain TEXT NOT NULL,"
                            " firstN INTEGER NOT NULL, lastN INTEGER NOT NULL, atMs INTEGER NOT NULL)",
                            "CREATE INDEX IF NOT EXISTS deliveries_n ON deliveries(outlet, chain, lastN)"}) {
        QSqlQuery query(db_);
        if (!query.exec(QString::fromLatin1(sql))) {
            *error = query.lastError().text();
            // Closed so that isOpen() is false and the next add() goes through the whole setup
            // again.
            db_.close();
            return false;
        }
    }
    return true;
}

// Both ends are inclusive: a mark moving from 40 to 55 comes as 41 to 55. No key forbids repeats,
// so a span sent again adds a second row.
bool OutletDeliveryLog::add(const QString& chain, qint64 firstN, qint64 lastN, qint64 atMs, QString* error)
{
    if (!open(error))
        return false;
    QSqlQuery insert(db_);
    insert.prepare(
        QStringLiteral("INSERT INTO deliveries (outlet, chain, firstN, lastN, atMs) VALUES (?, ?, ?, ?, ?)"));
    insert.addBindValue(outlet_);
    insert.addBindValue(chain);
    insert.addBindValue(firstN);
    insert.addBindValue(lastN);
    insert.addBindValue(atMs);
    if (!insert.exec()) {
        *error = insert.lastError().text();
        return false;
    }
    return true;
}

bool readOutletDeliveries(const QString& path, const QString& outlet, const QString& chain, qint64 minN, qint64 maxN,
                          QList<OutletDelivery>& deliveries, QString* error)
{
    deliveries.clear();
    // No file yet means no deliveries, a success; a read-only open would fail instead of creating
    // it.
    if (!QFile::exists(path))
        return true;
    ReadConnection connection(path);
    if (!connection.db().open()) {
        *error = connection.db().lastError().text();
        return false;
    }
    // Declared after the connection, so it is destroyed before the connection is removed.
    QSqlQuery select(connection.db());
    select.setForwardOnly(true);
    // Picks spans that overlap the range: asking for 50 to 60 finds 41 to 55, returned whole, not
    // cut to the range.
    select.prepare(QStringLiteral("SELECT firstN, lastN, atMs FROM deliveries"
                                  " WHERE outlet = ? AND chain = ? AND lastN >= ? AND firstN <= ? ORDER BY atMs"));
    select.addBindValue(outlet);
    select.addBindValue(chain);
    select.addBindValue(minN);
    select.addBindValue(maxN);
    if (!select.exec()) {
        *error = select.lastError().text();
        return false;
    }
    while (select.next())
        deliveries.append({select.value(0).toLongLong(), select.value(1).toLongLong(), select.value(2).toLongLong()});
    return true;
}

} // namespace doruvura
