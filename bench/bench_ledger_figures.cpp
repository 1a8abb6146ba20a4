// The daily figures of one day in a ledger of 10^6 records, and the daily report of a day with
// 2,000 vehicles (close-up thumbnails of its refused and manual records included).

#include "BenchSupport.h"

#include "dialogs/DailyReport.h"
#include "foundation/PictureRetention.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerFigures.h"
#include "ledger/LedgerRows.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace doruvura;

namespace {
// Both benchmarks first build a throwaway ledger in a temporary program folder, outside the timed
// loop, and then time one call on it: computing a day's figures, or writing a day's report as a
// PDF. fillLedger makes the rows for both and takes each decision from decisionOf. Its fixed
// random seed gives the same mix of decisions on every run, so that times stay comparable. The
// counters are read after the loop and show how much the last iteration covered.
const QDate kFirstDay(2025, 3, 8);
const QDate kReportDay(2026, 3, 7);

// The limits are cumulative, so their order matters. For a roll of 0 to 99, 0-69 is admitted (70
// in 100), 70-84 refused (15), 85-92 unchecked (8), 93-94 dropped (2) and the rest manual (5).
const char* decisionOf(quint32 roll)
{
    if (roll < 70)
        return decision::kAdmitted;
    if (roll < 85)
        return decision::kRefused;
    if (roll < 93)
        return decision::kUnchecked;
    if (roll < 95)
        return decision::kDropped;
    return decision::kManual;
}

// `count` records spread evenly over `days` days from `first`, written in one transaction straight
// into the tables (the figures do not read the chain).
void fillLedger(const QString& path, qint64 count, const QDate& first, int days, const QString& closeUp = {})
{
    LedgerDatabase database;
    if (!database.open(path).ok())
        qFatal("cannot open %s", qPrintable(path));
    database.db().transaction();
    QSqlQuery insert(database.db());
    insert.prepare(recordInsertSql());
    QRandomGenerator random(7);
    const qint64 spanMs = qint64(days) * 86400000;
    const QDateTime start = first.startOfDay();
    for (qint64 i = 1; i <= count; ++i) {
        LedgerRecord r;
        r.seq = i;
        r.n = i;
        r.id = QString::number(i);
        // Row i lies (i - 1) / count into the span: the first falls on the start, the last just
        // before the end. A million rows over 365 days are 31,536 ms apart, about 2,740 a day.
        // Multiplying before dividing keeps the milliseconds, and the product, near 3.2e16, fits
        // 64 bits.
        r.consoleTime = ledgerTimeText(start.addMSecs(spanMs * (i - 1) / count));
        r.lane = (i % 2) ? QStringLiteral("A") : QStringLiteral("B");
        r.plate = QStringLiteral("京A%1").arg(i % 100000, 5, 10, QLatin1Char('0'));
        r.decision = QString::fromLatin1(decisionOf(random.bounded(100)));
        if (r.decision == QLatin1String(decision::kRefused))
            r.reason = QString::fromLatin1(random.bounded(2) ? reason::kNotCompliant : reason::kServiceError);
        // Dropped records carry -1 instead of a time; the others get 50 to 449 ms.
        r.serviceMs = r.decision == QLatin1String(decision::kDropped) ? -1 : 50 + random.bounded(400);
        r.pictures = {QStringLiteral("image/x/%1.jpg").arg(i), closeUp, {QStringLiteral("image/x/%1-s.jpg").arg(i)}};
        bindRecord(insert, r);
        if (!insert.exec())
            qFatal("insert failed");
    }
    database.db().commit();
}

void BM_DayFigures(benchmark::State& state)
{
    QTemporaryDir root;
    setProgramFolder(root.path());
    const QString path = root.filePath(QStringLiteral("ledger.sqlite"));
    fillLedger(path, state.range(0), kFirstDay, 365);
    const PictureRetention pictures(root.path());
    LedgerFigures figures(path, pictures);
    DayFigures day;
    for (auto _ : state) {
        figures.compute(kFirstDay.addDays(200), QString(), day);
        benchmark::DoNotOptimize(day.vehicles);
    }
    state.counters["vehicles_of_the_day"] = double(day.vehicles + day.manual);
}
// The fixed iteration count keeps the library from calling the function again to estimate one,
// which would refill the million rows each time.
BENCHMARK(BM_DayFigures)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DailyReport(benchmark::State& state)
{
    QTemporaryDir root;
    setProgramFolder(root.path());
    // A close-up of the size the cameras deliver, one file per record of the day.
    QImage image(440, 140, QImage::Format_RGB32);
    image.fill(QColor(20, 60, 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    const QString closeUp = QStringLiteral("Log/192.168.1.11/2026/03/07/closeup.jpg");
    QDir().mkpath(root.filePath(QStringLiteral("Log/192.168.1.11/2026/03/07")));
    QFile file(root.filePath(closeUp));
    file.open(QIODevice::WriteOnly);
    file.write(jpeg);
    file.close();
    const QString path = root.filePath(QStringLiteral("ledger.sqlite"));
    // All rows fall on the report's day, 43.2 s apart for 2,000, and name the one JPEG written
    // above by its path relative to the program folder.
    fillLedger(path, state.range(0), kReportDay, 1, closeUp);
    DailyReportResult result;
    for (auto _ : state)
        result =
            writeDailyReport({kReportDay, QString(), path, root.path(), {}}, root.filePath(QStringLiteral("day.pdf")));
    state.counters["pages"] = result.pages;
    state.counters["table_rows"] = result.tableRows;
    state.counters["pdf_bytes"] = double(QFileInfo(root.filePath(QStringLiteral("day.pdf"))).size());
}
BENCHMARK(BM_DailyReport)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksWithWidgets(argc, argv);
}
