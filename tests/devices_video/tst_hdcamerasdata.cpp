#include "TestRoot.h"

#include "devices/HDCamerasData.h"
#include "devices/RtspAddress.h"
#include "foundation/IniFile.h"

#include <QtTest>

using namespace doruvura;

class TestHDCamerasData : public QObject {
    Q_OBJECT
private slots:
    void missingKeysKeepDefaults();
    void plainPasswordIsProtectedAtNextSave();
    void accountsCutAddressesAndKeepOtherKeys();
    void rtspAddressWithPasswordIsStoredProtected();
    void unreadableSecretsSurviveASave();
    void rtspAddressTexts_data();
    void rtspAddressTexts();
};

namespace {
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

void TestHDCamerasData::missingKeysKeepDefaults()
{
    TestRoot root;
    writeFile(hdCameraIniPath(), "[CAMERA]\r\nUserName=operator\r\nIP=192.168.1.21\r\nIP2=\r\n"
                                 "IfShowMainCode=0\r\nCameraPort2=abc\r\nTheadPort3=9000\r\nCameraLength4=120\r\n");
    const auto data = CreateHDCamerasData();
    QCOMPARE(data->IniPath, root.path("HDCamera.ini"));
    QCOMPARE(data->UserName, QStringLiteral("operator"));
    QCOMPARE(data->Password, QStringLiteral("908172"));
    QCOMPARE(data->IfShowMainCode, false);
    QCOMPARE(data->bIsTcp, 0);
    QCOMPARE(data->IP, QStringLiteral("192.168.1.21"));
    QCOMPARE(data->IP2, QStringLiteral("0.0.0.0")); // empty keeps the default
    QCOMPARE(data->IP3, QStringLiteral("0.0.0.0"));
    QCOMPARE(data->CameraPort2, 554); // not a number keeps the default
    QCOMPARE(data->TheadPort3, 9000);
    QCOMPARE(data->TheadPort4, 8091);
    QCOMPARE(data->CameraLength4, 120);
    QCOMPARE(data->CameraLength, 240);
}

void TestHDCamerasData::plainPasswordIsProtectedAtNextSave()
{
    TestRoot root;
    writeFile(hdCameraIniPath(), "[CAMERA]\nPassword=cam-secret\nCameraLength=100\n[OTHER]\nkeep=1\n");
    THDCamerasData data;
    data.IniPath = hdCameraIniPath();
    QVERIFY(LoadHDCameraIni(data));
    QCOMPARE(data.Password, QStringLiteral("cam-secret"));

    QVERIFY(SaveHDCameraIni(data));
    const QByteArray saved = root.read("HDCamera.ini");
    QVERIFY2(!saved.contains("cam-secret"), saved.constData());
    QVERIFY(saved.contains("Password=enc1:"));
    IniFile ini(data.IniPath);
    QVERIFY(ini.load());
    QCOMPARE(ini.value("OTHER", "keep"), QStringLiteral("1"));
    QCOMPARE(ini.value("CAMERA", "CameraLength"), QStringLiteral("100")); // kept, never written
    QVERIFY(!ini.contains("CAMERA", "CameraLength2"));
    for (const char* key : {"UserName", "IfShowMainCode", "bIsTcp", "IP4", "CameraPort4", "TheadPort4"})
        QVERIFY2(ini.contains("CAMERA", key), key);

    THDCamerasData reread;
    reread.IniPath = data.IniPath;
    QVERIFY(LoadHDCameraIni(reread));
    QCOMPARE(reread.Password, QStringLiteral("cam-secret"));
}

void TestHDCamerasData::accountsCutAddressesAndKeepOtherKeys()
{
    TestRoot root;
    const auto data = CreateHDCamerasData();
    data->TheadPort2 = 9100;
    const QString longAddress = QStringLiteral("camera-at-the-far-end.weighbridge.site");
    QVERIFY(SetHDCameraAccounts(*data, QStringLiteral("admin"), QStringLiteral("pw2"), longAddress,
                                QStringLiteral("192.168.1.22"), QStringLiteral(" "), QStringLiteral("192.168.1.24")));
    QCOMPARE(data->IP, longAddress.left(25));
    QCOMPARE(data->IP3, QStringLiteral("0.0.0.0")); // a blank address reads now as after a restart

    const auto reread = CreateHDCamerasData();
    QCOMPARE(reread->IP, longAddress.left(25));
    QCOMPARE(reread->IP2, QStringLiteral("192.168.1.22"));
    QCOMPARE(reread->IP3, QStringLiteral("0.0.0.0")); // an empty address reads back as the default
    QCOMPARE(reread->IP4, QStringLiteral("192.168.1.24"));
    QCOMPARE(reread->Password, QStringLiteral("pw2"));
    QCOMPARE(reread->TheadPort2, 9100);
}

void TestHDCamerasData::rtspAddressWithPasswordIsStoredProtected()
{
    TestRoot root;
    writeFile(hdCameraIniPath(), "[CAMERA]\nRtspUrl2=rtsp://viewer:url-secret@10.0.0.7/main\n"
                                 "RtspUrl3=rtsp://10.0.0.8/sub\n");
    const auto data = CreateHDCamerasData();
    QCOMPARE(data->RtspUrl2, QStringLiteral("rtsp://viewer:url-secret@10.0.0.7/main")); // plain, from an older file
    QVERIFY(!data->isRtspChannel(1));
    QVERIFY(data->isRtspChannel(2));
    QVERIFY(SaveHDCameraIni(*data));

    const QByteArray saved = root.read("HDCamera.ini");
    QVERIFY2(!saved.contains("url-secret"), saved.constData());
    QVERIFY(saved.contains("RtspUrl2=enc1:"));
    QVERIFY(saved.contains("RtspUrl3=rtsp://10.0.0.8/sub")); // nothing secret: stays readable
    QVERIFY(!saved.contains("RtspUrl1"));                    // no empty keys for channels without one
    const auto reread = CreateHDCamerasData();
    QCOMPARE(reread->RtspUrl2, data->RtspUrl2);
    QCOMPARE(reread->RtspUrl3, data->RtspUrl3);

    // Cleared in the dialog: the key is emptied, the channel is no RTSP channel any more.
    reread->RtspUrl2.clear();
    QVERIFY(SaveHDCameraIni(*reread));
    QVERIFY(!CreateHDCamerasData()->isRtspChannel(2));
}

void TestHDCamerasData::unreadableSecretsSurviveASave()
{
    TestRoot root;
    // Sealed under a key this user does not have (another account, a restored backup).
    const QByteArray sealedPassword = "enc1:" + QByteArray(40, 'A').toBase64();
    const QByteArray sealedUrl = "enc1:" + QByteArray(60, 'B').toBase64();
    writeFile(hdCameraIniPath(), "[CAMERA]\nPassword=" + sealedPassword + "\nRtspUrl2=" + sealedUrl + "\n");
    const auto data = CreateHDCamerasData();
    QCOMPARE(data->Password, THDCamerasData().Password);
    QVERIFY(!data->isRtspChannel(2));

    data->IP = QStringLiteral("192.168.1.31"); // another setting changed in the dialog
    QVERIFY(SaveHDCameraIni(*data));
    QByteArray saved = root.read("HDCamera.ini");
    QVERIFY2(saved.contains("Password=" + sealedPassword), saved.constData());
    QVERIFY2(saved.contains("RtspUrl2=" + sealedUrl), saved.constData());

    // Entered anew: the new values replace the unreadable ones.
    data->Password = QStringLiteral("new-pw");
    data->RtspUrl2 = QStringLiteral("rtsp://10.0.0.9/main");
    QVERIFY(SaveHDCameraIni(*data));
    const auto reread = CreateHDCamerasData();
    QCOMPARE(reread->Password, QStringLiteral("new-pw"));
    QCOMPARE(reread->RtspUrl2, QStringLiteral("rtsp://10.0.0.9/main"));
}

void TestHDCamerasData::rtspAddressTexts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("masked");
    QTest::newRow("account from the file") << "rtsp://10.0.0.7:8554/live/main"
                                           << "rtsp://10.0.0.7:8554/live/main"
                                           << "admin"
                                           << "908172"
                                           << "rtsp://10.0.0.7:8554/live/main";
    QTest::newRow("user only") << "rtsp://viewer@10.0.0.7/sub"
                               << "rtsp://10.0.0.7/sub"
                               << "viewer"
                               << "908172"
                               << "rtsp://viewer@10.0.0.7/sub";
    QTest::newRow("user and password") << " rtsp://viewer:p%40ss@10.0.0.7/Streaming/Channels/101?transport=tcp "
                                       << "rtsp://10.0.0.7/Streaming/Channels/101?transport=tcp"
                                       << "viewer"
                                       << "p@ss"
                                       << "rtsp://viewer:***@10.0.0.7/Streaming/Channels/101?transport=tcp";
}

void TestHDCamerasData::rtspAddressTexts()
{
    QFETCH(QString, url);
    const RtspLogin login = rtspLoginOf(url, QStringLiteral("admin"), QStringLiteral("908172"));
    QTEST(login.location, "location");
    QTEST(login.userName, "user");
    QTEST(login.password, "password");
    QTEST(maskedRtspUrl(url), "masked");
    // What the dialog gives back for the masked text, and for a new password typed over it.
    const QString masked = maskedRtspUrl(url);
    QCOMPARE(rtspLoginOf(unmaskedRtspUrl(masked, url), {}, {}).password, rtspLoginOf(url, {}, {}).password);
    if (rtspUrlHasPassword(url)) {
        const QString retyped = QString(masked).replace(QLatin1String("***"), QLatin1String("new-pw"));
        QCOMPARE(rtspLoginOf(unmaskedRtspUrl(retyped, url), {}, {}).password, QStringLiteral("new-pw"));
    }
}

QTEST_GUILESS_MAIN(TestHDCamerasData)
#include "tst_hdcamerasdata.moc"
