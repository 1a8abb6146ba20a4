/*
 * Turns the ledger records of a filter into spreadsheet rows. One column table supplies the
 * headers, the cell texts and the choice of cells that get a picture, so the three stay in step.
 * The export reads record by record and opens its writer only at the first one, because the
 * sheet's name may depend on that record's day. A write error, a cancel or a read error ends the
 * run early, and success is reported only once the writer has finished.
 */
#include "ledger/TaizhangExport.h"

#include "foundation/ProgramFolder.h"
#include "ledger/SheetWriter.h"

#include <QDateTime>

#include <array>

namespace doruvura {
namespace {
// The record's vehicle field; "未备案" stands in the VIN column of a vehicle not in the archive.
QString vehicleField(const LedgerRecord& r, const char* key)
{
    // A "status" key marks a vehicle that was not in the archive: its text goes to the VIN column
    // and the other vehicle columns stay empty.
    if (r.vehicle.contains(QLatin1String("status")))
        return qstrcmp(key, "vin") == 0 ? r.vehicle.value("status").toString() : QString();
    return r.vehicle.value(QLatin1String(key)).toString();
}

QString passageTime(const LedgerRecord& r)
{
    // A time that cannot be parsed gives an empty cell.
    return QDateTime::fromString(r.consoleTime, Qt::ISODateWithMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString directionText(const LedgerRecord& r)
{
    // A direction other than in or out leaves the cell empty.
    if (r.direction == QLatin1String(direction::kIn))
        return QStringLiteral("进厂");
    return r.direction == QLatin1String(direction::kOut) ? QStringLiteral("出厂") : QString();
}

struct Column {
    const char* header;
    QString (*text)(const LedgerRecord&);
    bool picture; // the cell's text is a picture path (relative to the program folder)
};

// The position here is the column number handed to insertPicture. Keep the array size equal to the
// number of rows: a missing row would leave a null text function to be called.
const std::array<Column, 16> kColumns = {{
    {"进出厂时间", passageTime, false},
    {"车牌号码", [](const LedgerRecord& r) { return r.plate; }, false},
    {"注册日期", [](const LedgerRecord& r) { return vehicleField(r, "registrationDate"); }, false},
    {"VIN", [](const LedgerRecord& r) { return vehicleField(r, "vin"); }, false},
    {"发动机号码", [](const LedgerRecord& r) { return vehicleField(r, "engineNumber"); }, false},
    {"排放阶段", [](const LedgerRecord& r) { return vehicleField(r, "emissionStage"); }, false},
    {"随车清单", [](const LedgerRecord& r) { return vehicleField(r, "listPicture"); }, true},
    {"行驶证", [](const LedgerRecord& r) { return vehicleField(r, "licencePicture"); }, true},
    {"运输货物名称", [](const LedgerRecord& r) { return vehicleField(r, "goods"); }, false},
    {"运输量", [](const LedgerRecord& r) { return vehicleField(r, "amount"); }, false},
    {"车队名称", [](const LedgerRecord& r) { return vehicleField(r, "fleet"); }, false},
    {"进出", directionText, false},
    {"场景图片", [](const LedgerRecord& r) { return r.pictures.scene; }, true},
    {"决定", [](const LedgerRecord& r) { return r.decision; }, false},
    {"记录ID", [](const LedgerRecord& r) { return r.id; }, false},
    {"校验值", [](const LedgerRecord& r) { return r.hash; }, false},
}};

QString dayOf(const LedgerRecord& r)
{
    // The date part of the ISO time: "2024-05-01T08:30:00.000" gives "2024-05-01".
    return r.consoleTime.left(10);
}
} // namespace

QStringList taizhangHeaders()
{
    QStringList headers;
    for (const Column& column : kColumns)
        headers << QString::fromUtf8(column.header);
    return headers;
}

ExportResult ExportTaizhang(LedgerSource& reader, const LedgerFilter& filter, ExportFormat format, const QString& path,
                            TaizhangSheets sheets, const ExportProgress& progress)
{
    ExportResult result;
    if (!reader.ready()) {
        result.error = reader.lastError();
        return result;
    }
    // Counting is an extra query, made only when someone is told the total.
    const qint64 total = progress ? reader.count(filter) : 0;
    std::unique_ptr<SheetWriter> writer;
    QString day;
    // The first call opens the output and later calls add a sheet; both then write the headers. A
    // null record means there is none to take a day from.
    const auto startSheet = [&](const LedgerRecord* first) {
        const QString name = first && sheets == TaizhangSheets::Day ? dayOf(*first) : QStringLiteral("台账");
        if (!writer) {
            writer = openSheet(format, path, name, &result.error, true);
            if (!writer)
                return false;
        } else if (!writer->startSheet(name, &result.error)) {
            return false;
        }
        return writer->writeRow(taizhangHeaders(), &result.error);
    };
    bool failed = false;
    const bool read = reader.forEach(filter, [&](const LedgerRecord& record) {
        // Only the previous record's day is compared, so the records of one day must arrive
        // together.
        const bool newSheet = !writer || (sheets == TaizhangSheets::Day && dayOf(record) != day);
        day = dayOf(record);
        if (newSheet && !startSheet(&record)) {
            failed = true;
            return false;
        }
        QStringList cells;
        for (const Column& column : kColumns)
            cells << column.text(record);
        if (!writer->writeRow(cells, &result.error)) {
            failed = true;
            return false;
        }
        // Pictures go in after their row, since the row's text (the path) is written first.
        for (int col = 0; col < int(kColumns.size()); ++col) {
            if (kColumns[col].picture && !cells.at(col).isEmpty() &&
                !writer->insertPicture(col, programPath(cells.at(col)), &result.error)) {
                failed = true;
                return false;
            }
        }
        ++result.rows;
        constexpr qint64 kProgressEvery = 100; // rows with pictures take their time
        // A progress callback that returns false cancels. With 250 rows it is called at 100 and
        // 200.
        if (progress && result.rows % kProgressEvery == 0 && !progress(result.rows, total)) {
            result.cancelled = true;
            return false;
        }
        return true;
    });
    if (!read) {
        // A failed write has set its own error and a cancel is no error, so the reader is asked
        // only when neither happened.
        if (!failed && !result.cancelled)
            result.error = reader.lastError();
        return result;
    }
    if (!writer && !startSheet(nullptr)) // no records: the headers alone
        return result;
    result.ok = writer->finish(&result.error);
    return result;
}

} // namespace doruvura
