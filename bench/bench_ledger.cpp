// The vehicle ledger at size: a plate-fragment search, opening the "车辆记录" window and scrolling a
// page, and the file's bytes per record, all at 10^6 records; and an XLSX export of 10^5 records.
// The ledger of 10^6 records is made once (about a minute or two) and kept outside the project for
// later runs: DORUVURA_BENCH_LEDGER names the file (default: the temporary folder),
// DORUVURA_BENCH_RECORDS its size (default 1000000).
#include "dialogs/LedgerTableModel.h"
#include "dialogs/TFrmVehicleRecords.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerExport.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace doruvura;

namespace {
// Measures reading, searching, showing, verifying and exporting a large ledger of invented
// traffic. Two ledger files are made on first use and found again by later runs: a plain one for
// the search, window, size and export benchmarks, and one with signed checkpoints for hashing,
// verifying and proving. madeLedger fills either from trafficRecord through a LedgerWriter, and
// the benchmarks then open the finished file for reading. Each asks for its ledger before its
// timed loop, so making the file is not part of the result.
const QStringList kProvinces = {"京", "冀", "晋", "鲁", "豫", "苏", "浙", "皖"};

qint64 wantedRecords()
{
    // The value is read as an int: text that is no number, zero, a negative or anything above
    // 2147483647 gives the default of 1000000.
    bool ok = false;
    const qint64 wanted = qEnvironmentVariableIntValue("DORUVURA_BENCH_RECORDS", &ok);
    return ok && wanted > 0 ? wanted : 1000000;
}

QString ledgerPath()
{
    // The default name holds the record count, so runs of different sizes keep separate files; a
    // named file is used whatever its size suffix.
    const QString named = qEnvironmentVariable("DORUVURA_BENCH_LEDGER");
    return !named.isEmpty()
               ? named
               : QDir::temp().filePath(QStringLiteral("doruvura-bench-ledger-%1.sqlite").arg(wantedRecords()));
}

// A site's traffic: 20,000 vehicles coming back over the days, ten vehicles a minute.
LedgerRecord trafficRecord(qint64 i, QRandomGenerator& random)
{
    // Plate, colour and verdict all follow from this number, so a returning vehicle looks the same
    // each time.
    const int vehicle = int(random.bounded(20000));
    LedgerRecord record;
    // Records lie 6 s apart, which makes 14,400 a day and spreads 1,000,000 over about 69 days.
    const QDateTime at = QDateTime(QDate(2026, 1, 1), QTime(6, 0)).addSecs(i * 6);
    record.cameraTime = ledgerTimeText(at.addMSecs(-35));
    record.consoleTime = ledgerTimeText(at);
    record.device = QStringLiteral("5F0C2C6A-1B7E-4C1E-9D8B-0A1B2C3D4E5F");
    // Even records pass lane A and odd ones lane B, each with its own camera address and second
    // barrier.
    record.lane = i % 2 ? QStringLiteral("B") : QStringLiteral("A");
    record.position = i % 2 ? 2 : 1;
    record.address = i % 2 ? QStringLiteral("192.168.1.13") : QStringLiteral("192.168.1.11");
    // Vehicle 12345: 12345 % 8 = 1 gives 冀, 12345 % 26 = 21 gives V, so the plate is 冀V12345. The
    // number is padded to five digits, so vehicle 7 ends in 00007.
    record.plate = kProvinces.at(vehicle % kProvinces.size()) + QChar(char16_t(u'A' + vehicle % 26)) +
                   QStringLiteral("%1").arg(vehicle, 5, 10, QLatin1Char('0'));
    record.queriedPlate = record.plate;
    record.colour = vehicle % 3 ? QStringLiteral("黄色") : QStringLiteral("蓝色");
    // Vehicles whose number ends in 0 are refused, one in ten; their records carry a reason and no
    // barrier results.
    const bool admitted = vehicle % 10 != 0;
    record.decision = admitted ? QStringLiteral("admitted") : QStringLiteral("refused");
    record.reason = admitted ? QString() : QStringLiteral("not-compliant");
    record.message = admitted ? QStringLiteral("国五") : QStringLiteral("国四");
    record.serviceMs = 20 + i % 40;
    if (admitted)
        record.gates = {{record.address, true},
                        {i % 2 ? QStringLiteral("192.168.1.14") : QStringLiteral("192.168.1.12"), true}};
    const QString stamp = at.toString(QStringLiteral("yyyyMMddHHmmss"));
    // The paths are text only, no picture is written; they give the record a realistic length,
    // which counts in the bytes per record.
    record.pictures = {QStringLiteral("image/%1/%2%3-0101-%4.jpg")
                           .arg(at.toString("yyyy-MM/dd"), stamp, record.plate, QString::number(i, 16)),
                       QStringLiteral("Log/%1/%2/%3_%4_plate12.jpg")
                           .arg(record.address, at.toString("yyyy/MM/dd"), stamp, record.plate),
                       {QStringLiteral("image/%1/%2-JK1.jpg").arg(at.toString("yyyy-MM/dd"), stamp)}};
    return record;
}

// A ledger of the benchmarks, made once; with a signing key, checkpoints as a console makes them
// (one every 5 minutes of the traffic's console time: one per 50 records).
QString madeLedger(const QString& file, const QString& signingKeyFile)
{
    LedgerReader existing(file);
    // A ledger with more records than wanted is reused as well. A shorter one, such as one left by
    // an interrupted run, is removed and made from the start, not continued.
    if (existing.count({}) >= wantedRecords())
        return file;
    QFile::remove(file);
    // The fixed seed gives the same sequence of vehicles whenever a ledger is made, so row counts
    // can be compared between runs.
    QRandomGenerator random(16);
    LedgerWriter::Options options{file};
    options.signingKeyFile = signingKeyFile;
    options.device = QStringLiteral("5F0C2C6A-1B7E-4C1E-9D8B-0A1B2C3D4E5F");
    {
        // The block ends the writer's life before the path is handed to a reader.
        LedgerWriter writer(options);
        for (qint64 i = 0; i < wantedRecords(); ++i) {
            writer.append(trafficRecord(i, random));
            if (i % 20000 == 19999)
                writer.flush(600000); // a bounded queue while it is made
        }
        // Covers the records after the last full batch: of 50,000, the loop flushes at 20,000 and
        // 40,000, and this call takes the last 10,000.
        writer.flush(600000);
    }
    return file;
}

const QString& bigLedger()
{
    // Made once per process, and only if a benchmark that needs it is selected.
    static const QString path = madeLedger(ledgerPath(), {});
    return path;
}

// Its key lies beside it (made with it).
QString checkpointKeyFile()
{
    return ledgerPath() + QStringLiteral(".signing.key");
}

const QString& checkpointedLedger()
{
    static const QString path = [] {
        const QString file = ledgerPath() + QStringLiteral(".checkpoints");
        // Without its key file the old ledger's checkpoints can't be matched to a key. Removing it
        // keeps madeLedger from reusing it on its record count alone.
        if (!QFile::exists(checkpointKeyFile()))
            QFile::remove(file);
        return madeLedger(file, checkpointKeyFile());
    }();
    return path;
}

CheckpointKey benchKey()
{
    // The key file must exist by now, since the loaded key is used unchecked; callers open
    // checkpointedLedger() first, which sees to that.
    return {SigningKey::load(checkpointKeyFile(), false)->publicKeyText(), -1, QDateTime::currentMSecsSinceEpoch()};
}

// What verify costs at least: every entry read and its canonical form hashed, nothing checked.
void BM_HashCanonicalFormsAlone(benchmark::State& state)
{
    LedgerReader reader(checkpointedLedger());
    qint64 entries = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the entries of one pass and not the sum of all.
        entries = 0;
        reader.forEachEntry(0, [&](const LedgerEntry& entry) {
            benchmark::DoNotOptimize(chainHash(entry.canonical()));
            ++entries;
            return true;
        });
    }
    state.counters["entries"] = double(entries);
}

void BM_VerifyWithCheckpoints(benchmark::State& state)
{
    LedgerReader reader(checkpointedLedger());
    const CheckpointKey key = benchKey();
    LedgerVerification result;
    for (auto _ : state)
        result = reader.verify(key);
    // A failed verification doesn't stop the benchmark; it shows only as ok = 0 beside the time.
    state.counters["ok"] = result.ok ? 1 : 0;
    state.counters["records"] = double(result.records);
    state.counters["checkpoints"] = double(result.checkpoints);
}

// A checkpoint printed early in the ledger's life, proved against all of it.
void BM_ProveOnePrintedCheckpoint(benchmark::State& state)
{
    LedgerReader reader(checkpointedLedger());
    // 2 January covers records 10,800 to 25,199, early in a ledger of 1,000,000. A ledger too
    // small to reach that day may have no such checkpoint; the loop then proves nothing and ok
    // stays 0.
    const std::optional<LedgerCheckpoint> printed = reader.closingCheckpoint(QDate(2026, 1, 2));
    const QString key = benchKey().publicKey;
    bool ok = false;
    for (auto _ : state)
        ok = printed && reader.prove({*printed}, key).value(0).ok;
    state.counters["ok"] = ok ? 1 : 0;
}

void BM_PlateFragmentQuery(benchmark::State& state, const char* fragment)
{
    LedgerReader reader(bigLedger());
    LedgerFilter filter;
    filter.plate = QString::fromUtf8(fragment);
    // One page at most, so the rows counter reports the rows fetched and not how many records
    // match.
    filter.limit = LedgerTableModel::kPage;
    qint64 rows = 0;
    for (auto _ : state)
        rows = reader.query(filter).size();
    state.counters["rows"] = double(rows);
    state.counters["records"] = double(reader.count({}));
}

void BM_OpenRecordsWindowAndScrollAPage(benchmark::State& state)
{
    const QString path = bigLedger();
    for (auto _ : state) {
        // Window construction and destruction both fall inside the timed loop, so each pass starts
        // from an unfilled window.
        TFrmVehicleRecords window(path);
        window.show();
        // Found by object name: renaming the grid in the window would make this null.
        auto* grid = window.findChild<QTableView*>(QStringLiteral("grid_records"));
        grid->scrollToBottom(); // the view asks for the next page
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.model().rowCount());
        state.counters["rows_shown"] = window.model().rowCount();
    }
}

void BM_LedgerBytesPerRecord(benchmark::State& state)
{
    const QString path = bigLedger();
    for (auto _ : state) {
        const qint64 records = LedgerReader(path).count({});
        qint64 bytes = 0;
        // In WAL mode recent pages can still lie in the -wal file, so both are added; a missing
        // file counts as 0 bytes.
        for (const char* suffix : {"", "-wal"})
            bytes += QFileInfo(path + QLatin1String(suffix)).size();
        state.counters["records"] = double(records);
        state.counters["file_MiB"] = double(bytes) / 1048576.0;
        state.counters["bytes_per_record"] = double(bytes) / double(records);
    }
}

void BM_ExportXlsxHundredThousand(benchmark::State& state)
{
    QTemporaryDir out;
    LedgerReader reader(bigLedger());
    LedgerFilter filter;
    // An upper bound: a ledger with fewer records exports fewer rows, which the rows counter
    // shows.
    filter.limit = 100000;
    for (auto _ : state) {
        const ExportResult result =
            ExportLedger(reader, filter, ExportFormat::Xlsx, out.filePath(QStringLiteral("export.xlsx")));
        state.counters["rows"] = double(result.rows);
        state.counters["file_MiB"] = double(QFileInfo(out.filePath(QStringLiteral("export.xlsx"))).size()) / 1048576.0;
    }
}

// A12 fits 38 of the 20,000 vehicles, from 12012 to 12974 in steps of 26.
BENCHMARK_CAPTURE(BM_PlateFragmentQuery, three_characters, "A12")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlateFragmentQuery, one_vehicle, "冀V12345")->Unit(benchmark::kMillisecond);
// Q1 fits 385 vehicles, from 10000 upwards in steps of 26, so about ten times as many as A12.
BENCHMARK_CAPTURE(BM_PlateFragmentQuery, two_characters_scan, "Q1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRecordsWindowAndScrollAPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerBytesPerRecord)->Iterations(1);
// Fixed iteration counts keep the library from repeating these long passes to fill its minimum
// time.
BENCHMARK(BM_ExportXlsxHundredThousand)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HashCanonicalFormsAlone)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_VerifyWithCheckpoints)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProveOnePrintedCheckpoint)->Iterations(3)->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication, which picks its platform when constructed; no display is
    // needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    setProgramFolder(root.path());
    resetLogs(root.path());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
