// The console at the gate when its disk lets it down: logs that cannot be written, a full disk, a
// damaged settings file, a machine store that cannot be written.
#include "FaultTools.h"
#include "GateRig.h"

#include "devices/PlatePictures.h"
#include "foundation/Settings.h"
#include "foundation/TextCodec.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

using namespace doruvura;

namespace {
const QString kPassPlate = QStringLiteral("京A12345");
const QString kRefusedPlate = QStringLiteral("晋C24680"); // stage IV
const QString kPassMemo = kPassPlate + QStringLiteral("达到国五排放标准,自动抬杠进厂");
const QString kRefusedMemo = kRefusedPlate + QStringLiteral("没达到国五排放标准,不能抬杠");

// A vehicle that passes, then one that is refused, both on lane A.
QJsonArray passThenRefusal()
{
    return {GateRig::recognition(200, GateRig::kALeft, kPassPlate, QStringLiteral("蓝色")),
            GateRig::recognition(500, GateRig::kARight, kRefusedPlate, QStringLiteral("黄色"))};
}

// Scene pictures of the lane A cameras stored under image/.
int scenePictures(const GateRig& rig)
{
    int pictures = 0;
    QDirIterator it(rig.root.path("image"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        pictures += it.next().contains(ScenePictureCode(1)) || it.filePath().contains(ScenePictureCode(11)) ? 1 : 0;
    return pictures;
}

bool memoHas(GateRig& rig, const QString& start)
{
    const QStringList lines = memoOnScreen(*rig.window);
    return std::any_of(lines.begin(), lines.end(),
                       [&start](const QString& line) { return line.mid(15).startsWith(start); });
}
} // namespace

class TestFaultStorage : public QObject {
    Q_OBJECT
private slots:
    void logsCannotBeWritten_data();
    void logsCannotBeWritten();
    void damagedSettingsFile_data();
    void damagedSettingsFile();
    void machineStoreCannotBeWritten();
    void settingsSaveFails_data();
    void settingsSaveFails();
};

enum class Disk { LogIsAFile, LogReadOnly, DiskFull };
Q_DECLARE_METATYPE(Disk)

void TestFaultStorage::logsCannotBeWritten_data()
{
    QTest::addColumn<Disk>("disk");
    QTest::newRow("a plain file where the Log folder belongs") << Disk::LogIsAFile;
    QTest::newRow("Log folder on a read-only file system") << Disk::LogReadOnly;
    QTest::newRow("program folder on a full disk") << Disk::DiskFull;
}

// The vehicles are handled as ever (barriers only on a pass), and the one thing that can still
// tell of the lost logs, stderr, does.
void TestFaultStorage::logsCannotBeWritten()
{
    QFETCH(Disk, disk);
    QTemporaryDir journalFolder; // off the failing disk
    GateRig rig;
    rig.journalPath = journalFolder.filePath(QStringLiteral("journal.jsonl"));
    std::unique_ptr<TmpfsMount> mount;
    QByteArray settingsBefore;
    switch (disk) {
    case Disk::LogIsAFile: {
        QFile blocker(rig.root.path("Log"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        rig.writeSettings();
        break;
    }
    case Disk::LogReadOnly:
        QVERIFY(QDir().mkpath(rig.root.path("Log")));
        mount = std::make_unique<TmpfsMount>(rig.root.path("Log"), 64, true);
        if (!mount->mounted())
            QSKIP(qPrintable("cannot mount a read-only tmpfs here (needs root): " + mount->error()));
        rig.writeSettings();
        break;
    case Disk::DiskFull:
        mount = std::make_unique<TmpfsMount>(rig.root.dir.path(), 512, false);
        if (!mount->mounted())
            QSKIP(qPrintable("cannot mount a small tmpfs here (needs root): " + mount->error()));
        rig.writeSettings();
        settingsBefore = rig.root.read("bin/FormLayout.ini");
        QVERIFY(fillDisk(rig.root.dir.path()));
        break;
    }

    StderrCapture stderrText;
    rig.start(passThenRefusal());
    QVERIFY(rig.window->emissionSession().Enabled);
    QTRY_VERIFY_WITH_TIMEOUT(memoHas(rig, kRefusedMemo), 10000);
    QVERIFY(memoHas(rig, kPassMemo));
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")), (QStringList{GateRig::kALeft, GateRig::kARight}));
    QCOMPARE(rig.serviceChecks(), 2);
    QVERIFY2(stderrText.text().contains(QStringLiteral("doruvura: cannot write the log ")),
             qPrintable(stderrText.text()));
    if (disk == Disk::DiskFull) {
        // Neither the settings written back at start nor a picture left a short file behind.
        QCOMPARE(rig.root.read("bin/FormLayout.ini"), settingsBefore);
        QCOMPARE(scenePictures(rig), 0); // (the video library's own snapshots are its business)
        QCOMPARE(rig.filesUnder(QStringLiteral("Log/") + GateRig::kALeft), 0);
    }
}

void TestFaultStorage::damagedSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("opened"); // plate cameras configured by what could be read
    QByteArray noise(4096, '\0');
    QRandomGenerator generator(20260307);
    generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QTest::newRow("binary noise") << noise << QStringList{};
    QTest::newRow("zeros after a power cut") << QByteArray(2048, '\0') << QStringList{};
    QTest::newRow("settings cut off by noise")
        << QByteArray("[FRMMAIN_DOZERIVUVEZI]\nALEFTIP=192.168.1.11\nALEFTSCREEN=1\nALEFTENA") + noise
        << QStringList{GateRig::kALeft};
}

// The console starts on what it can read, opens no barrier on its own, keeps the damaged file for
// the engineer and says so in its error log; the file it writes back is clean.
void TestFaultStorage::damagedSettingsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, opened);
    GateRig rig;
    QVERIFY(QDir().mkpath(rig.root.path("bin")));
    QFile settings(rig.root.path("bin/FormLayout.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(content);
    settings.close();

    rig.start(passThenRefusal());
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenPreview")), opened);
    QTRY_COMPARE_WITH_TIMEOUT(rig.callbacks(), opened.size(), 5000);
    QTest::qWait(300);
    QVERIFY(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")).isEmpty());
    QVERIFY(!rig.window->emissionSession().Enabled);
    const QString errors = rig.namedLog(QStringLiteral("ErrorLog"));
    QVERIFY2(errors.contains(QStringLiteral("设置文件已损坏")), qPrintable(errors));
    QCOMPARE(rig.root.read("bin/FormLayout.ini.damaged"), content);
    QVERIFY(!isDamagedText(rig.root.read("bin/FormLayout.ini")));
}

void TestFaultStorage::machineStoreCannotBeWritten()
{
    GateRig rig;
    QFile blocker(rig.root.path("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray savedStore = qgetenv("DORUVURA_MACHINE_STORE");
    qputenv("DORUVURA_MACHINE_STORE", QFile::encodeName(rig.root.path("blocked/machine.ini")));
    const auto restore = qScopeGuard([&savedStore] { qputenv("DORUVURA_MACHINE_STORE", savedStore); });
    rig.writeSettings();

    rig.start(passThenRefusal());
    QTRY_VERIFY_WITH_TIMEOUT(rig.namedLog(QStringLiteral("emissionStandards")).contains(kRefusedPlate), 10000);
    QCOMPARE(rig.calls(QStringLiteral("ICE_IPCSDK_OpenGate")), (QStringList{GateRig::kALeft, GateRig::kARight}));
    QVERIFY2(rig.namedLog(QStringLiteral("machine")).contains(QStringLiteral("写入注册表失败！")),
             qPrintable(rig.namedLog(QStringLiteral("machine"))));
    // The device number lives on in the settings file.
    QString machineCode;
    QVERIFY(AccessFormSetting(QString::fromLatin1(kMainSection), QStringLiteral("MachineCode"), machineCode,
                              SettingsMode::Read));
    QCOMPARE(machineCode, rig.window->settings().machineCode);
    QVERIFY(!machineCode.isEmpty());
}

enum class SettingsDisk { FolderInPlace, ReadOnly, Full };
Q_DECLARE_METATYPE(SettingsDisk)

void TestFaultStorage::settingsSaveFails_data()
{
    QTest::addColumn<SettingsDisk>("disk");
    QTest::newRow("a folder in place of FormLayout.ini") << SettingsDisk::FolderInPlace;
    QTest::newRow("read-only disk") << SettingsDisk::ReadOnly;
    QTest::newRow("full disk") << SettingsDisk::Full;
}

// A save that cannot be written says so to its caller and in the error log, and leaves the file
// (and the folder) as it was: no half-written file, no temporary file beside it.
void TestFaultStorage::settingsSaveFails()
{
    QFETCH(SettingsDisk, disk);
    TestRoot root(true);
    const QString bin = root.path("bin");
    QVERIFY(QDir().mkpath(bin));
    const QByteArray original = "[FRMMAIN_DOZERIVUVEZI]\nWEIGHTIPRATE=900\n";
    std::unique_ptr<TmpfsMount> mount;
    if (disk == SettingsDisk::FolderInPlace) {
        QVERIFY(QDir().mkpath(root.path("bin/FormLayout.ini")));
    } else {
        mount = std::make_unique<TmpfsMount>(bin, 64, false);
        if (!mount->mounted())
            QSKIP(qPrintable("a small disk for the settings needs root: " + mount->error()));
        QFile file(formLayoutPath());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) == original.size());
        file.close();
        if (disk == SettingsDisk::ReadOnly) {
            QCOMPARE(::mount(nullptr, QFile::encodeName(bin).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        } else {
            QVERIFY(fillDisk(bin));
        }
    }
    const QStringList folderBefore = QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    settings.weightIPRate = QStringLiteral("1200");
    QString error;
    QVERIFY(!ExchangeMainSettings(settings, session, SettingsMode::Write, &error));
    QVERIFY(!error.isEmpty());
    const QString errors = QString::fromUtf8(root.read("Log/Debug/2026-03/ErrorLog_20260307.txt"));
    QVERIFY2(errors.contains(QStringLiteral("设置保存失败")) && errors.contains(error), qPrintable(errors));
    QCOMPARE(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), folderBefore);
    if (disk != SettingsDisk::FolderInPlace)
        QCOMPARE(root.read("bin/FormLayout.ini"), original);
}

QTEST_MAIN(TestFaultStorage)
#include "tst_fault_storage.moc"
