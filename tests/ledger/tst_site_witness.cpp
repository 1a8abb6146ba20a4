// The site as witness of every gate's chain, against a real PostgreSQL server: gate roles that can
// only add their own rows, entries the site holds differently, a local ledger cut back, and
// checkpoints checked against each device's key, its earlier checkpoints and the site's chains.
#include "LedgerFixture.h"
#include "SiteFixture.h"

#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"
#include "ledger/SiteForwarder.h"
#include "ledger/SiteReader.h"
#include "ledger/SiteSetup.h"
#include "ledger/SiteWitness.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace doruvura;

namespace {
const QString kOwner = QStringLiteral("siteowner");
const QString kPassword = QStringLiteral("site-secret");

// One console's program folder: its ledger, its mark, its signing key.
struct Console : SiteConsoleFolder {
    std::unique_ptr<LedgerWriter> writer;
    QStringList memo; // what the forwarder told the memo

    explicit Console(const QString& deviceNumber, bool signing = false) : SiteConsoleFolder(deviceNumber)
    {
        LedgerWriter::Options options{ledgerPath()};
        if (signing) {
            options.signingKeyFile = keyFile();
            options.device = device;
        }
        writer = std::make_unique<LedgerWriter>(options);
    }
    QString keyFile() const { return folder.filePath("signing.key"); }

    void write(int count)
    {
        for (int i = 0; i < count; ++i) {
            LedgerRecord record =
                sampleRecord(QStringLiteral("冀B%1").arg(i), decision::kRefused, reason::kNotCompliant);
            record.device = device;
            writer->append(record);
        }
        QVERIFY(writer->flush(30000));
    }
    // Every entry of the local chain: n → hash.
    QMap<qint64, QString> hashes() const
    {
        QMap<qint64, QString> all;
        LedgerReader(ledgerPath()).forEachEntry(0, [&all](const LedgerEntry& entry) {
            all.insert(entry.n(), entry.hash());
            return true;
        });
        return all;
    }
    qint64 lastN() const { return hashes().isEmpty() ? 0 : hashes().lastKey(); }
    // The mark has every entry, in a chain that goes on from the first one's under a new identity.
    bool allForwardedUnderNewIdentity() const
    {
        const SiteMark forwarded = mark();
        return forwarded.identity.startsWith(firstId() + '~') && forwarded.n == lastN();
    }
    QString firstId() const
    {
        QString id;
        LedgerReader(ledgerPath()).forEachEntry(0, [&id](const LedgerEntry& entry) {
            id = entry.record.id;
            return false;
        });
        return id;
    }

    std::unique_ptr<SiteForwarder> forward(const QString& uri)
    {
        SiteForwarder::Options options = quickForwarding();
        options.signingKeyFile = QFile::exists(keyFile()) ? keyFile() : QString();
        auto forwarder = std::make_unique<SiteForwarder>(options, SiteAddress(uri));
        QObject::connect(
            forwarder.get(), &SiteForwarder::memoLine, forwarder.get(), [this](const QString& line) { memo << line; },
            Qt::DirectConnection);
        return forwarder;
    }
};

// A plain connection of one role to a site database.
class Session {
public:
    Session(const PgServer& server, const QString& user, const QString& database)
        : name_(QStringLiteral("session-%1-%2").arg(user).arg(quintptr(this)))
    {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db_.setHostName(QStringLiteral("127.0.0.1"));
        db_.setPort(server.port());
        db_.setUserName(user);
        db_.setPassword(kPassword);
        db_.setDatabaseName(database);
        db_.open();
    }
    ~Session()
    {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    // The SQLSTATE of a statement, empty when it succeeded.
    QString run(const QString& sql)
    {
        QSqlQuery query(db_);
        return query.exec(sql) ? QString() : query.lastError().nativeErrorCode();
    }
    bool isOpen() const { return db_.isOpen(); }

private:
    QString name_;
    QSqlDatabase db_;
};

QStringList kinds(const QList<SiteAlarm>& alarms)
{
    QStringList all;
    for (const SiteAlarm& alarm : alarms)
        all << alarm.kind;
    return all;
}
} // namespace

class TestSiteWitness : public QObject {
    Q_OBJECT

    std::unique_ptr<SiteServer> server_;
    int sites_ = 0;

    // A new site database owned by the site's owner account, with the schema created.
    QString newSite(QString& database)
    {
        database = QStringLiteral("site%1").arg(++sites_);
        const QString uri = server_->newSite(database);
        SiteDatabase site;
        return !uri.isEmpty() && site.open(SiteAddress(uri), SiteDatabase::Access::Write).ok() ? uri : QString();
    }
    // The rights of a site with gates 01 and 02 and the office, each role with the test password.
    bool setUpRights(const QString& database, const QMap<QString, QString>& keys = {})
    {
        SiteSetupPlan plan;
        plan.gates = {QStringLiteral("01"), QStringLiteral("02")};
        plan.keys = keys;
        const SiteStatus status = setUpSite(SiteAddress(server_->ownerUri(database)), plan);
        if (!status.ok())
            qWarning("%s", qPrintable(status.error));
        return status.ok() &&
               server_->admin(QStringLiteral("postgres"),
                              {QStringLiteral("ALTER ROLE doruvura_gate_01 PASSWORD '%1'").arg(kPassword),
                               QStringLiteral("ALTER ROLE doruvura_gate_02 PASSWORD '%1'").arg(kPassword),
                               QStringLiteral("ALTER ROLE doruvura_office PASSWORD '%1'").arg(kPassword)});
    }
    QList<SiteAlarm> audit(const QString& uri) { return SiteReader(SiteAddress(uri)).audit(); }
    // A new site holding the signed chain of a gate, with its checkpoints and nothing against it.
    QString signedChainAtSite(QString& database, Console& gate)
    {
        const QString uri = newSite(database);
        gate.write(3);
        gate.writer.reset(); // the shutdown checkpoint
        auto forwarder = gate.forward(uri);
        QDeadlineTimer deadline(20000);
        while (gate.mark().n != gate.lastN() && !deadline.hasExpired())
            QTest::qWait(50);
        return gate.mark().n == gate.lastN() && audit(uri).isEmpty() ? uri : QString();
    }
    qint64 count(const QString& database, const QString& sql) { return server_->number(database, sql); }
    qint64 chainRecords(const QString& database, const QString& chain)
    {
        return count(database, QStringLiteral("SELECT count(*) FROM records WHERE chain = '%1'").arg(chain));
    }

private slots:
    void initTestCase()
    {
        server_ = std::make_unique<SiteServer>(kOwner, kPassword, QStringLiteral("CREATEROLE"));
        QVERIFY(server_->ownerReady());
    }
    void cleanupTestCase() { server_.reset(); }

    // A gate forwards under its own role; another gate of the site, with valid credentials of its
    // own, can neither add rows under the first one's number or into its chain, nor change or
    // remove anything; the office only reads.
    void gateRolesAddOnlyTheirOwnRows_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("sql");
        const QString record = QStringLiteral(
            "INSERT INTO records (seq, n, id, cameraTime, consoleTime, consoleMs, device, lane, position, address,"
            " plate, queriedPlate, colour, decision, reason, message, gates, pictures, linkedId, prevHash, hash, chain)"
            " VALUES (99, %1, 'forged', '', '', 0, '%2', 'A', 1, '', '冀B0', '', '', 'admitted', '', '', '[]', '{}', "
            "'',"
            " '', 'ff', '%3')");
        QTest::newRow("rows under another gate's number") << "doruvura_gate_02" << record.arg("1000", "01", "other");
        QTest::newRow("ahead into another gate's chain") << "doruvura_gate_02" << record.arg("1000", "02", "CHAIN01");
        QTest::newRow("claim another gate's chain") << "doruvura_gate_02"
                                                    << "INSERT INTO chains (chain, device) VALUES ('x', '01')";
        QTest::newRow("register another gate's key") << "doruvura_gate_02"
                                                     << "INSERT INTO devices (device, publicKey) VALUES ('03', 'k')";
        QTest::newRow("rewrite") << "doruvura_gate_02"
                                 << "UPDATE records SET plate = '冀B1'";
        QTest::newRow("rewrite own chain") << "doruvura_gate_01"
                                           << "UPDATE records SET plate = '冀B1'";
        QTest::newRow("delete") << "doruvura_gate_01"
                                << "DELETE FROM records";
        QTest::newRow("truncate") << "doruvura_gate_02"
                                  << "TRUNCATE records";
        QTest::newRow("delete checkpoints") << "doruvura_gate_01"
                                            << "DELETE FROM checkpoints";
        QTest::newRow("delete alarms") << "doruvura_gate_01"
                                       << "DELETE FROM alarms";
        QTest::newRow("office inserts") << "doruvura_office" << record.arg("1000", "01", "CHAIN01");
    }
    void gateRolesAddOnlyTheirOwnRows()
    {
        QFETCH(QString, role);
        QFETCH(QString, sql);
        QString database;
        QVERIFY(!newSite(database).isEmpty());
        QVERIFY(setUpRights(database));
        Console gate("01", true);
        gate.write(6);
        gate.writer.reset(); // the shutdown checkpoint
        {
            auto forwarder = gate.forward(server_->uri("doruvura_gate_01", kPassword, database));
            QTRY_VERIFY2_WITH_TIMEOUT(gate.mark().n == gate.lastN(), qPrintable(gate.memo.join('\n')), 20000);
        }
        QVERIFY2(gate.memo.isEmpty(), qPrintable(gate.memo.join('\n')));
        QCOMPARE(count(database, "SELECT count(*) FROM records"), 6);
        QVERIFY(count(database, "SELECT count(*) FROM checkpoints") > 0);
        QCOMPARE(count(database, "SELECT count(*) FROM devices WHERE device = '01'"), 1);

        Session attacker(*server_, role, database);
        QVERIFY(attacker.isOpen());
        const QString state = attacker.run(QString(sql).replace("CHAIN01", gate.firstId()));
        QVERIFY2(state == QLatin1String("42501"), qPrintable(state)); // refused: no right, or row-level security
        QCOMPARE(count(database, "SELECT count(*) FROM records"), 6);
        const QString office = server_->uri("doruvura_office", kPassword, database);
        const QList<SiteChainVerification> chains = SiteReader(SiteAddress(office)).verify();
        QCOMPARE(chains.size(), 1);
        QVERIFY(chains.at(0).result.ok);
        QVERIFY2(audit(office).isEmpty(), qPrintable(kinds(audit(office)).join(',')));
    }

    // Another party put an entry ahead into a gate's chain: the gate's next entry there is held
    // differently. It is an alarm (table, memo of every console, the office's check), the mark
    // never passes it, and the chain goes on under a new identity, whole.
    void entryHeldDifferentlyIsAnAlarm()
    {
        QString database;
        const QString uri = newSite(database);
        QVERIFY(!uri.isEmpty());
        Console gate("01");
        gate.write(4);
        auto forwarder = gate.forward(uri);
        QTRY_COMPARE_WITH_TIMEOUT(gate.mark().n, gate.lastN(), 20000);
        const qint64 sent = gate.lastN();
        QVERIFY(server_->admin(
            database,
            {QStringLiteral(
                 "INSERT INTO records (seq, n, id, cameraTime, consoleTime, consoleMs, device, lane, position,"
                 " address, plate, queriedPlate, colour, decision, reason, message, gates, pictures, linkedId,"
                 " prevHash, hash, chain) SELECT seq + 1, n + 1, 'ahead', cameraTime, consoleTime, consoleMs,"
                 " device, lane, position, address, '冀B9', queriedPlate, colour, decision, reason, message,"
                 " gates, pictures, linkedId, hash, 'ff', chain FROM records WHERE n = %1")
                 .arg(sent)}));
        gate.write(3);
        QTRY_VERIFY_WITH_TIMEOUT(gate.allForwardedUnderNewIdentity(), 20000);
        forwarder.reset();
        QCOMPARE(chainRecords(database, gate.firstId()), sent + 1);
        QCOMPARE(chainRecords(database, gate.mark().identity), gate.lastN());
        QCOMPARE(count(database, "SELECT count(*) FROM alarms WHERE kind = 'held-differently'"), 1);
        QCOMPARE(gate.memo.filter(QStringLiteral("站点已有本链记录且内容不同")).size(), 1);
        QVERIFY(kinds(audit(uri)).contains(siteAlarm::kHeldDifferently));

        Console other("02"); // another console of the site hears of it once
        other.write(1);
        {
            auto otherForwarder = other.forward(uri);
            QTRY_COMPARE_WITH_TIMEOUT(other.mark().n, other.lastN(), 20000);
            other.write(1);
            QTRY_COMPARE_WITH_TIMEOUT(other.mark().n, other.lastN(), 20000);
        }
        QCOMPARE(other.memo.filter(QStringLiteral("站点已有本链记录且内容不同")).size(), 1);
    }

    // A local ledger restored from an older backup numbers its new entries where the forwarder had
    // already been: it says so, and the new entries reach the site under a new chain identity.
    void cutBackLedgerGoesOnUnderNewIdentity()
    {
        QString database;
        const QString uri = newSite(database);
        QVERIFY(!uri.isEmpty());
        Console gate("01");
        gate.write(4);
        gate.writer.reset();
        const QString backup = gate.folder.filePath("backup.sqlite");
        QVERIFY(QFile::copy(gate.ledgerPath(), backup));
        gate.writer = std::make_unique<LedgerWriter>(LedgerWriter::Options{gate.ledgerPath()});
        gate.write(3);
        {
            auto forwarder = gate.forward(uri);
            QTRY_COMPARE_WITH_TIMEOUT(gate.mark().n, gate.lastN(), 20000);
        }
        gate.writer.reset();
        for (const QString suffix : {"", "-wal", "-shm"})
            QFile::remove(gate.ledgerPath() + suffix);
        QVERIFY(QFile::copy(backup, gate.ledgerPath()));
        gate.writer = std::make_unique<LedgerWriter>(LedgerWriter::Options{gate.ledgerPath()});
        gate.write(2);
        auto forwarder = gate.forward(uri);
        QTRY_VERIFY_WITH_TIMEOUT(gate.allForwardedUnderNewIdentity(), 20000);
        QCOMPARE(gate.memo.filter(QStringLiteral("本机车辆记录账本被截短或替换")).size(), 1);
        QCOMPARE(chainRecords(database, gate.mark().identity), 6);
        QCOMPARE(count(database, "SELECT count(*) FROM alarms WHERE kind = 'cut-back'"), 1);
    }

    // Each checkpoint forwarded is checked against the device's registered key, its earlier
    // checkpoints and the site's chain.
    void witnessChecksEachCheckpoint_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("headOffset"); // the checkpoint's n, from the last one kept
        QTest::addColumn<bool>("forgedHead");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<QString>("alarm");
        QTest::newRow("the same again") << "01" << 0 << false << false << "";
        QTest::newRow("signed by another key") << "01" << 0 << false << true << siteAlarm::kBadSignature;
        QTest::newRow("lower n") << "01" << -1 << false << false << siteAlarm::kLowerN;
        QTest::newRow("fork") << "01" << 0 << true << false << siteAlarm::kFork;
        QTest::newRow("replayed from another device") << "02" << 0 << true << true << siteAlarm::kHeadMismatch;
    }
    void witnessChecksEachCheckpoint()
    {
        QFETCH(QString, device);
        QFETCH(int, headOffset);
        QFETCH(bool, forgedHead);
        QFETCH(bool, otherKey);
        QFETCH(QString, alarm);
        QString database;
        Console gate("01", true);
        const QString uri = signedChainAtSite(database, gate);
        QVERIFY(!uri.isEmpty());
        const qint64 last = count(database, "SELECT max(n) FROM checkpoints");
        QVERIFY(last > 1);
        const std::optional<SigningKey> own = SigningKey::load(gate.keyFile(), false);
        const std::optional<SigningKey> another = SigningKey::load(gate.folder.filePath("other.key"), true);
        QVERIFY(own && another);

        LedgerCheckpoint checkpoint{device,
                                    last + headOffset,
                                    gate.hashes().value(last + headOffset),
                                    QStringLiteral("2026-03-07T10:00:00.000+08:00"),
                                    {}};
        if (forgedHead)
            checkpoint.headHash = QString(64, QLatin1Char('0'));
        (otherKey ? *another : *own).sign(checkpoint);
        SiteDatabase site;
        QVERIFY(site.open(SiteAddress(uri), SiteDatabase::Access::Write).ok());
        SiteWitness witness(site);
        QList<SiteAlarm> raised;
        if (device != gate.device)
            QVERIFY(witness.registerKey(device, another->publicKeyText(), raised).ok());
        QVERIFY(witness.witness(gate.firstId(), {checkpoint}, raised).ok());
        QCOMPARE(kinds(raised).contains(alarm), !alarm.isEmpty());
        QCOMPARE(raised.isEmpty(), alarm.isEmpty());
        QCOMPARE(kinds(audit(uri)).contains(alarm), !alarm.isEmpty());

        raised.clear();
        QVERIFY(witness.registerKey(gate.device, another->publicKeyText(), raised).ok());
        QCOMPARE(kinds(raised), QStringList{siteAlarm::kKeyChanged});
    }

    // A device's chain rebuilt or cut back in the site database by someone with the owner's
    // rights: the checkpoints the site kept no longer match it.
    void siteChainRewriteMeetsItsCheckpoints_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("alarm");
        QTest::newRow("truncated") << "DELETE FROM amendments WHERE n >= %1; DELETE FROM records WHERE n >= %1"
                                   << siteAlarm::kHeadMismatch;
        QTest::newRow("rebuilt") << "UPDATE amendments SET hash = md5(hash) || md5(hash) WHERE n = %1;"
                                    " UPDATE records SET hash = md5(hash) || md5(hash) WHERE n = %1"
                                 << siteAlarm::kHeadMismatch;
        QTest::newRow("rows under another device's number")
            << "UPDATE records SET device = '02' WHERE n = 1 AND n < %1" << siteAlarm::kOtherDevice;
    }
    void siteChainRewriteMeetsItsCheckpoints()
    {
        QFETCH(QString, sql);
        QFETCH(QString, alarm);
        QString database;
        Console gate("01", true);
        const QString uri = signedChainAtSite(database, gate);
        QVERIFY(!uri.isEmpty());
        const qint64 head = count(database, "SELECT max(n) FROM checkpoints");
        QVERIFY(server_->admin(database, sql.arg(head).split(';')));
        QVERIFY2(kinds(audit(uri)).contains(alarm), qPrintable(kinds(audit(uri)).join(',')));
    }
};

QTEST_GUILESS_MAIN(TestSiteWitness)
#include "tst_site_witness.moc"
