/*
 * Drives the main form's settings through a full trip: raw bytes are written as
 * bin/FormLayout.ini, read into MainSettings and PlatformSession by ExchangeMainSettings or
 * LoadMainSettings, written back, and then checked as fields, as stored text or as file bytes. A
 * test has to build its TestRoot before anything else, because the helpers write below that root
 * while storedValue() and the code under test find the file on their own. The device number adds a
 * second source, MachineStore, whose file init() removes before each test function and data row.
 * Password cases also choose the key file through an environment variable, which has to be set
 * before the settings are read.
 */
#include "TestRoot.h"

#include "foundation/IniFile.h"
#include "foundation/MachineStore.h"
#include "foundation/SecretBox.h"
#include "foundation/Settings.h"
#include "foundation/TextCodec.h"

#include <QScopeGuard>
#include <QStringDecoder>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace doruvura;

namespace {
// The tests write this section name out as a literal in their file contents, so a change of
// kMainSection has to be repeated there.
const QString kSection = QString::fromLatin1(kMainSection);

// Content goes to disk byte for byte, without text translation, so a test can pass GBK, UTF-16 or
// zero bytes. An existing file is replaced, and the data is flushed when the QFile goes out of
// scope at the end.
void writeFormLayout(const TestRoot& root, const QByteArray& content)
{
    QDir().mkpath(root.path("bin"));
    QFile file(root.path("bin/FormLayout.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Loads the file afresh on each call, so it sees what is on disk and not what a settings object
// remembers. Callers pass names such as "weightIPRate" while the file holds WEIGHTIPRATE, so the
// tests rely on a lookup that ignores case.
QString storedValue(const QString& key)
{
    IniFile ini(formLayoutPath());
    ini.load();
    return ini.value(kSection, key);
}

// Every log file the test wrote, as one text.
QByteArray allLogs(const TestRoot& root)
{
    // The files are joined in whatever order the iterator finds them, so the result suits a search
    // for a text but not a check of order.
    QByteArray text;
    QDirIterator it(root.path("Log"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

// Points the password key file somewhere for one test.
auto useKeyFile(const QString& path)
{
    const QByteArray saved = qgetenv("DORUVURA_KEY_FILE");
    qputenv("DORUVURA_KEY_FILE", QFile::encodeName(path));
    // The caller has to keep the returned guard in a named variable: a discarded guard would
    // restore the old path at once, before the test had used the new one.
    return qScopeGuard([saved] { qputenv("DORUVURA_KEY_FILE", saved); });
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // remove() just returns false when there is no file, which is fine here. A number left behind
    // by the "store when file empty" row would otherwise be a valid answer for the "new guid" row.
    void init() { QFile::remove(qEnvironmentVariable("DORUVURA_MACHINE_STORE")); }

    void readingRules_data();
    void readingRules();
    void accessFormSettingReadAndWrite();
    void deleteFlagErasesTheSection();
    void deviceNumberOrder_data();
    void deviceNumberOrder();
    void machineStoreFallsBackToTheUserFile();
    void machineValueIsReadByEveryAccount();
    void passwordsAreStoredProtected();
    void olderGbkFileIsRead();
    void garbageFileKeepsDefaults();
    void unopenablePasswordsAreKept_data();
    void unopenablePasswordsAreKept();
    void saveKeepsTheFileLayout();
    void damagedOrReencodedFileIsReadAsFarAsItCan_data();
    void damagedOrReencodedFileIsReadAsFarAsItCan();
};

void TestSettings::readingRules_data()
{
    // A row holds the raw text after the equals sign and the text the key must have after one read
    // and one write. Both are strings even for numbers and flags, so one table serves keys of
    // different kinds.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<QString>("readAs");
    // 700 is both the floor and the fallback: 500 is too low and "fast" is no number, and both
    // come back as 700, while 1500 passes unchanged.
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
    // The value is trimmed before it is compared, so " 1 " is on. Words don't count: "true" here,
    // like "yes" and "on" in the other flag rows, is stored back as 0.
    QTest::newRow("flag exactly 1") << "aEnabled"
                                    << " 1 "
                                    << "1";
    QTest::newRow("flag other") << "bEnabled"
                                << "true"
                                << "0";
    QTest::newRow("logDebug word") << "logDebug"
                                   << "on"
                                   << "0";
    // A key that is present but empty counts as not set for this address and for the login user,
    // so the default survives the read and is then written out.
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
    QTest::newRow("clips off") << "clipEnabled"
                               << "0"
                               << "0";
    // This flag works the other way round from aEnabled and its like: anything that isn't 0 leaves
    // clips on, so "no" is stored back as 1.
    QTest::newRow("clips: only 0 is off") << "clipEnabled"
                                          << "no"
                                          << "1";
    // A number out of range is moved to the nearest limit, 90 to 30 here and 0 to 1 for
    // clipPostSeconds, whereas a text that is no number gives the default, 5 for this key.
    QTest::newRow("clip lead bounded") << "clipPreSeconds"
                                       << "90"
                                       << "30";
    QTest::newRow("clip lead a word") << "clipPreSeconds"
                                      << "x"
                                      << "5";
    QTest::newRow("clip tail at least 1 s") << "clipPostSeconds"
                                            << "0"
                                            << "1";
}

void TestSettings::readingRules()
{
    QFETCH(QString, key);
    QFETCH(QString, inFile);
    QFETCH(QString, readAs);
    TestRoot root;
    // The two-argument arg() fills both places in one pass, so a percent sign in a row's value
    // would not be taken for another placeholder.
    writeFormLayout(root, QStringLiteral("[FRMMAIN_DOZERIVUVEZI]\n%1=%2\n").arg(key.toUpper(), inFile).toUtf8());
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    // What was read is what the next write stores.
    ExchangeMainSettings(settings, session, SettingsMode::Write);
    // Comparing the stored text covers reading and writing together: a rule may be applied in
    // either step, as long as the file ends up with the expected text.
    QCOMPARE(storedValue(key), readAs);
}

void TestSettings::accessFormSettingReadAndWrite()
{
    TestRoot root;
    QString value = QStringLiteral("unchanged");
    // Nothing has been stored for this form yet. Read reports that with false and leaves the
    // caller's value alone, so a caller can put its default there first.
    QVERIFY(!AccessFormSetting(QStringLiteral("frmX"), QStringLiteral("key"), value, SettingsMode::Read));
    QCOMPARE(value, QStringLiteral("unchanged"));
    value = QStringLiteral("  v  ");
    QVERIFY(AccessFormSetting(QStringLiteral("frmX"), QStringLiteral("key"), value, SettingsMode::Write));
    // Write turns section and key into upper case but keeps the spaces around the value. They are
    // dropped on reading, which is why the same entry comes back below as "v".
    QVERIFY(root.read("bin/FormLayout.ini").contains("[FRMX]\nKEY=  v  "));
    QVERIFY(AccessFormSetting(QStringLiteral("FRMX"), QStringLiteral("KEY"), value, SettingsMode::Read));
    QCOMPARE(value, QStringLiteral("v"));
}

void TestSettings::deleteFlagErasesTheSection()
{
    TestRoot root;
    // The store is filled first because erasing the section also takes MACHINECODE=OLD away; the
    // device number then has to come from here instead of being newly made.
    QVERIFY(MachineStore().write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"),
                                 QStringLiteral("FROM-STORE")));
    // The spaces around the flag's value are deliberate: it must still be recognised after
    // trimming. The comment and [OTHER] stand outside the section, so they show how far the
    // erasing reaches.
    writeFormLayout(root, "; kept comment\n[OTHER]\nA=1\n[FRMMAIN_DOZERIVUVEZI]\n!@#DelFlag= !@#741 \n"
                          "MACHINECODE=OLD\nWEIGHTIPRATE=2000\n");
    MainSettings settings;
    PlatformSession session;
    LoadMainSettings(settings, session, QStringLiteral("quorImageCamera"));
    QCOMPARE(settings.machineCode, QStringLiteral("FROM-STORE"));
    // The file said 2000, so getting the default proves that the section was erased before its
    // values were read and not afterwards.
    QCOMPARE(settings.weightIPRate, QStringLiteral("700"));
    const QByteArray file = root.read("bin/FormLayout.ini");
    // The flag has to go with the section. If it stayed, the next load would erase the settings
    // again.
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
    // With an empty inFile no FormLayout.ini is written at all, so these rows also cover a start
    // without a settings file.
    if (!inFile.isEmpty())
        writeFormLayout(root, "[FRMMAIN_DOZERIVUVEZI]\nMACHINECODE=" + inFile.toUtf8() + "\n");
    MachineStore store;
    if (!inStore.isEmpty())
        QVERIFY(store.write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"), inStore));

    MainSettings settings;
    PlatformSession session;
    // A valid time is set beforehand so that the check further down can tell that LoadMainSettings
    // cleared it; a fresh session might have been invalid anyway.
    session.TokenExpiry = QDateTime::currentDateTime();
    LoadMainSettings(settings, session, QStringLiteral("quorImageCamera"));

    if (expected == QLatin1String("GUID")) {
        // Upper-case hex in groups of 8, 4, 4, 4 and 12 with hyphens and without braces.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(settings.machineCode)
                    .hasMatch());
        // A new number goes into the store as well as the file, so it can be found again if
        // FormLayout.ini is lost or its section is erased.
        QCOMPARE(store.read(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId")), settings.machineCode);
        QVERIFY(root.read("Log/Debug/2026-03/machine_20260307.txt").contains("写入注册表成功！"));
    } else {
        QCOMPARE(settings.machineCode, expected);
    }
    // Wherever the number came from, it must end up in the file: in the "store when file empty"
    // row FROM-STORE is copied into it, so the next load finds it there.
    QCOMPARE(storedValue(QStringLiteral("MachineCode")), settings.machineCode);
    QVERIFY(!session.TokenExpiry.isValid());
    if (inFile.isEmpty())
        QVERIFY(root.read("Log/Debug/2026-03/machine_20260307.txt").contains("读取注册表"));
}

void TestSettings::machineStoreFallsBackToTheUserFile()
{
    TestRoot root(true);
    // An ordinary file takes the place of a folder, so no path below "blocker" can be created.
    // Unlike removed write permission, this also stops a test that runs as root.
    QFile blocker(root.path("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The first path is the shared machine file and the second the user's own. Only the first is
    // blocked here, so write and read both have to move on to the second.
    MachineStore unwritable(root.path("blocker/machine.ini"), root.path("user/machine.ini"));
    QVERIFY(unwritable.write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"), QStringLiteral("ID-1")));
    QCOMPARE(unwritable.read(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId")), QStringLiteral("ID-1"));

    // With both paths blocked, write returns false and read gives an empty string. Both failures
    // must also leave their own line in the log.
    MachineStore nowhere(root.path("blocker/a.ini"), root.path("blocker/b.ini"));
    QVERIFY(!nowhere.write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"), QStringLiteral("ID-2")));
    QVERIFY(nowhere.read(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId")).isEmpty());
    const QByteArray log = root.read("Log/Debug/2026-03/machine_20260307.txt");
    QVERIFY(log.contains("写入注册表失败！"));
    QVERIFY(log.contains("读取注册表失败！"));
}

void TestSettings::machineValueIsReadByEveryAccount()
{
    TestRoot root(true);
    // Under this mask a new file would get mode 0600 at most, so the store has to set the read
    // bits itself. The mask belongs to the whole process, hence the guard, which also runs when a
    // failed check leaves the test early.
    const mode_t previous = ::umask(077); // an operator's account that keeps its files to itself
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    const QString machineFile = root.path("machine/machine.ini");
    MachineStore first(machineFile, root.path("first/machine.ini"));
    QVERIFY(first.write(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId"), QStringLiteral("ID-1")));
    // WriteOther is in the mask but not in the expected value, so 0644 passes while 0666 fails:
    // others may read the number but not change it.
    QCOMPARE(QFileInfo(machineFile).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::ReadGroup | QFile::ReadOther);
    // The second store shares only the machine file. Its user path was never written, so ID-1
    // can't have come from a private copy.
    MachineStore second(machineFile, root.path("second/machine.ini"));
    QCOMPARE(second.read(QStringLiteral("quorImageCamera"), QStringLiteral("deviceId")), QStringLiteral("ID-1"));
}

void TestSettings::passwordsAreStoredProtected()
{
    TestRoot root;
    // Passwords in clear text, as typed into the file by hand, have to be accepted on reading; the
    // next write replaces them with protected text.
    writeFormLayout(root, "[FRMMAIN_DOZERIVUVEZI]\nPW_LOGINPWD=plainPw\nPUSHSECRET=pushKey\nMQTTPASSWORD=mqttPw\n");
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    QCOMPARE(session.LoginPwd, QStringLiteral("plainPw"));
    QCOMPARE(settings.pushSecret, QStringLiteral("pushKey"));
    QCOMPARE(settings.mqttPassword, QStringLiteral("mqttPw"));
    // This key isn't in the file, so the value is the default. It has to be protected on writing
    // just like the entered ones, which the file check below confirms.
    QCOMPARE(settings.emissionPassword, QStringLiteral("908172"));

    ExchangeMainSettings(settings, session, SettingsMode::Write);
    const QByteArray file = root.read("bin/FormLayout.ini");
    QVERIFY(!file.contains("plainPw"));
    QVERIFY(!file.contains("908172"));
    QVERIFY(!file.contains("pushKey"));
    QVERIFY(!file.contains("mqttPw"));
    QVERIFY(SecretBox::isProtected(storedValue(QStringLiteral("PW_LoginPwd"))));
    QVERIFY(SecretBox::isProtected(storedValue(QStringLiteral("PushSecret"))));
    QVERIFY(SecretBox::isProtected(storedValue(QStringLiteral("MqttPassword"))));
    QVERIFY(SecretBox::isProtected(storedValue(QStringLiteral("EmissionPassword"))));

    // Fresh objects make sure that the passwords come from opening the stored text and not from
    // values still held in memory.
    MainSettings again;
    PlatformSession againSession;
    ExchangeMainSettings(again, againSession, SettingsMode::Read);
    QCOMPARE(againSession.LoginPwd, QStringLiteral("plainPw"));
    QCOMPARE(again.emissionPassword, QStringLiteral("908172"));
}

void TestSettings::olderGbkFileIsRead()
{
    TestRoot root;
    // The whole file is GBK, so the company name is not valid UTF-8 and the encoding has to be
    // found from the bytes. Saving then changes the file to UTF-8.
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
    // 37 is odd and so shares no factor with 256, which makes the sequence pass through all 256
    // byte values before it repeats. The 4096 bytes hold each value 16 times, zeros, line ends and
    // brackets included.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 37) % 256));
    // After the noise comes a proper section whose number has 100000 digits, far more than an
    // integer type holds, so the value can't be used and the default has to stand.
    writeFormLayout(root, garbage + "\n[FRMMAIN_DOZERIVUVEZI]\nWEIGHTIPRATE=" + QByteArray(100000, '9') + "\n");
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    QCOMPARE(settings.weightIPRate, QStringLiteral("700"));
    QCOMPARE(session.PlatformUrl, QStringLiteral("http://127.0.0.1:26000/"));
}

// The states the key file can be in when the settings are read: a different valid key, no file at
// all, the right key readable by others, and the right key owned by someone else.
enum class KeyFile { Second, Missing, OwnLoose, OtherUsers };
Q_DECLARE_METATYPE(KeyFile)

void TestSettings::unopenablePasswordsAreKept_data()
{
    QTest::addColumn<KeyFile>("keyFile");
    QTest::addColumn<bool>("opened");        // the stored passwords can be read
    QTest::addColumn<bool>("newValueSaved"); // a password entered now can be stored
    // Another account's or another machine's key (a copied program folder).
    QTest::newRow("second key file") << KeyFile::Second << false << true;
    // A new account or a wiped config folder: a new key is made, for new values only.
    QTest::newRow("no key file") << KeyFile::Missing << false << true;
    QTest::newRow("own key readable by others") << KeyFile::OwnLoose << true << true;
    QTest::newRow("key of another user") << KeyFile::OtherUsers << false << false;
}

// A protected value that cannot be opened stays in the file exactly as it was, through every
// write, until a new value is entered; the error log says which and why, once; no secret is logged.
void TestSettings::unopenablePasswordsAreKept()
{
    QFETCH(KeyFile, keyFile);
    QFETCH(bool, opened);
    QFETCH(bool, newValueSaved);
    // Root can normally open a file whoever owns it, so the refusal expected in this row has to
    // come from a check of the owner and not from a failed open.
    if (keyFile == KeyFile::OtherUsers && ::geteuid() != 0)
        QSKIP("giving the key file to another user needs root");
    TestRoot root(true);
    const QString sealingKey = root.path("keys/sealing.key");
    // Both texts are sealed with a key given by path, before the environment is switched below.
    // The first protect() also creates the key file that chmod and chown need later.
    const QString platformSealed = SecretBox(sealingKey).protect(QStringLiteral("platformSecretPw"));
    const QString emissionSealed = SecretBox(sealingKey).protect(QStringLiteral("emissionSecretPw"));
    QVERIFY(SecretBox::isProtected(platformSealed) && SecretBox::isProtected(emissionSealed));
    writeFormLayout(root, ("[FRMMAIN_DOZERIVUVEZI]\nPW_LOGINPWD=" + platformSealed + "\nWEIGHTIPRATE=1500\n" +
                           "EMISSIONPASSWORD=" + emissionSealed + "\n")
                              .toUtf8());

    QString keyPath = sealingKey;
    const QByteArray keyName = QFile::encodeName(sealingKey);
    if (keyFile == KeyFile::Second) {
        keyPath = root.path("keys/second.key");
        // The sealed text is thrown away; the call is made so that a second, valid key file exists
        // at this path.
        QVERIFY(SecretBox::isProtected(SecretBox(keyPath).protect(QStringLiteral("x"))));
    } else if (keyFile == KeyFile::Missing) {
        keyPath = root.path("config/doruvura/secret.key");
    } else if (keyFile == KeyFile::OwnLoose) {
        QCOMPARE(::chmod(keyName.constData(), 0644), 0);
    } else {
        // Any user id other than the one running the test would do; the test runs as root here.
        QCOMPARE(::chown(keyName.constData(), 65534, 65534), 0);
    }
    const auto restoreKey = useKeyFile(keyPath);

    MainSettings settings;
    PlatformSession session;
    // The read as a whole succeeds even when passwords can't be opened. WEIGHTIPRATE stands
    // between the two sealed values, so it also shows that reading goes on after the first one.
    QVERIFY(ExchangeMainSettings(settings, session, SettingsMode::Read));
    QCOMPARE(settings.weightIPRate, QStringLiteral("1500"));
    if (opened) {
        QCOMPARE(session.LoginPwd, QStringLiteral("platformSecretPw"));
        QCOMPARE(settings.emissionPassword, QStringLiteral("emissionSecretPw"));
        QVERIFY(settings.unreadableSecretKeys().isEmpty());
    } else {
        // The field stays empty and never shows the sealed text, and the key is listed as
        // unreadable. That list is what tells an unreadable password from one that was left blank.
        QVERIFY(session.LoginPwd.isEmpty());
        QCOMPARE(settings.unreadableSecretKeys(), (QStringList{"EmissionPassword", "PW_LoginPwd"}));
    }
    if (keyFile == KeyFile::OwnLoose) {
        struct stat info {};
        QCOMPARE(::stat(keyName.constData(), &info), 0);
        // Reading with one's own loosely protected key also repairs it, from 0644 to 0600. The
        // mask drops the file type bits that st_mode carries as well.
        QCOMPARE(info.st_mode & 0777, 0600u);
    }

    // Saves of other settings keep both stored texts byte for byte, and make no key.
    for (const char* rate : {"2000", "2500"}) {
        // Two saves, because the stored text has to survive more than the first write after the
        // failed read. In the row where the passwords were opened, the same check means that an
        // unchanged password isn't sealed again.
        settings.weightIPRate = QString::fromLatin1(rate);
        QVERIFY(ExchangeMainSettings(settings, session, SettingsMode::Write));
        QCOMPARE(storedValue(QStringLiteral("PW_LoginPwd")), platformSealed);
        QCOMPARE(storedValue(QStringLiteral("EmissionPassword")), emissionSealed);
    }
    // Saving without a new password has no need of a key, so in the Missing row the file must
    // still not exist at this point.
    QCOMPARE(QFile::exists(keyPath), keyFile != KeyFile::Missing);

    // A new platform password replaces only its own key's text, sealed with the key in use.
    session.LoginPwd = QStringLiteral("newPlatformPw");
    const QByteArray before = root.read("bin/FormLayout.ini");
    QString error;
    // This is the first write that has something to seal. In the Missing row it creates the key;
    // in the OtherUsers row it has to fail.
    QCOMPARE(ExchangeMainSettings(settings, session, SettingsMode::Write, &error), newValueSaved);
    // The other password keeps its old sealed text even if the new one was sealed with a different
    // key, so one file can hold values from two keys.
    QCOMPARE(storedValue(QStringLiteral("EmissionPassword")), emissionSealed);
    if (newValueSaved) {
        const QString stored = storedValue(QStringLiteral("PW_LoginPwd"));
        QVERIFY(stored != platformSealed);
        QCOMPARE(SecretBox(keyPath).unprotect(stored), QStringLiteral("newPlatformPw"));
    } else {
        // A failed save leaves the whole file as it was, not just the password line, so no other
        // setting is half written.
        QCOMPARE(root.read("bin/FormLayout.ini"), before);
        QVERIFY2(error.contains(keyPath), qPrintable(error));
    }

    const QByteArray errors = root.read("Log/Debug/2026-03/ErrorLog_20260307.txt");
    const QByteArray readFailure = QStringLiteral("保存的密码无法读取").toUtf8();
    // One read and three writes have run by now, yet the message may appear only once.
    QCOMPARE(errors.count(readFailure), opened ? 0 : 1);
    if (!opened) {
        // Cuts out the text from the message to the end of its line, so both key names and the key
        // path have to stand in that same entry.
        const QByteArray line = errors.mid(errors.indexOf(readFailure)).split('\n').first();
        QVERIFY2(line.contains("PW_LoginPwd") && line.contains("EmissionPassword") &&
                     line.contains(QFile::encodeName(keyPath)),
                 line.constData());
    }
    if (keyFile == KeyFile::OwnLoose)
        QVERIFY(errors.contains("0600"));
    const QByteArray logs = allLogs(root);
    for (const char* secret : {"platformSecretPw", "emissionSecretPw", "newPlatformPw"})
        QVERIFY2(!logs.contains(secret), secret);
}

// One write of the whole file keeps what the file holds: comments, other sections, unknown keys
// and the places of the keys already there; missing keys follow in the fixed order.
void TestSettings::saveKeepsTheFileLayout()
{
    TestRoot root;
    // 900 is above the floor of 700, so it is written back unchanged and the three lines can be
    // matched below as one block. SITENOTE is unknown to the program and sits between two known
    // keys.
    writeFormLayout(root, "; site notes\n[OTHER]\nA=1\n[FRMMAIN_DOZERIVUVEZI]\nWEIGHTIPRATE=900\nSITENOTE=x\n"
                          "MACHINECODE=M-1\n");
    MainSettings settings;
    PlatformSession session;
    QVERIFY(ExchangeMainSettings(settings, session, SettingsMode::Read));
    QVERIFY(ExchangeMainSettings(settings, session, SettingsMode::Write));
    const QByteArray file = root.read("bin/FormLayout.ini");
    QVERIFY(!file.contains('\r'));
    // indexOf() gives -1 for a text that isn't found, which is ruled out first; rising positions
    // then prove the order. The line break before a key name ties the match to the start of a
    // line.
    const QList<qsizetype> places = {
        file.indexOf("; site notes\n"),
        file.indexOf("[OTHER]\nA=1\n"),
        file.indexOf("[FRMMAIN_DOZERIVUVEZI]\nWEIGHTIPRATE=900\nSITENOTE=x\nMACHINECODE=M-1\n"),
        file.indexOf("\nPRINTCOMPANY="),
        file.indexOf("\nALEFTIP="),
        file.indexOf("\nBMIDREFRESH2="),
        file.indexOf("\nPW_LOGINPWD="),
        file.indexOf("\nEMISSIONPASSWORD=")};
    QVERIFY(!places.contains(-1));
    QVERIFY(std::is_sorted(places.begin(), places.end()));
    // Nothing else may remain in the folder: no temporary file from the save, and no damaged copy,
    // since this file was sound.
    QCOMPARE(QDir(root.path("bin")).entryList(QDir::Files), QStringList{"FormLayout.ini"});
}

void TestSettings::damagedOrReencodedFileIsReadAsFarAsItCan_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("damaged");
    // Known values stand on both sides of the damage, and a further section follows, so a reader
    // that stops at the first bad byte loses what comes after.
    const QString before = QStringLiteral("[OTHER]\nA=1\n[FRMMAIN_DOZERIVUVEZI]\nALEFTIP=192.168.1.11\n"
                                          "PRINTCOMPANY=某某磅房\n");
    const QString after = QStringLiteral("WEIGHTIPRATE=1500\nRASTER1_CAPTION=入口\n[FRMWEIGHTURL]\n"
                                         "SITEURL=http://192.168.1.5/\n");
    const QString whole = before + QStringLiteral("AMIDIP=192.168.1.13\n") + after;
    QTest::newRow("zeros between lines") << before.toUtf8() + QByteArray(512, '\0') + "\n" + after.toUtf8() << true;
    QTest::newRow("zeros inside a line") << before.toUtf8() + "AMIDIP=192.1" + QByteArray(40, '\0') + "68.1.13\n" +
                                                after.toUtf8()
                                         << true;
    // C0, C1, F5 and FF never occur in UTF-8, and 80 and 81 can't start a character. One such line
    // must not make the whole file be taken for GBK, or the Chinese texts would come out wrong.
    QTest::newRow("bytes that are no text") << before.toUtf8() + "\xC0\xC1\xF5\xFF=\x80\x81\n" + after.toUtf8() << true;
    QTest::newRow("GBK with zeros") << toGbk(before) + QByteArray(64, '\0') + "\n" + toGbk(after) << true;
    QStringEncoder littleEndian(QStringEncoder::Utf16LE);
    QStringEncoder bigEndian(QStringEncoder::Utf16BE);
    // replace() changes the string it is called on, so it works on a copy; the big-endian row
    // still needs the text with plain line feeds.
    const QString notepad = QString(whole).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // The encoder adds no byte order mark by itself, so it is put in front by hand. Plain letters
    // in UTF-16 contain zero bytes, yet this must not count as damage.
    QTest::newRow("UTF-16 little-endian with BOM")
        << QByteArray("\xFF\xFE") + QByteArray(littleEndian.encode(notepad)) << false;
    QTest::newRow("UTF-16 big-endian with BOM")
        << QByteArray("\xFE\xFF") + QByteArray(bigEndian.encode(whole)) << false;
}

// Damage costs only the lines it touches: the keys and sections after it are read and written
// back; a UTF-16 file is read and written back as UTF-8. Only a damaged file leaves a copy.
void TestSettings::damagedOrReencodedFileIsReadAsFarAsItCan()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, damaged);
    TestRoot root(true);
    writeFormLayout(root, content);
    MainSettings settings;
    PlatformSession session;
    LoadMainSettings(settings, session, QStringLiteral("quorImageCamera")); // writes the new device number back

    QCOMPARE(settings.camera(CameraSlot::ALeft).ip, QStringLiteral("192.168.1.11"));
    QCOMPARE(settings.printCompany, QStringLiteral("某某磅房"));
    QCOMPARE(settings.weightIPRate, QStringLiteral("1500"));
    QCOMPARE(settings.raster1Caption, QStringLiteral("入口"));
    // The damaged rows have either no AMIDIP line or a broken one, so the address stays empty; in
    // the UTF-16 rows the line is whole and has to be read.
    QCOMPARE(settings.camera(CameraSlot::AMid).ip, damaged ? QString() : QStringLiteral("192.168.1.13"));

    const QByteArray written = root.read("bin/FormLayout.ini");
    QVERIFY(isValidUtf8(written) && !written.contains('\0') && !written.startsWith("\xEF\xBB\xBF"));
    for (const char* line :
         {"[OTHER]\nA=1\n", "RASTER1_CAPTION=入口\n", "[FRMWEIGHTURL]\nSITEURL=http://192.168.1.5/\n"})
        QVERIFY2(written.contains(line), line);
    QCOMPARE(QFile::exists(root.path("bin/FormLayout.ini.damaged")), damaged);
    // The copy must hold the original bytes, so it has to be taken before the repaired text
    // replaces the file.
    if (damaged)
        QCOMPARE(root.read("bin/FormLayout.ini.damaged"), content);
    QCOMPARE(root.read("Log/Debug/2026-03/ErrorLog_20260307.txt").contains(QStringLiteral("设置文件已损坏").toUtf8()),
             damaged);
}

// Runs without a GUI application. The moc file has to be included after this class because its
// Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
