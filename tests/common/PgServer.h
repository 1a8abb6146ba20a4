#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>

#include <pwd.h>
#include <unistd.h>

// A PostgreSQL 15 server of the test's own: a fresh cluster in a temporary folder, listening on
// 127.0.0.1 on a free port with its socket in that folder, stopped at the end. PostgreSQL refuses
// to run as root: a test running as root runs the server as the "postgres" user, which then owns
// the folder. The superuser is "admin" with a password; logins over TCP use SCRAM passwords.
// Tests run it without fsync; benchmarks that compare writes ask for it.
class PgServer {
public:
    static constexpr auto kBin = "/usr/lib/postgresql/15/bin/";
    static constexpr auto kAdmin = "admin";
    static constexpr auto kAdminPassword = "admin-secret";

    enum class Durability { NoFsync, Fsync };

    explicit PgServer(Durability durability = Durability::NoFsync) : fsync_(durability == Durability::Fsync)
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("postgres");
            if (user && ::chown(QFile::encodeName(dir_.path()).constData(), user->pw_uid, user->pw_gid) == 0)
                runAs_ = QStringLiteral("postgres");
        }
        QFile password(dir_.filePath("pw"));
        password.open(QIODevice::WriteOnly);
        password.write(kAdminPassword);
        password.close();
        password.setPermissions(QFile::ReadOwner | QFile::ReadOther);
        ready_ = run("initdb", {"-D", dataDir(), "-U", kAdmin, "--auth=scram-sha-256",
                                "--pwfile=" + dir_.filePath("pw"), "-E", "UTF8", "--locale=C", "--no-sync"}) &&
                 start();
    }
    ~PgServer() { stop(); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }

    bool start()
    {
        if (running_)
            return true;
        const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=%3")
                                    .arg(port_)
                                    .arg(dir_.path(), fsync_ ? QStringLiteral("on") : QStringLiteral("off"));
        running_ = run("pg_ctl",
                       {"-D", dataDir(), "-l", dir_.filePath("server.log"), "-w", "-t", "30", "-o", options, "start"});
        return running_;
    }
    bool stop()
    {
        if (!running_)
            return true;
        running_ = !run("pg_ctl", {"-D", dataDir(), "-m", "fast", "-w", "stop"});
        return !running_;
    }

    // postgresql://user:password@127.0.0.1:port/database
    QString uri(const QString& user, const QString& password, const QString& database) const
    {
        return QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4").arg(user, password).arg(port_).arg(database);
    }

    // Runs statements as the superuser in a database; false (with the reason in a warning) when one fails.
    bool admin(const QString& database, const QStringList& statements) const
    {
        return asAdmin(database, [&statements](QSqlDatabase& db) {
            for (const QString& sql : statements) {
                QSqlQuery query(db);
                if (!query.exec(sql)) {
                    qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
                    return false;
                }
            }
            return true;
        });
    }

    // The first column of the first row of a query as the superuser; -1 when it fails.
    qint64 number(const QString& database, const QString& sql) const
    {
        qint64 value = -1;
        asAdmin(database, [&](QSqlDatabase& db) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                value = query.value(0).toLongLong();
            return true;
        });
        return value;
    }

    // The process id of the newest session of an application_name, -1 when there is none; only
    // one that waits for a lock when asked.
    qint64 backendOf(const QString& application, bool waitingForLock = false) const
    {
        return number(
            QStringLiteral("postgres"),
            QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = '%1'%2"
                           " ORDER BY backend_start DESC LIMIT 1")
                .arg(application, waitingForLock ? QStringLiteral(" AND wait_event_type = 'Lock'") : QString()));
    }

    // A session of its own that holds a table locked until it goes (rolled back).
    class TableLock {
    public:
        TableLock(const PgServer& server, const QString& database, const QString& table)
        {
            db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), kName);
            db_.setHostName(QStringLiteral("127.0.0.1"));
            db_.setPort(server.port());
            db_.setUserName(QString::fromLatin1(kAdmin));
            db_.setPassword(QString::fromLatin1(kAdminPassword));
            db_.setDatabaseName(database);
            locked_ = db_.open() && db_.transaction() &&
                      QSqlQuery(db_).exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table));
        }
        ~TableLock()
        {
            db_.rollback();
            db_.close();
            db_ = QSqlDatabase();
            QSqlDatabase::removeDatabase(kName);
        }
        TableLock(const TableLock&) = delete;
        TableLock& operator=(const TableLock&) = delete;

        bool locked() const { return locked_; }

    private:
        static constexpr auto kName = "pg-table-lock";
        QSqlDatabase db_;
        bool locked_ = false;
    };

private:
    bool asAdmin(const QString& database, const std::function<bool(QSqlDatabase&)>& work) const
    {
        const QString name = QStringLiteral("pg-admin");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(port_);
            db.setUserName(QString::fromLatin1(kAdmin));
            db.setPassword(QString::fromLatin1(kAdminPassword));
            db.setDatabaseName(database);
            if (db.open())
                ok = work(db);
            else
                qWarning("admin login: %s", qPrintable(db.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    QString dataDir() const { return dir_.filePath("data"); }

    bool run(const char* tool, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = QString::fromLatin1(kBin) + QString::fromLatin1(tool);
        if (runAs_.isEmpty())
            process.start(program, arguments);
        else
            process.start(QStringLiteral("runuser"), QStringList{"-u", runAs_, "--", program} + arguments);
        const bool done =
            process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!done)
            qWarning("%s failed: %s", tool, process.readAll().constData());
        return done;
    }

    QTemporaryDir dir_;
    bool fsync_ = false;
    QString runAs_;
    int port_ = 0;
    bool running_ = false;
    bool ready_ = false;
};
