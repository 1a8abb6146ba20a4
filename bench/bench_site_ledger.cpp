// The site ledger on a real PostgreSQL server (started here as in the tests, but with fsync on):
// how fast a backlog drains, against psql sending the same rows as INSERTs and as COPY in the
// same run, and what forwarding costs the gate (a record appended and committed before the
// barrier moves, with the forwarder running against without it).
#include "BenchRecords.h"
#include "PgServer.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerWriter.h"
#include "ledger/SiteDatabase.h"
#include "ledger/SiteForwarder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <memory>

using namespace doruvura;
using namespace doruvura::bench;

namespace {
PgServer* server = nullptr;
QString lastDatabase;

QString newSite()
{
    return newSiteDatabase(*server, &lastDatabase);
}

constexpr qint64 kBacklog = 100000;

// The backlog: 10^5 records waiting in the local ledger (the site was out of reach), and the same
// rows as psql would send them, taken from a site they were forwarded to.
struct Backlog {
    QTemporaryDir folder;
    QString ledger = folder.filePath("data/ledger.sqlite");
    QString inserts = folder.filePath("inserts.sql"); // 250-row INSERTs, as the forwarder sent before
    QString rows = folder.filePath("rows.copy");      // COPY text
};
Backlog* backlog = nullptr;

QString markPath()
{
    return backlog->folder.filePath("data/ledger-site.json");
}

void forwardAll(const QString& site)
{
    QFile::remove(markPath());
    SiteForwarder forwarder({backlog->ledger, markPath()}, SiteAddress(site));
    while (SiteForwarder::readMark(markPath()).n < kBacklog)
        QThread::msleep(5);
}

// psql or pg_dump as the superuser on a database; false when it fails.
bool runTool(const char* tool, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(PgServer::kAdminPassword));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromLatin1(PgServer::kBin) + QString::fromLatin1(tool),
                  QStringList{"-h", "127.0.0.1", "-p", QString::number(server->port()), "-U",
                              QString::fromLatin1(PgServer::kAdmin)} +
                      arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A new site with its schema and nothing in it.
QString emptySite()
{
    const QString site = newSite();
    SiteDatabase schema;
    schema.open(SiteAddress(site), SiteDatabase::Access::Write);
    return site;
}

void prepareBacklog()
{
    {
        LedgerWriter writer(LedgerWriter::Options{backlog->ledger, 2000, 1000});
        for (qint64 i = 0; i < kBacklog; ++i)
            writer.append(benchVehicle(i));
        writer.flush(600000);
    }
    forwardAll(newSite());
    runTool("pg_dump", {"--data-only", "--inserts", "--rows-per-insert=250", "--table=records", "--file",
                        backlog->inserts, lastDatabase});
    runTool("psql",
            {"-X", "-q", "-d", lastDatabase, "-c", QStringLiteral("\\copy records TO '%1'").arg(backlog->rows)});
}

void reportRate(benchmark::State& state)
{
    state.counters["records/s"] =
        benchmark::Counter(double(kBacklog) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(kBacklog * state.iterations());
}

// The backlog drained into a site with its schema (as psql's below), from the moment the
// forwarder starts until the site has confirmed the last record.
void BM_ForwardBacklog(benchmark::State& state)
{
    for (auto _ : state) {
        const QString site = emptySite();
        QElapsedTimer clock;
        clock.start();
        forwardAll(site);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    reportRate(state);
    // What a record costs the site on disk, for the sizing (docs/site-ledger.md).
    const auto perRecord = [](const char* sql) {
        return double(server->number(lastDatabase, QString::fromLatin1(sql))) / double(kBacklog);
    };
    state.counters["heapB/rec"] = perRecord("SELECT pg_table_size('records')");
    state.counters["indexB/rec"] = perRecord("SELECT pg_indexes_size('records')");
}
BENCHMARK(BM_ForwardBacklog)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same rows from psql into an empty site, each iteration timed from psql's start to its end.
void timePsql(benchmark::State& state, const QStringList& arguments)
{
    for (auto _ : state) {
        emptySite();
        QElapsedTimer clock;
        clock.start();
        if (!runTool("psql", QStringList{"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", lastDatabase} + arguments))
            state.SkipWithError("psql failed");
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    reportRate(state);
}

// The 250-row INSERTs in one transaction (psql's best case), and COPY.
void BM_PsqlInserts(benchmark::State& state)
{
    timePsql(state, {"-1", "-f", backlog->inserts});
}
BENCHMARK(BM_PsqlInserts)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PsqlCopy(benchmark::State& state)
{
    timePsql(state, {"-c", QStringLiteral("\\copy records FROM '%1'").arg(backlog->rows)});
}
BENCHMARK(BM_PsqlCopy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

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
        const LedgerTicket ticket = writer.append(benchVehicle(++i));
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
    PgServer postgres(PgServer::Durability::Fsync);
    if (!postgres.ready())
        return 1;
    server = &postgres;
    Backlog data;
    backlog = &data;
    prepareBacklog();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
