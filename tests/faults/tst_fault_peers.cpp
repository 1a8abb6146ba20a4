// The console at the gate when its peers let it down: the vehicle service refusing connections,
// failing or hanging, and a plate camera that drops out in the middle of the day.
#include "GateRig.h"

#include <QtTest>

using namespace doruvura;

namespace {
const QString kPassPlate = QStringLiteral("京A12345");
const QString kGreenPlate = QStringLiteral("苏E11111"); // passes without asking the service

QString rootLogs()
{
    QString text;
    for (const char* kind : {"ErrorLog", "FailLog"}) {
        QFile file(logs().rootLogPath(QString::fromLatin1(kind)));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}
} // namespace

class TestFaultPeers : public QObject {
    Q_OBJECT
private slots:
    void vehicleServiceFails_data();
    void vehicleServiceFails();
    void cameraDropsMidRun();
};

enum class Service { Refusing, Answering500, Hanging };
Q_DECLARE_METATYPE(Service)

void TestFaultPeers::vehicleServiceFails_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<bool>("fromStart");  // before the login of the reload, else after it
    QTest::addColumn<QString>("message"); // what the refusal says after the phrase
    QTest::newRow("refusing connections after the login") << Service::Refusing << false << "Failed to connect";
    QTest::newRow("answering 500 after the login") << Service::Answering500 << false << "服务错误！请稍等后，再测试！";
    QTest::newRow("hanging after the login: the 8 s read time-out")
        << Service::Hanging << false << "读取超时：8000 毫秒内没有收到数据";
    QTest::newRow("refusing connections at the login") << Service::Refusing << true << "";
    QTest::newRow("answering 500 at the login") << Service::Answering500 << true << "";
}

// A vehicle that would pass is refused (or, without a session, not checked): its barrier stays
// down, the failure is in the vehicle-service logs, and the next vehicle is handled as ever.
void TestFaultPeers::vehicleServiceFails()
{
    QFETCH(Service, service);
    QFETCH(bool, fromStart);
    QFETCH(QString, message);
    GateRig rig;
    rig.writeSettings();
    const auto breakService = [&rig, service] {
        sitesim::SimFault fault;
        if (service == Service::Refusing)
            rig.server.stop();
        else if (service == Service::Answering500)
            fault.status = 500;
        else
            fault.silent = true;
        rig.server.setFault(fault);
    };
    if (fromStart)
        breakService();
    rig.start({GateRig::recognition(800, GateRig::kALeft, kPassPlate, QStringLiteral("蓝色")),
               GateRig::recognition(1000, GateRig::kBLeft, kGreenPlate, QStringLiteral("绿色"))});
    QCOMPARE(rig.window->emissionSession().Enabled, !fromStart);
    if (!fromStart)
        breakService();

    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("bquorCamera")).contains(kGreenPlate), 20000);
    rig.settle(); // the hanging check ends at its read time-out
    const QStringList gates = rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate"));
    QVERIFY2(!gates.contains(GateRig::kALeft) && !gates.contains(GateRig::kARight), qPrintable(gates.join(' ')));
    QCOMPARE(gates, (fromStart ? QStringList{} : QStringList{GateRig::kBLeft, GateRig::kBRight}));
    const QString failures = rootLogs();
    if (fromStart) {
        QVERIFY2(failures.contains(QStringLiteral("登录接口")), qPrintable(failures));
        QVERIFY(!rig.memoTexts().contains(QStringLiteral("启用自动抬杆 --- 车辆排放标准")));
    } else {
        QVERIFY2(failures.contains(QStringLiteral("车辆排放接口")), qPrintable(failures));
        const QString refusal = kPassPlate + QStringLiteral("没达到国五排放标准,不能抬杠");
        const QStringList memo = rig.memoTexts();
        QVERIFY2(std::any_of(memo.begin(), memo.end(),
                             [&](const QString& line) { return line.startsWith(refusal) && line.contains(message); }),
                 qPrintable(memo.join('\n')));
        QVERIFY(rig.namedLog(QStringLiteral("emissionStandards"))
                    .contains(kPassPlate + QStringLiteral("(蓝色)没达到国五排放标准,不能抬杠")));
    }
}

// Lane A left goes offline, sees a vehicle, and comes back: that vehicle is dropped (and logged),
// lane B carries on meanwhile, and the camera's next vehicle is handled.
void TestFaultPeers::cameraDropsMidRun()
{
    GateRig rig;
    rig.writeSettings();
    const auto online = [](int atMs, bool on) {
        return QJsonObject{{"atMs", atMs}, {"camera", GateRig::kALeft}, {"online", on}};
    };
    rig.start({online(300, false), GateRig::recognition(600, GateRig::kALeft, kPassPlate, QStringLiteral("蓝色")),
               GateRig::recognition(900, GateRig::kBLeft, QStringLiteral("冀B67890"), QStringLiteral("黄色")),
               online(1200, true),
               GateRig::recognition(1500, GateRig::kALeft, QStringLiteral("闽VND2341"), QStringLiteral("黄色"))});
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("aquorCamera")).contains(QStringLiteral("闽VND2341")), 10000);
    rig.settle();
    QCOMPARE(rig.callbacks(), 3);
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")),
             (QStringList{GateRig::kBLeft, GateRig::kBRight, GateRig::kALeft, GateRig::kARight}));
    QVERIFY(!rig.namedLog(QStringLiteral("aquorCamera")).contains(kPassPlate));
    QCOMPARE(rig.serviceChecks(), 2);
    const QString errors = rig.namedLog(QStringLiteral("ErrorLog"));
    QVERIFY2(errors.contains(QStringLiteral("车牌识别结果丢弃(相机离线): 192.168.1.11 京A12345")), qPrintable(errors));
}

QTEST_MAIN(TestFaultPeers)
#include "tst_fault_peers.moc"
