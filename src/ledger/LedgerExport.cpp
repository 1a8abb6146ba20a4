#include "ledger/LedgerExport.h"

#include "foundation/OnDemandLibrary.h"
#include "foundation/ProgramFolder.h"
#include "ledger/EvidenceCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <xlsxwriter.h>

#include <memory>

namespace doruvura {
namespace {
constexpr qint64 kXlsxMaxRows = 1048575;  // a sheet's rows below its header
constexpr qsizetype kXlsxMaxCell = 32767; // characters a spreadsheet cell holds

struct Column {
    const char* header;
    QString (*text)(const LedgerRecord&);
};

QString gatesText(const LedgerRecord& r)
{
    QStringList gates;
    for (const GateResult& gate : r.gates)
        gates << gate.address + (gate.ok ? QStringLiteral(" 成功") : QStringLiteral(" 失败"));
    return gates.join(QStringLiteral("; "));
}

// "通道1 完好 video/…mp4; 通道2 录像缺失 (channel down)": each clip the record should have, by state.
QString clipsText(const LedgerRecord& r)
{
    if (r.pictures.clips.isEmpty())
        return {};
    QStringList clips;
    for (const EvidenceItem& item : EvidenceCheck(programFolder()).check(r, false)) {
        if (item.role != QLatin1String("clip"))
            continue;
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

// One output format: a header row, then one row per record.
class SheetWriter {
public:
    virtual ~SheetWriter() = default;
    virtual bool writeRow(const QStringList& cells, QString* error) = 0;
    virtual bool finish(QString* error) = 0; // makes the file appear
};

class CsvWriter final : public SheetWriter {
public:
    explicit CsvWriter(const QString& path) : file_(path) { ok_ = file_.open(QIODevice::WriteOnly); }
    ~CsvWriter() override
    {
        if (file_.isOpen())
            file_.cancelWriting();
    }
    bool opened(QString* error) const
    {
        if (!ok_)
            *error = file_.errorString();
        return ok_;
    }
    bool writeRow(const QStringList& cells, QString* error) override
    {
        QByteArray line;
        if (first_)
            line = "\xEF\xBB\xBF"; // byte-order mark: spreadsheets read the file as UTF-8
        first_ = false;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                line += ',';
            line += quoted(cells.at(i)).toUtf8();
        }
        line += "\r\n";
        if (file_.write(line) == line.size())
            return true;
        *error = QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }
    bool finish(QString* error) override
    {
        if (file_.commit())
            return true;
        *error = QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }

private:
    static QString quoted(QString cell)
    {
        // A cell a spreadsheet would run as a formula is kept as text.
        if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
            cell.prepend(QLatin1Char('\''));
        if (!cell.contains(QLatin1Char(',')) && !cell.contains(QLatin1Char('"')) && !cell.contains(QLatin1Char('\n')) &&
            !cell.contains(QLatin1Char('\r')))
            return cell;
        cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + cell + QLatin1Char('"');
    }

    QSaveFile file_;
    bool ok_ = false;
    bool first_ = true;
};

// The libxlsxwriter functions the export uses, resolved at the first XLSX export (see
// OnDemandLibrary for why it is not linked).
struct XlsxFunctions {
    decltype(&workbook_new_opt) newWorkbook = nullptr;
    decltype(&workbook_add_worksheet) addWorksheet = nullptr;
    decltype(&workbook_close) closeWorkbook = nullptr;
    decltype(&worksheet_write_string) writeString = nullptr;
    decltype(&lxw_strerror) errorText = nullptr;
    QString error; // why the library is unusable; empty when it is ready
};

const XlsxFunctions& libxlsxwriter()
{
    static const XlsxFunctions functions = [] {
        XlsxFunctions f;
        OnDemandLibrary library(QStringLiteral("xlsxwriter"), 4);
        if (!library.resolve(f.newWorkbook, "workbook_new_opt") ||
            !library.resolve(f.addWorksheet, "workbook_add_worksheet") ||
            !library.resolve(f.closeWorkbook, "workbook_close") ||
            !library.resolve(f.writeString, "worksheet_write_string") || !library.resolve(f.errorText, "lxw_strerror"))
            f.error = QStringLiteral("libxlsxwriter cannot be loaded: ") + library.errorString();
        return f;
    }();
    return functions;
}

class XlsxWriter final : public SheetWriter {
public:
    explicit XlsxWriter(const QString& path)
        : xlsx_(libxlsxwriter()), path_(path), partial_(path + QStringLiteral(".part"))
    {
        if (!xlsx_.error.isEmpty())
            return;
        const QByteArray name = QFile::encodeName(partial_);
        tmpdir_ = QFile::encodeName(QFileInfo(path).absolutePath());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE; // rows go to disk as they come: flat memory
        options.tmpdir = tmpdir_.data();
        workbook_ = xlsx_.newWorkbook(name.constData(), &options);
        if (workbook_)
            sheet_ = xlsx_.addWorksheet(workbook_, "车辆记录");
    }
    ~XlsxWriter() override
    {
        if (workbook_) {
            xlsx_.closeWorkbook(workbook_);
            QFile::remove(partial_);
        }
    }
    bool opened(QString* error) const
    {
        if (!xlsx_.error.isEmpty())
            *error = xlsx_.error;
        else if (!sheet_)
            *error = QStringLiteral("cannot create %1").arg(path_);
        return sheet_ != nullptr;
    }
    bool writeRow(const QStringList& cells, QString* error) override
    {
        for (qsizetype col = 0; col < cells.size(); ++col) {
            const QByteArray text = xlsxCell(cells.at(col)).toUtf8();
            const lxw_error result =
                xlsx_.writeString(sheet_, lxw_row_t(row_), lxw_col_t(col), text.constData(), nullptr);
            if (result != LXW_NO_ERROR) {
                *error = QStringLiteral("cannot write %1: %2").arg(path_, QString::fromUtf8(xlsx_.errorText(result)));
                return false;
            }
        }
        ++row_;
        return true;
    }
    bool finish(QString* error) override
    {
        const lxw_error result = xlsx_.closeWorkbook(workbook_);
        workbook_ = nullptr;
        if (result != LXW_NO_ERROR) {
            *error = QStringLiteral("cannot write %1: %2").arg(path_, QString::fromUtf8(xlsx_.errorText(result)));
            QFile::remove(partial_);
            return false;
        }
        QFile::remove(path_);
        if (QFile::rename(partial_, path_))
            return true;
        *error = QStringLiteral("cannot move %1 into place").arg(partial_);
        QFile::remove(partial_);
        return false;
    }

private:
    // A cell as the spreadsheet holds it. The library takes C text, so a NUL would end the cell
    // there: it is shown as the NUL symbol. A text over the cell limit would fail the whole file: it
    // is cut, visibly.
    static QString xlsxCell(QString text)
    {
        text.replace(QChar(u'\0'), QChar(u'\u2400'));
        if (text.size() <= kXlsxMaxCell)
            return text;
        const QString mark = QStringLiteral("…(已截断)");
        qsizetype keep = kXlsxMaxCell - mark.size();
        if (text.at(keep - 1).isHighSurrogate())
            --keep; // never half a character
        return text.left(keep) + mark;
    }

    const XlsxFunctions& xlsx_;
    QString path_;
    QString partial_;
    QByteArray tmpdir_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    qint64 row_ = 0;
};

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
    qint64 total = reader.count(filter);
    if (filter.limit > 0)
        total = std::min<qint64>(total, filter.limit);
    if (format == ExportFormat::Xlsx && total > kXlsxMaxRows) {
        result.error =
            QStringLiteral("%1 条记录超过 XLSX 的行数上限 %2, 请缩小范围或导出 CSV").arg(total).arg(kXlsxMaxRows);
        return result;
    }
    ensureFolder(QFileInfo(path).absolutePath());
    std::unique_ptr<SheetWriter> writer;
    bool opened = false;
    if (format == ExportFormat::Csv) {
        auto csv = std::make_unique<CsvWriter>(path);
        opened = csv->opened(&result.error);
        writer = std::move(csv);
    } else {
        auto xlsx = std::make_unique<XlsxWriter>(path);
        opened = xlsx->opened(&result.error);
        writer = std::move(xlsx);
    }
    if (!opened)
        return result;
    if (!writer->writeRow(exportHeaders(), &result.error))
        return result;
    constexpr qint64 kProgressEvery = 500;
    bool writeFailed = false;
    const bool complete = reader.forEach(filter, [&](const LedgerRecord& record) {
        if (!writer->writeRow(rowOf(record), &result.error)) {
            writeFailed = true;
            return false;
        }
        ++result.rows;
        if (progress && result.rows % kProgressEvery == 0 && !progress(result.rows, total)) {
            result.cancelled = true;
            return false;
        }
        return true;
    });
    if (!complete) {
        if (!result.cancelled && !writeFailed)
            result.error = reader.lastError();
        return result;
    }
    if (progress)
        progress(result.rows, total);
    result.ok = writer->finish(&result.error);
    return result;
}

} // namespace doruvura
