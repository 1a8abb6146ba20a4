#pragma once

#include "ledger/SiteAddress.h"

#include <QSqlDatabase>
#include <QString>

class QSqlError;

namespace doruvura {

// Why the site ledger cannot be used now.
enum class SiteFault {
    None,
    Unreachable, // network or server down, connection lost: try again later
    Refused,     // the server answered no (login, rights, a newer schema): wait for other settings
};

struct SiteStatus {
    SiteFault fault = SiteFault::None;
    QString error; // the server's message

    bool ok() const { return fault == SiteFault::None; }
};

// One Qt SQL (QPSQL) connection to the site ledger, owned by the thread that made it. Opening
// brings the site schema to this program's version, or, for readers, checks it and makes the
// session read-only.
class SiteDatabase {
public:
    static constexpr int kSchemaVersion = 1;
    enum class Access { Write, Read };

    SiteDatabase();
    ~SiteDatabase();
    SiteDatabase(const SiteDatabase&) = delete;
    SiteDatabase& operator=(const SiteDatabase&) = delete;

    SiteStatus open(const SiteAddress& address, Access access);
    void close();
    bool isOpen() const { return open_; }
    QSqlDatabase& db() { return db_; }

    // The status of a failed statement (never ok): a lost connection or a server going down is
    // Unreachable, anything else the server said is Refused.
    SiteStatus statusOf(const QSqlError& error);
    SiteStatus exec(const QString& sql);

private:
    SiteStatus connect(const SiteAddress& address);
    SiteStatus migrate(Access access);
    int schemaVersion(SiteStatus& status);

    QString connectionName_;
    QSqlDatabase db_;
    SiteAddress address_;
    bool open_ = false;
};

} // namespace doruvura
