// The vehicle archive and the 台账: a gate's record with its archive look-up in an archive of 10^5
// vehicles beside the same record without an archive; importing 10^4 archive rows; the 台账 XLSX of
// 2,000 passages with their pictures beside a bare libxlsxwriter program writing the same cells and
// images.
#include "BenchSupport.h"
#include "foundation/ProgramFolder.h"
#include "ledger/ArchiveLookup.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"
#include "ledger/TaizhangExport.h"
#include "ledger/VehicleArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

using namespace doruvura;

namespace {
const ArchiveActor kActor{QStringLiteral("bench"), QStringLiteral("bench")};

// The five digits alone tell the plates apart, and the letter only cycles with i % 26: 27 gives
// 冀B00027. i must not be negative, or the letter would fall before A.
QString plateOf(int i)
{
    return QStringLiteral("冀%1%2").arg(QChar(char16_t(u'A' + i % 26))).arg(i, 5, 10, QLatin1Char('0'));
}

// The archive sheet of n vehicles, as a site's spreadsheet would hold them.
QByteArray archiveCsv(int n)
{
    // The sheet opens with the UTF-8 byte order mark, and its lines end in CRLF. Each VIN is nine
    // fixed characters and i in eight digits, 17 in all, so no two rows share one.
    QByteArray csv = "\xEF\xBB\xBF车牌号码,车牌颜色,VIN,发动机号码,注册日期,排放阶段,车队名称,运输货物名称\r\n";
    for (int i = 0; i < n; ++i)
        csv += QStringLiteral("%1,黄色,WVWZZZ1JZ%2,E%3,2019-03-05,国5,顺达车队,煤\r\n")
                   .arg(plateOf(i))
                   .arg(i, 8, 10, QLatin1Char('0'))
                   .arg(i)
                   .toUtf8();
    return csv;
}

// Passages lie 20 seconds apart from 06:00, so record 3 is at 06:01:00. The plate index steps by 7
// and wraps at 100000 (i = 20000 gives 40000); as 7 and 100000 share no factor, 100000 records in
// a row have different plates, each of them in the archive of 10^5.
LedgerRecord gateRecord(int i)
{
    LedgerRecord record;
    record.consoleTime = ledgerTimeText(QDateTime(QDate(2026, 3, 7), QTime(6, 0)).addSecs(i * 20));
    record.device = QStringLiteral("bench");
    record.lane = QStringLiteral("A");
    record.position = 1;
    record.plate = plateOf(i * 7 % 100000);
    record.decision = QStringLiteral("admitted");
    record.direction = QStringLiteral("in");
    return record;
}

// A ledger file whose archive holds 10^5 vehicles, imported once for the benchmarks that use it.
QString archiveOf100k()
{
    // Declared before path, whose initialiser puts the file in it. Both are static, so the import
    // runs on the first call only and the folder stays until the process ends.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("ledger.sqlite"));
        VehicleArchive archive;
        archive.open(file);
        // Ends the process, so that no benchmark measures look-ups in an archive that was not
        // filled.
        if (!archive.import(readArchiveCsv(archiveCsv(100000)), kActor).ok)
            qFatal("archive import failed");
        return file;
    }();
    return path;
}

// A gate's ledger work for one vehicle (record, commit), with or without the archive look-up.
void gateRecords(benchmark::State& state, bool withArchive)
{
    // Used only without the archive, where each call starts with a new ledger file. With it, the
    // records go into the shared file of archiveOf100k(), which keeps those of earlier calls.
    QTemporaryDir dir;
    const QString path = withArchive ? archiveOf100k() : dir.filePath(QStringLiteral("ledger.sqlite"));
    LedgerWriter writer({path});
    const ArchiveLookup lookup(path);
    // A running console: its writer has the file open, the gate thread its look-up.
    writer.waitCommitted(writer.append(gateRecord(0)), 10000);
    if (withArchive)
        lookup.fieldsOf(plateOf(0));
    // Record 0 went in before the timing.
    int i = 1;
    for (auto _ : state) {
        LedgerRecord record = gateRecord(i++);
        if (withArchive)
            record.vehicle = lookup.fieldsOf(record.plate);
        // Waiting for each record puts its commit into the measured time; append alone would leave
        // it out.
        writer.waitCommitted(writer.append(std::move(record)), 10000);
    }
}

void BM_GateRecordWithoutArchive(benchmark::State& state)
{
    gateRecords(state, false);
}
BENCHMARK(BM_GateRecordWithoutArchive)->Unit(benchmark::kMicrosecond)->MinTime(3)->Repetitions(3);

void BM_GateRecordWithArchiveOf100k(benchmark::State& state)
{
    gateRecords(state, true);
}
BENCHMARK(BM_GateRecordWithArchiveOf100k)->Unit(benchmark::kMicrosecond)->MinTime(3)->Repetitions(3);

// The look-up alone, as the gate thread makes it for each vehicle.
void BM_ArchiveLookupIn100k(benchmark::State& state)
{
    // The first call of archiveOf100k() imports the whole archive, so it has to stay outside the
    // timed loop.
    const ArchiveLookup lookup(archiveOf100k());
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup.fieldsOf(plateOf(i++ * 7 % 100000)));
}
BENCHMARK(BM_ArchiveLookupIn100k)->Unit(benchmark::kMicrosecond);

void BM_ImportArchive10k(benchmark::State& state)
{
    // Built once, untimed; reading the CSV back into rows is part of each measured import.
    const QByteArray csv = archiveCsv(10000);
    for (auto _ : state) {
        // A new folder for each iteration: a second import into the same file would meet vehicles
        // already there. Making and removing the folder is timed too.
        QTemporaryDir dir;
        VehicleArchive archive;
        archive.open(dir.filePath(QStringLiteral("ledger.sqlite")));
        const ArchiveOutcome outcome = archive.import(readArchiveCsv(csv), kActor);
        if (outcome.changed != 10000)
            state.SkipWithError("not all rows imported");
    }
}
BENCHMARK(BM_ImportArchive10k)->Unit(benchmark::kMillisecond)->MinTime(5);

// A program folder with 2,000 passages, each with a scene picture and its vehicle's two documents.
struct Passages {
    static constexpr int kCount = 2000;
    QTemporaryDir dir;

    Passages()
    {
        // Comes before defaultLedgerPath() is asked for and before the relative picture paths are
        // used. It holds for the whole process, not just for this object.
        setProgramFolder(dir.path());
        for (const char* name : {"scene", "list", "licence"}) {
            // Only "scene" has c as its second letter, so the scene is 1280 pixels wide and the
            // two documents 800.
            QImage image(name[1] == 'c' ? 1280 : 800, 720, QImage::Format_RGB32);
            image.fill(Qt::darkGray);
            QDir().mkpath(dir.filePath(QStringLiteral("pictures")));
            image.save(dir.filePath(QStringLiteral("pictures/%1.jpg").arg(QLatin1String(name))), "JPG", 80);
        }
        LedgerWriter writer({defaultLedgerPath()});
        for (int i = 0; i < kCount; ++i) {
            LedgerRecord record = gateRecord(i);
            ArchiveVehicle vehicle;
            vehicle.plate = record.plate;
            vehicle.vin = QStringLiteral("WVWZZZ1JZ%1").arg(i, 8, 10, QLatin1Char('0'));
            vehicle.registrationDate = QStringLiteral("2019-03-05");
            vehicle.emissionStage = QStringLiteral("国5");
            vehicle.fleet = QStringLiteral("顺达车队");
            vehicle.goods = QStringLiteral("煤");
            vehicle.listPicture = QStringLiteral("pictures/list.jpg");
            vehicle.licencePicture = QStringLiteral("pictures/licence.jpg");
            record.vehicle = vehicle.toJson();
            record.pictures.scene = QStringLiteral("pictures/scene.jpg");
            writer.append(record);
        }
        // The loop appends without waiting; this one wait, before the constructor returns, is for
        // all the passages, which the benchmarks then read.
        writer.flush(60000);
    }
};

// Made by whichever of the two XLSX benchmarks runs first and shared by the other, so both write
// the same passages.
Passages& passages()
{
    static Passages made;
    return made;
}

void BM_TaizhangXlsx2000WithPictures(benchmark::State& state)
{
    Passages& p = passages();
    // Made after passages(), which sets the program folder and fills the ledger; the reader is
    // given no path.
    LedgerReader reader;
    for (auto _ : state) {
        const ExportResult result =
            ExportTaizhang(reader, {}, ExportFormat::Xlsx, p.dir.filePath(QStringLiteral("t.xlsx")));
        if (!result.ok || result.rows != Passages::kCount)
            state.SkipWithError(qPrintable(result.error));
    }
}
BENCHMARK(BM_TaizhangXlsx2000WithPictures)->Unit(benchmark::kMillisecond)->MinTime(5);

// The floor: libxlsxwriter alone writing the same cells (16 texts a row) and the three pictures a
// row, scaled the same way.
void BM_BareLibxlsxwriter2000WithPictures(benchmark::State& state)
{
    Passages& p = passages();
    QList<QList<QByteArray>> rows;
    LedgerReader reader;
    // The rows are collected before the timed loop, so the floor holds neither the ledger reading
    // nor the conversion to UTF-8.
    reader.forEach({}, [&rows](const LedgerRecord& record) {
        QList<QByteArray> cells;
        // The order is the column order: the list, licence and scene pictures' paths stand at 6, 7
        // and 12, which pictureColumns must match.
        for (const QString& text :
             {record.consoleTime, record.plate, record.vehicle.value("registrationDate").toString(),
              record.vehicle.value("vin").toString(), QString(), record.vehicle.value("emissionStage").toString(),
              record.vehicle.value("listPicture").toString(), record.vehicle.value("licencePicture").toString(),
              record.vehicle.value("goods").toString(), QString(), record.vehicle.value("fleet").toString(),
              QStringLiteral("进厂"), record.pictures.scene, record.decision, record.id, record.hash})
            cells << text.toUtf8();
        rows << cells;
        return true;
    });
    const QByteArray out = QFile::encodeName(p.dir.filePath(QStringLiteral("bare.xlsx")));
    const QByteArray pictures[] = {QFile::encodeName(p.dir.filePath(QStringLiteral("pictures/list.jpg"))),
                                   QFile::encodeName(p.dir.filePath(QStringLiteral("pictures/licence.jpg"))),
                                   QFile::encodeName(p.dir.filePath(QStringLiteral("pictures/scene.jpg")))};
    // Paired by index with pictures: list, licence, scene.
    const int pictureColumns[] = {6, 7, 12};
    for (auto _ : state) {
        lxw_workbook* workbook = workbook_new(out.constData());
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, "台账");
        // Row 0, the place of a heading, stays empty.
        lxw_row_t row = 1;
        for (const QList<QByteArray>& cells : rows) {
            // 90 points are 120 pixels at 96 dpi, enough for a 720-pixel-high picture scaled by
            // 0.15 to 108.
            worksheet_set_row(sheet, row, 90, nullptr);
            for (int col = 0; col < cells.size(); ++col)
                worksheet_write_string(sheet, row, lxw_col_t(col), cells.at(col).constData(), nullptr);
            for (int i = 0; i < 3; ++i) {
                // Zeroed first, so that the options not set here keep the library's defaults.
                lxw_image_options options{};
                options.x_scale = options.y_scale = 0.15;
                options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
                worksheet_insert_image_opt(sheet, row, lxw_col_t(pictureColumns[i]), pictures[i].constData(), &options);
            }
            ++row;
        }
        // Writes the file and frees the workbook with its sheet, so it belongs in the timed loop
        // and neither pointer may be used after it.
        workbook_close(workbook);
    }
}
BENCHMARK(BM_BareLibxlsxwriter2000WithPictures)->Unit(benchmark::kMillisecond)->MinTime(5);
} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv);
}
