/*
 * Shows one day's figures for a chosen lane and exports them as a report. The refresh button and a
 * change of day or lane lead to refresh(), which computes figures_ anew from the ledger;
 * showFigures() then fills both tables and the chart from figures_ alone. exportReport() does not
 * pass figures_ on: it hands the chosen day, the lane and the ledger path to writeDailyReport().
 * The stay limit is read once at construction and goes into both the view and the report, so the
 * two use the same limit.
 */
#include "dialogs/FrmStatistics.h"

#include "dialogs/DailyReport.h"
#include "dialogs/HourlyChart.h"
#include "dialogs/OperatorMessage.h"
#include "foundation/PictureRetention.h"
#include "foundation/ProgramFolder.h"
#include "ui_FrmStatistics.h"

#include <QChartView>
#include <QDateTime>
#include <QHeaderView>
#include <QProgressDialog>

namespace doruvura {
namespace {
// The order must match the items of the combo box, because setLane() and lane() translate between
// text and index by position alone. The empty first entry stands for both lanes.
const QStringList kLanes = {QString(), QStringLiteral("A"), QStringLiteral("B")}; // items of cmb_lane

void fillTable(QTableWidget* table, const QStringList& headers, const QList<QStringList>& rows)
{
    // clear() drops the header texts along with the cells, so the headers are set again on each
    // call. The table owns the new items and deletes the old ones.
    table->clear();
    table->setColumnCount(int(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows.at(r).size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(rows.at(r).at(c)));
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
}
} // namespace

TFrmStatistics::TFrmStatistics(QString ledgerPath, QString programFolder, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmStatistics>()), ledgerPath_(std::move(ledgerPath)),
      programFolder_(std::move(programFolder)), stayLimitMinutes_(stayLimitFromSettings())
{
    ui_->setupUi(this);
    chartView_ = new QChartView(ui_->pnl_chart);
    chartView_->setObjectName(QStringLiteral("chart_hours"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    ui_->layout_chart->addWidget(chartView_);
    ui_->grd_figures->verticalHeader()->hide();
    // The figures' table is narrow: the names as wide as they need, the values wrap in the rest
    // ("拒绝" with its reasons) and each row grows to hold its value whole.
    ui_->grd_figures->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->grd_figures->horizontalHeader()->setStretchLastSection(true);
    ui_->grd_figures->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->grd_figures->setWordWrap(true);
    ui_->grd_figures->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Set before the signals are connected, so that filling in today does not start a refresh of
    // its own; the constructor ends with a single explicit one.
    ui_->edt_day->setDate(QDate::currentDate());
    connect(ui_->BtnRefresh, &QPushButton::clicked, this, &TFrmStatistics::refresh);
    connect(ui_->edt_day, &QDateEdit::dateChanged, this, &TFrmStatistics::refresh);
    connect(ui_->cmb_lane, &QComboBox::currentIndexChanged, this, &TFrmStatistics::refresh);
    connect(ui_->BtnReport, &QPushButton::clicked, this, &TFrmStatistics::exportReport);
    connect(ui_->BtnClose, &QPushButton::clicked, this, &QDialog::reject);
    refresh();
}

TFrmStatistics::~TFrmStatistics() = default;

void TFrmStatistics::setDay(const QDate& day)
{
    ui_->edt_day->setDate(day);
}

void TFrmStatistics::setLane(const QString& lane)
{
    // indexOf() gives -1 for an unknown lane, which max() raises to 0, both lanes. "b" becomes "B"
    // and selects index 2.
    ui_->cmb_lane->setCurrentIndex(std::max<int>(0, int(kLanes.indexOf(lane.toUpper()))));
}

QString TFrmStatistics::lane() const
{
    // With nothing selected the index is -1 and value() returns an empty string, which again means
    // both lanes.
    return kLanes.value(ui_->cmb_lane->currentIndex());
}

void TFrmStatistics::refresh()
{
    const PictureRetention pictures(programFolder_);
    LedgerFigures counter(ledgerPath_, pictures);
    counter.setStayLimitMinutes(stayLimitMinutes_);
    if (!counter.compute(ui_->edt_day->date(), lane(), figures_))
        ui_->lbl_status->setText(QStringLiteral("车辆记录无法读取: ") + counter.lastError());
    else
        ui_->lbl_status->setText(QStringLiteral("统计时间 ") +
                                 QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
    // Runs after a failed read as well: the tables and the chart then show what compute() left in
    // figures_, with the error in the status line.
    showFigures();
}

void TFrmStatistics::showFigures()
{
    QList<QStringList> rows;
    for (const FigureRow& row : figureRows(figures_))
        rows << QStringList{row.label, row.value};
    fillTable(ui_->grd_figures, {QStringLiteral("项目"), QStringLiteral("数值")}, rows);

    QList<QStringList> incomplete;
    for (const IncompleteEvidence& item : figures_.incomplete)
        incomplete << QStringList{QString::number(item.seq), item.consoleTime, item.lane, item.plate,
                                  item.missing.join(QStringLiteral("、"))};
    fillTable(ui_->grd_incomplete,
              {QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("车道"), QStringLiteral("车牌"),
               QStringLiteral("缺少")},
              incomplete);

    // The view gives up its previous chart when it takes a new one.
    const std::unique_ptr<QChart> previous(chartView_->chart());
    // The view takes ownership, hence release(). The previous chart is deleted at the end of this
    // function, when the view no longer uses it.
    chartView_->setChart(buildHourlyChart(figures_).release());
}

QString TFrmStatistics::exportReport()
{
    const QString folder = programFolder_ + QStringLiteral("/Excel");
    const QString path = dailyReportPath(folder, ui_->edt_day->date(), lane());
    if (!ensureFolder(folder)) {
        ShowOperatorMessage(this, QStringLiteral("无法创建文件夹 ") + folder);
        return {};
    }
    // The maximum of 1 only holds until the first callback brings the real total.
    QProgressDialog progress(QStringLiteral("正在导出日报…"), QStringLiteral("取消"), 0, 1, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    const DailyReportResult result = writeDailyReport(
        {ui_->edt_day->date(), lane(), ledgerPath_, programFolder_, reportedGateFromSettings(), stayLimitMinutes_},
        path, [&progress](int done, int total) {
            // The maximum goes first: with done 1 of 10 and the maximum still 1, the dialog would
            // take the work as finished and reset itself. Because the dialog is modal, setValue()
            // also processes events, which is how a click on cancel is noticed; the callback then
            // returns false to the writer.
            progress.setMaximum(total);
            progress.setValue(done);
            return !progress.wasCanceled();
        });
    // Takes the progress dialog away before one of the messages below appears.
    progress.reset();
    if (!result.ok) {
        ShowOperatorMessage(this, QStringLiteral("日报未导出: ") + result.error);
        return {};
    }
    ShowOperatorMessage(this, QStringLiteral("日报已导出: ") + path);
    return path;
}

} // namespace doruvura
