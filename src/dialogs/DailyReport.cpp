/*
 * Writes the daily report as a PDF: figures, hourly chart, closing checkpoint, admitted vehicles
 * with incomplete evidence, then refused and manual records with their close-ups. writeDailyReport
 * reads the figures and table records before it opens the output, so a ledger that cannot be read
 * leaves the target untouched. Each block takes its vertical room from ReportPages, which starts
 * new pages as needed. Layout is in pixels at kResolution, so the writer must be set up before
 * ReportPages is built. The target file is replaced only by the final commit.
 */
#include "dialogs/DailyReport.h"

#include "dialogs/HourlyChart.h"
#include "dialogs/QrCodeImage.h"
#include "foundation/PictureRetention.h"
#include "foundation/Settings.h"
#include "ledger/LedgerFigures.h"
#include "ledger/LedgerReader.h"

#include <QDateTime>
#include <QGraphicsScene>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>

namespace doruvura {
namespace {
constexpr int kResolution = 150; // dots per inch of the page
constexpr int kThumbHeight = 70;
constexpr int kThumbWidth = 220;
constexpr int kGap = 12;
constexpr int kQrModule = 3; // pixels a QR module at kResolution: half a millimetre, easily scanned

// A page-breaking writer of lines and table rows onto the PDF.
class ReportPages {
public:
    // Starts painting and reads the page size at once, so page size, margins and resolution must
    // already be set on the writer.
    ReportPages(QPdfWriter& writer, QString header) : writer_(writer), painter_(&writer), header_(std::move(header))
    {
        width_ = painter_.viewport().width();
        height_ = painter_.viewport().height();
        painter_.setFont(bodyFont());
        drawHeader();
    }

    // Static so that it can serve as a default argument of line().
    static QFont bodyFont(int points = 9, bool bold = false)
    {
        QFont font(QStringLiteral("WenQuanYi Zen Hei"));
        font.setPointSize(points);
        font.setBold(bold);
        return font;
    }

    int width() const { return width_; }
    int pages() const { return pages_; }
    QPainter& painter() { return painter_; }

    // Room for `height` below the current line, on a new page when this one is full.
    int take(int height)
    {
        // A block is moved whole to the next page, not split. With a page height of 1576, a row of
        // 70 at y = 1540 would end at 1610, so it goes to a new page. A block taller than a page
        // still runs over its end.
        if (y_ + height > height_) {
            writer_.newPage();
            ++pages_;
            y_ = 0;
            drawHeader();
        }
        const int top = y_;
        y_ += height;
        return top;
    }

    void line(const QString& text, const QFont& font = bodyFont())
    {
        painter_.setFont(font);
        const int height = QFontMetrics(font, &writer_).height() + 4;
        painter_.drawText(QRect(0, take(height), width_, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    }

    // One row of cells in columns of these widths; the last column may hold a picture instead.
    void row(const QStringList& cells, const QList<int>& widths, int height, const QImage& picture = {},
             bool bold = false)
    {
        // Room is taken before the font is set, because a page break draws the header and leaves
        // the painter in the plain body font.
        const int top = take(height);
        painter_.setFont(bodyFont(9, bold));
        int x = 0;
        for (int i = 0; i < widths.size(); ++i) {
            const QRect cell(x, top, widths.at(i), height);
            // A picture takes precedence over the text of the last column and is drawn unscaled,
            // centred in height, so the caller must make it fit. Fewer cells than widths are
            // allowed; the remaining columns stay blank.
            if (i == widths.size() - 1 && !picture.isNull())
                painter_.drawImage(QPoint(cell.x() + 2, cell.y() + (height - picture.height()) / 2), picture);
            else if (i < cells.size())
                painter_.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                                  cells.at(i));
            x += widths.at(i);
        }
        painter_.setPen(QColor(200, 200, 200));
        painter_.drawLine(0, top + height - 1, width_, top + height - 1);
        // The grey pen is for the separating rule only; text uses the pen too and must be black
        // again.
        painter_.setPen(Qt::black);
    }

    void skip(int height) { take(height); }

private:
    // Sets y_ itself instead of calling take(), which calls this method on a page break. The page
    // count must already be raised, as its number is printed here.
    void drawHeader()
    {
        painter_.setFont(bodyFont(8));
        const int height = QFontMetrics(painter_.font(), &writer_).height() + 8;
        painter_.drawText(QRect(0, 0, width_, height), Qt::AlignRight | Qt::AlignVCenter,
                          header_ + QStringLiteral("  第 %1 页").arg(pages_));
        y_ = height;
        painter_.setFont(bodyFont());
    }

    QPdfWriter& writer_;
    QPainter painter_;
    QString header_;
    int width_ = 0;
    int height_ = 0;
    int y_ = 0;
    int pages_ = 1;
};

// The close-up, scaled on reading (a full picture is never decoded), or the text of its absence.
QImage thumbnailOf(const PictureRetention& pictures, const QString& relative, const QDate& day, const QString& root,
                   QString& absence)
{
    // Exactly one of the two results is filled: a picture with an empty absence text, or a null
    // picture with the reason, which the table prints in its place.
    const PictureState state = pictures.stateOf(relative, day);
    if (state != PictureState::Present) {
        absence = state == PictureState::None ? QStringLiteral("无特写") : pictureStateText(state);
        return {};
    }
    QImageReader reader(root + QLatin1Char('/') + relative);
    // The 4 pixels leave a margin inside the cell. The picture must fit 216 x 66, so one of 1280 x
    // 960 is read at 88 x 66.
    const QSize size = reader.size().scaled(kThumbWidth - 4, kThumbHeight - 4, Qt::KeepAspectRatio);
    if (size.isValid())
        reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull())
        absence = QStringLiteral("图片无法读取");
    return image;
}

QList<LedgerRecord> tableRecords(const DailyReportRequest& request, QString& error)
{
    LedgerReader reader(request.ledgerPath);
    QList<LedgerRecord> records;
    // A filter holds one decision, so there is one query for each; the sort below brings both
    // lists back into ledger order.
    for (const char* decision : {decision::kRefused, decision::kManual}) {
        LedgerFilter filter;
        filter.from = request.day.startOfDay();
        // The last millisecond of the day, 23:59:59.999 on an ordinary one. It is counted back
        // from the next day's start, so a day of 23 or 25 hours is covered as well.
        filter.to = request.day.addDays(1).startOfDay().addMSecs(-1);
        filter.lane = request.lane;
        filter.decision = QString::fromLatin1(decision);
        records += reader.query(filter);
        if (!reader.lastError().isEmpty()) {
            error = reader.lastError();
            // Records already found are dropped, so that a half-filled table is not taken for the
            // whole day.
            return {};
        }
    }
    std::sort(records.begin(), records.end(),
              [](const LedgerRecord& a, const LedgerRecord& b) { return a.seq < b.seq; });
    return records;
}

QString timeOf(const QString& consoleTime, const QDate& day)
{
    const QDateTime at = QDateTime::fromString(consoleTime, Qt::ISODateWithMs).toLocalTime();
    // The date is added only when the local date differs from the report's day, as it can for a
    // linked record from the day before.
    return at.toString(at.date() == day ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// What a manual admission overrides: "原记录 #<seq> <time>", so that two vehicles with one plate
// can be told apart.
QString overriddenRecord(LedgerReader& reader, const LedgerRecord& manual, const QDate& day)
{
    LedgerFilter linked;
    linked.id = manual.linkedId;
    // No query is made for a record without a linked id; it gets the same text as a link that
    // finds nothing.
    const QList<LedgerRecord> found = manual.linkedId.isEmpty() ? QList<LedgerRecord>() : reader.query(linked);
    if (found.isEmpty())
        return QStringLiteral("原记录未找到");
    return QStringLiteral("原记录 #%1 %2").arg(found.first().seq).arg(timeOf(found.first().consoleTime, day));
}

QString explanationOf(LedgerReader& reader, const LedgerRecord& record, const QDate& day)
{
    // For a manual admission the overridden record comes first and the message on a second line;
    // other records show the reason and message on one line.
    if (record.decision == QLatin1String(decision::kManual))
        return overriddenRecord(reader, record, day) + QLatin1Char('\n') + record.message;
    return reasonText(record.reason) + QStringLiteral(" ") + record.message;
}

QString laneText(const QString& lane)
{
    return lane.isEmpty() ? QStringLiteral("全部车道") : lane + QStringLiteral("道");
}

// "站点 <site>  设备 <device>"; the title beside it names the lane.
QString gateText(const ReportedGate& gate)
{
    return QStringLiteral("站点 %1  设备 %2").arg(gate.site, gate.device);
}

void drawChart(ReportPages& pages, const DayFigures& figures)
{
    // The same 0.45 ratio as the 900 x 405 scene, so the chart is scaled without distortion: a
    // page width of 1000 gives a height of 450.
    const int height = pages.width() * 45 / 100;
    const QRectF target(0, pages.take(height), pages.width(), height);
    QGraphicsScene scene;
    std::unique_ptr<QChart> chart = buildHourlyChart(figures);
    chart->resize(QSizeF(900, 405));
    scene.addItem(chart.get());
    scene.render(&pages.painter(), target, QRectF(0, 0, 900, 405));
    // addItem made the scene the owner of the chart; taking it out hands it back, so that the
    // unique_ptr alone deletes it.
    scene.removeItem(chart.get());
}
} // namespace

ReportedGate reportedGateFromSettings()
{
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    // A site name of nothing but spaces counts as missing, and the printed company name takes its
    // place.
    const QString site = session.LoginTissueName.trimmed();
    return {site.isEmpty() ? settings.printCompany : site, settings.machineCode};
}

qint64 stayLimitFromSettings()
{
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    return IntegerOr(settings.stayLimitMinutes, int(kDefaultStayLimitMinutes));
}

QString dailyReportPath(const QString& folder, const QDate& day, const QString& lane)
{
    // The three values are filled in by one arg() call, so a percent sign in the folder name is
    // not taken for a place marker. Lane 2 adds "-2道" before the extension; an empty lane adds
    // nothing.
    return QStringLiteral("%1/日报-%2%3.pdf")
        .arg(folder, day.toString(Qt::ISODate),
             lane.isEmpty() ? QString() : QLatin1Char('-') + lane + QStringLiteral("道"));
}

// The checkpoint that closes the day, as text and as a QR code of its printed form: a copy of the
// chain's head on paper, which `doruvura-diag ledger verify --checkpoint` checks the chain against.
void drawClosingCheckpoint(ReportPages& pages, const DailyReportRequest& request)
{
    pages.line(QStringLiteral("本日结账检查点"), ReportPages::bodyFont(12, true));
    // A missing checkpoint is printed as a line of text and does not fail the report.
    const std::optional<LedgerCheckpoint> checkpoint = LedgerReader(request.ledgerPath).closingCheckpoint(request.day);
    if (!checkpoint) {
        pages.line(QStringLiteral("尚无检查点覆盖本日最后一条记录"));
        return;
    }
    QString error;
    const QImage code = qrCodeImage(checkpoint->text().toUtf8(), kQrModule, &error);
    // The signature is split after 64 characters to fit the column; a shorter one leaves the last
    // line blank.
    const QString text =
        QStringLiteral("设备 %1\n条目 n = %2    时间 %3\n头哈希 %4\n签名 %5\n     %6")
            .arg(checkpoint->device)
            .arg(checkpoint->n)
            .arg(checkpoint->time, checkpoint->headHash, checkpoint->signature.left(64), checkpoint->signature.mid(64));
    // Without a code the second column has width 0 and the text takes the whole row, with the
    // error added to it.
    const int codeWidth = code.isNull() ? 0 : code.width() + 8;
    pages.row({code.isNull() ? text + QStringLiteral("\n(二维码无法生成: ") + error + QLatin1Char(')') : text},
              {pages.width() - codeWidth, codeWidth}, std::max(code.height() + 8, 200), code);
}

DailyReportResult writeDailyReport(const DailyReportRequest& request, const QString& outPath,
                                   const ReportProgress& progress)
{
    DailyReportResult result;
    const PictureRetention pictures(request.programFolder);
    LedgerFigures counter(request.ledgerPath, pictures);
    counter.setStayLimitMinutes(request.stayLimitMinutes);
    DayFigures figures;
    if (!counter.compute(request.day, request.lane, figures)) {
        result.error = QStringLiteral("车辆记录无法读取: ") + counter.lastError();
        return result;
    }
    const QList<LedgerRecord> records = tableRecords(request, result.error);
    if (!result.error.isEmpty())
        return result;

    // QSaveFile writes to a temporary file, so an earlier report at this path survives an error or
    // a cancelled run.
    QSaveFile file(outPath);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("无法写入 %1: %2").arg(outPath, file.errorString());
        return result;
    }
    QPdfWriter writer(&file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setResolution(kResolution);
    const QString title =
        QStringLiteral("车辆放行日报 %1 %2").arg(request.day.toString(Qt::ISODate), laneText(request.lane));
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("doruvura"));
    {
        // The enclosing block matters: leaving it destroys the painter, which completes the PDF
        // before the file is committed below.
        ReportPages pages(writer, gateText(request.gate) + QStringLiteral("  ") + title);
        pages.line(title, ReportPages::bodyFont(16, true));
        pages.line(gateText(request.gate), ReportPages::bodyFont(11));
        pages.line(QStringLiteral("生成时间 ") +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        pages.skip(kGap);
        const int labelWidth = pages.width() / 4;
        for (const FigureRow& row : figureRows(figures))
            pages.row({row.label, row.value}, {labelWidth, pages.width() - labelWidth}, 40);
        pages.skip(kGap);
        drawChart(pages, figures);
        pages.skip(kGap);
        drawClosingCheckpoint(pages, request);

        // This section is left out when nothing is incomplete, whereas the refused and manual
        // table always appears, with its count, even at 0.
        if (!figures.incomplete.isEmpty()) {
            pages.skip(kGap);
            pages.line(QStringLiteral("证据不完整的放行车辆"), ReportPages::bodyFont(12, true));
            // The last column takes what the fixed four, 580 in total, leave over.
            const QList<int> widths = {120, 160, 80, 220, pages.width() - 580};
            pages.row({QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("车道"), QStringLiteral("车牌"),
                       QStringLiteral("缺少")},
                      widths, 36, {}, true);
            for (const IncompleteEvidence& item : figures.incomplete)
                pages.row({QString::number(item.seq), timeOf(item.consoleTime, request.day), item.lane, item.plate,
                           item.missing.join(QStringLiteral("、"))},
                          widths, 36);
        }

        pages.skip(kGap);
        pages.line(QStringLiteral("拒绝与人工放行记录 (%1)").arg(records.size()), ReportPages::bodyFont(12, true));
        // The explanation column gets the remainder: the other six add up to 790, so a page width
        // of 1063 leaves 273.
        const int rest = pages.width() - 80 - 120 - 70 - 170 - 130 - kThumbWidth;
        const QList<int> widths = {80, 120, 70, 170, 130, rest, kThumbWidth};
        pages.row({QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("车道"), QStringLiteral("车牌"),
                   QStringLiteral("结果"), QStringLiteral("原因/说明"), QStringLiteral("车牌特写")},
                  widths, 36, {}, true);
        // One reader serves the lookups of overridden records for the whole table.
        LedgerReader reader(request.ledgerPath);
        for (int i = 0; i < records.size(); ++i) {
            const LedgerRecord& record = records.at(i);
            QString absence;
            const QImage thumbnail =
                thumbnailOf(pictures, record.pictures.closeUp, request.day, request.programFolder, absence);
            pages.row({QString::number(record.seq), timeOf(record.consoleTime, request.day), record.lane, record.plate,
                       decisionText(record.decision), explanationOf(reader, record, request.day), absence},
                      widths, kThumbHeight, thumbnail);
            // Called after each row with a count from 1, so the last call has both numbers equal.
            // Returning false cancels: the temporary file is discarded and ok is not set.
            if (progress && !progress(i + 1, int(records.size()))) {
                result.error = QStringLiteral("已取消");
                file.cancelWriting();
                return result;
            }
        }
        // Read inside the block, while the page writer still exists.
        result.pages = pages.pages();
    }
    result.tableRows = int(records.size());
    // Writing errors can surface as late as here, so ok is set only after the commit has
    // succeeded.
    if (!file.commit()) {
        result.error = QStringLiteral("无法写入 %1: %2").arg(outPath, file.errorString());
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace doruvura
