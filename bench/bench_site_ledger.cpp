// The site ledger on a real PostgreSQL server (started here, as in the tests): how fast a backlog
// drains, and what forwarding costs the gate (a record appended and committed before the barrier
// moves, with the forwarder running against without it).
#include "PgServer.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerWriter.h"
#include "ledger/SiteForwarder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <memory>

using namespace doruvura;

namespace {
PgServer* server = nullptr;
int databases = 0;
QString lastDatabase;

LedgerRecord vehicle(qint64 i)
{
    LedgerRecord record;
    const QDateTime at = QDateTime::currentDateTime();
    record.cameraTime = ledgerTimeText(at);
    record.consoleTime = ledgerTimeText(at);
    record.device = QStringLiteral("5F0C2C6A-1B7E-4C1E-9D8B-0A1B2C3D4E5F");
    record.lane = QStringLiteral("A");
    record.position = 1;
    record.address = QStringLiteral("192.168.1.11");
    record.plate = QStringLiteral("冀B%1").arg(i % 100000, 5, 10, QLatin1Char('0'));
    record.queriedPlate = record.plate;
    record.colour = QStringLiteral("黄色");
    record.decision = QStringLiteral("admitted");
    record.message = QStringLiteral("国五");
    record.serviceMs = 35;
    record.gates = {{record.address, true}};
    record.pictures = {QStringLiteral("image/2026-03/07/10-00-00-冀B12345.jpg"),
                       QStringLiteral("Log/192.168.1.11/2026/03/07/10-00-00-冀B12345.jpg"),
                       {QStringLiteral("image/2026-03/07/10-00-00-1.jpg")}};
    return record;
}

QString newSite()
{
    const QString name = QStringLiteral("bench%1").arg(++databases);
    lastDatabase = name;
    server->admin(QStringLiteral("postgres"), {QStringLiteral("CREATE DATABASE %1").arg(name)});
    return server->uri(QString::fromLatin1(PgServer::kAdmin), QString::fromLatin1(PgServer::kAdminPassword), name);
}

// A backlog of 10^5 records waiting in the local ledger (the site was out of reach), drained from
// the moment the forwarder starts until the site has confirmed the last one.
void BM_ForwardBacklog(benchmark::State& state)
{
    const qint64 records = state.range(0);
    QTemporaryDir folder;
    const QString ledger = folder.filePath("data/ledger.sqlite");
    {
        LedgerWriter writer(LedgerWriter::Options{ledger, 2000, 1000});
        for (qint64 i = 0; i < records; ++i)
            writer.append(vehicle(i));
        writer.flush(600000);
    }
    for (auto _ : state) {
        const QString site = newSite();
        QFile::remove(folder.filePath("data/ledger-site.json"));
        QElapsedTimer clock;
        clock.start();
        SiteForwarder forwarder({ledger, folder.filePath("data/ledger-site.json")}, SiteAddress(site));
        while (SiteForwarder::readMark(folder.filePath("data/ledger-site.json")).n < records)
            QThread::msleep(5);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    state.counters["records/s"] = benchmark::Counter(double(records) * state.iterations(), benchmark::Counter::kIsRate);
    // What a record costs the site on disk, for the sizing (docs/site-ledger.md).
    const auto perRecord = [records](const char* sql) {
        return double(server->number(lastDatabase, QString::fromLatin1(sql))) / double(records);
    };
    state.counters["heapB/rec"] = perRecord("SELECT pg_table_size('records')");
    state.counters["indexB/rec"] = perRecord("SELECT pg_indexes_size('records')");
    state.SetItemsProcessed(records * state.iterations());
}
BENCHMARK(BM_ForwardBacklog)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Per vehicle at the gate: its record appended and committed (what precedes OpenGate), with
// forwarding off (first argument 0) and on (1, polling every 50 ms so that it works alongside all
// the time). The second argument is the pause between vehicles in ms: 0 appends back to back (the
// ledger saturated, every core busy), 20 is still fifty vehicles a second, far above any gate,
// and leaves the forwarder its turn between vehicles as at a real gate.
void BM_VehicleRecord(benchmark::State& state)
{
    const bool forwarding = state.range(0) != 0;
    const int pauseMs = int(state.range(1));
    QTemporaryDir folder;
    const QString ledger = folder.filePath("data/ledger.sqlite");
    LedgerWriter writer(LedgerWriter::Options{ledger});
    std::unique_ptr<SiteForwarder> forwarder;
    if (forwarding) {
        SiteForwarder::Options options{ledger, folder.filePath("data/ledger-site.json")};
        options.pollMs = 50;
        forwarder = std::make_unique<SiteForwarder>(options, SiteAddress(newSite()));
    }
    qint64 i = 0;
    for (auto _ : state) {
        const LedgerTicket ticket = writer.append(vehicle(++i));
        if (!writer.waitCommitted(ticket, 10000))
            state.SkipWithError("record not committed");
        if (pauseMs > 0) {
            state.PauseTiming();
            QThread::msleep(pauseMs);
            state.ResumeTiming();
        }
    }
    state.SetLabel(forwarding ? "forwarding on" : "forwarding off");
}
// Medians of repetitions: a commit's fsync time varies by a third from one second to the next.
BENCHMARK(BM_VehicleRecord)
    ->ArgsProduct({{0, 1}, {0, 20}})
    ->MinTime(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    setProgramFolder(root.path());
    resetLogs(root.path());
    PgServer postgres;
    if (!postgres.ready())
        return 1;
    server = &postgres;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
