#include "TestRoot.h"

#include "foundation/IniFile.h"
#include "foundation/MachineStore.h"
#include "foundation/SecretBox.h"
#include "foundation/Settings.h"
#include "foundation/TextCodec.h"

#include <QtTest>

using namespace doruvura;

namespace {
const QString kSection = QString::fromLatin1(kMainSection);

void writeFormLayout(const TestRoot& root, const QByteArray& content)
{
    QDir().mkpath(root.path("bin"));
    QFile file(root.path("bin/FormLayout.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString storedValue(const QString& key)
{
    IniFile ini(formLayoutPath());
    ini.load();
    return ini.value(kSection, key);
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init() { QFile::remove(qEnvironmentVariable("DORUVURA_MACHINE_STORE")); }

    void readingRules_data();
    void readingRules();
    void accessFormSettingReadAndWrite();
    void deleteFlagErasesTheSection();
    void deviceNumberOrder_data();
    void deviceNumberOrder();
    void machineStoreFallsBackToTheUserFile();
    void passwordsAreStoredProtected();
    void olderGbkFileIsRead();
    void garbageFileKeepsDefaults();
};

void TestSettings::readingRules_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<QString>("readAs");
    QTest::newRow("weightIPRate below 700") << "weightIPRate"
                                            << "500"
                                            << "700";
    QTest::newRow("weightIPRate a word") << "weightIPRate"
                                         << "fast"
                                         << "700";
    QTest::newRow("weightIPRate kept") << "weightIPRate"
                                       << "1500"
                                       << "1500";
    QTest::newRow("rasterIPRate 0") << "rasterIPRate"
                                    << "0"
                                    << "800";
    QTest::newRow("rasterIPRate word") << "rasterIPRate"
                                       << "x"
                                       << "800";
    QTest::newRow("outputOpenGate yes") << "outputOpenGate"
                                        << "yes"
                                        << "0";
    QTest::newRow("outputOpenGate 1") << "outputOpenGate"
                                      << "1"
                                      << "1";
    QTest::newRow("aInterval not a number") << "aInterval"
                                            << "ten"
                                            << "10000";
    QTest::newRow("bMaxLike number") << "bMaxLike"
                                     << "30"
                                     << "30";
    QTest::newRow("flag exactly 1") << "aEnabled"
                                    << " 1 "
                                    << "1";
    QTest::newRow("flag other") << "bEnabled"
                                << "true"
                                << "0";
    QTest::newRow("logDebug word") << "logDebug"
                                   << "on"
                                   << "0";
    QTest::newRow("empty url keeps default") << "PW_PlatformUrl"
                                             << ""
                                             << "http://127.0.0.1:26000/";
    QTest::newRow("text trimmed") << "aLeftIP"
                                  << "  192.168.1.11  "
                                  << "192.168.1.11";
    QTest::newRow("second mid key") << "bMidScreen2"
                                    << "3"
                                    << "3";
    QTest::newRow("empty user keeps Admin") << "PW_LoginUser"
                                            << ""
                                            << "Admin";
    QTest::newRow("chinese text") << "printCompany"
                                  << "某某磅房"
                                  << "某某磅房";
}

void TestSettings::readingRules()
{
    QFETCH(QString, key);
    QFETCH(QString, inFile);
    QFETCH(QString, readAs);
    TestRoot root;
    writeFormLayout(root, QStringLiteral("[FRMMAIN_DOZERIVUVEZI]\n%1=%2\n").arg(key.toUpper(), inFile).toUtf8());
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    // What was read is what the next write stores.
    ExchangeMainSettings(settings, session, SettingsMode::Write);
    QCOMPARE(storedValue(key), readAs);
}

void TestSettings::accessFormSettingReadAndWrite()
{
    TestRoot root;
    QString value = QStringLiteral("unchanged");
    QVERIFY(!AccessFormSetting(QStringLiteral("frmX"), QStringLiteral("key"), value, SettingsMode::Read));
    QCOMPARE(value, QStringLiteral("unchanged"));
    value = QStringLiteral("  v  ");
    QVERIFY(AccessFormSetting(QStringLiteral("frmX"), QStringLiteral("key"), value, SettingsMode::Write));
    QVERIFY(root.read("bin/FormLayout.ini").contains("[FRMX]\nKEY=  v  "));
    QVERIFY(AccessFormSetting(QStringLiteral("FRMX"), QStringLiteral("KEY"), value, SettingsMode::Read));
    QCOMPARE(value, QStringLiteral("v"));
}

void TestSettings::deleteFlagErasesTheSection()
{
    TestRoot root;
    QVERIFY(MachineStore().write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"),
                                 QStringLiteral("FROM-STORE")));
    writeFormLayout(root, "; kept comment\n[OTHER]\nA=1\n[FRMMAIN_DOZERIVUVEZI]\n!@#DelFlag= !@#741 \n"
                          "MACHINECODE=OLD\nWEIGHTIPRATE=2000\n");
    MainSettings settings;
    PlatformSession session;
    LoadMainSettings(settings, session, QStringLiteral("quorImageCamera"));
    QCOMPARE(settings.machineCode, QStringLiteral("FROM-STORE"));
    QCOMPARE(settings.weightIPRate, QStringLiteral("700"));
    const QByteArray file = root.read("bin/FormLayout.ini");
    QVERIFY(!file.contains("!@#"));
    QVERIFY(file.contains("MACHINECODE=FROM-STORE"));
    QVERIFY(file.contains("[OTHER]\nA=1"));
    QVERIFY(file.contains("; kept comment"));
}

void TestSettings::deviceNumberOrder_data()
{
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<QString>("inStore");
    QTest::addColumn<QString>("expected"); // "GUID" = a new one
    QTest::newRow("file wins") << "FROM-FILE"
                               << "FROM-STORE"
                               << "FROM-FILE";
    QTest::newRow("store when file empty") << ""
                                           << "FROM-STORE"
                                           << "FROM-STORE";
    QTest::newRow("new guid") << ""
                              << ""
                              << "GUID";
}

void TestSettings::deviceNumberOrder()
{
    QFETCH(QString, inFile);
    QFETCH(QString, inStore);
    QFETCH(QString, expected);
    TestRoot root(true);
    if (!inFile.isEmpty())
        writeFormLayout(root, "[FRMMAIN_DOZERIVUVEZI]\nMACHINECODE=" + inFile.toUtf8() + "\n");
    MachineStore store;
    if (!inStore.isEmpty())
        QVERIFY(store.write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"), inStore));

    MainSettings settings;
    PlatformSession session;
    session.TokenExpiry = QDateTime::currentDateTime();
    LoadMainSettings(settings, session, QStringLiteral("quorImageCamera"));

    if (expected == QLatin1String("GUID")) {
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(settings.machineCode)
                    .hasMatch());
        QCOMPARE(store.read(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId")), settings.machineCode);
        QVERIFY(root.read("Log/Debug/2026-03/machine_20260307.txt").contains("写入注册表成功！"));
    } else {
        QCOMPARE(settings.machineCode, expected);
    }
    QCOMPARE(storedValue(QStringLiteral("MachineCode")), settings.machineCode);
    QVERIFY(!session.TokenExpiry.isValid());
    if (inFile.isEmpty())
        QVERIFY(root.read("Log/Debug/2026-03/machine_20260307.txt").contains("读取注册表"));
}

void TestSettings::machineStoreFallsBackToTheUserFile()
{
    TestRoot root(true);
    QFile blocker(root.path("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MachineStore unwritable(root.path("blocker/machine.ini"), root.path("user/machine.ini"));
    QVERIFY(unwritable.write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"), QStringLiteral("ID-1")));
    QCOMPARE(unwritable.read(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId")), QStringLiteral("ID-1"));

    MachineStore nowhere(root.path("blocker/a.ini"), root.path("blocker/b.ini"));
    QVERIFY(!nowhere.write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"), QStringLiteral("ID-2")));
    QVERIFY(nowhere.read(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId")).isEmpty());
    const QByteArray log = root.read("Log/Debug/2026-03/machine_20260307.txt");
    QVERIFY(log.contains("写入注册表失败！"));
    QVERIFY(log.contains("读取注册表失败！"));
}

void TestSettings::passwordsAreStoredProtected()
{
    TestRoot root;
    writeFormLayout(root, "[FRMMAIN_DOZERIVUVEZI]\nPW_LOGINPWD=plainPw\n");
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    QCOMPARE(session.LoginPwd, QStringLiteral("plainPw"));
    QCOMPARE(settings.emissionPassword, QStringLiteral("908172"));

    ExchangeMainSettings(settings, session, SettingsMode::Write);
    const QByteArray file = root.read("bin/FormLayout.ini");
    QVERIFY(!file.contains("plainPw"));
    QVERIFY(!file.contains("908172"));
    QVERIFY(SecretBox::isProtected(storedValue(QStringLiteral("PW_LoginPwd"))));
    QVERIFY(SecretBox::isProtected(storedValue(QStringLiteral("EmissionPassword"))));

    MainSettings again;
    PlatformSession againSession;
    ExchangeMainSettings(again, againSession, SettingsMode::Read);
    QCOMPARE(againSession.LoginPwd, QStringLiteral("plainPw"));
    QCOMPARE(again.emissionPassword, QStringLiteral("908172"));
}

void TestSettings::olderGbkFileIsRead()
{
    TestRoot root;
    writeFormLayout(root, toGbk(QStringLiteral("[FRMMAIN_DOZERIVUVEZI]\nPRINTCOMPANY=某某磅房\nRASTER1_CAPTION=X0\n")));
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    QCOMPARE(settings.printCompany, QStringLiteral("某某磅房"));
    QCOMPARE(settings.raster1Caption, QStringLiteral("X0"));
    ExchangeMainSettings(settings, session, SettingsMode::Write);
    QVERIFY(root.read("bin/FormLayout.ini").contains(QStringLiteral("PRINTCOMPANY=某某磅房").toUtf8()));
}

void TestSettings::garbageFileKeepsDefaults()
{
    TestRoot root;
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 37) % 256));
    writeFormLayout(root, garbage + "\n[FRMMAIN_DOZERIVUVEZI]\nWEIGHTIPRATE=" + QByteArray(100000, '9') + "\n");
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    QCOMPARE(settings.weightIPRate, QStringLiteral("700"));
    QCOMPARE(session.PlatformUrl, QStringLiteral("http://127.0.0.1:26000/"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
