// The outlets against real far sides on loopback. A backlog of 10^5 records drained by the HTTP
// push, beside the same POSTs sent by a bare libcurl loop over one kept connection, to the same
// receiver in the same run. And a vehicle's time from the posted recognition to its last
// OpenGate with every outlet on (the site ledger on PostgreSQL, the push, MQTT on a mosquitto
// broker) against all of them off.
#include "../tests/outlets/PushReceiver.h"
#include "BenchRecords.h"
#include "GateBench.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"
#include "ledger/OutletDeliveries.h"
#include "outlets/HttpPushOutlet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

using namespace doruvura;
using namespace doruvura::bench;

namespace {
constexpr qint64 kBacklog = 100000;

PgServer* postgres = nullptr;
PushReceiver* receiver = nullptr;
QString mqttUrl; // empty when no broker could be started

// The backlog: 10^5 records waiting in the local ledger while the receiver was out of reach.
struct Backlog {
    QTemporaryDir folder;
    QString ledger = folder.filePath("data/ledger.sqlite");
    QString mark = folder.filePath("data/outlet-push.json");
    qint64 lastN = 0;
};
Backlog* backlog = nullptr;

void prepareBacklog()
{
    {
        LedgerWriter writer(LedgerWriter::Options{backlog->ledger, 2000, 1000});
        for (qint64 i = 0; i < kBacklog; ++i)
            writer.append(benchVehicle(i));
        writer.flush(600000);
    }
    LedgerReader(backlog->ledger).forEachEntry(0, [](const LedgerEntry& entry) {
        backlog->lastN = entry.n();
        return true;
    });
}

// The requests the push makes of the backlog, signed now: its records as messages (and the
// writer's closing checkpoint as an amendment).
struct SignedPost {
    QByteArray body;
    QByteArray timestamp;
    QByteArray signature;
};
std::vector<SignedPost> signedPosts()
{
    std::vector<SignedPost> posts;
    posts.reserve(size_t(kBacklog) + 1);
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    QString device;
    LedgerReader(backlog->ledger).forEachEntry(0, [&](const LedgerEntry& entry) {
        QJsonObject message;
        if (entry.kind == LedgerEntry::Kind::Record) {
            device = entry.record.device;
            message = foldedRecordMessage(entry.record, {}, PictureChoice::None);
        } else {
            message = amendmentMessage(entry.amendment, device);
        }
        const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
        posts.push_back({body, timestamp, "sha256=" + pushSignature(kPushSecret, timestamp, body)});
        return true;
    });
    return posts;
}

size_t ignoreAnswer(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The floor: each POST in turn on one easy handle (its connection kept), with the push's options.
double bareCurlSeconds(const std::vector<SignedPost>& posts)
{
    const QByteArray url = receiver->url().toUtf8();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 5L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignoreAnswer);
    QElapsedTimer clock;
    clock.start();
    for (const SignedPost& post : posts) {
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        headers = curl_slist_append(headers, ("X-Doruvura-Timestamp: " + post.timestamp).constData());
        headers = curl_slist_append(headers, ("X-Doruvura-Signature: " + post.signature).constData());
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(post.body.size()));
        curl_easy_perform(curl);
        curl_slist_free_all(headers);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    curl_easy_cleanup(curl);
    return seconds;
}

// The push from a mark of nothing to the backlog's last entry confirmed.
double pushSeconds()
{
    const QString data = QFileInfo(backlog->mark).absolutePath();
    for (const QString& file : {backlog->mark, outletDeliveriesPath(data), outletDeliveriesPath(data) + "-wal",
                                outletDeliveriesPath(data) + "-shm"})
        QFile::remove(file);
    QElapsedTimer clock;
    clock.start();
    HttpPushOutlet outlet({backlog->ledger, backlog->mark}, {receiver->url(), kPushSecret, PictureChoice::None});
    while (Outbox::readMark(backlog->mark).n < backlog->lastN)
        QThread::msleep(5);
    return double(clock.nsecsElapsed()) / 1e9;
}

// Both in each iteration, one after the other, against the same receiver.
void BM_PushBacklogAgainstBareCurl(benchmark::State& state)
{
    if (backlog->lastN == 0)
        prepareBacklog();
    double pushTotal = 0;
    double bareTotal = 0;
    for (auto _ : state) {
        const int acceptedBefore = receiver->accepted();
        const double push = pushSeconds();
        if (receiver->accepted() - acceptedBefore < kBacklog)
            state.SkipWithError("the receiver did not accept the backlog");
        state.PauseTiming();
        const std::vector<SignedPost> posts = signedPosts();
        state.ResumeTiming();
        const double bare = bareCurlSeconds(posts);
        state.SetIterationTime(push + bare);
        pushTotal += push;
        bareTotal += bare;
    }
    const double entries = double(backlog->lastN) * double(state.iterations());
    state.counters["push_per_s"] = entries / pushTotal;
    state.counters["bare_curl_per_s"] = entries / bareTotal;
    state.counters["ratio"] = bareTotal / pushTotal;
}
BENCHMARK(BM_PushBacklogAgainstBareCurl)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

// First argument: every outlet on (1) or off (0). Second: the pause between vehicles in ms; 0
// sends them back to back, 20 (fifty a second, far above any gate) leaves the outlets their turn
// between vehicles as at a real gate.
void BM_VehicleToLastGateWithOutlets(benchmark::State& state)
{
    const bool outlets = state.range(0) != 0;
    const int pauseMs = int(state.range(1));
    QString layout;
    QString siteDatabase;
    if (outlets) {
        layout = QStringLiteral("LEDGERSITEURL=%1\nPUSHURL=%2\nPUSHSECRET=%3\n")
                     .arg(newSiteDatabase(*postgres, &siteDatabase), receiver->url(), QString::fromLatin1(kPushSecret));
        if (!mqttUrl.isEmpty())
            layout += QStringLiteral("MQTTURL=%1\n").arg(mqttUrl);
    }
    const int acceptedBefore = receiver->accepted();
    Gate gate({}, layout);
    for (auto _ : state) {
        state.SetIterationTime(gate.handleOneMs() / 1000.0);
        if (pauseMs > 0)
            QThread::msleep(pauseMs); // outside the measured time (manual time)
    }
    if (outlets) {
        // The outlets were at work: what they had confirmed when the vehicles were through.
        state.counters["pushed"] = receiver->accepted() - acceptedBefore;
        state.counters["site_n"] =
            double(Outbox::readMark(gate.root.filePath(QStringLiteral("data/ledger-site.json"))).n);
    }
    state.SetLabel(outlets ? (mqttUrl.isEmpty() ? "outlets on (no broker)" : "outlets on") : "outlets off");
}
BENCHMARK(BM_VehicleToLastGateWithOutlets)
    ->ArgsProduct({{0, 1}, {0, 20}})
    ->Iterations(300)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A mosquitto broker on a free loopback port, anonymous; empty when it cannot be started.
QString startBroker(QProcess& broker, const QTemporaryDir& folder)
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/mosquitto")))
        return {};
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QFile config(folder.filePath(QStringLiteral("mosquitto.conf")));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n").arg(port).toUtf8());
    config.close();
    broker.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), config.fileName()});
    if (!broker.waitForStarted())
        return {};
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return QStringLiteral("mqtt://127.0.0.1:%1").arg(port);
        QThread::msleep(50);
    }
    return {};
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    prepareGateBench(home);
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    setProgramFolder(home.path());
    resetLogs(home.path());
    PgServer server;
    if (!server.ready())
        return 1;
    postgres = &server;
    PushReceiver push(5, false);
    receiver = &push;
    QProcess broker;
    mqttUrl = startBroker(broker, home);
    Backlog data;
    backlog = &data;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    broker.terminate();
    broker.waitForFinished();
    return 0;
}
