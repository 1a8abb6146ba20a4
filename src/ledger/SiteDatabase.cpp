#include "ledger/SiteDatabase.h"

#include "ledger/PostgresLibrary.h"

#include <QAtomicInteger>
#include <QByteArray>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>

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
    static const QList<QStringList> steps = {
        {
            QStringLiteral(
                "CREATE TABLE records ("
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
            QStringLiteral(
                "CREATE TABLE amendments ("
                " n bigint NOT NULL, recordId text NOT NULL, seq bigint NOT NULL,"
                " consoleTime text NOT NULL, gates text NOT NULL, prevHash text NOT NULL, hash text NOT NULL,"
                " chain text NOT NULL, device text NOT NULL, receivedAt timestamptz NOT NULL DEFAULT now(),"
                " PRIMARY KEY (chain, n))"),
            QStringLiteral("CREATE INDEX amendments_record ON amendments (recordId)"),
        },
        {
            // A record id may come again under a new identity of its chain (a local ledger cut back,
            // replaced or held differently by the site): an entry is keyed by (chain, n) alone.
            QStringLiteral("ALTER TABLE records DROP CONSTRAINT records_pkey"),
            QStringLiteral("CREATE INDEX records_id ON records (id)"),
            // The site as witness: each device's public key, every checkpoint received, every alarm.
            // Each chain's device, claimed with its first rows; gate roles may add rows only to their own.
            QStringLiteral("CREATE TABLE chains (chain text PRIMARY KEY, device text NOT NULL,"
                           " claimedAt timestamptz NOT NULL DEFAULT now())"),
            // Which device each gate role forwards for (filled by the site's setup).
            QStringLiteral("CREATE TABLE gate_roles (role text PRIMARY KEY, device text NOT NULL UNIQUE)"),
            QStringLiteral("CREATE TABLE devices (device text PRIMARY KEY, publicKey text NOT NULL,"
                           " registeredBy text NOT NULL DEFAULT session_user,"
                           " registeredAt timestamptz NOT NULL DEFAULT now())"),
            QStringLiteral("CREATE TABLE checkpoints (device text NOT NULL, chain text NOT NULL, n bigint NOT NULL,"
                           " headHash text NOT NULL, time text NOT NULL, signature text NOT NULL,"
                           " receivedBy text NOT NULL DEFAULT session_user,"
                           " receivedAt timestamptz NOT NULL DEFAULT clock_timestamp(),"
                           " PRIMARY KEY (device, n, headHash, signature))"),
            QStringLiteral("CREATE TABLE alarms (id bigserial PRIMARY KEY, device text NOT NULL, chain text NOT NULL,"
                           " n bigint NOT NULL, kind text NOT NULL, detail text NOT NULL,"
                           " raisedBy text NOT NULL DEFAULT session_user,"
                           " raisedAt timestamptz NOT NULL DEFAULT now())"),
        },
        {
            // Each record's direction and its vehicle's archive fields at the decision (both in its hash).
            QStringLiteral("ALTER TABLE records ADD COLUMN direction text NOT NULL DEFAULT '',"
                           " ADD COLUMN vehicle text NOT NULL DEFAULT ''"),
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

// What stops forwarding until the settings change: the login turned away (class 28), a database
// that does not exist, missing rights, a read-only session. Anything else passes.
bool refusesForGood(const QString& state)
{
    return state.startsWith(QLatin1String("28")) || state == QLatin1String("3D000") ||
           state == QLatin1String("42501") || state == QLatin1String("25006");
}

void appendCopyField(QByteArray& data, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        data += QByteArray::number(value.toLongLong());
        return;
    default:
        break;
    }
    const QByteArray text = value.toString().toUtf8();
    // Most fields hold nothing to escape: appended whole.
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return c == '\\' || c == '\t' || c == '\n' || c == '\r'; })) {
        data += text;
        return;
    }
    for (const char c : text) {
        switch (c) {
        case '\\':
            data += "\\\\";
            break;
        case '\t':
            data += "\\t";
            break;
        case '\n':
            data += "\\n";
            break;
        case '\r':
            data += "\\r";
            break;
        default:
            data += c;
        }
    }
}
} // namespace

// Tab between fields, a line a row, \N for NULL, backslash escapes.
QByteArray CopyText(const QList<QVariantList>& rows)
{
    QByteArray data;
    data.reserve(rows.size() * 512);
    for (const QVariantList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                data += '\t';
            if (row.at(i).isNull())
                data += "\\N";
            else
                appendCopyField(data, row.at(i));
        }
        data += '\n';
    }
    return data;
}

// Watches the operations of one connection from a thread of its own: one that has run past its
// bound, or any once the connection is aborted, has its socket shut down, which ends libpq's
// wait at once (a backend that stopped answering is never heard from otherwise: the kernel
// still acknowledges, so neither keep-alives nor the TCP user time-out fire).
struct SiteDatabase::Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    int socket = -1;
    bool aborted = false;
    bool ending = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::thread thread;

    Watchdog()
    {
        thread = std::thread([this] {
            std::unique_lock lock(mutex);
            while (!ending) {
                if (!deadline) {
                    wake.wait(lock);
                } else if (wake.wait_until(lock, *deadline) == std::cv_status::timeout && deadline &&
                           std::chrono::steady_clock::now() >= *deadline) {
                    deadline.reset();
                    cut();
                }
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        wake.notify_all();
        thread.join();
    }
    void cut() // under the mutex
    {
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    }
    void watch(int socketOfConnection)
    {
        std::lock_guard lock(mutex);
        socket = socketOfConnection;
        if (aborted)
            cut();
    }
};

SiteDatabase::Watch::Watch(SiteDatabase& site) : site_(site)
{
    {
        std::lock_guard lock(site_.watchdog_->mutex);
        outer_ = site_.watchdog_->deadline;
        if (!outer_)
            site_.watchdog_->deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(site_.bounds_.silenceMs);
    }
    site_.watchdog_->wake.notify_all();
}

SiteDatabase::Watch::~Watch()
{
    std::lock_guard lock(site_.watchdog_->mutex);
    site_.watchdog_->deadline = outer_;
}

SiteDatabase::SiteDatabase(SiteBounds bounds)
    : connectionName_(QStringLiteral("doruvura-site-%1").arg(connectionCounter.fetchAndAddRelaxed(1))), bounds_(bounds),
      watchdog_(std::make_unique<Watchdog>())
{
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
}

SiteDatabase::~SiteDatabase()
{
    close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

void SiteDatabase::abort()
{
    std::lock_guard lock(watchdog_->mutex);
    watchdog_->aborted = true;
    watchdog_->cut();
}

void SiteDatabase::close()
{
    watchdog_->watch(-1); // before the socket is closed and its number given to another
    if (db_.isOpen())
        db_.close();
    open_ = false;
}

PGconn* SiteDatabase::connection() const
{
    const QVariant handle = db_.driver() ? db_.driver()->handle() : QVariant();
    // The driver's handle is named by libpq's struct ("pg_conn*") or, in other Qt versions, its typedef.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.data());
}

SiteStatus SiteDatabase::statusOf(const QSqlError& error)
{
    // A statement refused without a word from the server: the driver lost the connection.
    if (!error.isValid() || !db_.isOpen())
        return {SiteFault::Unreachable, error.isValid() ? error.text() : QStringLiteral("connection lost")};
    const QString text = error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText().trimmed();
    return statusOfState(error.nativeErrorCode(), text);
}

SiteStatus SiteDatabase::statusOfState(const QString& state, const QString& text)
{
    const PostgresFunctions* pq = libpq();
    PGconn* handle = connection();
    const bool connectionBad = state.isEmpty() || !handle || (pq && pq->status(handle) == CONNECTION_BAD);
    return {!connectionBad && refusesForGood(state) ? SiteFault::Refused : SiteFault::Unreachable, text, state};
}

SiteStatus SiteDatabase::exec(const QString& sql)
{
    QSqlQuery query(db_);
    return query.exec(sql) ? SiteStatus{} : statusOf(query.lastError());
}

SiteStatus SiteDatabase::copy(const QString& table, const QString& columns, const QByteArray& data)
{
    const PostgresFunctions* pq = libpq();
    PGconn* handle = connection();
    if (!pq || !handle)
        return {SiteFault::Unreachable, QStringLiteral("connection lost")};
    const auto failure = [&](const PGresult* result) {
        const QString text = QString::fromUtf8(result ? pq->resultErrorMessage(result) : pq->errorMessage(handle));
        return statusOfState(QString::fromLatin1(result ? pq->resultErrorField(result, PG_DIAG_SQLSTATE) : nullptr),
                             text.trimmed());
    };
    const QByteArray sql = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, columns).toUtf8();
    PGresult* start = pq->exec(handle, sql.constData());
    if (pq->resultStatus(start) != PGRES_COPY_IN) {
        const SiteStatus status = failure(start);
        pq->clear(start);
        return status;
    }
    pq->clear(start);
    if (pq->putCopyData(handle, data.constData(), int(data.size())) == 1)
        pq->putCopyEnd(handle, nullptr);
    else
        pq->putCopyEnd(handle, "rows not sent");
    // Every result is read, so that the driver finds the connection idle afterwards.
    SiteStatus status;
    while (PGresult* result = pq->getResult(handle)) {
        if (status.ok() && pq->resultStatus(result) != PGRES_COMMAND_OK)
            status = failure(result);
        pq->clear(result);
    }
    if (status.ok() && pq->status(handle) == CONNECTION_BAD)
        status = failure(nullptr);
    return status;
}

SiteStatus SiteDatabase::connect(const SiteAddress& address)
{
    if (!address.isValid())
        return {SiteFault::Refused, address.error()};
    if (!libpq())
        return {SiteFault::Refused, QStringLiteral("libpq cannot be loaded")};
    address.configure(db_);
    if (db_.open()) {
        const PostgresFunctions* pq = libpq();
        PGconn* handle = connection();
        watchdog_->watch(handle ? pq->socket(handle) : -1);
        return {};
    }
    const QSqlError error = db_.lastError();
    const QString text = error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText().trimmed();
    // The login failed: only a server that turns this login away for good refuses us (password,
    // role, database, pg_hba); one that does not answer, or is starting, stopping or full, is
    // out of reach for now.
    return {refusesForGood(address.loginState()) ? SiteFault::Refused : SiteFault::Unreachable, text};
}

SiteStatus SiteDatabase::open(const SiteAddress& address, Access access)
{
    close();
    address_ = address;
    SiteStatus status = connect(address);
    if (!status.ok())
        return status;
    open_ = true;
    status = exec(QStringLiteral("SET statement_timeout = %1").arg(bounds_.statementMs));
    if (status.ok())
        status = exec(QStringLiteral("SET lock_timeout = %1").arg(bounds_.lockMs));
    if (status.ok() && access == Access::Read)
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
