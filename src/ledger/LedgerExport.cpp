/*
 * Streams ledger records or caller-supplied rows into a sheet writer one row at a time, so an
 * export does not hold all its records in memory. One column table supplies both the header row
 * and the cells, which keeps the two in step. A ledger export counts first, refuses what an XLSX
 * sheet cannot take, writes the headers, then walks the source with a callback that can stop the
 * walk. Finishing the sheet is the last step, and its outcome alone sets ok; a return before it
 * leaves the writer to be destroyed unfinished.
 */
#include "ledger/LedgerExport.h"

#include "foundation/ProgramFolder.h"
#include "ledger/EvidenceCheck.h"
#include "ledger/SheetWriter.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace doruvura {
namespace {
// The header is a UTF-8 literal, decoded in exportHeaders(). The cell text comes from a plain
// function pointer, so a lambda used here cannot capture anything.
struct Column {
    const char* header;
    QString (*text)(const LedgerRecord&);
};

QString gatesText(const LedgerRecord& r)
{
    // Two gates, the second failed, give "g1 成功; g2 失败"; a record without gates gives an empty
    // cell.
    QStringList gates;
    for (const GateResult& gate : r.gates)
        gates << gate.address + (gate.ok ? QStringLiteral(" 成功") : QStringLiteral(" 失败"));
    return gates.join(QStringLiteral("; "));
}

// "通道1 完好 video/…mp4; 通道2 录像缺失 (channel down)": each clip the record should have, by state.
QString clipsText(const LedgerRecord& r)
{
    // A record that names no clips gets an empty cell without the cost of an evidence check.
    if (r.pictures.clips.isEmpty())
        return {};
    QStringList clips;
    for (const EvidenceItem& item : EvidenceCheck(programFolder()).check(r, false)) {
        if (item.role != QLatin1String("clip"))
            continue;
        // A clip that was not written is shown with the text of a missing one, so the sheet has
        // one wording for both states.
        QString text =
            QStringLiteral("通道%1 %2")
                .arg(item.channel)
                .arg(evidenceStateText(item.state == EvidenceState::NotWritten ? EvidenceState::Missing : item.state,
                                       item.role));
        if (!item.path.isEmpty())
            text += QLatin1Char(' ') + item.path;
        if (!item.note.isEmpty())
            text += QStringLiteral(" (") + item.note + QLatin1Char(')');
        clips << text;
    }
    return clips.join(QStringLiteral("; "));
}

// The order here is the column order of the sheet. Change the array size along with the entries:
// too many entries do not compile, while too few leave a null text function that rowOf() would
// call. A negative serviceMs gives an empty cell, not a number.
const std::array<Column, 21> kColumns = {{
    {"序号", [](const LedgerRecord& r) { return QString::number(r.seq); }},
    {"识别时间", [](const LedgerRecord& r) { return r.consoleTime; }},
    {"相机时间", [](const LedgerRecord& r) { return r.cameraTime; }},
    {"车道", [](const LedgerRecord& r) { return r.lane; }},
    {"相机位置", [](const LedgerRecord& r) { return QString::number(r.position); }},
    {"相机地址", [](const LedgerRecord& r) { return r.address; }},
    {"车牌号", [](const LedgerRecord& r) { return r.plate; }},
    {"查询车牌", [](const LedgerRecord& r) { return r.queriedPlate; }},
    {"车牌颜色", [](const LedgerRecord& r) { return r.colour; }},
    {"决定", [](const LedgerRecord& r) { return r.decision; }},
    {"原因", [](const LedgerRecord& r) { return r.reason; }},
    {"消息", [](const LedgerRecord& r) { return r.message; }},
    {"查验耗时(ms)", [](const LedgerRecord& r) { return r.serviceMs >= 0 ? QString::number(r.serviceMs) : QString(); }},
    {"道闸", gatesText},
    {"场景图片", [](const LedgerRecord& r) { return r.pictures.scene; }},
    {"车牌图片", [](const LedgerRecord& r) { return r.pictures.closeUp; }},
    {"抓拍图片", [](const LedgerRecord& r) { return r.pictures.snapshots.join(QStringLiteral("; ")); }},
    {"录像", clipsText},
    {"设备号", [](const LedgerRecord& r) { return r.device; }},
    {"记录ID", [](const LedgerRecord& r) { return r.id; }},
    {"校验值", [](const LedgerRecord& r) { return r.hash; }},
}};

QStringList rowOf(const LedgerRecord& record)
{
    QStringList cells;
    for (const Column& column : kColumns)
        cells << column.text(record);
    return cells;
}
} // namespace

QStringList exportHeaders()
{
    QStringList headers;
    for (const Column& column : kColumns)
        headers << QString::fromUtf8(column.header);
    return headers;
}

QString exportFolder()
{
    return programPath(QStringLiteral("Excel"));
}

QString exportFileName(ExportFormat format, const QDateTime& at)
{
    // The time goes down to the second, so two exports of one format within the same second get
    // the same name.
    return QStringLiteral("车辆记录_") + at.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           (format == ExportFormat::Xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".csv"));
}

ExportResult ExportLedger(LedgerSource& reader, const LedgerFilter& filter, ExportFormat format, const QString& path,
                          const ExportProgress& progress)
{
    ExportResult result;
    if (!reader.ready()) {
        result.error = reader.lastError();
        return result;
    }
    // The count covers all matches and LedgerReader leaves the limit out of it, so the limit is
    // applied here: 5000 matches with a limit of 1000 give a total of 1000.
    qint64 total = reader.count(filter);
    if (filter.limit > 0)
        total = std::min<qint64>(total, filter.limit);
    // Tested before the sheet is opened, so a range that is too large costs a count and no
    // writing.
    if (format == ExportFormat::Xlsx && total > kXlsxMaxRows) {
        result.error =
            QStringLiteral("%1 条记录超过 XLSX 的行数上限 %2, 请缩小范围或导出 CSV").arg(total).arg(kXlsxMaxRows);
        return result;
    }
    std::unique_ptr<SheetWriter> writer = openSheet(format, path, QStringLiteral("车辆记录"), &result.error);
    if (!writer || !writer->writeRow(exportHeaders(), &result.error))
        return result;
    constexpr qint64 kProgressEvery = 500;
    bool writeFailed = false;
    // The walk returns false for a cancel, a failed write and a failed read alike; the two flags
    // tell them apart afterwards.
    const bool complete = reader.forEach(filter, [&](const LedgerRecord& record) {
        if (!writer->writeRow(rowOf(record), &result.error)) {
            writeFailed = true;
            return false;
        }
        ++result.rows;
        // With 1200 records progress is told at 500 and 1000, and the call after the walk reports
        // 1200.
        if (progress && result.rows % kProgressEvery == 0 && !progress(result.rows, total)) {
            result.cancelled = true;
            return false;
        }
        return true;
    });
    if (!complete) {
        // A failed write has already put its own text in result.error, which the reader's error
        // must not replace.
        if (!result.cancelled && !writeFailed)
            result.error = reader.lastError();
        return result;
    }
    // The answer to this last call is ignored: all rows are written, so there is nothing left to
    // cancel.
    if (progress)
        progress(result.rows, total);
    result.ok = writer->finish(&result.error);
    return result;
}

ExportResult ExportRows(ExportFormat format, const QString& path, const QString& sheetName, const QStringList& headers,
                        const std::function<bool(QStringList& row)>& next)
{
    ExportResult result;
    std::unique_ptr<SheetWriter> writer = openSheet(format, path, sheetName, &result.error);
    if (!writer || !writer->writeRow(headers, &result.error))
        return result;
    // The same list is passed to each call of next and still holds the previous row, so next must
    // replace its contents, not append to them.
    QStringList row;
    while (next(row)) {
        if (!writer->writeRow(row, &result.error))
            return result;
        ++result.rows;
    }
    result.ok = writer->finish(&result.error);
    return result;
}

} // namespace doruvura
