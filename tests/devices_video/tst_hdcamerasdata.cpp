#include "TestRoot.h"

#include "devices/HDCamerasData.h"
#include "devices/RtspAddress.h"
#include "foundation/IniFile.h"

#include <QtTest>

using namespace doruvura;

Q_DECLARE_METATYPE(doruvura::RtspAddressProblem)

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
    QTest::addColumn<RtspAddressProblem>("problem");
    QTest::addColumn<QString>("secret"); // must never be logged, shown or stored in clear; empty: none
    const auto ok = RtspAddressProblem::None;
    QTest::newRow("account from the file") << "rtsp://10.0.0.7:8554/live/main"
                                           << "rtsp://10.0.0.7:8554/live/main"
                                           << "admin"
                                           << "908172"
                                           << "rtsp://10.0.0.7:8554/live/main" << ok << "";
    QTest::newRow("user only") << "rtsp://viewer@10.0.0.7/sub"
                               << "rtsp://10.0.0.7/sub"
                               << "viewer"
                               << "908172"
                               << "rtsp://viewer@10.0.0.7/sub" << ok << "";
    QTest::newRow("encoded password") << " rtsp://viewer:p%40ss@10.0.0.7/Streaming/Channels/101?transport=tcp "
                                      << "rtsp://10.0.0.7/Streaming/Channels/101?transport=tcp"
                                      << "viewer"
                                      << "p@ss"
                                      << "rtsp://viewer:***@10.0.0.7/Streaming/Channels/101?transport=tcp" << ok
                                      << "p%40ss";
    QTest::newRow("no scheme: the user is no scheme")
        << "admin:S3cret@10.0.0.7:554/s"
        << "10.0.0.7:554/s"
        << "admin"
        << "S3cret"
        << "admin:***@10.0.0.7:554/s" << RtspAddressProblem::BadScheme << "S3cret";
    QTest::newRow("account in the query")
        << "rtsp://10.0.0.7:554/live?user=admin&password=S3c@r#t&channel=1"
        << "rtsp://10.0.0.7:554/live?user=admin&password=S3c@r#t&channel=1"
        << "admin"
        << "908172"
        << "rtsp://10.0.0.7:554/live?user=admin&password=***&channel=1" << ok << "S3c@r#t";
    QTest::newRow("account in the path") << "rtsp://10.0.0.7/user=admin&password=S3cret&channel=1&stream=0.sdp"
                                         << "rtsp://10.0.0.7/user=admin&password=S3cret&channel=1&stream=0.sdp"
                                         << "admin"
                                         << "908172"
                                         << "rtsp://10.0.0.7/user=admin&password=***&channel=1&stream=0.sdp" << ok
                                         << "S3cret";
    QTest::newRow("raw / in the password") << "rtsp://admin:pa/ss@10.0.0.7:554/s"
                                           << "rtsp://10.0.0.7:554/s"
                                           << "admin"
                                           << "pa/ss"
                                           << "rtsp://admin:***@10.0.0.7:554/s" << ok << "pa/ss";
    QTest::newRow("raw # in the password") << "rtsp://admin:pa#ss@10.0.0.7/s"
                                           << "rtsp://10.0.0.7/s"
                                           << "admin"
                                           << "pa#ss"
                                           << "rtsp://admin:***@10.0.0.7/s" << ok << "pa#ss";
    QTest::newRow("raw ? in the password after digits") << "rtsp://admin:12?ss@10.0.0.7/s"
                                                        << "rtsp://10.0.0.7/s"
                                                        << "admin"
                                                        << "12?ss"
                                                        << "rtsp://admin:***@10.0.0.7/s" << ok << "12?ss";
    QTest::newRow("raw @ in the password") << "rtsp://admin:p@ss@10.0.0.7/s"
                                           << "rtsp://10.0.0.7/s"
                                           << "admin"
                                           << "p@ss"
                                           << "rtsp://admin:***@10.0.0.7/s" << ok << "p@ss";
    QTest::newRow("all of them, and a stray percent") << "rtsp://admin:a/b#c?d@e%@10.0.0.7:8554/s"
                                                      << "rtsp://10.0.0.7:8554/s"
                                                      << "admin"
                                                      << "a/b#c?d@e%"
                                                      << "rtsp://admin:***@10.0.0.7:8554/s" << ok << "a/b#c?d@e%";
    QTest::newRow("web address") << "http://admin:pw-9@10.0.0.7/s"
                                 << "http://10.0.0.7/s"
                                 << "admin"
                                 << "pw-9"
                                 << "http://admin:***@10.0.0.7/s" << RtspAddressProblem::BadScheme << "pw-9";
    QTest::newRow("port out of range") << "rtsp://admin:pw-9@10.0.0.7:70000/s"
                                       << "rtsp://10.0.0.7:70000/s"
                                       << "admin"
                                       << "pw-9"
                                       << "rtsp://admin:***@10.0.0.7:70000/s" << RtspAddressProblem::BadPort << "pw-9";
    QTest::newRow("port 0") << "rtsps://10.0.0.7:0/s"
                            << "rtsps://10.0.0.7:0/s"
                            << "admin"
                            << "908172"
                            << "rtsps://10.0.0.7:0/s" << RtspAddressProblem::BadPort << "";
    QTest::newRow("no host") << "rtsp://admin:pw-9@/s"
                             << "rtsp:///s"
                             << "admin"
                             << "pw-9"
                             << "rtsp://admin:***@/s" << RtspAddressProblem::BadHost << "pw-9";
    QTest::newRow("rtsps") << "RTSPS://cam-7.site:322/s"
                           << "RTSPS://cam-7.site:322/s"
                           << "admin"
                           << "908172"
                           << "RTSPS://cam-7.site:322/s" << ok << "";
}

void TestHDCamerasData::rtspAddressTexts()
{
    QFETCH(QString, url);
    QFETCH(QString, secret);
    const RtspLogin login = rtspLoginOf(url, QStringLiteral("admin"), QStringLiteral("908172"));
    QTEST(login.location, "location");
    QTEST(login.userName, "user");
    QTEST(login.password, "password");
    QTEST(maskedRtspUrl(url), "masked");
    QTEST(rtspAddressProblem(url), "problem");
    QCOMPARE(rtspUrlMayHoldSecret(url), !secret.isEmpty());

    // What the dialog gives back for the masked text, and for a new password typed over it.
    const QString masked = maskedRtspUrl(url);
    QCOMPARE(unmaskedRtspUrl(masked, url), url.trimmed());
    if (masked.contains(QLatin1String("***"))) {
        const QString retyped = QString(masked).replace(QLatin1String("10.0.0.7"), QLatin1String("10.0.0.8"));
        QCOMPARE(unmaskedRtspUrl(retyped, url), url.trimmed().replace(QLatin1String("10.0.0.7"), "10.0.0.8"));
        const QString newPassword = QString(masked).replace(QLatin1String("***"), QLatin1String("new-pw"));
        QCOMPARE(unmaskedRtspUrl(newPassword, url), newPassword);
    }
    if (secret.isEmpty())
        return;
    QVERIFY(!masked.contains(secret));
    // A library's error text that quotes the address or the password.
    const QString error = QStringLiteral("cannot open %1 (%2) with %3").arg(url, login.location, login.password);
    QVERIFY2(!maskedRtspSecretsIn(error, url).contains(secret), qPrintable(maskedRtspSecretsIn(error, url)));

    // Stored protected, read back as it was typed.
    TestRoot root;
    const auto data = CreateHDCamerasData();
    data->RtspUrl3 = url;
    QVERIFY(SaveHDCameraIni(*data));
    const QByteArray saved = root.read("HDCamera.ini");
    QVERIFY2(saved.contains("RtspUrl3=enc1:"), saved.constData());
    QVERIFY2(!saved.contains(secret.toUtf8()), saved.constData());
    QCOMPARE(CreateHDCamerasData()->RtspUrl3, url.trimmed());
}

QTEST_GUILESS_MAIN(TestHDCamerasData)
#include "tst_hdcamerasdata.moc"
