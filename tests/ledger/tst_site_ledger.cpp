// The site ledger against a real PostgreSQL server: forwarding from several consoles, outages,
// a killed console, refusals, and reading the site back.
#include "LedgerFixture.h"
#include "SiteFixture.h"
#include "TestRoot.h"

#include "dialogs/LedgerTableModel.h"
#include "dialogs/TFrmVehicleRecords.h"
#include "foundation/Settings.h"
#include "ledger/LedgerWriter.h"
#include "ledger/SiteForwarder.h"
#include "ledger/SiteReader.h"
#include "ledger/VehicleArchive.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTcpServer>
#include <QtTest>

#include <memory>

#include <csignal>

using namespace doruvura;

namespace {
const QString kGate = QStringLiteral("gate");
const QString kGatePassword = QStringLiteral("gate-secret");

// One console's program folder with its ledger writer.
struct Console : SiteConsoleFolder {
    LedgerWriter writer;
    qint64 lastN = 0;
    qint64 records = 0;
    qint64 amendments = 0;

    explicit Console(const QString& deviceNumber)
        : SiteConsoleFolder(deviceNumber), writer(LedgerWriter::Options{ledgerPath()})
    {}
    qint64 markedN() const { return mark().n; }

    // count recognitions; every other one admitted, with its barrier results added afterwards.
    void write(int count)
    {
        for (int i = 0; i < count; ++i) {
            LedgerRecord record =
                sampleRecord(QStringLiteral("冀B%1").arg(records % 100000, 5, 10, QLatin1Char('0')),
                             i % 2 ? decision::kRefused : decision::kAdmitted, i % 2 ? reason::kNotCompliant : "");
            record.device = device;
            const LedgerTicket ticket = writer.append(record);
            ++records;
            if (i % 2 == 0) {
                writer.amend(ticket, {{record.address, true}}, record.consoleTime);
                ++amendments;
            }
        }
        QVERIFY(writer.flush(60000));
        lastN = records + amendments;
    }

    std::unique_ptr<SiteForwarder> forward(const QString& uri, int batchLimit = 2000, SiteBounds bounds = {},
                                           int shutdownWaitMs = 2000)
    {
        SiteForwarder::Options options = quickForwarding();
        options.batchLimit = batchLimit;
        options.bounds = bounds;
        options.shutdownWaitMs = shutdownWaitMs;
        return std::make_unique<SiteForwarder>(options, SiteAddress(uri));
    }
};

struct DiagRun {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

// doruvura-diag on a program folder.
DiagRun diag(const QStringList& arguments, const TestRoot& root)
{
    QProcess process;
    process.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag"),
                  arguments + QStringList{"--root", root.dir.path()});
    if (!process.waitForFinished(30000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
            QString::fromUtf8(process.readAllStandardError())};
}

void writeSiteSetting(const QString& uri)
{
    MainSettings settings;
    PlatformSession session;
    settings.ledgerSiteUrl = uri;
    ExchangeMainSettings(settings, session, SettingsMode::Write);
}

// The text of every file under a program folder, or only of the ledger's named log.
enum class Files { All, LedgerLog };
QString folderText(const QString& root, Files which)
{
    QString text;
    QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        const bool ledgerLog =
            file.fileName().contains(QLatin1String("ledger")) && !file.fileName().endsWith(QLatin1String(".sqlite"));
        if ((which == Files::All || ledgerLog) && file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QString ledgerLogText(const QString& root)
{
    return folderText(root, Files::LedgerLog);
}

// The console, headless, connecting to its peers (and the site) at once.
void startConsole(QProcess& console, const TestRoot& root)
{
    console.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura"),
                  {"--root", root.dir.path(), "--headless", "--first-tick", "0"});
}

} // namespace

class TestSiteLedger : public QObject {
    Q_OBJECT

    std::unique_ptr<SiteServer> server_;

    qint64 siteRows(const QString& site, const char* table)
    {
        return server_->number(site, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
    }

    // The site has every entry of the console once, as one intact chain.
    void siteHoldsExactly(const QString& database, const Console& console)
    {
        QCOMPARE(siteRows(database, "records"), console.records);
        QCOMPARE(siteRows(database, "amendments"), console.amendments);
        const QList<SiteChainVerification> chains = SiteReader(SiteAddress(server_->ownerUri(database))).verify();
        QCOMPARE(chains.size(), 1);
        QVERIFY2(chains.at(0).result.ok, qPrintable(chains.at(0).result.why));
    }

private slots:
    void initTestCase()
    {
        server_ = std::make_unique<SiteServer>(kGate, kGatePassword);
        QVERIFY(server_->ownerReady());
    }
    void cleanupTestCase() { server_.reset(); }

    void sitePasswordIsStoredProtected()
    {
        TestRoot root;
        MainSettings settings;
        PlatformSession session;
        settings.ledgerSiteUrl = QStringLiteral("postgresql://gate:p%40ss:w0rd@10.1.2.3:5432/site?sslmode=require");
        ExchangeMainSettings(settings, session, SettingsMode::Write);
        const QString file = QString::fromUtf8(root.read("bin/FormLayout.ini"));
        QVERIFY2(file.contains(QLatin1String("LEDGERSITEURL=postgresql://gate:enc1")), qPrintable(file));
        QVERIFY(!file.contains(QLatin1String("w0rd")));
        QVERIFY(file.contains(QLatin1String("@10.1.2.3:5432/site?sslmode=require")));
        MainSettings read;
        ExchangeMainSettings(read, session, SettingsMode::Read);
        QCOMPARE(read.ledgerSiteUrl, settings.ledgerSiteUrl);
        QCOMPARE(SiteAddress(read.ledgerSiteUrl).displayText(),
                 QStringLiteral("postgresql://gate@10.1.2.3:5432/site?sslmode=require"));
        QVERIFY(!SiteAddress(QStringLiteral("postgresql://gate@h/site?options=-c%20x")).isValid());
    }

    // Two gates forward at once into a new site: both chains arrive whole, and can be read back
    // and checked per device.
    void twoConsolesForwardAtOnce()
    {
        TestRoot root;
        const QString site = server_->newSite(QStringLiteral("two"));
        QVERIFY(!site.isEmpty());
        Console entrance(QStringLiteral("ENTRANCE-1")), exit(QStringLiteral("EXIT-2"));
        entrance.write(300);
        exit.write(300);
        auto first = entrance.forward(site, 100);
        auto second = exit.forward(site, 100);
        entrance.write(50); // written while forwarding
        exit.write(50);
        QTRY_COMPARE_WITH_TIMEOUT(entrance.markedN(), entrance.lastN, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(exit.markedN(), exit.lastN, 30000);
        QCOMPARE(siteRows(QStringLiteral("two"), "records"), 700);
        QCOMPARE(siteRows(QStringLiteral("two"), "amendments"), 350);

        SiteReader reader{SiteAddress(site)};
        QList<SiteChainVerification> chains = reader.verify();
        QCOMPARE(chains.size(), 2);
        QCOMPARE(chains.at(0).device, QStringLiteral("ENTRANCE-1"));
        QCOMPARE(chains.at(1).device, QStringLiteral("EXIT-2"));
        for (const SiteChainVerification& chain : chains) {
            QVERIFY2(chain.result.ok, qPrintable(chain.result.why));
            QCOMPARE(chain.result.records, 350);
        }
        LedgerFilter filter;
        filter.plate = QStringLiteral("B00010");
        const QList<LedgerRecord> found = reader.query(filter);
        QCOMPARE(found.size(), 2); // one from each gate
        QSet<QString> devices{found.at(0).device, found.at(1).device};
        QCOMPARE(devices, (QSet<QString>{QStringLiteral("ENTRANCE-1"), QStringLiteral("EXIT-2")}));
        QCOMPARE(found.at(0).gates.size(), 1); // the amendment folded in
        filter = {};
        filter.decision = QString::fromLatin1(decision::kRefused);
        QCOMPARE(reader.count(filter), 350);
        qint64 walked = 0;
        QVERIFY(reader.forEach({}, [&walked](const LedgerRecord&) { return ++walked > 0; }));
        QCOMPARE(walked, 700);

        // doruvura-diag reads the same through the settings' LedgerSiteUrl.
        writeSiteSetting(site);
        DiagRun run = diag({"ledger", "query", "--site", "--plate", "B00010"}, root);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.size(), 2);
        QVERIFY(run.lines.at(0).contains(QLatin1String("\"device\":\"")));
        run = diag({"ledger", "export", "--site", "--format", "csv", "--out", root.path("site.csv")}, root);
        QCOMPARE(run.exitCode, 0);
        const QByteArray csv = root.read("site.csv");
        QVERIFY(csv.contains("ENTRANCE-1") && csv.contains("EXIT-2"));
        // One gate's records only.
        run = diag({"ledger", "query", "--site", "--device", "EXIT-2", "--plate", "B00010"}, root);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.size(), 1);
        QVERIFY(run.lines.at(0).contains(QLatin1String("\"device\":\"EXIT-2\"")));
        run = diag({"ledger", "export", "--site", "--device", "ENTRANCE-1", "--format", "csv", "--out",
                    root.path("entrance.csv")},
                   root);
        QCOMPARE(run.exitCode, 0);
        const QByteArray entranceCsv = root.read("entrance.csv");
        QVERIFY(entranceCsv.contains("ENTRANCE-1") && !entranceCsv.contains("EXIT-2"));
        QCOMPARE(entranceCsv.count('\n'), 1 + 350);
        QCOMPARE(diag({"ledger", "verify", "--site"}, root).exitCode, 0);

        // A row changed in the site breaks that device's chain only.
        QVERIFY(server_->admin(
            QStringLiteral("two"),
            {QStringLiteral("UPDATE records SET plate = '冀B66666' WHERE device = 'EXIT-2' AND seq = 10")}));
        chains = reader.verify();
        QVERIFY(chains.at(0).result.ok);
        QVERIFY(!chains.at(1).result.ok);
        QCOMPARE(chains.at(1).result.firstBroken, 10);
        run = diag({"ledger", "verify", "--site"}, root);
        QCOMPARE(run.exitCode, 1);
        const QJsonObject verdict = QJsonDocument::fromJson(run.lines.value(0).toUtf8()).object();
        QCOMPARE(verdict.value("firstBroken").toInteger(), 10);
        QCOMPARE(verdict.value("chains").toArray().size(), 2);
    }

    // "全站" in the records window: every gate's records with their devices, read off the window
    // thread, read-only, exported whole; this console's own records again with "本机".
    void recordsWindowReadsEveryGate()
    {
        TestRoot root;
        const QString site = server_->newSite(QStringLiteral("gates"));
        QVERIFY(!site.isEmpty());
        Console entrance(QStringLiteral("ENTRANCE-1")), exit(QStringLiteral("EXIT-2"));
        entrance.write(6);
        exit.write(4);
        auto first = entrance.forward(site);
        auto second = exit.forward(site);
        QTRY_COMPARE_WITH_TIMEOUT(entrance.markedN(), entrance.lastN, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(exit.markedN(), exit.lastN, 30000);

        // Pages follow on from where the last one ended, across both devices, none lost or twice.
        SiteReader reader{SiteAddress(site)};
        QStringList paged;
        std::optional<LedgerRecord> last;
        for (;;) {
            const QList<LedgerRecord> page = reader.readPage({}, last ? &*last : nullptr, 3, 0);
            QVERIFY2(reader.lastError().isEmpty(), qPrintable(reader.lastError()));
            if (page.isEmpty())
                break;
            for (const LedgerRecord& record : page)
                paged << record.id;
            last = page.last();
        }
        QStringList whole;
        for (const LedgerRecord& record : reader.query({}))
            whole << record.id;
        QCOMPARE(paged, whole);
        QCOMPARE(whole.size(), 10);

        TFrmVehicleRecords window(entrance.ledgerPath());
        auto* status = window.findChild<QLabel*>(QStringLiteral("lbl_status"));
        auto* statistics = window.findChild<QPushButton*>(QStringLiteral("BtnStatistics"));
        const auto devicesShown = [&window] {
            QSet<QString> devices;
            for (int row = 0; row < window.model().rowCount(); ++row)
                devices << window.model().index(row, LedgerTableModel::kDeviceColumn).data().toString();
            return devices;
        };
        QCOMPARE(window.model().rowCount(), 6);
        QCOMPARE(window.model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("设备"));
        QCOMPARE(devicesShown(), QSet<QString>{QStringLiteral("ENTRANCE-1")});
        auto* table = window.findChild<QTableView*>();
        QVERIFY(table->isColumnHidden(LedgerTableModel::kDeviceColumn)); // one device: no column
        window.setSiteLedger(SiteAddress(site));

        window.readSite(true);
        QVERIFY(window.model().loading()); // the window did not wait for the server
        QTRY_COMPARE_WITH_TIMEOUT(window.model().rowCount(), 10, 15000);
        QCOMPARE(devicesShown(), (QSet<QString>{QStringLiteral("ENTRANCE-1"), QStringLiteral("EXIT-2")}));
        QVERIFY2(status->text().contains(QStringLiteral("已显示 10 条")), qPrintable(status->text()));
        QVERIFY(!statistics->isEnabled());
        QVERIFY(!table->isColumnHidden(LedgerTableModel::kDeviceColumn));
        for (int row = 0; row < window.model().rowCount(); ++row) { // refused ones among them
            table->selectRow(row);
            QVERIFY(!window.admissibleSelection());
        }

        QSignalSpy finished(&window, &TFrmVehicleRecords::exportFinished);
        window.startExport(ExportFormat::Csv);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QVERIFY(finished.at(0).at(1).toBool());
        QFile csv(window.lastExport());
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray exported = csv.readAll();
        QVERIFY(exported.contains("ENTRANCE-1") && exported.contains("EXIT-2"));

        // The devices read become choices; one chosen, only its records.
        auto* device = window.findChild<QComboBox*>(QStringLiteral("cb_device"));
        QVERIFY(!device->isHidden());
        QCOMPARE(device->count(), 3); // every device, then the two read
        device->setCurrentIndex(device->findText(QStringLiteral("EXIT-2")));
        window.search();
        QTRY_COMPARE_WITH_TIMEOUT(window.model().rowCount(), 4, 15000);
        QCOMPARE(devicesShown(), QSet<QString>{QStringLiteral("EXIT-2")});

        window.readSite(false);
        QVERIFY(device->isHidden());
        QCOMPARE(window.model().rowCount(), 6);
        QVERIFY(statistics->isEnabled());
    }

    // A site that cannot be read says so in the window; without a site address "全站" cannot be
    // chosen at all.
    void recordsWindowSiteUnavailable_data()
    {
        QTest::addColumn<bool>("silent"); // a server that takes the connection and never answers
        QTest::newRow("nobody listening") << false;
        QTest::newRow("silent server") << true;
    }
    void recordsWindowSiteUnavailable()
    {
        QFETCH(bool, silent);
        TestRoot root;
        QTcpServer silentServer;
        QVERIFY(silentServer.listen(QHostAddress::LocalHost));
        const quint16 port = silentServer.serverPort();
        if (!silent)
            silentServer.close();
        TFrmVehicleRecords window(root.path("data/ledger.sqlite"));
        auto* sources = qobject_cast<QStandardItemModel*>(window.findChild<QComboBox*>("cb_source")->model());
        QVERIFY(!sources->item(1)->isEnabled());
        window.readSite(true);
        QVERIFY(!window.readingSite());

        window.setSiteLedger(SiteAddress(QStringLiteral("postgresql://gate:x@127.0.0.1:%1/site").arg(port)));
        QVERIFY(sources->item(1)->isEnabled());
        window.readSite(true);
        QVERIFY(window.readingSite());
        auto* status = window.findChild<QLabel*>(QStringLiteral("lbl_status"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("车辆记录无法读取")), 20000);
        QCOMPARE(window.model().rowCount(), 0);
        QVERIFY(!status->text().contains(QLatin1String(":x@"))); // no password in the window
    }

    // The server goes down in the middle of a burst and comes back: the gate goes on writing,
    // the memo hears once of each, and the site ends with every entry exactly once.
    void serverStoppedMidBurst()
    {
        TestRoot root;
        const QString site = server_->newSite(QStringLiteral("burst"));
        QVERIFY(!site.isEmpty());
        Console console(QStringLiteral("LANE-A"));
        console.write(1500);
        QObject context;
        QStringList memo;
        auto forwarder = console.forward(site, 50);
        connect(forwarder.get(), &SiteForwarder::memoLine, &context, [&memo](const QString& line) { memo << line; });
        QTRY_VERIFY_WITH_TIMEOUT(console.markedN() > 0, 10000);
        QVERIFY(server_->stop());
        const auto restart = qScopeGuard([this] { server_->start(); }); // for the tests after a failure
        console.write(100);                                             // the gate does not wait for the site
        QTRY_COMPARE_WITH_TIMEOUT(memo.size(), 1, 10000);
        QVERIFY2(memo.at(0).contains(QStringLiteral("无法连接")), qPrintable(memo.at(0)));
        QTest::qWait(1500); // several retries
        QCOMPARE(memo.size(), 1);
        QVERIFY(console.markedN() < console.lastN);
        QVERIFY(server_->start());
        QTRY_COMPARE_WITH_TIMEOUT(console.markedN(), console.lastN, 30000);
        QTRY_COMPARE(memo.size(), 2);
        QVERIFY2(memo.at(1).contains(QStringLiteral("恢复")), qPrintable(memo.at(1)));
        siteHoldsExactly(QStringLiteral("burst"), console);
    }

    // A forwarding console killed mid-way and started again: nothing lost, nothing twice, and the
    // mark never ahead of what the site has.
    void consoleKilledMidForwarding()
    {
        TestRoot root;
        const QString site = server_->newSite(QStringLiteral("killed"));
        QVERIFY(!site.isEmpty());
        Console console(QStringLiteral("LANE-B"));
        console.write(4000);
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DORUVURA_SITE_URI"), site);
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString program = qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/site_forward_helper");
        helper.start(program, {console.folder.path()});
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(siteRows(QStringLiteral("killed"), "records") > 0, 20000);
        helper.kill(); // SIGKILL
        QVERIFY(helper.waitForFinished());
        const qint64 siteN =
            server_->number(QStringLiteral("killed"), QStringLiteral("SELECT coalesce(max(n), 0) FROM records"));
        QVERIFY2(siteN < console.lastN, "killed too late to show anything");
        QVERIFY(console.markedN() <= siteN + 1); // an amendment may follow the last record

        helper.start(program, {console.folder.path()});
        QVERIFY(helper.waitForFinished(60000));
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(console.markedN(), console.lastN);
        siteHoldsExactly(QStringLiteral("killed"), console);

        // A mark lost with everything already sent: sent again, skipped by the site.
        QVERIFY(QFile::remove(console.markPath()));
        helper.start(program, {console.folder.path()});
        QVERIFY(helper.waitForFinished(60000));
        QCOMPARE(helper.exitCode(), 0);
        siteHoldsExactly(QStringLiteral("killed"), console);
    }

    // A server that refuses: logged with its message, one memo line, forwarding stops even when
    // the server would now accept, and goes on when the settings change. Nothing local is lost.
    void refusalStopsUntilSettingsChange_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("setup");  // in the site database, after the schema exists
        QTest::addColumn<QStringList>("repair"); // what makes the same address work again
        QTest::addColumn<QString>("message");    // the server's words in the memo and the log
        QTest::newRow("wrong password")
            << "wrongpw"
            << "clerk"
            << "not-the-password"
            << QStringList{"GRANT INSERT, SELECT ON records, amendments, chains, checkpoints, devices, alarms TO clerk",
                           "GRANT SELECT ON site_schema TO clerk", "GRANT USAGE ON SEQUENCE alarms_id_seq TO clerk"}
            << QStringList{"ALTER ROLE clerk PASSWORD 'not-the-password'"} << "password authentication failed";
        QTest::newRow("read-only role")
            << "readonly"
            << "clerk2"
            << "clerk2-secret" << QStringList{"GRANT SELECT ON records, amendments, site_schema TO clerk2"}
            << QStringList{"GRANT SELECT, INSERT ON records, amendments, chains, checkpoints,"
                           " devices, alarms TO clerk2",
                           "GRANT USAGE ON SEQUENCE alarms_id_seq TO clerk2"}
            << "permission denied";
        QTest::newRow("newer schema")
            << "newer"
            << "gate" << kGatePassword << QStringList{"UPDATE site_schema SET version = 99"}
            << QStringList{QStringLiteral("UPDATE site_schema SET version = %1").arg(SiteDatabase::kSchemaVersion)}
            << "newer";
    }
    void refusalStopsUntilSettingsChange()
    {
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QStringList, setup);
        QFETCH(QStringList, repair);
        QFETCH(QString, message);
        TestRoot root;
        QVERIFY(!server_->newSite(database).isEmpty());
        if (user != kGate)
            QVERIFY(server_->admin(QStringLiteral("postgres"),
                                   {QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%1-secret'").arg(user)}));
        {
            SiteDatabase schema; // the site as another gate left it
            QVERIFY(schema.open(SiteAddress(server_->ownerUri(database)), SiteDatabase::Access::Write).ok());
        }
        QVERIFY(server_->admin(database, setup));
        Console console(QStringLiteral("LANE-A"));
        console.write(20);
        QObject context;
        QStringList memo;
        const QString uri = server_->uri(user, password, database);
        auto forwarder = console.forward(uri);
        connect(forwarder.get(), &SiteForwarder::memoLine, &context, [&memo](const QString& line) { memo << line; });
        QTRY_COMPARE_WITH_TIMEOUT(memo.size(), 1, 10000);
        QVERIFY2(memo.at(0).contains(QStringLiteral("拒绝写入")) && memo.at(0).contains(message),
                 qPrintable(memo.at(0)));
        const QString log = ledgerLogText(root.dir.path());
        QVERIFY2(log.contains(message), qPrintable(log));
        QVERIFY(!log.contains(password));

        QVERIFY(server_->admin(database, repair));
        QTest::qWait(800); // many retry pauses: a forwarder that retried would have sent by now
        QCOMPARE(siteRows(database, "records"), 0);
        QCOMPARE(memo.size(), 1);
        QCOMPARE(console.markedN(), 0);

        forwarder->setAddress(SiteAddress(uri + QStringLiteral("?application_name=doruvura")));
        QTRY_COMPARE_WITH_TIMEOUT(console.markedN(), console.lastN, 10000);
        QCOMPARE(siteRows(database, "records"), console.records);
        QVERIFY(LedgerReader(console.ledgerPath()).verify().ok);
    }
    // A URI whose password holds characters it should have percent-encoded: refused before any
    // connection, and neither the memo, the logs, doruvura-diag nor the settings file show any of
    // it past the scheme.
    void unencodedUriNeverShowsItsPassword_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("secret");
        QTest::newRow("slash, read as host:port") << "postgresql://gate:2024/s3cret@10.1.2.3/site"
                                                  << "s3cret";
        QTest::newRow("at sign") << "postgresql://gate:s3cret@x@10.1.2.3/site"
                                 << "s3cret";
        QTest::newRow("hash") << "postgresql://gate:s3cret#1@10.1.2.3/site"
                              << "s3cret";
        QTest::newRow("question mark") << "postgresql://gate:s3c?ret@10.1.2.3/site"
                                       << "s3c";
        QTest::newRow("percent") << "postgresql://gate:s3cret%zz@10.1.2.3/site"
                                 << "s3cret";
    }
    void unencodedUriNeverShowsItsPassword()
    {
        QFETCH(QString, uri);
        QFETCH(QString, secret);
        TestRoot root;
        const SiteAddress address(uri);
        QVERIFY(!address.isValid());
        QCOMPARE(address.displayText(), QStringLiteral("postgresql://"));
        for (const QString& part : {secret, QStringLiteral("gate"), QStringLiteral("10.1.2.3")})
            QVERIFY2(!address.error().contains(part), qPrintable(address.error()));
        QVERIFY(address.error().contains(QLatin1String("%40")));

        writeSiteSetting(uri);
        QVERIFY(!QString::fromUtf8(root.read("bin/FormLayout.ini")).contains(secret));
        MainSettings read;
        PlatformSession session;
        ExchangeMainSettings(read, session, SettingsMode::Read);
        QCOMPARE(read.ledgerSiteUrl, uri);

        const DiagRun run = diag({"ledger", "query", "--site"}, root);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!(run.lines.join('\n') + run.errors).contains(secret), qPrintable(run.errors));

        // The console itself: its memo (stdout when headless), the error log and the debug log.
        QProcess console;
        startConsole(console, root);
        QByteArray memo;
        QTRY_VERIFY_WITH_TIMEOUT((memo += console.readAllStandardOutput()).contains("地址无效"), 20000);
        console.terminate();
        QVERIFY(console.waitForFinished(10000));
        memo += console.readAllStandardOutput();
        QVERIFY2(!QString::fromUtf8(memo).contains(secret), memo.constData());
        QVERIFY(!folderText(root.dir.path(), Files::All).contains(secret));
    }

    // Too many connections is an outage, not a refusal: retried until the server takes the login.
    void fullServerIsRetried()
    {
        TestRoot root;
        const QString site = server_->newSite(QStringLiteral("crowded"));
        QVERIFY(!site.isEmpty());
        {
            SiteDatabase schema; // owned by gate, whose rights the busy role has
            QVERIFY(schema.open(SiteAddress(site), SiteDatabase::Access::Write).ok());
        }
        QVERIFY(server_->admin(QStringLiteral("postgres"),
                               {QStringLiteral("CREATE ROLE busy LOGIN PASSWORD 'busy-secret' CONNECTION LIMIT 0"),
                                QStringLiteral("GRANT gate TO busy")}));
        Console console(QStringLiteral("LANE-A"));
        console.write(20);
        // Characters COPY escapes arrive as they were (the chain's hashes would break otherwise).
        LedgerRecord escaped = sampleRecord(QStringLiteral("冀B00001"), decision::kRefused, reason::kNotCompliant);
        escaped.device = console.device;
        escaped.message = QStringLiteral("tab\there\nnew line\\back\rslash \\N");
        console.writer.append(escaped);
        QVERIFY(console.writer.flush(60000));
        console.lastN = ++console.records + console.amendments;
        QObject context;
        QStringList memo;
        auto forwarder =
            console.forward(server_->uri(QStringLiteral("busy"), QStringLiteral("busy-secret"), "crowded"));
        connect(forwarder.get(), &SiteForwarder::memoLine, &context, [&memo](const QString& line) { memo << line; });
        QTRY_COMPARE_WITH_TIMEOUT(memo.size(), 1, 10000);
        QVERIFY2(memo.at(0).contains(QStringLiteral("无法连接")), qPrintable(memo.at(0)));
        QVERIFY(ledgerLogText(root.dir.path()).contains(QLatin1String("too many connections")));
        QVERIFY(server_->admin(QStringLiteral("postgres"), {QStringLiteral("ALTER ROLE busy CONNECTION LIMIT -1")}));
        QTRY_COMPARE_WITH_TIMEOUT(console.markedN(), console.lastN, 10000);
        QTRY_COMPARE(memo.size(), 2);
        siteHoldsExactly(QStringLiteral("crowded"), console);
    }

    // A lock held on the site's table: the forwarder's statement and doruvura-diag's query end at
    // the lock time-out as an outage; forwarding goes on once the lock is gone.
    void heldLockIsAnOutage()
    {
        TestRoot root;
        const QString site = server_->newSite(QStringLiteral("locked"));
        QVERIFY(!site.isEmpty());
        {
            SiteDatabase schema;
            QVERIFY(schema.open(SiteAddress(site), SiteDatabase::Access::Write).ok());
        }
        writeSiteSetting(site);
        Console console(QStringLiteral("LANE-A"));
        console.write(20);
        QObject context;
        QStringList memo;
        std::unique_ptr<SiteForwarder> forwarder;
        {
            const PgServer::TableLock lock(*server_, QStringLiteral("locked"), QStringLiteral("records"));
            QVERIFY(lock.locked());
            forwarder = console.forward(site, 2000, SiteBounds{3000, 300, 10000});
            connect(forwarder.get(), &SiteForwarder::memoLine, &context,
                    [&memo](const QString& line) { memo << line; });
            QTRY_COMPARE_WITH_TIMEOUT(memo.size(), 1, 10000);
            QVERIFY2(memo.at(0).contains(QStringLiteral("无法连接")), qPrintable(memo.at(0)));
            QVERIFY(ledgerLogText(root.dir.path()).contains(QLatin1String("lock timeout")));

            const DiagRun run = diag({"ledger", "query", "--site"}, root); // waits 30 s at most
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.errors.contains(QLatin1String("lock timeout")), qPrintable(run.errors));
            QCOMPARE(console.markedN(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(console.markedN(), console.lastN, 10000);
        siteHoldsExactly(QStringLiteral("locked"), console);
    }

    // A backend that stops answering mid-batch (SIGSTOP): the forwarder cuts the connection once
    // its bound has passed and sends again on a new one; a forwarder ending meanwhile waits only
    // its shutdown bound, however long the backend stays stopped.
    // The administrator sets up the rights from the command line (the owner's password on standard
    // input); the office's check then reports the site's alarms.
    void siteSetupAndAlarmsByDiag()
    {
        TestRoot root;
        QVERIFY(!server_->newSite(QStringLiteral("setupdiag")).isEmpty());
        writeSiteSetting(server_->ownerUri(QStringLiteral("setupdiag")));
        QProcess setup;
        setup.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag"),
                    {"ledger", "site-setup", "--owner", PgServer::kAdmin, "--gate", "07", "--root", root.dir.path()});
        setup.write(QByteArray(PgServer::kAdminPassword) + '\n');
        setup.closeWriteChannel();
        QVERIFY(setup.waitForFinished(30000));
        QVERIFY2(setup.exitCode() == 0, setup.readAllStandardError().constData());
        QVERIFY(setup.readAllStandardOutput().contains("doruvura_gate_07"));
        QCOMPARE(server_->number("setupdiag", "SELECT count(*) FROM gate_roles WHERE device = '07'"), 1);

        QVERIFY(
            server_->admin(QStringLiteral("setupdiag"),
                           {"ALTER ROLE doruvura_office PASSWORD 'office-secret'",
                            "INSERT INTO alarms (device, chain, n, kind, detail) VALUES ('07', 'c', 3, 'fork', 'x')"}));
        writeSiteSetting(server_->uri("doruvura_office", "office-secret", QStringLiteral("setupdiag")));
        const DiagRun verify = diag({"ledger", "verify", "--site"}, root);
        QCOMPARE(verify.exitCode, 1);
        QVERIFY2(verify.lines.join(' ').contains(QStringLiteral("\"kind\":\"fork\"")),
                 qPrintable(verify.lines.join(' ')));
    }
    // Vehicle-archive changes name no record: they reach the site in their place in the chain, also
    // when the archive was filled before the first passage, and the site's chain verifies.
    void archiveChangesReachTheSite()
    {
        TestRoot root;
        const QString site = server_->newSite(QStringLiteral("archive"));
        QVERIFY(!site.isEmpty());
        Console console(QStringLiteral("LANE-A"));
        VehicleArchive archive;
        QVERIFY(archive.open(console.ledgerPath()).ok());
        const ArchiveActor actor{console.device, QStringLiteral("张三")};
        ArchiveVehicle truck;
        truck.plate = QStringLiteral("冀B00000");
        truck.vin = QStringLiteral("LFV2A21K8A3000001");
        QVERIFY(archive.add(truck, actor).ok);
        console.write(4);
        truck.fleet = QStringLiteral("顺达车队");
        QVERIFY(archive.edit(truck, actor).ok);
        console.amendments += 2;
        console.lastN += 2;
        auto forwarder = console.forward(site);
        QTRY_COMPARE_WITH_TIMEOUT(console.markedN(), console.lastN, 10000);
        siteHoldsExactly(QStringLiteral("archive"), console);
        QCOMPARE(server_->number(QStringLiteral("archive"),
                                 QStringLiteral("SELECT count(*) FROM amendments WHERE recordId = '' AND n IN (1, 8)")),
                 2);
    }
    void stoppedBackendIsCut()
    {
        TestRoot root;
        const QString site = server_->newSite(QStringLiteral("stopped")) + QStringLiteral("?application_name=stopped");
        Console console(QStringLiteral("LANE-A"));
        console.write(10);
        const auto backend = [this] { return server_->backendOf(QStringLiteral("stopped")); };
        QObject context;
        QStringList memo;
        auto forwarder = console.forward(site, 4, SiteBounds{3000, 300, 1500}); // the cut batch has a successor
        connect(forwarder.get(), &SiteForwarder::memoLine, &context, [&memo](const QString& line) { memo << line; });
        QTRY_COMPARE_WITH_TIMEOUT(console.markedN(), console.lastN, 10000);
        qint64 pid = backend();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        console.write(10);
        QTRY_COMPARE_WITH_TIMEOUT(memo.size(), 1, 10000);
        QVERIFY2(memo.at(0).contains(QStringLiteral("无法连接")), qPrintable(memo.at(0)));
        ::kill(pid_t(pid), SIGCONT); // its transaction is rolled back; the retry takes over
        QTRY_COMPARE_WITH_TIMEOUT(console.markedN(), console.lastN, 15000);
        siteHoldsExactly(QStringLiteral("stopped"), console);

        // No cut within a minute: only the shutdown bound ends the wait.
        const qint64 previous = backend();
        forwarder = console.forward(site, 2000, SiteBounds{60000, 60000, 60000}, 500);
        QTRY_VERIFY_WITH_TIMEOUT(backend() != previous && backend() > 0, 10000);
        pid = backend();
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        const auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        console.write(10);
        QTest::qWait(500); // the batch is under way
        QElapsedTimer shutdown;
        shutdown.start();
        forwarder.reset();
        QVERIFY2(shutdown.elapsed() < 5000, qPrintable(QString::number(shutdown.elapsed())));
    }
};

QTEST_MAIN(TestSiteLedger)
#include "tst_site_ledger.moc"
