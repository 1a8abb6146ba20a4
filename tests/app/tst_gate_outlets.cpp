/*
 * Starts the console with MQTT settings and checks what it publishes to a broker, or that it says
 * why it publishes nothing. The outlet lines are appended after the rig has written its settings
 * and before it starts.
 */
#include "GateRig.h"
#include "MqttBroker.h"

#include <QtTest>

using namespace doruvura;

// The console's outlets as configured in its settings file, against a real broker on loopback.
class TestGateOutlets : public QObject {
    Q_OBJECT
private slots:
    void vehicleReachesTheBrokerWithLaneAndCameraStates();
    void invalidAddressIsToldAtStart();

private:
    // Appends, so writeSettings must run first, and the lines fall into whichever section is last
    // in the file. A failed QVERIFY leaves only this helper, not the calling test.
    static void addSettings(GateRig& rig, const QString& lines)
    {
        QFile layout(rig.root.path("bin/FormLayout.ini"));
        QVERIFY(layout.open(QIODevice::Append));
        layout.write(lines.toUtf8());
    }
};

// A recognition at lane A becomes a vehicle message; the lane and its cameras show online with
// the vehicle as their last.
void TestGateOutlets::vehicleReachesTheBrokerWithLaneAndCameraStates()
{
    const MqttBroker broker;
    QVERIFY(broker.ready());
    // Subscribed to all topics before the console starts, so that no early message is missed.
    const MqttSubscriber subscriber(broker, "#");
    QTRY_COMPARE(subscriber.subscribed(), 1);
    GateRig rig;
    rig.writeSettings();
    addSettings(rig, QStringLiteral("MQTTURL=%1\nMQTTUSER=%2\nMQTTPASSWORD=%3\n")
                         .arg(broker.url(), MqttBroker::kUser, MqttBroker::kPassword));
    rig.start({GateRig::recognition(200, GateRig::kALeft, QStringLiteral("京A12345"), QStringLiteral("蓝色"))});
    rig.settle();
    // Gives the newest message whose topic has this end, or an empty object while there is none;
    // the QTRY_ macros then simply try again.
    const auto lastOn = [&subscriber](const QByteArray& end) {
        QJsonObject last;
        for (const MqttSubscriber::Message& message : subscriber.messages())
            if (message.topic.startsWith("doruvura/") && message.topic.endsWith(end))
                last = QJsonDocument::fromJson(message.payload).object();
        return last;
    };
    // The vehicle topic also carries other kinds of message; this takes the first one that is a
    // record.
    const auto record = [&subscriber] {
        for (const MqttSubscriber::Message& message : subscriber.messages())
            if (const QJsonObject vehicle = QJsonDocument::fromJson(message.payload).object();
                message.topic.endsWith("/vehicle") && vehicle.value("kind") == QLatin1String("record"))
                return vehicle;
        return QJsonObject();
    };
    QTRY_COMPARE_WITH_TIMEOUT(record().value("plate").toString(), QStringLiteral("京A12345"), 20000);
    QCOMPARE(record().value("decision").toString(), QStringLiteral("admitted"));
    QTRY_COMPARE(lastOn("/lane/A/state").value("last").toObject().value("plate").toString(),
                 QStringLiteral("京A12345"));
    QCOMPARE(lastOn("/lane/A/state").value("state").toString(), QStringLiteral("online"));
    QCOMPARE(lastOn("/camera/192.168.1.11/state").value("state").toString(), QStringLiteral("online"));
    QCOMPARE(lastOn("/status").value("state").toString(), QStringLiteral("online"));
    QVERIFY(rig.memoTexts().filter(QStringLiteral("车辆记录发布至 MQTT: ") + broker.url()).size() == 1);
    QVERIFY(!rig.namedLog(QStringLiteral("outlets")).contains(QLatin1String(MqttBroker::kPassword)));
    // Closing the console must itself announce it as offline.
    rig.window.reset();
    QTRY_COMPARE(lastOn("/status").value("state").toString(), QStringLiteral("offline"));
}

// An http address is no broker address. The console must say so once and leave no outlet file
// behind.
void TestGateOutlets::invalidAddressIsToldAtStart()
{
    GateRig rig;
    rig.writeSettings();
    addSettings(rig, QStringLiteral("MQTTURL=http://127.0.0.1:1883\n"));
    rig.start({});
    QTRY_COMPARE(rig.memoTexts().filter(QStringLiteral("MQTT 服务器地址或主题无效, 不发布")).size(), 1);
    QVERIFY(!QFile::exists(rig.root.path("data/outlet-mqtt.json")));
}

QTEST_MAIN(TestGateOutlets)
#include "tst_gate_outlets.moc"
