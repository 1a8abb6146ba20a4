/*
 * Plays scripted plate recognitions to the console window through GateRig and judges each passage
 * by the traces it leaves: lane and emission logs, memo lines, journalled camera calls, the
 * simulated vehicle service's request counts and the stored pictures. Every test writes the
 * settings, starts the rig with its recognitions, then waits for a line or call that proves how
 * far the handling has got. Where something must not happen, the test lets the rig settle or waits
 * for a later lane B vehicle first, because an absence means nothing while work is still under
 * way. A server fault has to be set before the request it should hit.
 */
#include "GateRig.h"

#include "devices/PlateDisplayFrame.h"
#include "foundation/TextCodec.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace doruvura;

namespace {
// The serial frames a lane's cameras get for a prompt text and its display line.
QString promptHex(const QString& text)
{
    // For the same text this frame differs from displayHex() only through the second argument,
    // 0x30 against 0x62, and that is what lets the tests tell a prompt from a display line. Upper
    // case matters because the journal's hex is compared as a string.
    return QString::fromLatin1(BuildScreenFrame(toGbk(text), 0x30, 1).toHex().toUpper());
}
QString displayHex(const QString& text)
{
    return QString::fromLatin1(BuildScreenFrame(toGbk(text), 0x62, 1).toHex().toUpper());
}
} // namespace

// Qt Test runs the private slots and pairs outcomes() and modeRules() with their _data slots by
// name. Every row builds its own GateRig.
class TestGate : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void laneAPassPromptsBothCamerasThenLiftsBothBarriers();
    void refusalTellsBothCamerasOfTheLane();
    void modeRules_data();
    void modeRules();
    void offlineCameraResultIsDropped();
    void serviceDownKeepsTheBarrierDown();
    void removedAddressClosesTheCamera();
    void lanesFinishInOrderWithoutWaitingForEachOther();
    void laneBOpensWhileLaneAHangsAndShutdownLiftsNothing();
    void failedLoginIsRetriedAtTheClockTick();
    void restartedServiceIsLoggedInAgain();
};

void TestGate::outcomes_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("plate");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("scene");
    QTest::addColumn<QStringList>("memo");    // memo lines after the start-up, in order
    QTest::addColumn<QStringList>("gates");   // OpenGate calls, in order
    QTest::addColumn<QString>("emissionLog"); // expected line text, or empty for none
    QTest::addColumn<int>("checks");          // requests to the vehicle service

    // The tail of the memo line for a lane A pass; the plate goes in front. The lane B pass below
    // expects no such line.
    const QString passA = QStringLiteral("达到国五排放标准,自动抬杠进厂");
    // One recognition at the left camera has to lift both barriers of the lane, left before right.
    QTest::newRow("lane A pass") << GateRig::kALeft << "京A12345"
                                 << "蓝色" << true << QStringList{"识别车牌号:京A12345", "京A12345" + passA}
                                 << QStringList{GateRig::kALeft, GateRig::kARight}
                                 << "京A12345(蓝色)达到国五排放标准,可以进厂, 发出抬杠命令" << 1;
    QTest::newRow("lane B pass: barriers only") << GateRig::kBLeft << "冀B67890"
                                                << "黄色" << true << QStringList{"识别车牌号:冀B67890"}
                                                << QStringList{GateRig::kBLeft, GateRig::kBRight} << "" << 1;
    // The memo column holds only the recognition line. The refusal line that follows ends in text
    // from the service, so outcomes() checks it separately.
    QTest::newRow("stage IV refused") << GateRig::kARight << "晋C24680"
                                      << "黄色" << true << QStringList{"识别车牌号:晋C24680"} << QStringList{}
                                      << "晋C24680(黄色)没达到国五排放标准,不能抬杠" << 1;
    QTest::newRow("unknown vehicle refused") << GateRig::kBRight << "粤Z99999"
                                             << "蓝色" << true << QStringList{"识别车牌号:粤Z99999"} << QStringList{}
                                             << "粤Z99999(蓝色)无此车辆信息请联系管理员,不能抬杠" << 1;
    // Zero checks with two barrier calls: a green plate is decided on the spot, without a request.
    QTest::newRow("green plate passes unasked")
        << GateRig::kALeft << "苏E11111"
        << "绿色" << true << QStringList{"识别车牌号:苏E11111", "苏E11111" + passA}
        << QStringList{GateRig::kALeft, GateRig::kARight} << "苏E11111(绿色)达到国五排放标准,可以进厂, 发出抬杠命令"
        << 0;
    QTest::newRow("no plate: stored, not checked")
        << GateRig::kALeft << "无牌车"
        << "" << true << QStringList{"识别车牌号:无牌车"} << QStringList{} << "" << 0;
    // Without a scene picture the recognition memo line is missing too; the check and the barriers
    // are as in the first row.
    QTest::newRow("no scene picture: checked all the same")
        << GateRig::kALeft << "京A12345"
        << "蓝色" << false << QStringList{"京A12345" + passA} << QStringList{GateRig::kALeft, GateRig::kARight}
        << "京A12345(蓝色)达到国五排放标准,可以进厂, 发出抬杠命令" << 1;
    // The recognition line keeps the plate as the camera read it, 闽VND2341, while the decision's
    // memo and log lines carry the normalised 闽VN0234.
    QTest::newRow("internal plate normalised before the check")
        << GateRig::kALeft << "闽VND2341"
        << "黄色" << true << QStringList{"识别车牌号:闽VND2341", "闽VN0234" + passA}
        << QStringList{GateRig::kALeft, GateRig::kARight} << "闽VN0234(黄色)达到国五排放标准,可以进厂, 发出抬杠命令"
        << 1;
}

void TestGate::outcomes()
{
    QFETCH(QString, camera);
    QFETCH(QString, plate);
    QFETCH(QString, colour);
    QFETCH(bool, scene);
    QFETCH(QStringList, memo);
    QFETCH(QStringList, gates);
    QFETCH(QString, emissionLog);
    QFETCH(int, checks);

    GateRig rig;
    rig.writeSettings();
    rig.start({GateRig::recognition(200, camera.toLatin1().constData(), plate, colour, scene)});
    // Every lift below depends on the session being enabled; without one nothing is let through,
    // as failedLoginIsRetriedAtTheClockTick() shows.
    QVERIFY(rig.window->emissionSession().Enabled);
    const QString laneLog = camera == GateRig::kBLeft || camera == GateRig::kBRight ? QStringLiteral("bquorCamera")
                                                                                    : QStringLiteral("aquorCamera");
    // The lane log line is written early in the handling, which then runs to its end at once.
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(laneLog).contains(plate + QLatin1Char('-') + colour), 10000);
    rig.settle();

    // Drops the start-up lines up to and including the one that announces the enabled session. If
    // that line were absent, indexOf() would give -1 and mid(0) would keep the whole memo.
    const QStringList memoAfterStart =
        rig.memoTexts().mid(rig.memoTexts().indexOf("启用自动抬杆 --- 车辆排放标准") + 1);
    // Example: "stage IV refused" expects one line but the memo has two, the last containing 不能抬杠,
    // so the first is compared exactly and the last only by its plate. A pass has no surplus line
    // and goes to the exact comparison.
    if (memo.size() < memoAfterStart.size() && !memoAfterStart.isEmpty() &&
        memoAfterStart.last().contains(QStringLiteral("不能抬杠"))) {
        // A refusal's memo line ends with the service's message.
        QCOMPARE(memoAfterStart.mid(0, memo.size()), memo);
        QVERIFY(memoAfterStart.last().startsWith(plate));
    } else {
        QCOMPARE(memoAfterStart, memo);
    }
    // Compares the addresses as a list, so a missing, repeated or swapped lift fails as well.
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")), gates);
    const QString emissionLines = rig.namedLog(QStringLiteral("emissionStandards"));
    // The request itself also leaves the plate in this log, so the plate alone proves nothing;
    // only the plate followed by a bracket marks a decision. The lane B pass is such a case: one
    // request, no decision line.
    if (emissionLog.isEmpty())
        QVERIFY2(!emissionLines.contains(plate + QLatin1Char('(')), qPrintable(emissionLines)); // no decision line
    else
        QVERIFY2(emissionLines.contains(emissionLog), qPrintable(emissionLines));
    QCOMPARE(rig.serviceChecks(), checks);
    // Both sides are booleans: picture files exist exactly when the recognition carried a scene.
    QCOMPARE(rig.filesUnder(QStringLiteral("image")) > 0, scene);
    QVERIFY(rig.filesUnder(QStringLiteral("Log/") + camera) > 0); // the close-up
}

void TestGate::laneAPassPromptsBothCamerasThenLiftsBothBarriers()
{
    GateRig rig;
    rig.writeSettings();
    // The right camera sees the vehicle, yet the order expected below still starts with the left
    // one.
    rig.start({GateRig::recognition(200, GateRig::kARight, QStringLiteral("京A12345"), QStringLiteral("蓝色"))});
    QTRY_VERIFY_WITH_TIMEOUT(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).size() == 2, 10000);

    const QString text = QStringLiteral("京A12345达到国五排放标准,可以进厂");
    QStringList sequence;
    // Skips what was journalled before the first recognition came in, since that belongs to the
    // start-up.
    bool afterCallback = false;
    for (const QJsonObject& line : rig.journal()) {
        const QString call = line.value("call").toString();
        afterCallback = afterCallback || call == QLatin1String("callback");
        if (!afterCallback)
            continue;
        // A line without a "hex" field gives an empty string, which matches neither frame, so
        // barrier calls fall through to the last branch.
        const QString hex = line.value("hex").toString();
        if (hex == promptHex(text))
            sequence << "prompt@" + line.value("address").toString();
        else if (hex == displayHex(text))
            sequence << "display@" + line.value("address").toString();
        else if (call == QLatin1String("ICE_IPCSDK_OpenGate"))
            sequence << "gate@" + line.value("address").toString();
    }
    // Both cameras get the prompt before either gets the display line, and both barriers come
    // last. The whole list is compared, so a frame sent twice would fail too.
    QCOMPARE(sequence, (QStringList{"prompt@192.168.1.11", "prompt@192.168.1.12", "display@192.168.1.11",
                                    "display@192.168.1.12", "gate@192.168.1.11", "gate@192.168.1.12"}));
}

void TestGate::refusalTellsBothCamerasOfTheLane()
{
    GateRig rig;
    rig.writeSettings();
    rig.start({GateRig::recognition(200, GateRig::kBRight, QStringLiteral("晋C24680"), QStringLiteral("黄色"))});
    // The fixed part of the refusal. The display line carries just this, while the prompt carries
    // the whole memo line including the service's message.
    const QString phrase = QStringLiteral("晋C24680没达到国五排放标准,不能抬杠");
    // (The emission log has the plate already when the request is sent: wait for the decision's line.)
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("emissionStandards"))
                                 .contains(QStringLiteral("晋C24680(黄色)没达到国五排放标准,不能抬杠")),
                             10000);
    rig.settle(); // the query is logged on the lane's worker; the refusal follows on the window thread
    const QString memo = rig.memoTexts().last();
    QVERIFY(memo.startsWith(phrase) && memo.size() > phrase.size()); // the service's message follows
    QStringList prompted;
    QStringList displayed;
    for (const QJsonObject& line : rig.journal()) {
        if (line.value("hex").toString() == promptHex(memo))
            prompted << line.value("address").toString();
        if (line.value("hex").toString() == displayHex(phrase))
            displayed << line.value("address").toString();
    }
    // Both cameras are told, left first, although the right one recognised the vehicle.
    QCOMPARE(prompted, (QStringList{GateRig::kBLeft, GateRig::kBRight}));
    QCOMPARE(displayed, (QStringList{GateRig::kBLeft, GateRig::kBRight}));
    QVERIFY(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).isEmpty());
}

void TestGate::modeRules_data()
{
    QTest::addColumn<QString>("leftMode");
    QTest::addColumn<QString>("rightMode");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<bool>("handled"); // lane log line and memo
    QTest::addColumn<bool>("checked");
    // The two modes work as a pair: with 3 on the left, the left camera's vehicle is checked when
    // the right is 0, but only stored when the right is 4.
    QTest::newRow("3 and 4: stored, never checked") << "3"
                                                    << "4" << GateRig::kALeft << true << false;
    QTest::newRow("3 and 0: left checked") << "3"
                                           << "0" << GateRig::kALeft << true << true;
    QTest::newRow("3 and 0: right ignored") << "3"
                                            << "0" << GateRig::kARight << false << false;
    // "x" behaves like the 0 in the row above: the camera's vehicle leaves no lane log line and no
    // memo line.
    QTest::newRow("not a number counts as 0") << "x"
                                              << "1" << GateRig::kALeft << false << false;
}

void TestGate::modeRules()
{
    QFETCH(QString, leftMode);
    QFETCH(QString, rightMode);
    QFETCH(QString, camera);
    QFETCH(bool, handled);
    QFETCH(bool, checked);
    GateRig rig;
    rig.writeSettings(leftMode, rightMode);
    rig.start({GateRig::recognition(200, camera.toLatin1().constData(), QStringLiteral("京A12345"), "蓝色"),
               GateRig::recognition(600, GateRig::kBLeft, QStringLiteral("冀B67890"), "黄色")});
    // The lane B vehicle afterwards shows that the first one has been seen.
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("bquorCamera")).contains(QStringLiteral("冀B67890")), 10000);
    rig.settle();
    QCOMPARE(rig.namedLog(QStringLiteral("aquorCamera")).contains(QStringLiteral("京A12345-蓝色")), handled);
    QCOMPARE(rig.memoTexts().contains(QStringLiteral("识别车牌号:京A12345")), handled);
    // Lane B's lifts are in the same list, so the test looks for lane A's right barrier. It lifts
    // with the left one, whichever camera saw the vehicle.
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).contains(GateRig::kARight), checked);
    // One request always comes from the lane B vehicle; lane A adds the second only when its mode
    // asks for a check.
    QCOMPARE(rig.serviceChecks(), checked ? 2 : 1);
    QVERIFY(rig.filesUnder(QStringLiteral("Log/") + camera) > 0); // the close-up is always kept
}

void TestGate::offlineCameraResultIsDropped()
{
    GateRig rig;
    rig.writeSettings();
    rig.start({GateRig::recognition(200, GateRig::kALeft, QStringLiteral("京A12345"), "蓝色"),
               GateRig::recognition(600, GateRig::kBLeft, QStringLiteral("冀B67890"), "黄色")},
              false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("bquorCamera")).contains(QStringLiteral("冀B67890")), 10000);
    rig.settle();
    // Both recognitions did arrive, so the missing lane A traces mean that the result was dropped,
    // not that it never came.
    QCOMPARE(rig.callbacks(), 2);
    QVERIFY(!rig.namedLog(QStringLiteral("aquorCamera")).contains(QStringLiteral("京A12345")));
    // Not even the close-up is stored, unlike for a camera that is merely ignored because of its
    // mode.
    QCOMPARE(rig.filesUnder(QStringLiteral("Log/") + GateRig::kALeft), 0);
    QVERIFY(!rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).contains(GateRig::kALeft));
}

void TestGate::serviceDownKeepsTheBarrierDown()
{
    GateRig rig;
    rig.writeSettings();
    rig.start({GateRig::recognition(400, GateRig::kALeft, QStringLiteral("京A12345"), "蓝色")});
    // No number of times is set, unlike in the slow and hanging cases below. The fault must be in
    // place before the vehicle's request goes out, or the check would get a normal answer.
    sitesim::SimFault fault;
    fault.path = QStringLiteral("api/vehicle/emissionStandards");
    fault.status = 500;
    rig.server.setFault(fault);
    // A failed request ends in the same refusal wording as a vehicle below the standard.
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("emissionStandards"))
                                 .contains(QStringLiteral("京A12345(蓝色)没达到国五排放标准,不能抬杠")),
                             15000);
    QTRY_VERIFY(rig.memoTexts().last().startsWith(QStringLiteral("京A12345没达到国五排放标准,不能抬杠")));
    QVERIFY(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).isEmpty());
    // The failed request is in the vehicle-service client's own logs.
    QFile errors(logs().rootLogPath(QStringLiteral("ErrorLog")));
    QFile failures(logs().rootLogPath(QStringLiteral("FailLog")));
    // size() works on an unopened file and is 0 for a missing one, so the sum asks for an entry in
    // at least one of the two logs.
    QVERIFY(errors.size() + failures.size() > 0);
}

void TestGate::removedAddressClosesTheCamera()
{
    GateRig rig;
    rig.writeSettings();
    // Both recognitions come late enough for the address to be removed first; the lane B one shows
    // afterwards that lane A's moment has passed.
    rig.start({GateRig::recognition(1500, GateRig::kALeft, QStringLiteral("京A12345"), "蓝色"),
               GateRig::recognition(1800, GateRig::kBLeft, QStringLiteral("冀B67890"), "黄色")});
    rig.window->settings().camera(CameraSlot::ALeft).ip.clear();
    rig.window->ConnectCameras(0);
    // Checked without waiting: the close has to be in the journal by the time ConnectCameras()
    // returns, and just once for this address.
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_Close")).count(GateRig::kALeft), 1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("bquorCamera")).contains(QStringLiteral("冀B67890")), 10000);
    QVERIFY(!rig.namedLog(QStringLiteral("aquorCamera")).contains(QStringLiteral("京A12345")));
}

// Lane A's first check is slow: its second vehicle (which needs no request) waits for it, lane B
// does not.
void TestGate::lanesFinishInOrderWithoutWaitingForEachOther()
{
    GateRig rig;
    rig.writeSettings();
    sitesim::SimFault slow;
    slow.path = QStringLiteral("api/vehicle/emissionStandards");
    slow.delayMs = 3000;
    // Only the first request is delayed. Lane A's first vehicle must therefore come before lane
    // B's, or the wrong lane would be slowed down.
    slow.times = 1;
    rig.server.setFault(slow);
    rig.start({GateRig::recognition(200, GateRig::kALeft, QStringLiteral("京A12345"), QStringLiteral("蓝色")),
               GateRig::recognition(400, GateRig::kALeft, QStringLiteral("苏E11111"), QStringLiteral("绿色")),
               GateRig::recognition(700, GateRig::kBLeft, QStringLiteral("冀B67890"), QStringLiteral("黄色"))});
    // Three vehicles with two barriers each.
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).size(), 6, 15000);

    const QString first = promptHex(QStringLiteral("京A12345达到国五排放标准,可以进厂"));
    const QString second = promptHex(QStringLiteral("苏E11111达到国五排放标准,可以进厂"));
    QStringList sequence;
    for (const QJsonObject& line : rig.journal()) {
        const QString address = line.value("address").toString();
        // Lifts are collected for all addresses but prompts only from lane A's left camera, since
        // both cameras of a lane get the same prompt and it would be listed twice.
        if (line.value("call").toString() == QLatin1String("ICE_IPCSDK_OpenGate"))
            sequence << "gate@" + address;
        else if (address == QLatin1String(GateRig::kALeft) && line.value("hex").toString() == first)
            sequence << QStringLiteral("prompt 京A12345");
        else if (address == QLatin1String(GateRig::kALeft) && line.value("hex").toString() == second)
            sequence << QStringLiteral("prompt 苏E11111");
    }
    // Lane B arrives last but lifts first, while lane A waits out its 3000 ms. The green plate
    // needs no request, so only the queue of its own lane can hold it back until the first
    // vehicle's barriers are up.
    QCOMPARE(sequence, (QStringList{"gate@192.168.1.13", "gate@192.168.1.14", "prompt 京A12345", "gate@192.168.1.11",
                                    "gate@192.168.1.12", "prompt 苏E11111", "gate@192.168.1.11", "gate@192.168.1.12"}));
}

// The window closes while lane A's check hangs: the request ends at once and no barrier is lifted
// for it afterwards; lane B has been let through meanwhile.
void TestGate::laneBOpensWhileLaneAHangsAndShutdownLiftsNothing()
{
    GateRig rig;
    rig.writeSettings();
    sitesim::SimFault hang;
    hang.path = QStringLiteral("api/vehicle/emissionStandards");
    hang.silent = true;
    hang.times = 1; // only lane A's request
    rig.server.setFault(hang);
    rig.start({GateRig::recognition(200, GateRig::kALeft, QStringLiteral("京A12345"), QStringLiteral("蓝色")),
               GateRig::recognition(600, GateRig::kBLeft, QStringLiteral("冀B67890"), QStringLiteral("黄色"))});
    // The list must equal lane B's two lifts, so a lift on lane A would fail here already.
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")),
                              (QStringList{GateRig::kBLeft, GateRig::kBRight}), 5000);
    // Makes sure that the request is really still hanging; otherwise closing the window would
    // prove nothing.
    QCOMPARE(rig.window->checksUnderWay(), 1); // lane A still waits for its verdict

    QElapsedTimer shutdown;
    shutdown.start();
    // Destroys the window, which has to end the open request itself.
    rig.window.reset();
    QVERIFY2(shutdown.elapsed() < 4000, qPrintable(QString::number(shutdown.elapsed()))); // not the 8 s read time-out
    // Leaves time for a late lift or memo line before looking for one.
    QTest::qWait(200);
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")), (QStringList{GateRig::kBLeft, GateRig::kBRight}));
    // A check cut short by closing must not be recorded as a refusal, whereas a request that fails
    // with status 500 is.
    for (const QString& line : rig.memoTexts())
        QVERIFY2(!line.startsWith(QStringLiteral("京A12345没达到")), qPrintable(line));
}

// No session at start: nothing is lifted; the next clock tick logs in once the service is back.
void TestGate::failedLoginIsRetriedAtTheClockTick()
{
    GateRig rig;
    rig.writeSettings();
    sitesim::SimFault down;
    down.path = QStringLiteral("sso/login");
    down.status = 500;
    rig.server.setFault(down);
    // The same vehicle comes twice: first without a session, when it must be held, and again once
    // the login has succeeded.
    rig.start({GateRig::recognition(200, GateRig::kALeft, QStringLiteral("京A12345"), QStringLiteral("蓝色")),
               GateRig::recognition(3000, GateRig::kALeft, QStringLiteral("京A12345"), QStringLiteral("蓝色"))});
    QVERIFY(!rig.window->emissionSession().Enabled);
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("aquorCamera")).contains(QStringLiteral("京A12345")), 5000);
    rig.settle();
    QVERIFY(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).isEmpty()); // fail closed
    // Without a session the vehicle is held without even asking the service.
    QCOMPARE(rig.serviceChecks(), 0);

    // An empty fault clears the failing login; this has to happen before the tick is brought
    // forward.
    rig.server.setFault({});
    rig.window->weightTimer().start(50); // the next tick comes now instead of in a minute
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->emissionSession().Enabled, 5000);
    // The memo line follows the session's switch from the login's worker.
    QTRY_VERIFY(rig.memoTexts().contains(QStringLiteral("启用自动抬杆 --- 车辆排放标准")));
    // The two lifts belong to the second recognition; the first, seen without a session, is not
    // made up for.
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")),
                              (QStringList{GateRig::kALeft, GateRig::kARight}), 10000);
    QTest::qWait(200);
    // The failed login at start-up plus the one that succeeded.
    QCOMPARE(rig.serviceLogins(), 2); // once enabled, the ticks leave the session alone
}

// The service restarts and forgets the console's token: one new login, and the truck passes.
void TestGate::restartedServiceIsLoggedInAgain()
{
    GateRig rig;
    rig.writeSettings();
    rig.start({GateRig::recognition(300, GateRig::kALeft, QStringLiteral("京A12345"), QStringLiteral("蓝色"))});
    // Set after the start-up login, so the console holds a token that the service no longer knows
    // when the vehicle arrives.
    sitesim::SimFault restart;
    restart.forgetTokens = true;
    rig.server.setFault(restart);
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")),
                              (QStringList{GateRig::kALeft, GateRig::kARight}), 10000);
    QCOMPARE(rig.serviceLogins(), 2);
    // The request sent with the forgotten token counts as well, then its repeat after the new
    // login.
    QCOMPARE(rig.serviceChecks(), 2);
}

// The moc include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestGate)
#include "tst_gate.moc"
