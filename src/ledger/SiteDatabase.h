#pragma once

#include "ledger/SiteAddress.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

class QSqlError;
struct pg_conn;

namespace doruvura {

// Why the site ledger cannot be used now.
enum class SiteFault {
    None,
    Unreachable, // network or server down or busy, connection lost, a lock or statement timed out: try again later
    Refused,     // the server answered no (login, rights, a newer schema): wait for other settings
};

struct SiteStatus {
    SiteFault fault = SiteFault::None;
    QString error;   // the server's message
    QString state{}; // its SQLSTATE, when it gave one

    bool ok() const { return fault == SiteFault::None; }
};

// How long a site session may wait: the server ends a statement that waits for a lock or runs
// too long; when the server itself no longer answers (a stopped backend), the connection is cut
// after an operation under watch has run for silenceMs.
struct SiteBounds {
    int statementMs = 15000;
    int lockMs = 5000;
    int silenceMs = 20000;
};

// Rows (QVariant values, null as NULL) in the text form of PostgreSQL's COPY.
QByteArray CopyText(const QList<QVariantList>& rows);

// One Qt SQL (QPSQL) connection to the site ledger, owned by the thread that made it. Opening
// brings the site schema to this program's version, or, for readers, checks it and makes the
// session read-only.
class SiteDatabase {
public:
    static constexpr int kSchemaVersion = 3;
    enum class Access { Write, Read };

    // Cuts the connection when the operation it lives for outlives bounds.silenceMs; within an
    // operation already watched it changes nothing.
    class Watch {
    public:
        explicit Watch(SiteDatabase& site);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        SiteDatabase& site_;
        std::optional<std::chrono::steady_clock::time_point> outer_;
    };

    explicit SiteDatabase(SiteBounds bounds = {});
    ~SiteDatabase();
    SiteDatabase(const SiteDatabase&) = delete;
    SiteDatabase& operator=(const SiteDatabase&) = delete;

    SiteStatus open(const SiteAddress& address, Access access);
    void close();
    bool isOpen() const { return open_; }
    QSqlDatabase& db() { return db_; }

    // The status of a failed statement (never ok): authentication, missing rights and a read-only
    // session are Refused; anything else (a lost connection, a server going down or out of
    // connections, a lock or statement time-out) is Unreachable.
    SiteStatus statusOf(const QSqlError& error);
    SiteStatus exec(const QString& sql);
    // COPY into a table of this session; data in COPY's text form (CopyText).
    SiteStatus copy(const QString& table, const QString& columns, const QByteArray& data);

    // Any thread: cuts the connection now and every later one at once (a program leaving); what
    // runs on it fails as a lost connection.
    void abort();

private:
    struct Watchdog;

    SiteStatus connect(const SiteAddress& address);
    SiteStatus migrate(Access access);
    int schemaVersion(SiteStatus& status);
    SiteStatus statusOfState(const QString& state, const QString& text);
    pg_conn* connection() const;

    QString connectionName_;
    QSqlDatabase db_;
    SiteAddress address_;
    SiteBounds bounds_;
    bool open_ = false;
    std::unique_ptr<Watchdog> watchdog_;
};

} // namespace doruvura
