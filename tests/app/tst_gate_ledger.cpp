/*
 * Runs the console against simulated cameras and a simulated vehicle service and checks what its
 * ledger says about the passing vehicles. Most tests write the rig's settings, start it with a
 * list of timed recognitions, then poll the ledger, the rig's call journal and the memo until the
 * expected state appears. Whatever the console must meet on its way up, such as a held ledger, a
 * damaged file or a locked site, is put in place before the start. The last test does without the
 * window and drives the recorder and writer directly.
 */
#include "DiskFaults.h"
#include "GateRig.h"
#include "LedgerHold.h"
#include "PgServer.h"

#include "app/MemoView.h"
#include "app/VehicleRecorder.h"
#include "foundation/Settings.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"
#include "ledger/SiteDatabase.h"
#include "ledger/VehicleArchive.h"

#include <QThread>
#include <QtTest>

#include <csignal>

using namespace doruvura;

namespace {
// Builds a new reader on every call, so the QTRY_ macros, which evaluate their expression again
// and again, see what has reached the disk since the last try. The reversal matters to the
// callers: they take index 0 as the first vehicle that passed.
QList<LedgerRecord> ledgerRecords()
{
    LedgerReader reader;
    QList<LedgerRecord> records = reader.query({});
    std::reverse(records.begin(), records.end()); // oldest first
    return records;
}

// Counts rows rather than occurrences, so a row holding the text twice adds one. The count lets a
// test demand that something was told exactly once. Neither the window nor the memo is checked for
// null, so call it only while the rig's window exists.
int memoLinesWith(GateRig& rig, const QString& text)
{
    int lines = 0;
    auto* memo = rig.window->findChild<MemoView*>(QStringLiteral("edt_memo"));
    for (qsizetype row = 0; row < memo->lineCount(); ++row)
        lines += memo->line(row).contains(text) ? 1 : 0;
    return lines;
}

// The simulated service passes the first plate and refuses the second as not compliant. The tests
// build on both answers, so a change here must be matched by the service's data.
const QString kPlatePass = QStringLiteral("京A12345");
const QString kPlateRefused = QStringLiteral("晋C24680");
} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot named before that suffix. Each test builds its own GateRig, so no ledger or journal
// is carried from one to the next.
class TestGateLedger : public QObject {
    Q_OBJECT
private slots:
    void everyRecognitionGetsOneRecord_data();
    void everyRecognitionGetsOneRecord();
    void admittedRecordIsOnDiskBeforeTheBarrierMoves();
    void barrierWaitsForAHeldBackLedger_data();
    void barrierWaitsForAHeldBackLedger();
    void resultsDroppedFromAFullHandoffAreRecorded();
    void unwritableLedgerKeepsTheGateWorking_data();
    void unwritableLedgerKeepsTheGateWorking();
    void damagedLedgerIsSetAside();
    void recordsKeepTheirVehicleAsArchivedAtTheDecision();
    void closingWhileTheSiteHangs();
    void aClipFollowsItsRecordWhenItArrivesFirst();
};

// Each row is one recognition with the full outcome expected of it. Apart from the plain
// admission, a row changes the plate, the camera's mode, the camera's state or the service's
// answer, so that each reason the gate can give here has a row that leads to it.
void TestGateLedger::everyRecognitionGetsOneRecord_data()
{
    QTest::addColumn<QStringList>("modes"); // aLeft, aRight, bLeft, bRight
    QTest::addColumn<bool>("online");       // of lane A's left camera
    QTest::addColumn<QString>("faultPath"); // the vehicle service answers 500 here
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("plate");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("decision");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("lane");
    QTest::addColumn<bool>("checked"); // an emission check was made
    // From the camera's mode; a two-way camera (1) by its position: left ones (1, 2) say "已进场",
    // right ones (11, 12) "已出场".
    QTest::addColumn<QString>("direction");

    // Both left cameras use mode 2, which gives "in", and both right ones the two-way mode 1,
    // which gives "out" by position. Rows that need another mode spell out their own list.
    const QStringList normal = {"2", "1", "2", "1"};
    QTest::newRow("admitted") << normal << true << "" << GateRig::kALeft << kPlatePass << "蓝色"
                              << "admitted"
                              << ""
                              << "A" << true << "in";
    QTest::newRow("not compliant") << normal << true << "" << GateRig::kARight << kPlateRefused << "黄色"
                                   << "refused"
                                   << "not-compliant"
                                   << "A" << true << "out";
    QTest::newRow("unknown vehicle") << normal << true << "" << GateRig::kBRight << "粤Z99999"
                                     << "蓝色"
                                     << "refused"
                                     << "unknown-vehicle"
                                     << "B" << true << "out";
    // The emission query itself fails here, so a check was made and the vehicle is refused. In the
    // "service off" row the login fails instead: no query goes out and the vehicle is recorded as
    // unchecked.
    QTest::newRow("service error") << normal << true << "api/vehicle/emissionStandards" << GateRig::kBLeft << "冀B67890"
                                   << "黄色"
                                   << "refused"
                                   << "service-error"
                                   << "B" << true << "in";
    // This plate text stands for a vehicle without a plate. There is nothing to ask the service
    // about, so the record must carry no queried plate and no service time.
    QTest::newRow("no plate") << normal << true << "" << GateRig::kALeft << "无牌车"
                              << ""
                              << "unchecked"
                              << "no-plate"
                              << "A" << false << "in";
    // Mode 3 gives "out" and skips the check. Mode 4 in the "exit inward" row also gives "out" but
    // is checked and opens the barrier, so the direction alone does not tell whether a check is
    // made.
    QTest::newRow("exit lane") << QStringList{"3", "4", "2", "1"} << true << "" << GateRig::kALeft << kPlatePass
                               << "蓝色"
                               << "unchecked"
                               << "exit-lane"
                               << "A" << false << "out";
    QTest::newRow("service off") << normal << true << "sso/login" << GateRig::kALeft << kPlatePass << "蓝色"
                                 << "unchecked"
                                 << "service-off"
                                 << "A" << false << "in";
    // Mode 0 leaves the camera without a lane. The record is still written, with lane and
    // direction both empty, and the test then does not ask for a scene picture.
    QTest::newRow("no lane") << QStringList{"0", "1", "2", "1"} << true << "" << GateRig::kALeft << kPlatePass << "蓝色"
                             << "unchecked"
                             << "no-lane"
                             << "" << false << "";
    // The result of an offline camera is dropped, yet it gets a record, and lane and direction are
    // still filled in from the camera's mode.
    QTest::newRow("camera offline") << normal << false << "" << GateRig::kALeft << kPlatePass << "蓝色"
                                    << "dropped"
                                    << "camera-offline"
                                    << "A" << false << "in";
    QTest::newRow("two-way left camera") << QStringList{"1", "1", "2", "1"} << true << "" << GateRig::kALeft
                                         << kPlatePass << "蓝色"
                                         << "admitted"
                                         << ""
                                         << "A" << true << "in";
    QTest::newRow("exit inward") << QStringList{"2", "4", "2", "1"} << true << "" << GateRig::kARight << kPlatePass
                                 << "蓝色"
                                 << "admitted"
                                 << ""
                                 << "A" << true << "out";
}

// Sends a single recognition through the console and compares its record field by field with the
// row. The barrier calls and the picture files are checked too, so the record is held against what
// really happened.
void TestGateLedger::everyRecognitionGetsOneRecord()
{
    QFETCH(QStringList, modes);
    QFETCH(bool, online);
    QFETCH(QString, faultPath);
    QFETCH(QString, camera);
    QFETCH(QString, plate);
    QFETCH(QString, colour);
    QFETCH(QString, decision);
    QFETCH(QString, reason);
    QFETCH(QString, lane);
    QFETCH(bool, checked);
    QFETCH(QString, direction);

    GateRig rig;
    rig.writeSettings(modes[0], modes[1], modes[2], modes[3]);
    // The fault is set before the start because the login may be the console's first request; set
    // later, the "service off" row could find the console already logged in.
    if (!faultPath.isEmpty()) {
        sitesim::SimFault fault;
        fault.path = faultPath;
        fault.status = 500;
        rig.server.setFault(fault);
    }
    rig.start({GateRig::recognition(200, camera.toLatin1().constData(), plate, colour)}, online);
    // Waiting for the camera callback first separates two failures: a recognition that was never
    // delivered stops here, one that was delivered but not recorded stops at the next line.
    QTRY_COMPARE_WITH_TIMEOUT(rig.callbacks(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ledgerRecords().size(), 1, 10000);
    QTest::qWait(100); // an admitted vehicle's barrier results follow its record
    // Read again after the pause, since the query that ended the wait may have run before the
    // barrier results were added. The second reading would also show a surplus record.
    const QList<LedgerRecord> records = ledgerRecords();
    QCOMPARE(records.size(), 1);
    const LedgerRecord& record = records.first();
    QCOMPARE(record.seq, 1);
    QCOMPARE(record.decision, decision);
    QCOMPARE(record.reason, reason);
    QCOMPARE(record.plate, plate);
    QCOMPARE(record.colour, colour);
    QCOMPARE(record.lane, lane);
    QCOMPARE(record.direction, direction);
    QCOMPARE(record.address, camera);
    QCOMPARE(record.device, rig.window->settings().machineCode);
    QVERIFY(QDateTime::fromString(record.consoleTime, Qt::ISODateWithMs).isValid());
    // A negative service time means that no check was made. Comparing both sides as booleans makes
    // the row fail either way: a missing time after a check, or a time without one.
    QCOMPARE(record.serviceMs >= 0, checked);
    QCOMPARE(!record.queriedPlate.isEmpty(), checked);
    if (decision == QLatin1String("refused"))
        QVERIFY(!record.message.isEmpty());
    // An admission opens two barriers, one call for each camera of the lane. Any other decision
    // must leave both the record's results and the SDK calls at zero.
    const int gates = decision == QLatin1String("admitted") ? 2 : 0;
    QCOMPARE(record.gates.size(), gates);
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).size(), gates);
    for (const GateResult& gate : record.gates)
        QVERIFY(gate.ok);
    if (decision != QLatin1String("dropped")) {
        // The pictures of the record are the files the console wrote.
        QVERIFY(QFile::exists(rig.root.path(record.pictures.closeUp)));
        if (!lane.isEmpty())
            QVERIFY(QFile::exists(rig.root.path(record.pictures.scene)));
        for (const QString& snapshot : record.pictures.snapshots)
            QVERIFY(QFile::exists(rig.root.path(snapshot)));
    }
    QVERIFY(LedgerReader().verify().ok);
}

// Proves the order of record and barrier from the journal alone. Of the three vehicles two are
// admitted, which gives three records but only 2 x 2 = 4 OpenGate calls; the refused one must add
// none.
void TestGateLedger::admittedRecordIsOnDiskBeforeTheBarrierMoves()
{
    GateRig rig;
    rig.writeSettings();
    rig.start({GateRig::recognition(200, GateRig::kALeft, kPlatePass, QStringLiteral("蓝色")),
               GateRig::recognition(300, GateRig::kBRight, QStringLiteral("冀B67890"), QStringLiteral("黄色")),
               GateRig::recognition(400, GateRig::kARight, kPlateRefused, QStringLiteral("黄色"))});
    QTRY_COMPARE_WITH_TIMEOUT(ledgerRecords().size(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).size(), 4, 10000);

    // In the journal, each vehicle's barrier commands follow the line that says its record was
    // committed; every OpenGate has one.
    const QHash<QString, LedgerRecord> byId = [] {
        QHash<QString, LedgerRecord> records;
        for (const LedgerRecord& record : ledgerRecords())
            records.insert(record.id, record);
        return records;
    }();
    // Each commit line stands for its vehicle's two barrier commands, which must come after it.
    QString committedPlate;
    // Counts the barrier commands the latest commit still allows. A commit sets it to 2, the two
    // calls take it to 1 and 0, and a third call would find 0 and fail. It is set, not added to,
    // so allowances left over from an earlier vehicle do not pile up.
    int gatesLeft = 0;
    QStringList opened;
    for (const QJsonObject& line : rig.journal()) {
        const QString call = line.value("call").toString();
        if (call == QLatin1String("ledger-commit")) {
            // A commit line can also say false, when the wait for the disk ran out. Only true
            // shows that the record was written before the barrier moved.
            QVERIFY(line.value("committed").toBool());
            const LedgerRecord record = byId.value(line.value("id").toString());
            QCOMPARE(record.decision, QStringLiteral("admitted"));
            committedPlate = record.plate;
            gatesLeft = 2;
        } else if (call == QLatin1String("ICE_IPCSDK_OpenGate")) {
            QVERIFY2(gatesLeft-- > 0, "a barrier moved before its vehicle's record was committed");
            opened << committedPlate + "@" + line.value("address").toString();
        }
    }
    // The plate comes from the latest commit, so barrier calls of two vehicles that got mixed
    // would show up here under the wrong plate. The left camera is called first even for the
    // second vehicle, which was recognised by the right one.
    QCOMPARE(opened, (QStringList{kPlatePass + "@" + GateRig::kALeft, kPlatePass + "@" + GateRig::kARight,
                                  "冀B67890@" + QString(GateRig::kBLeft), "冀B67890@" + QString(GateRig::kBRight)}));
}

// Both holds are derived from the recorder's own bound, so they stay on their side of it when the
// bound is changed: a third of the wait is well inside, two seconds more is past it.
void TestGateLedger::barrierWaitsForAHeldBackLedger_data()
{
    QTest::addColumn<int>("holdMs"); // counted from the recognition
    QTest::addColumn<bool>("pastTheBound");
    QTest::newRow("released within the wait") << VehicleRecorder::kCommitWaitMs / 3 << false;
    QTest::newRow("held past the wait") << VehicleRecorder::kCommitWaitMs + 2000 << true;
}

// Keeps the ledger from being written while a vehicle is recognised and watches which comes first,
// the barrier or the readable record. Within the bound the barrier must wait; past it the barrier
// must move all the same.
void TestGateLedger::barrierWaitsForAHeldBackLedger()
{
    QFETCH(int, holdMs);
    QFETCH(bool, pastTheBound);
    GateRig rig;
    rig.writeSettings();
    const auto isThePlate = [](const LedgerRecord& record) { return record.plate == kPlatePass; };
    // The callbacks below hold references to rig and isThePlate. Both are declared before the hold
    // and so are destroyed after it; keep that order when moving lines.
    LedgerHold::Watch watch;
    watch.startsWhen = [&rig] { return rig.callbacks() > 0; };
    watch.barrierMoved = [&rig] { return !rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).isEmpty(); };
    watch.recordReadable = [&isThePlate](LedgerReader& reader) {
        const QList<LedgerRecord> records = reader.query({});
        return std::any_of(records.begin(), records.end(), isThePlate);
    };
    // Taken before the console starts, so that its writes meet the hold from the beginning. If the
    // hold failed, the "within the wait" row would pass without testing anything, hence the check.
    LedgerHold hold(defaultLedgerPath(), holdMs, watch);
    QVERIFY(hold.held());

    rig.start({GateRig::recognition(200, GateRig::kALeft, kPlatePass, QStringLiteral("蓝色"))});
    QTRY_VERIFY_WITH_TIMEOUT(hold.finished(), 30000);
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).size(), 2);
    const QString log = rig.namedLog(QStringLiteral("ledger"));
    // The first commit line of the journal, or an empty object if there is none, in which case the
    // plate comparison fails.
    const QJsonObject witness = [&rig] {
        for (const QJsonObject& line : rig.journal())
            if (line.value("call").toString() == QLatin1String("ledger-commit"))
                return line;
        return QJsonObject();
    }();
    QCOMPARE(witness.value("plate").toString(), kPlatePass);
    QVERIFY2(witness.value("committed").toBool() == !pastTheBound, qPrintable(log));
    if (pastTheBound) {
        // The gate does not stay shut for a stalled disk: the barrier moves at the bound, and the
        // log says the record was not yet written.
        QVERIFY(hold.movedWhileHeld());
        QVERIFY2(log.contains(QStringLiteral("车辆记录未落盘即抬杆: ") + kPlatePass), qPrintable(log));
    } else {
        QVERIFY2(!hold.movedWhileHeld(), "the barrier moved while its record could not be written");
        QVERIFY2(!hold.movedBeforeReadable(), "the barrier moved before its record was readable");
        QVERIFY2(!log.contains(QStringLiteral("未落盘")), qPrintable(log));
    }
    // Even a record that came too late for its barrier must end up with the results of both
    // barrier commands.
    QTRY_COMPARE_WITH_TIMEOUT(ledgerRecords().first().gates.size(), 2, 10000);
}

// Overfills the handoff between camera and window while the window cannot empty it. Twelve results
// meet eight slots, so four must be dropped, and each of those must still get a record that says
// why.
void TestGateLedger::resultsDroppedFromAFullHandoffAreRecorded()
{
    GateRig rig;
    rig.writeSettings();
    QJsonArray burst;
    // The number is padded to five digits, so i = 7 gives 苏E00007. The distinct plates let the
    // test tell which results were dropped.
    for (int i = 1; i <= 12; ++i)
        burst.append(GateRig::recognition(1500, GateRig::kALeft,
                                          QStringLiteral("苏E%1").arg(i, 5, 10, QLatin1Char('0')),
                                          QStringLiteral("绿色"), false));
    rig.start(burst);
    // The window is busy while the camera delivers twelve results into its eight slots.
    QThread::msleep(3000);
    // No wait here: the sleep blocks this thread's event loop, which a qWait would keep running.
    // All twelve callbacks must have come in meanwhile, so they do not depend on the window's
    // thread.
    QCOMPARE(rig.callbacks(), 12);
    QTRY_COMPARE_WITH_TIMEOUT(ledgerRecords().size(), 12, 20000);
    QStringList dropped;
    int admitted = 0;
    for (const LedgerRecord& record : ledgerRecords()) {
        if (record.decision == QLatin1String("dropped")) {
            QCOMPARE(record.reason, QStringLiteral("handoff-full"));
            QCOMPARE(record.address, QString(GateRig::kALeft));
            QCOMPARE(record.lane, QStringLiteral("A"));
            dropped << record.plate;
        } else {
            admitted += record.decision == QLatin1String("admitted") ? 1 : 0;
        }
    }
    // A full handoff gives up its oldest entry for the new one: result 9 pushes out 1, and so on
    // until 12 pushes out 4. Results 5 to 12 remain and are admitted.
    QCOMPARE(dropped, (QStringList{"苏E00001", "苏E00002", "苏E00003", "苏E00004"})); // the oldest
    QCOMPARE(admitted, 8);
}

void TestGateLedger::unwritableLedgerKeepsTheGateWorking_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("disk full") << false;
    QTest::newRow("read-only data folder") << true;
}

// Makes the data folder unwritable for a while. Barrier and memo must work as usual, the records
// wait in the writer, and once the folder is writable again they must reach the disk without
// anyone asking.
void TestGateLedger::unwritableLedgerKeepsTheGateWorking()
{
    QFETCH(bool, readOnly);
    GateRig rig;
    rig.writeSettings();
    // The folder has to exist before it can be made unwritable, and this has to happen before the
    // console opens its ledger there.
    QVERIFY(QDir().mkpath(rig.root.path("data")));
    QString why;
    auto mount = unwritableFolder(rig.root.path("data"), readOnly, &why);
    // Not every machine allows such a mount; then the test is skipped with the reason.
    if (!mount)
        QSKIP(qPrintable(why));

    rig.start({GateRig::recognition(200, GateRig::kALeft, kPlatePass, QStringLiteral("蓝色")),
               GateRig::recognition(600, GateRig::kARight, kPlateRefused, QStringLiteral("黄色"))});
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).size(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.memoTexts().join("\n").contains(kPlateRefused + "没达到国五排放标准"), 10000);
    QTRY_COMPARE(memoLinesWith(rig, QStringLiteral("车辆记录无法写入")), 1); // once, for two records
    QCOMPARE(rig.window->ledger().pendingCount(), 3);                        // two records and the barrier results

    mount.reset(); // writable again
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->ledger().pendingCount(), 0, 10000);
    QTRY_COMPARE(memoLinesWith(rig, QStringLiteral("车辆记录恢复写入")), 1);
    // The delay must not cost order or content: the admitted vehicle still comes first, with both
    // barrier results attached.
    const QList<LedgerRecord> records = ledgerRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].plate, kPlatePass);
    QCOMPARE(records[0].gates.size(), 2);
    QCOMPARE(records[1].decision, QStringLiteral("refused"));
    QVERIFY(LedgerReader().verify().ok);
}

// Starts the console on a ledger file that is no database. The file must be kept under another
// name, a new ledger begun and the vehicle let through as usual.
void TestGateLedger::damagedLedgerIsSetAside()
{
    GateRig rig;
    rig.writeSettings();
    QVERIFY(QDir().mkpath(rig.root.path("data")));
    QFile damaged(rig.root.path("data/ledger.sqlite"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // One repeated byte gives the file no SQLite header, so it cannot be taken for a database.
    damaged.write(QByteArray(4096, '\x17'));
    damaged.close();

    rig.start({GateRig::recognition(200, GateRig::kALeft, kPlatePass, QStringLiteral("蓝色"))});
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).size(), 2, 10000);
    QTRY_COMPARE(memoLinesWith(rig, QStringLiteral("车辆记录文件损坏")), 1);
    // Exactly one file set aside: the damaged data is kept, and the new ledger did not itself end
    // up beside it.
    QCOMPARE(QDir(rig.root.path("data")).entryList({"ledger.sqlite.damaged-*"}).size(), 1);
    QTRY_COMPARE(ledgerRecords().size(), 1);
    QVERIFY(rig.namedLog(QStringLiteral("ledger")).contains(QStringLiteral("车辆记录文件损坏")));
}

// A record holds a copy of the vehicle's archive entry, not a reference to it. The entry is
// changed after the decision, and the record must still show the old fleet.
void TestGateLedger::recordsKeepTheirVehicleAsArchivedAtTheDecision()
{
    GateRig rig;
    rig.writeSettings();
    VehicleArchive archive;
    QVERIFY(archive.open(defaultLedgerPath()).ok());
    const ArchiveActor actor{QStringLiteral("device"), QStringLiteral("张三")};
    ArchiveVehicle vehicle;
    vehicle.plate = kPlatePass;
    vehicle.vin = QStringLiteral("LFV2A21K8A3000001");
    vehicle.fleet = QStringLiteral("顺达车队");
    QVERIFY(archive.add(vehicle, actor).ok);
    const QJsonObject atTheDecision = vehicle.toJson();
    rig.start({GateRig::recognition(200, GateRig::kALeft, kPlatePass, QStringLiteral("蓝色")),
               GateRig::recognition(300, GateRig::kARight, kPlateRefused, QStringLiteral("黄色"))});
    // The edit below must wait until both records are written; otherwise the new fleet could get
    // into the record and the comparison would depend on timing.
    QTRY_COMPARE_WITH_TIMEOUT(ledgerRecords().size(), 2, 10000);
    vehicle.fleet = QStringLiteral("新车队"); // a later change of the archive leaves the records as they were
    QVERIFY(archive.edit(vehicle, actor).ok);

    const QList<LedgerRecord> records = ledgerRecords();
    QCOMPARE(records.at(0).plate, kPlatePass);
    QCOMPARE(records.at(0).vehicle, atTheDecision);
    // The second plate was never archived, and its record says so with a marker of its own.
    QCOMPARE(records.at(1).vehicle, ArchiveLookup::notArchived());
    QVERIFY(LedgerReader().verify().ok);
}

// The site hangs (its tables locked for minutes, the backend waiting for the lock stopped): the
// console still closes within a few seconds.
void TestGateLedger::closingWhileTheSiteHangs()
{
    PgServer postgres;
    QVERIFY(postgres.ready());
    const QString site = postgres.uri(QString::fromLatin1(PgServer::kAdmin),
                                      QString::fromLatin1(PgServer::kAdminPassword), QStringLiteral("postgres"));
    {
        // The lock below needs its table to exist, so the site is opened once for writing first.
        // The block closes this connection again before the lock is taken.
        SiteDatabase schema;
        QVERIFY(schema.open(SiteAddress(site), SiteDatabase::Access::Write).ok());
    }
    GateRig rig;
    rig.writeSettings();
    MainSettings settings;
    PlatformSession session;
    // Reads the settings before writing them back, so that the values from writeSettings survive
    // and only the site address changes.
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    // The application name marks the console's connection, which lets the test find the server
    // process behind it.
    settings.ledgerSiteUrl = site + QStringLiteral("?application_name=hung");
    QVERIFY(ExchangeMainSettings(settings, session, SettingsMode::Write));
    const PgServer::TableLock lock(postgres, QStringLiteral("postgres"), QStringLiteral("site_schema"));
    QVERIFY(lock.locked());
    rig.start({});
    QTRY_VERIFY_WITH_TIMEOUT(postgres.backendOf(QStringLiteral("hung"), true) > 0, 20000);
    const qint64 backend = postgres.backendOf(QStringLiteral("hung"), true);
    QCOMPARE(::kill(pid_t(backend), SIGSTOP), 0); // its lock time-out no longer fires
    // Wakes the backend even when a later check fails. Being declared last, it runs before the
    // lock and the server are destroyed.
    const auto resume = qScopeGuard([backend] { ::kill(pid_t(backend), SIGCONT); });
    QElapsedTimer closing;
    closing.start();
    // Destroying the window runs the whole shutdown on this thread, so the elapsed time covers all
    // of it.
    rig.window.reset();
    QVERIFY2(closing.elapsed() < 8000, qPrintable(QString::number(closing.elapsed())));
}

// A channel that is down reports its clip at once, before the vehicle's check ends and its record
// is handed over; the clip's amendment still follows its record, and other passages' clips are
// not mixed in.
void TestGateLedger::aClipFollowsItsRecordWhenItArrivesFirst()
{
    GateRig rig; // a fresh program folder
    LedgerWriter writer({defaultLedgerPath()});
    VehicleRecorder recorder(writer, QStringLiteral("GATE-1"), systemClock());
    GateVehicle early;
    early.plate = kPlatePass;
    early.lane = Lane::A;
    early.takenAt = QDateTime::currentDateTime();
    early.passageTag = QStringLiteral("passage-1");
    early.clipChannels = {1, 2};
    // A copy of the first vehicle, with the same lane, time and channels. Only plate and tag
    // differ, so the clips can be told apart by the tag alone.
    GateVehicle later = early;
    later.plate = kPlateRefused;
    later.passageTag = QStringLiteral("passage-2");

    // Reported before any record with this tag exists; the recorder has to keep it until the
    // vehicle is handed over.
    PassageRecording down;
    down.tag = early.passageTag;
    down.channel = 2;
    down.failure = QStringLiteral("通道未运行, 未录制");
    recorder.clipRecorded(down);
    const LedgerTicket first = recorder.admitted(early);
    recorder.record(later, decision::kRefused, reason::kNotCompliant);
    PassageRecording whole;
    whole.tag = early.passageTag;
    whole.channel = 1;
    whole.path = QStringLiteral("video/2026-03/07/a.mp4");
    whole.sha256 = "ab";
    recorder.clipRecorded(whole);
    // Records are written in the background, so reading them before the flush has succeeded could
    // miss the amendments.
    QVERIFY(writer.flush(10000));

    const QList<LedgerRecord> records = ledgerRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].id, first.recordId);
    QCOMPARE(records[0].clipResults.size(), 2);
    // The results stand in the order they were reported, not by channel: channel 2 failed first
    // and is at index 0, channel 1 follows.
    QCOMPARE(records[0].clipResults[0].failure, down.failure);
    QCOMPARE(records[0].clipResults[1].path, whole.path);
    QVERIFY(records[1].clipResults.isEmpty());
    QVERIFY(LedgerReader().verify().ok);
}

// Supplies main. The .moc file is included below it because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_MAIN(TestGateLedger)
#include "tst_gate_ledger.moc"
