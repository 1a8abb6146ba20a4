#include "TestRoot.h"

#include "devices/HDCameraControl.h"
#include "devices/VideoLibraryBinding.h"

#include <QtTest>

using namespace doruvura;

class TestVideoBinding : public QObject {
    Q_OBJECT
private slots:
    void missingLibrariesFailEveryCallAndLogOnce();
    void libraryWithoutEverySymbolIsNotUsed();
};

void TestVideoBinding::missingLibrariesFailEveryCallAndLogOnce()
{
    TestRoot root(true);
    VideoNetSdkBinding net(QStringLiteral("doruvura_no_such_netsdk"));
    VideoPlayerBinding player(QStringLiteral("doruvura_no_such_player"));
    QVERIFY(!net.isLoaded());
    QVERIFY(!player.isLoaded());
    QVERIFY(!net.errorText().isEmpty());

    THDCamerasData data;
    data.IP = QStringLiteral("192.168.1.21");
    {
        THDCameraControl control(net, player, &data, root.clock);
        control.InitHDCameraChannels(0); // registration fails: nothing logged in
        QCOMPARE(control.LoginHandle(1), 0);
        QVERIFY(control.CaptureScene(0, QStringLiteral("京A12345")).isEmpty());
        control.StopChannels(0);
    }
    QCOMPARE(net.IP_NET_DVR_Login("192.168.1.21", 8091, "admin", "pw", nullptr), 0);
    QCOMPARE(net.IP_NET_DVR_Logout(1), -1);
    QCOMPARE(player.IP_TPS_CatchPicByFileName(1, root.path("x.jpg"), 1), -1);
    QCOMPARE(player.IP_TPS_Stop(1), -1);

    const QString log =
        QString::fromUtf8(root.read(QDir(root.dir.path()).relativeFilePath(logs().videoCameraLogPath())));
    QCOMPARE(log.count("[E]IP_NET_DVR_Init unavailable: "), 1);
    QCOMPARE(log.count("[E]IP_TPS_ReleaseAll unavailable: "), 1);
    QCOMPARE(log.count(" unavailable: "), 2);
}

void TestVideoBinding::libraryWithoutEverySymbolIsNotUsed()
{
    TestRoot root;
    VideoNetSdkBinding net(QStringLiteral(PARTIAL_NETSDK_PATH));
    QVERIFY(!net.isLoaded());
    QVERIFY2(net.errorText().contains("IP_NET_DVR_SetStatusEventCallBack"), qPrintable(net.errorText()));
    // The symbols it has are not used either.
    QCOMPARE(net.IP_NET_DVR_Init(), -1);
    QCOMPARE(net.IP_NET_DVR_Login("192.168.1.21", 8091, "admin", "pw", nullptr), 0);
}

QTEST_GUILESS_MAIN(TestVideoBinding)
#include "tst_videobinding.moc"
