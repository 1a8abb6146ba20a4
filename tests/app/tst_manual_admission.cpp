/*
 * Drives manual admission, in which a person lets a refused or unchecked vehicle in, at two
 * levels. Some tests run a whole GateRig window and answer its modal dialogs through a
 * ModalDriver. The others build a ManualAdmission directly and replace its password, reason,
 * barrier and memo steps with lambdas. Either way the refusal goes into the ledger first, the
 * admission runs, and the result is read back from disk through a LedgerReader. Dialog answers
 * must be registered before the call that opens the dialogs, and the ledger flushed before reading
 * wherever the test does not rely on the admission's own waiting.
 */
#include "DialogDriving.h"
#include "GateRig.h"
#include "LedgerFixture.h"
#include "LedgerHold.h"

#include "app/ManualAdmission.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"

#include "dialogs/LedgerTableModel.h"
#include "dialogs/TFrmVehicleRecords.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

using namespace doruvura;

namespace {
// Types a password on the keypad's own digit keys and presses "确认".
void typeOnKeypad(QWidget* keypad, const QString& digits)
{
    // Each character becomes part of a key's object name, so "908172" clicks Btn9, Btn0, Btn8,
    // Btn1, Btn7 and Btn2 in turn. The text may hold only characters that have such a key.
    for (const QChar digit : digits)
        click(keypad, qPrintable(QStringLiteral("Btn") + digit));
    click(keypad, "BtnSave");
}
} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// its namesake. Every test builds its own rig or root and its own ledger access, so none relies on
// records left by another.
class TestManualAdmission : public QObject {
    Q_OBJECT
private slots:
    void throughTheKeypad_data();
    void throughTheKeypad();
    void onlyRefusedOrUncheckedVehiclesOnALane();
    void theManualRecordIsOnDiskBeforeTheBarrierMoves_data();
    void theManualRecordIsOnDiskBeforeTheBarrierMoves();
    void aRefusalIsAdmittedOnceAndOnlyWhileRecent();
    void recordsWindowShowsTheAdmissionWithItsBarriers();
};

void TestManualAdmission::throughTheKeypad_data()
{
    // The column names and types must match the QFETCH calls in throughTheKeypad(). An empty gates
    // or messages list is itself an expectation: no barrier call, or no message box.
    QTest::addColumn<QString>("lane");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typedReason"); // empty: the first listed reason is picked
    QTest::addColumn<QStringList>("gates");
    QTest::addColumn<QStringList>("messages");

    // The order matters, because the list is compared whole with the recorded calls: left barrier
    // first, then right.
    const QStringList laneA = {GateRig::kALeft, GateRig::kARight};
    QTest::newRow("lane A, typed reason") << QStringLiteral("A") << QStringLiteral("908172")
                                          << QStringLiteral("环保局现场核验合格") << laneA << QStringList{};
    QTest::newRow("lane B, listed reason after an empty one")
        << QStringLiteral("B") << QStringLiteral("908172") << QString()
        << QStringList{GateRig::kBLeft, GateRig::kBRight} << QStringList{QStringLiteral("放行原因 不能为空！")};
    QTest::newRow("wrong password") << QStringLiteral("A") << QStringLiteral("123456") << QString() << QStringList{}
                                    << QStringList{QStringLiteral("操作密码 错误！")};
}

void TestManualAdmission::throughTheKeypad()
{
    QFETCH(QString, lane);
    QFETCH(QString, password);
    QFETCH(QString, typedReason);
    QFETCH(QStringList, gates);
    QFETCH(QStringList, messages);

    GateRig rig;
    rig.writeSettings();
    rig.start({});
    LedgerWriter& ledger = rig.window->ledger();
    // Dated at the present moment, so that the age limit on refusals gives no ground to turn it
    // down.
    LedgerRecord refused = sampleRecord(QStringLiteral("晋C24680"), decision::kRefused, reason::kUnknownVehicle, lane,
                                        QDateTime::currentDateTime());
    // The id returned by append() has to go into this copy, since the admission links the manual
    // record to the refusal through it. The flush puts the refusal on disk before anything refers
    // to it.
    refused.id = ledger.append(refused).recordId;
    QVERIFY(ledger.flush(5000));

    MessageCapture captured;
    ModalDriver driver;
    const bool right = password == QLatin1String("908172");
    // AdmitManually() returns only after its modal dialogs have closed, so the answers are queued
    // here, in the order in which the dialogs appear.
    driver.expect("TFrmPasswordUpdate", [&](QWidget* keypad) {
        typeOnKeypad(keypad, password);
        // A wrong password leaves the keypad open. Without this click the modal dialog would stay
        // up and AdmitManually() would not return.
        if (!right)
            click(keypad, "BtnClose");
    });
    // The reason dialog comes only after a correct password, so expecting it in the wrong-password
    // row would leave the driver with an answer it never used.
    if (right) {
        driver.expect("TFrmManualAdmission", [&](QWidget* dialog) {
            auto* reasons = child<QComboBox>(dialog, "cmb_reason");
            if (typedReason.isEmpty()) {
                click(dialog, "BtnSave");               // nothing chosen yet: refused
                QTest::keyClick(reasons, Qt::Key_Down); // nothing chosen: the first listed reason
            } else {
                // The combo box is editable, so a reason outside the list can be entered through
                // its line edit.
                commitText(reasons->lineEdit(), typedReason);
            }
            click(dialog, "BtnSave");
        });
    }
    const std::optional<LedgerRecord> manual = rig.window->AdmitManually(refused);
    QVERIFY2(driver.done(), qPrintable(driver.report()));
    QCOMPARE(captured.messages, messages);
    // For the wrong password this compares with an empty list, which proves that no barrier was
    // opened.
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")), gates);
    QVERIFY(ledger.flush(5000));
    LedgerFilter manualOnes;
    manualOnes.decision = QString::fromLatin1(decision::kManual);
    const QList<LedgerRecord> written = LedgerReader().query(manualOnes);
    // The returned optional holds a record exactly when the password was right, and the ledger has
    // to agree with it: no manual record at all in the other case.
    QCOMPARE(manual.has_value(), right);
    if (!right) {
        QVERIFY(written.isEmpty());
        return;
    }
    // One manual record, linked to the refusal, on the same lane, with the barrier results folded in.
    const QString reason = typedReason.isEmpty() ? QStringLiteral("排放服务故障,已人工核验合格") : typedReason;
    QCOMPARE(written.size(), 1);
    QCOMPARE(written.first().linkedId, refused.id);
    QCOMPARE(written.first().lane, lane);
    QCOMPARE(written.first().message, reason);
    QCOMPARE(written.first().device, rig.window->settings().machineCode);
    // Lane A and lane B each have a left and a right barrier, so one admission yields two results.
    QCOMPARE(written.first().gates.size(), 2);
    QVERIFY(LedgerReader().verify().ok);
    // Memo and log say which console and why.
    QVERIFY(rig.memoTexts().contains(
        QStringLiteral("晋C24680人工放行(设备 %1), 原因: %2").arg(rig.window->settings().machineCode, reason)));
    QVERIFY(rig.namedLog(QStringLiteral("manualAdmission")).contains(refused.id));
}

void TestManualAdmission::onlyRefusedOrUncheckedVehiclesOnALane()
{
    GateRig rig;
    rig.writeSettings();
    rig.start({});
    MessageCapture captured;
    // Each record fails for a different cause: already admitted, dropped, and unchecked but
    // without a lane. The third shows that a suitable decision is not enough, because with an
    // empty lane there is no barrier to open.
    for (const LedgerRecord& record :
         {sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted),
          sampleRecord(QStringLiteral("京A12345"), decision::kDropped, reason::kCameraOffline),
          sampleRecord(QStringLiteral("京A12345"), decision::kUnchecked, reason::kNoLane, QString())}) {
        LedgerRecord written = record;
        written.id = newLedgerId();
        QVERIFY(!rig.window->AdmitManually(written)); // no keypad comes up
    }
    // One message for each of the three records: the operator is told why instead of the request
    // being ignored silently.
    QCOMPARE(captured.messages.size(), 3);
    QVERIFY(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).isEmpty());
}

void TestManualAdmission::theManualRecordIsOnDiskBeforeTheBarrierMoves_data()
{
    QTest::addColumn<int>("holdMs"); // how long another connection keeps the ledger from being written
    QTest::addColumn<bool>("pastTheBound");
    QTest::newRow("ledger free") << 0 << false;
    // A third of the wait leaves the other two thirds for the write once the hold ends. The last
    // row outlasts the wait by a full second, so the barrier step surely runs while the ledger is
    // still held.
    QTest::newRow("held back within the wait") << ManualAdmission::kCommitWaitMs / 3 << false;
    QTest::newRow("held past the wait") << ManualAdmission::kCommitWaitMs + 1000 << true;
}

void TestManualAdmission::theManualRecordIsOnDiskBeforeTheBarrierMoves()
{
    QFETCH(int, holdMs);
    QFETCH(bool, pastTheBound);
    TestRoot root;
    root.clock.set(QDateTime(QDate(2026, 3, 7), QTime(10, 5))); // five minutes after the vehicle
    LedgerWriter ledger({defaultLedgerPath()});
    LedgerRecord unchecked = sampleRecord(QStringLiteral("京A12345"), decision::kUnchecked, reason::kServiceOff);
    unchecked.id = ledger.append(unchecked).recordId;
    // The unchecked record must reach the disk before the hold starts, or it would be stuck behind
    // the hold together with the manual record.
    QVERIFY(ledger.flush(5000));
    std::optional<LedgerHold> hold;
    if (holdMs > 0) {
        hold.emplace(defaultLedgerPath(), holdMs);
        // If the hold had not taken effect, the delayed rows would pass or fail for the wrong
        // reason, so this is checked first.
        QVERIFY(hold->held());
    }
    QList<LedgerRecord> onDiskAtTheBarrier;
    bool heldAtTheBarrier = false;
    ManualAdmission::Steps steps;
    steps.askPassword = [] { return true; };
    steps.askReason = [](const LedgerRecord&) { return QStringLiteral("管理员特批"); };
    steps.liftBarriers = [&](const QString&, const QString&, const QString&) {
        // Sampled before the query, so that the time spent reading cannot let the hold run out and
        // hide that it was still in force when the barriers were called.
        heldAtTheBarrier = hold && !hold->released();
        LedgerFilter manualOnes;
        manualOnes.decision = QString::fromLatin1(decision::kManual);
        onDiskAtTheBarrier = LedgerReader().query(manualOnes);
        return QList<GateResult>{{QStringLiteral("192.168.1.11"), true}, {QStringLiteral("192.168.1.12"), false}};
    };
    steps.memo = [](const QString&) {};
    // The steps are moved into the admission, but their lambdas still refer to this function's
    // locals, which are declared earlier and therefore outlive it.
    ManualAdmission admission(ledger, QStringLiteral("DEVICE-7"), std::move(steps), root.clock);
    const std::optional<LedgerRecord> manual = admission.admit(unchecked);
    QVERIFY(manual);
    QFile logFile(logs().namedLogPath(QStringLiteral("manualAdmission")));
    const QString log = logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll()) : QString();
    if (pastTheBound) {
        // The barrier does not wait for ever; the log says the record was not yet on disk.
        QVERIFY(heldAtTheBarrier);
        QVERIFY(onDiskAtTheBarrier.isEmpty());
        QVERIFY2(log.contains(QStringLiteral("%1 (车辆记录暂未写入磁盘)").arg(manual->id)), qPrintable(log));
    } else {
        QVERIFY2(!heldAtTheBarrier, "the barrier moved while the manual record could not be written");
        QCOMPARE(onDiskAtTheBarrier.size(), 1);
        QCOMPARE(onDiskAtTheBarrier.first().id, manual->id);
        QCOMPARE(onDiskAtTheBarrier.first().device, QStringLiteral("DEVICE-7"));
        // The manual record is written before the barriers are called, so it cannot hold their
        // results yet. They are checked after the flush below.
        QVERIFY(onDiskAtTheBarrier.first().gates.isEmpty());
        QVERIFY2(!log.contains(QStringLiteral("暂未写入磁盘")), qPrintable(log));
    }
    // The barrier results follow as an amendment of the manual record.
    hold.reset();
    // In the row held past the wait, the manual record and its amendment may both still be queued
    // here, hence the longer limit than for the first flush.
    QVERIFY(ledger.flush(10000));
    LedgerFilter manualOnes;
    manualOnes.decision = QString::fromLatin1(decision::kManual);
    QCOMPARE(LedgerReader().query(manualOnes).first().gates,
             (QList<GateResult>{{QStringLiteral("192.168.1.11"), true}, {QStringLiteral("192.168.1.12"), false}}));
}

// The code path refuses on its own, whatever a window offered: a second admission of one refusal,
// one that came first while the keypad was up, and a refusal older than the setting.
void TestManualAdmission::aRefusalIsAdmittedOnceAndOnlyWhileRecent()
{
    TestRoot root;
    const QDateTime now(QDate(2026, 3, 7), QTime(10, 30));
    root.clock.set(now);
    LedgerWriter ledger({defaultLedgerPath()});
    // Ages are counted back from the fixed 10:30, so 59 minutes gives 09:31, just inside the limit
    // of 60, and 61 minutes gives 09:29, just outside it.
    const auto refusal = [&](const QString& plate, int minutesAgo) {
        LedgerRecord record = sampleRecord(plate, decision::kRefused, reason::kNotCompliant, QStringLiteral("A"),
                                           now.addSecs(-60 * minutesAgo));
        record.id = ledger.append(record).recordId;
        return record;
    };
    int passwordsAsked = 0;
    int barriersLifted = 0;
    // The password step calls this variable by reference, so assigning it later changes what
    // happens during the keypad even though the steps have already been moved into the admission.
    std::function<void()> whileTheKeypadIsUp = [] {};
    ManualAdmission::Steps steps;
    steps.askPassword = [&] {
        ++passwordsAsked;
        whileTheKeypadIsUp();
        return true;
    };
    steps.askReason = [](const LedgerRecord&) { return QStringLiteral("管理员特批"); };
    steps.liftBarriers = [&](const QString&, const QString&, const QString&) {
        ++barriersLifted;
        return QList<GateResult>{{QStringLiteral("192.168.1.11"), true}, {QStringLiteral("192.168.1.12"), true}};
    };
    steps.memo = [](const QString&) {};
    ManualAdmission admission(ledger, QStringLiteral("DEVICE-7"), std::move(steps), root.clock, 60);

    const LedgerRecord recent = refusal(QStringLiteral("京A00001"), 59);
    const std::optional<LedgerRecord> manual = admission.admit(recent);
    QVERIFY(manual);
    // Back from the admission, its barrier results are already on disk for the records window.
    LedgerFilter linked;
    linked.linkedId = recent.id;
    // There is deliberately no flush before this read: admit() itself must have waited until the
    // amendment with the barrier results was on disk.
    const QList<LedgerRecord> onDisk = LedgerReader().query(linked);
    QCOMPARE(onDisk.size(), 1);
    QCOMPARE(onDisk.first().gates.size(), 2);

    QVERIFY(!admission.admit(recent));
    // The time shown is that of the admission, 10:30:00 on the fixed clock, not that of the
    // refusal at 09:31.
    QCOMPARE(admission.lastError(), QStringLiteral("已人工放行 2026-03-07 10:30:00 原因: 管理员特批"));
    QCOMPARE(passwordsAsked, 1); // no keypad the second time

    const LedgerRecord old = refusal(QStringLiteral("京A00002"), 61);
    QVERIFY(!admission.admit(old));
    QCOMPARE(admission.lastError(), QStringLiteral("记录已超过 60 分钟, 不能在此人工放行"));
    // The count is still 1, so the age check also comes before the keypad.
    QCOMPARE(passwordsAsked, 1);

    const LedgerRecord contested = refusal(QStringLiteral("京A00003"), 1);
    // The refusal is free when admit() starts, and another manual record for it arrives while the
    // password is being asked. A check made only before the keypad would miss it, so admit() has
    // to look again afterwards.
    whileTheKeypadIsUp = [&] {
        LedgerRecord first = *manual;
        // Cleared so that the copy is appended as a new record and does not carry the id of the
        // first admission.
        first.id.clear();
        first.linkedId = contested.id;
        ledger.append(first);
    };
    QVERIFY(!admission.admit(contested));
    QVERIFY(admission.lastError().startsWith(QStringLiteral("已人工放行")));
    // The single lift belongs to the first admission. Neither the repeated, the old nor the
    // contested request reached the barriers.
    QCOMPARE(barriersLifted, 1);
    QVERIFY(ledger.flush(5000));
    linked.linkedId = contested.id;
    QCOMPARE(LedgerReader().query(linked).size(), 1);
}

// "人工放行" from the records window: the manual record shows with its barriers at once, and the
// refusal now says it was let in, with the button disabled.
void TestManualAdmission::recordsWindowShowsTheAdmissionWithItsBarriers()
{
    GateRig rig;
    rig.writeSettings();
    rig.start({});
    LedgerWriter& ledger = rig.window->ledger();
    LedgerRecord refused = sampleRecord(QStringLiteral("晋C24680"), decision::kRefused, reason::kUnknownVehicle,
                                        QStringLiteral("A"), QDateTime::currentDateTime());
    ledger.append(refused);
    QVERIFY(ledger.flush(5000));

    MessageCapture captured;
    ModalDriver driver;
    std::unique_ptr<ModalDriver> admission;
    QString gatesShown;
    QString refusalSays;
    bool buttonOffered = true;
    // Opening the records window asks for the password as well, before the admission inside it
    // asks again.
    driver.expect("TFrmPasswordUpdate", [](QWidget* keypad) { typeOnKeypad(keypad, QStringLiteral("908172")); });
    driver.expect("TFrmVehicleRecords", [&](QWidget* window) {
        auto* records = static_cast<TFrmVehicleRecords*>(window);
        auto* grid = child<QTableView>(window, "grid_records");
        grid->selectRow(0);
        // The outer driver is still inside its own handler here, so a second one answers the
        // nested dialogs. The pointer lives outside the lambda so that done() can be checked after
        // the window has closed.
        admission = std::make_unique<ModalDriver>(); // the keypad and the reason come up inside
        admission->expect("TFrmPasswordUpdate",
                          [](QWidget* keypad) { typeOnKeypad(keypad, QStringLiteral("908172")); });
        admission->expect("TFrmManualAdmission", [](QWidget* dialog) {
            QTest::keyClick(child<QComboBox>(dialog, "cmb_reason"), Qt::Key_Down);
            click(dialog, "BtnSave");
        });
        click(window, "BtnManual");
        // Newest first: the manual record, then the refusal it admitted.
        gatesShown = records->model().index(0, records->model().columnCount() - 1).data().toString();
        // The refusal was row 0 before the admission. The new manual record has pushed it down to
        // row 1.
        grid->selectRow(1);
        refusalSays = child<QLabel>(window, "lbl_manual")->text();
        buttonOffered = child<QPushButton>(window, "BtnManual")->isEnabled();
        click(window, "BtnClose");
    });
    rig.window->OpenVehicleRecords();
    QVERIFY(driver.done());
    QVERIFY(admission && admission->done());
    QCOMPARE(captured.messages, QStringList{});
    QCOMPARE(gatesShown, QStringLiteral("%1 ✓, %2 ✓").arg(GateRig::kALeft, GateRig::kARight));
    // The admission time depends on when the test runs, so only the text before and after it is
    // compared.
    QVERIFY2(refusalSays.startsWith(QStringLiteral("已人工放行 ")), qPrintable(refusalSays));
    QVERIFY(refusalSays.endsWith(QStringLiteral("原因: 排放服务故障,已人工核验合格")));
    QVERIFY(!buttonOffered);
}

// QTEST_MAIN creates the QApplication that the widgets need. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestManualAdmission)
#include "tst_manual_admission.moc"
