#include "PlateTestSupport.h"
#include "TestRoot.h"

#include "devices/PlateCamera.h"
#include "devices/sim/SimPlateCameraLibrary.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace doruvura;

namespace {
constexpr int kPictureFiles = 8;

// Picture k: its own size and its own fill byte, so that bytes of two recognitions mixed in one
// result show.
QByteArray pictureBytes(int k)
{
    return QByteArray(48 * 1024 + k * 1111, static_cast<char>('a' + k));
}

// A scenario of one camera with `count` recognitions "P<i>" at atMs = i / perMs; the scene is
// picture i % 8 and the close-up picture (i + 3) % 8.
QByteArray burstScenario(const TestRoot& root, int count, int perMs)
{
    QJsonArray events;
    for (int i = 0; i < count; ++i) {
        events.append(QJsonObject{{"atMs", i / perMs},
                                  {"camera", "192.168.1.11"},
                                  {"plate", QStringLiteral("P%1").arg(i)},
                                  {"colour", "蓝色"},
                                  {"scene", root.path(QStringLiteral("pic%1.jpg").arg(i % kPictureFiles))},
                                  {"closeUp", root.path(QStringLiteral("pic%1.jpg").arg((i + 3) % kPictureFiles))}});
    }
    return QJsonDocument(
               QJsonObject{{"plateCameras", QJsonArray{QJsonObject{{"address", "192.168.1.11"}}}}, {"events", events}})
        .toJson();
}

void writePictures(const TestRoot& root)
{
    for (int k = 0; k < kPictureFiles; ++k) {
        QFile file(root.path(QStringLiteral("pic%1.jpg").arg(k)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pictureBytes(k));
    }
}

qsizetype dropLines(const TestRoot& root)
{
    return root.read(QDir(root.path("")).relativeFilePath(logs().namedLogPath("ErrorLog")))
        .count(QStringLiteral("未处理的结果已满").toUtf8());
}

struct StressRig {
    sim::SimWorld world;
    sim::SimPlateCameraLibrary library{world};
    PlateEventCollector collector;
    std::unique_ptr<PlateCameraSet> cameras;
    std::unique_ptr<TPlateResult> result = std::make_unique<TPlateResult>();
    std::vector<int> taken; // recognition numbers in the order taken
    int torn = 0;

    StressRig(const QByteArray& json, int capacity)
        : world(*sim::SimScenario::fromJson(json, nullptr), QString()),
          cameras(std::make_unique<PlateCameraSet>(library, &collector, capacity))
    {
        collector.handler = [this](int position) { takeFrom(*cameras->byPosition(position)); };
    }

    void takeFrom(TCarnoCamera& camera)
    {
        if (!camera.TakeResult(*result))
            return;
        const int i = result->plateNumber().mid(1).toInt();
        taken.push_back(i);
        if (result->picture() != pictureBytes(i % kPictureFiles) ||
            result->closeUp() != pictureBytes((i + 3) % kPictureFiles) ||
            result->plateColor() != QStringLiteral("蓝色") || result->cameraIp() != QStringLiteral("192.168.1.11"))
            ++torn;
    }
    bool allHandled() const { return library.handledEventCount() == static_cast<int>(world.scenario().events.size()); }
};
} // namespace

// The simulator's thread fires recognitions while this (the user-interface) thread handles them.
class TestPlateStress : public QObject {
    Q_OBJECT
private slots:
    void concurrentRecognitions();
    void burstWhileUserInterfaceIsBusy();
};

void TestPlateStress::concurrentRecognitions()
{
    TestRoot root;
    writePictures(root);
    constexpr int kCount = 4000;
    StressRig rig(burstScenario(root, kCount, 4), PlateResultHandoff::kDefaultCapacity);
    TCarnoCamera& camera = rig.cameras->PlateCamALeft();
    QVERIFY(camera.Open(QStringLiteral("192.168.1.11"), 0));
    // Handles the events as fast as they come, like the console's idle event loop.
    QDeadlineTimer deadline(120000);
    while (!rig.allHandled() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QVERIFY(rig.allHandled());
    QCoreApplication::sendPostedEvents();

    QCOMPARE(rig.library.deliveredCount(), kCount);
    QCOMPARE(rig.torn, 0);
    QVERIFY(std::is_sorted(rig.taken.begin(), rig.taken.end()));
    QVERIFY(std::adjacent_find(rig.taken.begin(), rig.taken.end()) == rig.taken.end());
    // Every recognition was either handled or dropped, counted and logged.
    QCOMPARE(static_cast<quint64>(rig.taken.size()) + camera.DroppedResults(), quint64(kCount));
    QCOMPARE(static_cast<quint64>(dropLines(root)), camera.DroppedResults());
    qInfo("handled %zu, dropped %llu", rig.taken.size(), static_cast<unsigned long long>(camera.DroppedResults()));
}

void TestPlateStress::burstWhileUserInterfaceIsBusy()
{
    TestRoot root;
    writePictures(root);
    constexpr int kCount = 300;
    constexpr int kCapacity = 5;
    StressRig rig(burstScenario(root, kCount, 1000), kCapacity);
    TCarnoCamera& camera = rig.cameras->PlateCamALeft();
    QVERIFY(camera.Open(QStringLiteral("192.168.1.11"), 0));
    // The user-interface thread is busy (no events handled) while the whole burst arrives.
    for (int waited = 0; !rig.allHandled() && waited < 60000; waited += 5)
        QThread::msleep(5);
    QVERIFY(rig.allHandled());
    QCOMPARE(camera.DroppedResults(), quint64(kCount - kCapacity));
    QCOMPARE(dropLines(root), qsizetype(kCount - kCapacity));

    QCoreApplication::sendPostedEvents();
    QCOMPARE(rig.collector.positions.size(), std::size_t(kCount));
    // The newest recognitions, whole, each once.
    std::vector<int> newest;
    for (int i = kCount - kCapacity; i < kCount; ++i)
        newest.push_back(i);
    QCOMPARE(rig.taken, newest);
    QCOMPARE(rig.torn, 0);
}

QTEST_GUILESS_MAIN(TestPlateStress)
#include "tst_plate_stress.moc"
