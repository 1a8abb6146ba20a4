// The console's main work per vehicle, against the site stand-in on loopback: from the posted
// The console's main work per vehicle, against the site stand-in on loopback: from the posted
// recognition to the last barrier command (its vehicle-ledger record committed on the way), beside
// the floors of the same run (the same two pictures written and one bare loopback POST of the same
// body; and the same with one bare SQLite insert of the vehicle's row, WAL with full syncs like the
// ledger); the same for lane B while lane A's check hangs on a silent service, and the window
// thread's zero-timer delay meanwhile; a thousand recognitions over the four lane cameras at ten a
// second each; resident memory after 1,000 and 10,000; and the vehicle's time with lane A's RTSP
// channel (doruvura-rtspsim, H.264) recording a clip of each passage against the same with clips
// off.
#include "../tests/common/RtspTestServer.h"
#include "GateBench.h"
#include "ledger/LedgerRecord.h"
#include "ledger/LedgerRows.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

using namespace doruvura;
using namespace doruvura::bench;

namespace {
size_t ignoreBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// One bare insert of a vehicle's ledger row into a plain table of the same columns (no chain, no
// index), each in its own transaction, with the ledger's durability: WAL, synchronous=FULL.
class BareInsert {
public:
    explicit BareInsert(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=FULL"));
        QSqlQuery(db).exec(QStringLiteral("CREATE TABLE records (%1)").arg(QString::fromLatin1(kRecordColumns)));
        insert_ = std::make_unique<QSqlQuery>(db);
        insert_->prepare(recordInsertSql());
        row_.id = newLedgerId();
        row_.consoleTime = ledgerTimeText(QDateTime::currentDateTime());
        row_.lane = QStringLiteral("A");
        row_.position = 1;
        row_.address = QString::fromLatin1(kCameras[0]);
        row_.plate = row_.queriedPlate = QStringLiteral("京A12345");
        row_.colour = QStringLiteral("蓝色");
        row_.decision = QStringLiteral("admitted");
        row_.serviceMs = 3;
        row_.pictures = {QStringLiteral("image/2026-03/07/20260307100000-0101-京A12345-0123456789ABCDEF.jpg"),
                         QStringLiteral("Log/192.168.1.11/2026/03/07/20260307100000_京A12345_plate12.jpg"),
                         {}};
        row_.prevHash = row_.hash = genesisHash();
    }
    ~BareInsert()
    {
        insert_.reset();
        QSqlDatabase::database(QStringLiteral("bare")).close();
        QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    }
    void once()
    {
        row_.seq = ++seq_;
        bindRecord(*insert_, row_);
        insert_->exec();
    }

private:
    std::unique_ptr<QSqlQuery> insert_;
    LedgerRecord row_;
    qint64 seq_ = 0;
};

// The floor: the two pictures written whole and one bare POST of the check's body (and, when
// given, one bare insert of the vehicle's row).
double floorMs(Gate& gate, const QByteArray& url, const QByteArray& body, BareInsert* insert = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray* picture : {&gate.scene, &gate.closeUp}) {
        QSaveFile file(gate.root.filePath(QStringLiteral("floor/%1.jpg").arg(quintptr(picture))));
        file.open(QIODevice::WriteOnly);
        file.write(*picture);
        file.commit();
    }
    const double picturesMs = double(timer.nsecsElapsed()) / 1e6;
    gate.floorPicturesMs += picturesMs;
    // One handle per request, as the console's transport makes them.
    CURL* curl = curl_easy_init();
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json;charset=UTF-8");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignoreBody);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (insert)
        insert->once();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Argument 1: the console signs checkpoints of its ledger (its key in the benchmark's config
// folder); 0: it has no usable key (the key file's path is a folder), so it makes none.
void BM_VehiclePostedToLastBarrier(benchmark::State& state)
{
    QString keyFile = qEnvironmentVariable("XDG_CONFIG_HOME") +
                      (state.range(0) ? QStringLiteral("/doruvura/signing.key") : QString());
    if (!state.range(0))
        keyFile = QDir::tempPath();
    qputenv("DORUVURA_SIGNING_KEY_FILE", keyFile.toUtf8());
    Gate gate;
    for (auto _ : state)
        state.SetIterationTime(gate.handleOneMs() / 1000.0);
    qunsetenv("DORUVURA_SIGNING_KEY_FILE");
}

// The same vehicles with lane A's RTSP channel playing (H.264 1280x720, 25 fps, a key frame every
// 2 s), clips on (1) or off (0): a clip of 1 s before and 2 s after each passage, overlapping the
// next ones.
void BM_VehicleToLastBarrierWithClips(benchmark::State& state)
{
    RtspTestServer camera({QStringLiteral("--codec"), QStringLiteral("h264"), QStringLiteral("--width"),
                           QStringLiteral("1280"), QStringLiteral("--height"), QStringLiteral("720"),
                           QStringLiteral("--fps"), QStringLiteral("25"), QStringLiteral("--key-interval"),
                           QStringLiteral("2")});
    if (!camera.start()) {
        state.SkipWithError("doruvura-rtspsim did not start");
        return;
    }
    const bool clips = state.range(0) != 0;
    Gate gate({},
              QStringLiteral("AMIDIP=192.168.1.21\nAMIDSCREEN=1\nCLIPENABLED=%"
                             "1\nCLIPPRESECONDS=1\nCLIPPOSTSECONDS=2\n")
                  .arg(clips ? 1 : 0),
              QStringLiteral("[CAMERA]\nRtspUrl1=%1\n").arg(camera.url()));
    // The channels connect with the first camera tick; a clip needs the stream's first key frame.
    QElapsedTimer warmUp;
    warmUp.start();
    while (warmUp.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto _ : state)
        state.SetIterationTime(gate.handleOneMs() / 1000.0);
    // Let the last clips end, then count them.
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    int written = 0;
    for (QDirIterator files(gate.root.filePath(QStringLiteral("video")), QDir::Files, QDirIterator::Subdirectories);
         files.hasNext(); files.next())
        ++written;
    state.counters["clips"] = written;
}

// Lane B's vehicles while lane A's check hangs on a silent service: the same work as above.
void BM_LaneBWhileLaneAHangs(benchmark::State& state)
{
    Gate gate;
    gate.holdLaneA();
    QElapsedTimer held;
    held.start();
    for (auto _ : state)
        state.SetIterationTime(gate.handleOneMs(true) / 1000.0);
    // Every lane B vehicle was through while lane A still waited for its verdict.
    state.counters["laneA_still_held"] = gate.window->checksUnderWay() == 1 && held.elapsed() < 8000 ? 1 : 0;
}

// The window thread's event-loop latency while a check hangs: the delay of zero-timers.
void BM_WindowLatencyWhileACheckHangs(benchmark::State& state)
{
    Gate gate;
    gate.holdLaneA();
    std::vector<double> delaysMs;
    for (auto _ : state) {
        QElapsedTimer timer;
        bool fired = false;
        double delayMs = 0;
        timer.start();
        QTimer::singleShot(0, [&] {
            delayMs = double(timer.nsecsElapsed()) / 1e6;
            fired = true;
        });
        while (!fired)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        delaysMs.push_back(delayMs);
        state.SetIterationTime(delayMs / 1000.0);
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    state.counters["p99_ms"] = delaysMs[size_t(double(delaysMs.size() - 1) * 0.99)];
    state.counters["max_ms"] = delaysMs.back();
    state.counters["laneA_still_held"] = gate.window->checksUnderWay() == 1 ? 1 : 0;
}

void BM_FloorTwoPicturesAndOnePost(benchmark::State& state)
{
    Gate gate;
    QDir().mkpath(gate.root.filePath(QStringLiteral("floor")));
    const QByteArray url = (gate.server.baseUrl() + QStringLiteral("api/vehicle/emissionStandards")).toUtf8();
    const QByteArray body =
        QStringLiteral(R"({"carCode":"京A12345","carColor":"1","tissueName":"Ormel销售"})").toUtf8();
    for (auto _ : state)
        state.SetIterationTime(floorMs(gate, url, body) / 1000.0);
    state.counters["pictures_ms"] = gate.floorPicturesMs / double(state.iterations());
}

void BM_FloorTwoPicturesOnePostOneInsert(benchmark::State& state)
{
    Gate gate;
    QDir().mkpath(gate.root.filePath(QStringLiteral("floor")));
    BareInsert insert(gate.root.filePath(QStringLiteral("floor/bare.sqlite")));
    const QByteArray url = (gate.server.baseUrl() + QStringLiteral("api/vehicle/emissionStandards")).toUtf8();
    const QByteArray body =
        QStringLiteral(R"({"carCode":"京A12345","carColor":"1","tissueName":"Ormel销售"})").toUtf8();
    for (auto _ : state)
        state.SetIterationTime(floorMs(gate, url, body, &insert) / 1000.0);
}

// 1,000 recognitions through the simulator, each of the four lane cameras ten a second.
void BM_ThousandRecognitionsAtTenPerSecond(benchmark::State& state)
{
    for (auto _ : state) {
        QJsonArray cameras;
        QJsonArray events;
        for (int c = 0; c < 4; ++c)
            cameras.append(QJsonObject{{"address", kCameras[c]}});
        for (int i = 0; i < 1000; ++i)
            events.append(QJsonObject{{"atMs", 500 + (i / 4) * 100 + (i % 4) * 25},
                                      {"camera", kCameras[i % 4]},
                                      {"plate", "京A12345"},
                                      {"colour", "蓝色"},
                                      {"scene", true},
                                      {"closeUp", true}});
        Gate gate(QJsonDocument(QJsonObject{{"plateCameras", cameras}, {"events", events}}).toJson());
        QElapsedTimer timer;
        timer.start();
        int delivered = 0;
        int gates = 0;
        while (timer.elapsed() < 40000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            delivered = 0;
            gates = 0;
            for (const QJsonObject& line : gate.world->journal().lines()) {
                delivered += line.value("call").toString() == QLatin1String("callback") ? 1 : 0;
                gates += line.value("call").toString() == QLatin1String("ICE_IPCSDK_OpenGate") ? 1 : 0;
            }
            if (gates >= 2000)
                break;
        }
        state.counters["delivered"] = delivered;
        state.counters["handled"] = gates / 2.0;
        state.counters["seconds"] = double(timer.elapsed()) / 1000.0;
    }
}

void BM_ResidentMemoryOverTenThousand(benchmark::State& state)
{
    for (auto _ : state) {
        Gate gate;
        for (int i = 0; i < 1000; ++i)
            gate.handleOneMs();
        const long after1000 = residentKiB();
        for (int i = 1000; i < 10000; ++i)
            gate.handleOneMs();
        const long after10000 = residentKiB();
        state.counters["rss_1000_MiB"] = double(after1000) / 1024.0;
        state.counters["rss_10000_MiB"] = double(after10000) / 1024.0;
        state.counters["growth_percent"] = 100.0 * double(after10000 - after1000) / double(after1000);
    }
}

BENCHMARK(BM_VehiclePostedToLastBarrier)
    ->ArgName("checkpoints")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VehicleToLastBarrierWithClips)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorTwoPicturesAndOnePost)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorTwoPicturesOnePostOneInsert)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaneBWhileLaneAHangs)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowLatencyWhileACheckHangs)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandRecognitionsAtTenPerSecond)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ResidentMemoryOverTenThousand)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    prepareGateBench(home);
    QApplication app(argc, argv);
    qputenv("DORUVURA_BIN_DIR", (QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).toUtf8());
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
