// Camera supervision at work: one camera on screen 1 with each refresh value, up or down, and
// what the five-minute timer and the refresh button "刷新" do to it.
#include "SimJournalLines.h"
#include "TestRoot.h"

#include "app/CameraBackends.h"
#include "app/MainWindow.h"
#include "app/ScreenPanel.h"
#include "devices/PlateDisplayFrame.h"
#include "devices/sim/SimWorld.h"
#include "foundation/TextCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QtTest>

using namespace doruvura;

namespace {
constexpr auto kPlate = "192.168.1.11";
constexpr auto kVideo = "192.168.1.21";

// The console with one camera: the lane A left plate camera or the lane A middle video camera,
// on screen 1 with the given refresh value; `up` = the camera answers (a plate camera that is
// down cannot be opened; a video camera that is down refuses the login).
struct SupervisionRig {
    TestRoot root;
    QString journalPath = root.path("sim/journal.jsonl");
    std::unique_ptr<TFrmMain_dozeriVuvezi> window;
    qsizetype mark = 0;

    SupervisionRig(bool plate, int refresh, bool up)
    {
        QDir().mkpath(root.path("bin"));
        QFile settings(root.path("bin/FormLayout.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        const QString prefix = plate ? QStringLiteral("ALEFT") : QStringLiteral("AMID");
        settings.write(QStringLiteral("[FRMMAIN_DOZERIVUVEZI]\n%1IP=%2\n%1SCREEN=1\n%1REFRESH=%3\n")
                           .arg(prefix, QLatin1String(plate ? kPlate : kVideo))
                           .arg(refresh)
                           .toUtf8());
        settings.close();
        QFile video(root.path("HDCamera.ini"));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write(plate ? "[CAMERA]\n" : "[CAMERA]\nIP=192.168.1.21\n");
        video.close();

        QJsonArray plateCameras;
        if (plate && up)
            plateCameras.append(QJsonObject{{"address", kPlate}});
        const QJsonArray videoCameras{QJsonObject{{"address", kVideo}, {"login", up ? "ok" : "refused"}}};
        QString error;
        auto scenario = sim::SimScenario::fromJson(
            QJsonDocument(QJsonObject{{"plateCameras", plateCameras}, {"videoCameras", videoCameras}}).toJson(),
            &error);
        QVERIFY2(scenario, qPrintable(error));
        ConsoleOptions options;
        options.firstTickMs = 0;
        window = std::make_unique<TFrmMain_dozeriVuvezi>(
            options,
            std::make_unique<CameraBackends>(std::make_unique<sim::SimWorld>(std::move(*scenario), journalPath)));
        QTRY_VERIFY(window->reloadDone());
        // The start-up connection has settled: a video camera plays, or has been refused.
        if (!plate)
            QTRY_VERIFY(calls(up ? "IP_TPS_OpenStream" : "StatusEventCallBack").size() >= 1);
        mark = journal().size();
    }

    QList<QJsonObject> journal() const { return simJournalLines(journalPath); }

    // The journal lines of one call since the mark.
    QList<QJsonObject> calls(const char* call) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& line : journal().mid(mark))
            if (line.value("call").toString() == QLatin1String(call))
                found << line;
        return found;
    }

    QStringList connectLog() const
    {
        QFile file(logs().namedLogPath(QStringLiteral("aquorCamera")));
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            for (const QString& line :
                 QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                lines << line.mid(20); // without the stamp
        return lines;
    }

    QString hint() const { return window->findChild<ScreenPanel*>(QStringLiteral("carPanel1"))->toolTip(); }
};
} // namespace

class TestCameraSupervision : public QObject {
    Q_OBJECT
private slots:
    void reconnects_data();
    void reconnects();
};

void TestCameraSupervision::reconnects_data()
{
    QTest::addColumn<bool>("refreshButton"); // false: the five-minute timer
    QTest::addColumn<bool>("plate");         // false: a video camera
    QTest::addColumn<int>("refresh");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("reconnected");
    for (const bool refreshButton : {false, true}) {
        for (const bool plate : {true, false}) {
            for (const int refresh : {0, 1, 2}) {
                for (const bool up : {true, false}) {
                    // The button takes every camera set to refresh; the timer only those set to
                    // refresh automatically that are down.
                    const bool reconnected = refreshButton ? refresh > 0 : refresh > 1 && !up;
                    QTest::addRow("%s %s refresh %d %s", refreshButton ? "刷新" : "timer", plate ? "plate" : "video",
                                  refresh, up ? "up" : "down")
                        << refreshButton << plate << refresh << up << reconnected;
                }
            }
        }
    }
}

void TestCameraSupervision::reconnects()
{
    QFETCH(bool, refreshButton);
    QFETCH(bool, plate);
    QFETCH(int, refresh);
    QFETCH(bool, up);
    QFETCH(bool, reconnected);
    SupervisionRig rig(plate, refresh, up);
    const QStringList connectLogBefore = rig.connectLog();

    if (refreshButton) {
        QTest::mouseClick(rig.window->findChild<QPushButton*>(QStringLiteral("BtnRefresh")), Qt::LeftButton);
    } else {
        QTimer& timer = rig.window->cameraTimer();
        timer.setSingleShot(true);
        timer.start(0);
        QTRY_VERIFY(!timer.isActive());
    }

    // Who is reconnected.
    QCOMPARE(rig.calls("ICE_IPCSDK_OpenPreview").size(), plate && reconnected ? 1 : 0);
    QCOMPARE(rig.calls("IP_NET_DVR_Login").size(), !plate && reconnected ? 1 : 0);

    // The plate camera's connect result: its log line and the panel's hint.
    const QStringList newLines = rig.connectLog().mid(connectLogBefore.size());
    const QString connected = QStringLiteral("连接左边摄像头成功(离场重连) 地磅A");
    const QString failed = QStringLiteral("连接左边摄像头失败！地磅A");
    QStringList expectedLines;
    if (plate && reconnected)
        expectedLines << (up ? connected : failed);
    QCOMPARE(newLines, expectedLines);
    if (plate) {
        QCOMPARE(rig.hint(), up ? QStringLiteral("在线") : QStringLiteral("离线"));
        QCOMPARE(connectLogBefore, QStringList{up ? connected : failed}); // at start-up
    }

    // The date line on every plate camera that answers, reconnected or not.
    const QString date = QString::fromLatin1(
        BuildScreenFrame(toGbk(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))), 0x62, 0)
            .toHex()
            .toUpper());
    QStringList frames;
    for (const QJsonObject& line : rig.calls("ICE_IPCSDK_TransSerialPort"))
        frames << line.value("hex").toString();
    QCOMPARE(frames, plate && up ? QStringList{date} : QStringList{});

    // "刷新" writes its time line and takes a test snapshot from every playing video camera.
    QFile memoLog(logs().namedLogPath(QStringLiteral("quorImageCamera_memo")));
    QVERIFY(memoLog.open(QIODevice::ReadOnly));
    const QStringList memo = QString::fromUtf8(memoLog.readAll()).split(QStringLiteral("\r\n"));
    QCOMPARE(memo.filter(QStringLiteral("刷新时间 ")).size(), refreshButton ? 1 : 0);
    const auto snapshots = rig.calls("IP_TPS_CatchPicByFileName");
    QCOMPARE(snapshots.size(), refreshButton && !plate && up ? 1 : 0);
    for (const QJsonObject& snapshot : snapshots) {
        QVERIFY(snapshot.value("path").toString().contains(QStringLiteral("-0201-cs12345-")));
        QCOMPARE(snapshot.value("result").toInt(), 0);
    }
}

QTEST_MAIN(TestCameraSupervision)
#include "tst_camerasupervision.moc"
