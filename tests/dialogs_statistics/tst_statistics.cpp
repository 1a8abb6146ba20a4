/*
 * Checks that one day's gate figures come out alike in the statistics window, in the exported PDF
 * and in the report the diag program writes. Each test makes its own TestRoot first, then fills
 * the ledger at defaultLedgerPath(), and only then opens a window, calls writeDailyReport() or
 * starts the process. Three tests also call writeUploads() for the delivery figures, and compare
 * against text lists shared by window and PDF. PDFs are read back with the external pdftotext,
 * which has to be on the path. The last test covers the way from the records window into the
 * statistics and to a manual admission.
 */
#include "DialogDriving.h"
#include "FiguresFixture.h"
#include "TestRoot.h"

#include "dialogs/DailyReport.h"
#include "dialogs/FrmStatistics.h"
#include "dialogs/QrCodeImage.h"
#include "dialogs/TFrmVehicleRecords.h"
#include "foundation/WholeFile.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"
#include "ledger/OutletDeliveries.h"

#include <QBarSet>
#include <QChartView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedBarSeries>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

using namespace doruvura;

namespace {
// The text of a PDF as pdftotext reads it.
QString pdfText(const QString& path)
{
    QProcess process;
    // -layout keeps the printed arrangement, so a label and its figure stay on one line; the final
    // "-" sends the text to standard output, where it is read below.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // A failure comes back as text instead of stopping here: the caller's search then fails and
    // prints this marker with the tool's error output. A tool that cannot be started also lands
    // here, because waitForFinished() returns false.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString diagBinary()
{
    // DORUVURA_BIN_DIR has to be set for the test run. Unset, it reads as empty, the path becomes
    // "/doruvura-diag" and the process start fails.
    return qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag");
}

// The lines a report must hold for the fixture's day, both lanes.
const QStringList& expectedReportTexts()
{
    // The texts are searched for one by one, so their order is free. The figures hang together: 3
    // refusals are 1 + 1 + 1 by reason, 83.3% is 5/6, 66.7% is 2/3. A change to the fixture's day
    // means new numbers here.
    static const QStringList texts = {
        QStringLiteral("车辆放行日报 2026-03-07 全部车道"),
        QStringLiteral("拒绝"),
        QStringLiteral("3 (未达国五 1, 查验服务出错 1, 无此车辆信息 1)"),
        QStringLiteral("2 (无牌车 1, 查验未启用 1)"),
        QStringLiteral("丢弃"),
        QStringLiteral("1 (相机离线 1)"),
        QStringLiteral("83.3% (5/6)"),
        QStringLiteral("中位数 200 ms, 95%分位 5000 ms"),
        QStringLiteral("66.7% (2/3)"),
        QStringLiteral("京A10002"), // incomplete evidence
        QStringLiteral("车牌特写"),
        QStringLiteral("冀B20003"),       // refused
        QStringLiteral("车辆信息待补录"), // the manual admission's reason
        QStringLiteral("拒绝与人工放行记录 (4)"),
    };
    return texts;
}

// What two outlets delivered of the fixture's ledger: the push every record 5 s after it was taken
// but the third 90 s after; the site ledger (a mark from before delivery times were kept) up to
// the fourth entry.
void writeUploads(const QString& ledgerPath)
{
    const QString folder = QFileInfo(ledgerPath).absolutePath();
    // Filled during the walk through the ledger and used again by the marks below, so the walk has
    // to come first.
    QString chain;
    {
        OutletDeliveryLog push(outletDeliveriesPath(folder), QStringLiteral("push"));
        LedgerReader(ledgerPath).forEachEntry(0, [&](const LedgerEntry& entry) {
            // Entries that are not records get no delivery time; returning true carries the walk
            // on to the next entry.
            if (entry.kind != LedgerEntry::Kind::Record)
                return true;
            // The id of the first record stands for the whole chain, in the delivery log as well
            // as in both marks.
            if (chain.isEmpty())
                chain = entry.record.id;
            const qint64 takenMs =
                QDateTime::fromString(entry.record.consoleTime, Qt::ISODateWithMs).toMSecsSinceEpoch();
            QString error;
            // The entry number is passed twice, so one call covers a single entry. Record 3 gets
            // its own time plus 90000 ms, which becomes the longest delay of 90.0 s; the others
            // stay at 5 s and count as within 60 s.
            push.add(chain, entry.n(), entry.n(), takenMs + (entry.n() == 3 ? 90000 : 5000), &error);
            return true;
        });
    }
    // A QVERIFY that fails in here leaves only the lambda. The test is marked as failed, but
    // writeUploads() runs on.
    const auto mark = [&](const char* file, qint64 n) {
        QVERIFY(WriteWholeFile(folder + QLatin1Char('/') + QLatin1String(file),
                               QJsonDocument(QJsonObject{{"target", "t"}, {"chain", chain}, {"n", n}}).toJson(),
                               nullptr));
    };
    mark("outlet-push.json", 12);
    // Only this mark exists for the site ledger, with no delivery times: entries 1 to 4 count as
    // delivered, none as within 60 s, and the longest delay is shown as a dash.
    mark("ledger-site.json", 4);
}

const QStringList& expectedUploadTexts()
{
    // Label and figure alternate, site ledger first, because the window test compares the whole
    // list in order; the PDF test only needs each text to occur. Site: 4 of 10 is 40.0%, leaving 6
    // waiting. Push: 10 of 10, with 9 inside 60 s since one took 90 s.
    static const QStringList texts = {
        QStringLiteral("上传率 场站台账"),
        QStringLiteral("40.0% (4/10), 60 秒内 0, 最长延迟 —, 待传 6"),
        QStringLiteral("上传率 HTTP 推送"),
        QStringLiteral("100.0% (10/10), 60 秒内 9, 最长延迟 90.0 秒, 待传 0"),
    };
    return texts;
}

void verifyReportText(const QString& text)
{
    // Stops at the first text not found and prints it with the whole report. The return leaves
    // this function only, so keep the call last in a test or check for failure after it.
    for (const QString& expected : expectedReportTexts() + expectedUploadTexts())
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
}
} // namespace

// Qt Test runs the private slots in the order declared and feeds a test from the slot of the same
// name ending in _data, once per row. Renaming one of such a pair means renaming the other.
class TestStatistics : public QObject {
    Q_OBJECT
private slots:
    void viewShowsTheDayAndFitsTheScreen();
    void exportedReportHoldsTheFigures();
    void reportPrintsTheDaysClosingCheckpoint();
    void reportNamesTheGateAndWhatAManualAdmissionOverrides_data();
    void reportNamesTheGateAndWhatAManualAdmissionOverrides();
    void stayLimitComesFromTheSettings_data();
    void stayLimitComesFromTheSettings();
    void diagWritesTheReport_data();
    void diagWritesTheReport();
    void recordsWindowOffersStatisticsAndManualAdmission();
};

void TestStatistics::viewShowsTheDayAndFitsTheScreen()
{
    TestRoot root;
    FiguresDay::write(defaultLedgerPath());
    writeUploads(defaultLedgerPath());
    TFrmStatistics view(defaultLedgerPath(), root.dir.path());
    view.setDay(FiguresDay::day());
    view.show();
    // Sizes and cell rectangles are measured below, so the window has to be on screen and laid out
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.frameGeometry().width() <= 1280 && view.frameGeometry().height() <= 800);

    auto* grid = child<QTableWidget>(&view, "grd_figures");
    QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("车辆"));
    QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("9"));
    QCOMPARE(grid->item(5, 1)->text(), QStringLiteral("1")); // 人工放行
    // "拒绝" with its reasons is the longest figure: every figure wraps inside the narrow table
    // rather than being cut off.
    QCOMPARE(grid->item(2, 0)->text(), QStringLiteral("拒绝"));
    const QRect visible = grid->viewport()->rect();
    // Qt's item delegate keeps the focus frame margin plus one pixel free on both sides of the
    // text, so that much of the cell's width is not available to it.
    const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            const QTableWidgetItem* item = grid->item(row, column);
            const QRect cell = grid->visualItemRect(item);
            const int textWidth = cell.width() - margins;
            // The height of 10000 lets the wrapped text grow as far down as it needs; the result
            // is then held against the real cell. The width is checked too, because a single long
            // word cannot be wrapped and would stick out sideways.
            const QRect needed =
                grid->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, item->text());
            QVERIFY2(visible.contains(cell) && needed.width() <= textWidth && needed.height() <= cell.height(),
                     qPrintable(item->text()));
        }
    }
    // Upload rows are found by the start of their label, so they may move within the table, but
    // their order among themselves counts.
    QStringList uploads;
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (grid->item(row, 0)->text().startsWith(QStringLiteral("上传率")))
            uploads << grid->item(row, 0)->text() << grid->item(row, 1)->text();
    }
    QCOMPARE(uploads, expectedUploadTexts());
    QCOMPARE(child<QTableWidget>(&view, "grd_incomplete")->item(0, 3)->text(), QStringLiteral("京A10002"));

    // The chart stacks every decision hour by hour: 8 o'clock two admitted, 11 o'clock one manual.
    auto* series = qobject_cast<QStackedBarSeries*>(child<QChartView>(&view, "chart_hours")->chart()->series().first());
    // The cast gives null if the first series is of another type; stopping here keeps the lines
    // below from dereferencing it.
    QVERIFY(series);
    QCOMPARE(series->count(), 5);
    QCOMPARE(series->barSets().at(0)->label(), QStringLiteral("自动放行"));
    // The first index picks the decision, the second the hour of the day.
    QCOMPARE(series->barSets().at(0)->at(8), 2.0);
    QCOMPARE(series->barSets().at(1)->at(11), 1.0);

    // Changing the lane has to refill the open table: 3 of the day's 9 vehicles are on lane B. The
    // item is fetched anew, not kept from before.
    view.setLane(QStringLiteral("B"));
    QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("3"));
}

void TestStatistics::exportedReportHoldsTheFigures()
{
    TestRoot root;
    FiguresDay::write(defaultLedgerPath());
    writeUploads(defaultLedgerPath());
    // Stands before the click, because the export reports its path in a message that the test
    // compares word for word.
    MessageCapture messages;
    TFrmStatistics view(defaultLedgerPath(), root.dir.path());
    view.setDay(FiguresDay::day());
    click(&view, "BtnReport");
    const QString path = root.path(QStringLiteral("Excel/日报-2026-03-07.pdf"));
    QCOMPARE(messages.messages, QStringList{QStringLiteral("日报已导出: ") + path});
    verifyReportText(pdfText(path));
}

// A copy of the chain's head on paper: the checkpoint after the day's last record, as text and as
// a QR code of its printed form.
void TestStatistics::reportPrintsTheDaysClosingCheckpoint()
{
    TestRoot root;
    {
        // The writer lives only in this block, so it is closed before the checkpoint is read. Key
        // file and device are set because the checkpoint's signature is looked for on paper below.
        LedgerWriter::Options options{defaultLedgerPath()};
        options.signingKeyFile = root.path(QStringLiteral("config/signing.key"));
        options.device = QStringLiteral("GATE-0815");
        LedgerWriter writer(options);
        for (const LedgerRecord& record : FiguresDay::records())
            writer.append(record);
    }
    const std::optional<LedgerCheckpoint> closing = LedgerReader().closingCheckpoint(FiguresDay::day());
    QVERIFY(closing);
    const QString path = root.path(QStringLiteral("report.pdf"));
    const DailyReportResult result =
        writeDailyReport({FiguresDay::day(), {}, defaultLedgerPath(), root.dir.path(), {}}, path);
    QVERIFY2(result.ok, qPrintable(result.error));
    const QString text = pdfText(path);
    QVERIFY2(text.contains(QStringLiteral("本日结账检查点")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("n = %1").arg(closing->n)), qPrintable(text));
    QVERIFY2(text.contains(closing->headHash), qPrintable(text));
    // Only the first 64 characters are looked for, so a line break in the print after them does no
    // harm.
    QVERIFY2(text.contains(closing->signature.left(64)), qPrintable(text));
    // Version 1 (21 modules) holds a short text; the quiet zone adds four modules a side.
    QCOMPARE(qrCodeImage("abc", 3).width(), (21 + 8) * 3);
    // At the same 3 pixels a module, the checkpoint's text has to need a larger code than the 87
    // pixels of version 1.
    QVERIFY(qrCodeImage(closing->text().toUtf8(), 3).width() > (21 + 8) * 3);
}

void TestStatistics::reportNamesTheGateAndWhatAManualAdmissionOverrides_data()
{
    QTest::addColumn<QString>("lane");
    QTest::addColumn<QString>("header");
    // An empty lane stands for both lanes and has to be printed as such.
    QTest::newRow("both lanes") << QString() << QStringLiteral("车辆放行日报 2026-03-07 全部车道");
    QTest::newRow("lane A") << QStringLiteral("A") << QStringLiteral("车辆放行日报 2026-03-07 A道");
}

// On every page: the site, the device and the lane. The manual admission of 晋C30004 names the
// refusal it overrides: record 4 at 09:10:00.
void TestStatistics::reportNamesTheGateAndWhatAManualAdmissionOverrides()
{
    QFETCH(QString, lane);
    QFETCH(QString, header);
    TestRoot root;
    FiguresDay::write(defaultLedgerPath());
    // The folder and the settings are in place before the window is built: MachineCode has to
    // appear as the device and PW_LoginTissueName as the site in the page header.
    QDir().mkpath(root.path("bin"));
    QVERIFY(WriteWholeFile(root.path("bin/FormLayout.ini"),
                           "[FRMMAIN_DOZERIVUVEZI]\nMachineCode=GATE-0815\nPW_LoginTissueName=城东过磅站\n"));
    MessageCapture messages;
    TFrmStatistics view(defaultLedgerPath(), root.dir.path());
    view.setDay(FiguresDay::day());
    view.setLane(lane);
    const QString path = view.exportReport();
    QVERIFY(!path.isEmpty());
    const QString text = pdfText(path);
    // pdftotext gives the header's double spaces as single ones.
    QVERIFY2(text.contains(QStringLiteral("站点 城东过磅站 设备 GATE-0815 %1 第 1 页").arg(header)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("原记录 #4 09:10:00")), qPrintable(text));
}

void TestStatistics::stayLimitComesFromTheSettings_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<qint64>("over");
    QTest::addColumn<QString>("figure");
    // The stay lasts from 08:10 to 10:00, 110 minutes: within the default 24 hours, so 0 over, but
    // beyond 90 minutes, so 1 over. The label gives the limit in hours, 90 / 60 = 1.5.
    QTest::newRow("default: a day") << QByteArray() << qint64(0) << QStringLiteral("超时停留(>24 小时)");
    QTest::newRow("90 minutes") << QByteArray("stayLimitMinutes=90\n") << qint64(1)
                                << QStringLiteral("超时停留(>1.5 小时)");
}

// A vehicle inside from 08:10 to 10:00: over the limit the settings set, in the view and the report.
void TestStatistics::stayLimitComesFromTheSettings()
{
    QFETCH(QByteArray, setting);
    QFETCH(qint64, over);
    QFETCH(QString, figure);
    TestRoot root;
    QDir().mkpath(root.path("bin"));
    // With an empty setting only the section's heading is written, which leaves the default limit
    // in force.
    QVERIFY(WriteWholeFile(root.path("bin/FormLayout.ini"), "[FRMMAIN_DOZERIVUVEZI]\n" + setting));
    {
        LedgerWriter writer({defaultLedgerPath()});
        // Both records carry the same plate and lane and differ in direction and time, which makes
        // them one stay.
        for (const auto& [direction, at] : {std::pair{"in", FiguresDay::at(8, 10)}, {"out", FiguresDay::at(10, 0)}}) {
            LedgerRecord record = sampleRecord(QStringLiteral("京A10001"), decision::kAdmitted, "", "A", at);
            record.direction = QString::fromLatin1(direction);
            writer.append(record);
        }
        QVERIFY(writer.flush(10000));
    }
    MessageCapture messages;
    TFrmStatistics view(defaultLedgerPath(), root.dir.path());
    view.setDay(FiguresDay::day());
    QCOMPARE(view.figures().staysOverLimit, over);
    const QString path = view.exportReport();
    QVERIFY(!path.isEmpty());
    // Runs of blanks from the PDF's layout shrink to one, so that label and count can be matched
    // with a single space between them.
    const QString text = pdfText(path).simplified();
    QVERIFY2(text.contains(figure + QStringLiteral(" %1").arg(over)), qPrintable(text));
}

void TestStatistics::diagWritesTheReport_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("day") << QStringList{QStringLiteral("--day"), QStringLiteral("2026-03-07")} << 0;
    QTest::newRow("no day") << QStringList{} << 2;
    // 30 February has the right form but is no date, so it has to be turned down like a missing
    // day.
    QTest::newRow("bad day") << QStringList{QStringLiteral("--day"), QStringLiteral("2026-02-30")} << 2;
    QTest::newRow("bad lane") << QStringList{QStringLiteral("--day"), QStringLiteral("2026-03-07"),
                                             QStringLiteral("--lane"), QStringLiteral("C")}
                              << 2;
}

void TestStatistics::diagWritesTheReport()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    TestRoot root;
    FiguresDay::write(defaultLedgerPath());
    writeUploads(defaultLedgerPath());
    const QString out = root.path(QStringLiteral("day.pdf"));
    QProcess diag;
    diag.start(diagBinary(), QStringList{QStringLiteral("report"), QStringLiteral("--root"), root.dir.path(),
                                         QStringLiteral("--out"), out} +
                                 arguments);
    QVERIFY(diag.waitForFinished(30000));
    QCOMPARE(diag.exitCode(), exitCode);
    // A refused call must not leave a report behind, and there is no answer to read after it.
    if (exitCode != 0) {
        QVERIFY(!QFile::exists(out));
        return;
    }
    const QJsonObject answer = QJsonDocument::fromJson(diag.readAllStandardOutput()).object();
    QCOMPARE(answer.value("ok").toBool(), true);
    // The four rows are the 3 refusals and the 1 manual admission, the same number the report
    // prints in the heading of that list.
    QCOMPARE(answer.value("rows").toInt(), 4);
    verifyReportText(pdfText(out));
}

void TestStatistics::recordsWindowOffersStatisticsAndManualAdmission()
{
    TestRoot root;
    FiguresDay::write(defaultLedgerPath());
    // Pictures of the day were removed by retention: the records say so instead of "missing".
    QVERIFY(WriteWholeFile(root.path("data/pictureRetention.json"), R"({"removedBefore": "2026-03-08"})"));
    TFrmVehicleRecords records(defaultLedgerPath());
    const FixedClock clock(FiguresDay::at(9, 40)); // the refusals are recent, the unchecked ones too
    records.setClock(clock);
    // Without the time filter the search reaches the fixture's day whatever the real date is.
    child<QCheckBox>(&records, "chk_time")->setChecked(false);
    records.search();
    auto* grid = child<QTableView>(&records, "grid_records");
    auto* manual = child<QPushButton>(&records, "BtnManual");
    QSignalSpy requested(&records, &TFrmVehicleRecords::manualAdmissionRequested);

    // Newest first: the manual record (row 0), admitted ones, the dropped one (4), the unchecked
    // ones (5, 6), the refused ones (7, 8 admitted by hand, 9), the first two admitted ones (10, 11).
    const QList<std::pair<int, bool>> rows = {{0, false}, {1, false}, {4, false}, {5, true},
                                              {8, false}, {9, true},  {10, false}};
    // A row can be admitted by hand only while its refusal or missing check is still open: row 8
    // was refused but has been admitted since, and row 0 is itself a manual admission.
    for (const auto& [row, admissible] : rows) {
        grid->selectRow(row);
        QCOMPARE(manual->isEnabled(), admissible);
    }
    QCOMPARE(child<QLabel>(&records, "img_closeUp")->text(), QStringLiteral("车牌\n已过保留期"));
    grid->selectRow(7);
    click(&records, "BtnManual");
    QCOMPARE(requested.size(), 1);
    // The first call picks the first emission of the signal, the second its first argument, the
    // record of the selected row.
    QCOMPARE(requested.first().first().value<LedgerRecord>().plate, QStringLiteral("京A10005"));

    ModalDriver driver;
    QString shownLane;
    // The expectation is set before the click, since a modal window holds up the click until it is
    // closed. The lambda therefore reads the lane while the window is open and closes it itself;
    // done() then confirms that it did appear.
    driver.expect("TFrmStatistics", [&](QWidget* view) {
        shownLane = static_cast<TFrmStatistics*>(view)->lane();
        click(view, "BtnClose");
    });
    child<QComboBox>(&records, "cb_lane")->setCurrentIndex(2);
    click(&records, "BtnStatistics");
    QVERIFY(driver.done());
    QCOMPARE(shownLane, QStringLiteral("B"));
}

// Supplies main() with an application object. The moc file is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestStatistics)
#include "tst_statistics.moc"
