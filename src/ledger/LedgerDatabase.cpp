/*
 * Owns one SQLite connection to the ledger file and brings the file's schema up to date on
 * opening. open() sets the journal and sync modes first and then runs migrate(), and any failure
 * after the connection is made closes it again. SQL errors go through statusOf(), which separates
 * a broken file from one that merely cannot be used now. A file with a newer schema is refused
 * before anything in its tables is altered.
 */
#include "ledger/LedgerDatabase.h"

#include "foundation/ProgramFolder.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace doruvura {
namespace {
// Qt keeps connections in a process-wide registry by name, so each object needs a name of its own
// or it would replace another's connection.
QAtomicInteger<int> connectionCounter;

// SQLite's primary result codes that mean the file itself is broken.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// Schema steps: step i brings user_version i to i + 1.
const QList<QStringList>& schemaSteps()
{
    // A step that has run on a file is not run there again, so later changes belong in a new step
    // at the end, with kSchemaVersion raised to match. The plate index stores no plates itself but
    // reads them from records by seq, and only inserts feed it, so a record's plates must stay as
    // written. Columns added as NOT NULL need their default for the rows already there.
    static const QList<QStringList> steps = {
        {
            QStringLiteral(
                "CREATE TABLE records ("
                " seq INTEGER PRIMARY KEY, n INTEGER NOT NULL, id TEXT NOT NULL,"
                " cameraTime TEXT NOT NULL, consoleTime TEXT NOT NULL, consoleMs INTEGER NOT NULL,"
                " device TEXT NOT NULL, lane TEXT NOT NULL, position INTEGER NOT NULL, address TEXT NOT NULL,"
                " plate TEXT NOT NULL, queriedPlate TEXT NOT NULL, colour TEXT NOT NULL,"
                " decision TEXT NOT NULL, reason TEXT NOT NULL, message TEXT NOT NULL, serviceMs INTEGER,"
                " gates TEXT NOT NULL, pictures TEXT NOT NULL, linkedId TEXT NOT NULL,"
                " prevHash TEXT NOT NULL, hash TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX records_n ON records(n)"),
            QStringLiteral("CREATE INDEX records_time ON records(consoleMs)"),
            QStringLiteral("CREATE INDEX records_decision ON records(decision, seq)"),
            QStringLiteral(
                "CREATE TABLE amendments ("
                " n INTEGER PRIMARY KEY, recordId TEXT NOT NULL, seq INTEGER NOT NULL,"
                " consoleTime TEXT NOT NULL, gates TEXT NOT NULL, prevHash TEXT NOT NULL, hash TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX amendments_seq ON amendments(seq)"),
            // Plate fragments of three characters or more are found through this index, not a scan.
            QStringLiteral("CREATE VIRTUAL TABLE records_plate USING fts5(plate, queriedPlate, content='records',"
                           " content_rowid='seq', tokenize='trigram')"),
            QStringLiteral("CREATE TRIGGER records_plate_insert AFTER INSERT ON records BEGIN"
                           " INSERT INTO records_plate(rowid, plate, queriedPlate)"
                           " VALUES (new.seq, new.plate, new.queriedPlate); END"),
        },
        {
            // Each record's direction and its vehicle's archive fields at the decision; the vehicle
            // archive itself, every change of which is also an entry of the chain.
            QStringLiteral("ALTER TABLE records ADD COLUMN direction TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE records ADD COLUMN vehicle TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("CREATE INDEX records_passages ON records(consoleMs) WHERE direction <> ''"),
            QStringLiteral("CREATE TABLE vehicle_archive (plate TEXT PRIMARY KEY, vin TEXT NOT NULL,"
                           " fields TEXT NOT NULL) WITHOUT ROWID"),
            QStringLiteral("CREATE INDEX vehicle_archive_vin ON vehicle_archive(vin)"),
        }};
    return steps;
}
} // namespace

QString defaultLedgerPath()
{
    return programPath(QStringLiteral("data/ledger.sqlite"));
}

LedgerDatabase::LedgerDatabase()
    : connectionName_(QStringLiteral("doruvura-ledger-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
}

LedgerDatabase::~LedgerDatabase()
{
    close();
    // Qt wants no handle left on a connection when it is removed, so the member is emptied before
    // removeDatabase.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

LedgerStatus LedgerDatabase::statusOf(const QSqlError& error)
{
    if (!error.isValid())
        return {};
    // SQLite may give an extended code, whose low byte is the primary one: 267 & 0xff is 11, so a
    // corrupt virtual table counts as damaged. A busy or full database falls to Unwritable.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    const LedgerFault fault =
        code == kSqliteCorrupt || code == kSqliteNotADatabase ? LedgerFault::Damaged : LedgerFault::Unwritable;
    return {fault, error.text()};
}

LedgerStatus LedgerDatabase::exec(const QString& sql)
{
    QSqlQuery query(db_);
    if (query.exec(sql))
        return {};
    return statusOf(query.lastError());
}

LedgerStatus LedgerDatabase::open(const QString& path)
{
    // Lets the same object be opened again, on another path if wanted.
    close();
    path_ = path;
    if (!ensureFolder(QFileInfo(path).absolutePath()))
        return {LedgerFault::Unwritable, QStringLiteral("cannot create the folder of %1").arg(path)};
    db_.setDatabaseName(path);
    // Has to be set before opening. A statement that meets another connection's lock waits up to
    // five seconds before it fails as busy.
    db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db_.open())
        return statusOf(db_.lastError());
    open_ = true;
    // WAL; FULL syncs the log at every commit, so a committed record survives a power cut.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
        LedgerStatus status = exec(QString::fromLatin1(pragma));
        if (!status.ok()) {
            close();
            return status;
        }
    }
    LedgerStatus status = migrate();
    if (!status.ok())
        close();
    return status;
}

// Runs the missing schema steps in one transaction, so a file ends up either fully at the current
// version or unchanged.
LedgerStatus LedgerDatabase::migrate()
{
    QSqlQuery version(db_);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next())
        return statusOf(version.lastError());
    const int current = version.value(0).toInt();
    // Ends the read, so that no open statement is in the way of the transaction below.
    version.finish();
    // Steps only lead upwards; a later schema may hold things this code would not keep up, so the
    // file is left alone.
    if (current > kSchemaVersion)
        return {LedgerFault::Newer,
                QStringLiteral("ledger schema %1 is newer than this console's %2").arg(current).arg(kSchemaVersion)};
    if (current == kSchemaVersion)
        return {};
    if (!db_.transaction())
        return statusOf(db_.lastError());
    for (int step = current; step < kSchemaVersion; ++step) {
        QStringList statements = schemaSteps().at(step);
        // user_version is part of the database file and rolls back with the transaction, so the
        // number cannot run ahead of the tables. A file at version 1 skips the first step and
        // starts by adding the direction column.
        statements << QStringLiteral("PRAGMA user_version=%1").arg(step + 1);
        for (const QString& sql : statements) {
            LedgerStatus status = exec(sql);
            if (!status.ok()) {
                db_.rollback();
                return status;
            }
        }
    }
    if (!db_.commit()) {
        // The error is taken before the rollback, which could replace it with its own.
        LedgerStatus status = statusOf(db_.lastError());
        db_.rollback();
        return status;
    }
    return {};
}

// May be called repeatedly or before any open; the connection's name stays registered until the
// destructor.
void LedgerDatabase::close()
{
    if (open_)
        db_.close();
    open_ = false;
}

} // namespace doruvura
