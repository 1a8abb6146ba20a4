#pragma once

#include <QSqlDatabase>
#include <QString>

class QSqlError;

namespace doruvura {

// Why a ledger file cannot be used.
enum class LedgerFault {
    None,
    Unwritable, // full disk, read-only folder, missing file system: try again later
    Damaged,    // not a database or a corrupt image: set aside and start a new file
    Newer,      // written by a newer console (schema above this program's)
};

struct LedgerStatus {
    LedgerFault fault = LedgerFault::None;
    QString error;

    bool ok() const { return fault == LedgerFault::None; }
};

// One Qt SQL connection to a ledger file, owned by the thread that made it (Qt SQL connections
// belong to their thread). Opening sets WAL with full syncs at every commit and brings the schema
// to this program's version (PRAGMA user_version).
class LedgerDatabase {
public:
    static constexpr int kSchemaVersion = 2;

    LedgerDatabase();
    ~LedgerDatabase();
    LedgerDatabase(const LedgerDatabase&) = delete;
    LedgerDatabase& operator=(const LedgerDatabase&) = delete;

    LedgerStatus open(const QString& path);
    void close();
    bool isOpen() const { return open_; }
    QSqlDatabase& db() { return db_; }
    const QString& path() const { return path_; }

    // A statement without results; the status of its error.
    LedgerStatus exec(const QString& sql);
    static LedgerStatus statusOf(const QSqlError& error);

private:
    LedgerStatus migrate();

    QString connectionName_;
    QSqlDatabase db_;
    QString path_;
    bool open_ = false;
};

// The default ledger file: <program folder>/data/ledger.sqlite.
QString defaultLedgerPath();

} // namespace doruvura
