/*
 * Turns the counts per hour and decision into a stacked bar chart with 24 hour columns. Each
 * decision becomes one bar set, and the highest hourly total scales the vertical axis.
 */
#include "dialogs/HourlyChart.h"

#include "ledger/LedgerFigures.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>

namespace doruvura {
namespace {
// One colour per decision, in the order of figureDecisions().
const QList<QColor>& decisionColours()
{
    // Needs at least as many colours as there are decisions, since they are read with at().
    static const QList<QColor> colours = {QColor(46, 160, 67), QColor(31, 111, 235), QColor(218, 54, 51),
                                          QColor(230, 150, 20), QColor(110, 118, 129)};
    return colours;
}
} // namespace

std::unique_ptr<QChart> buildHourlyChart(const DayFigures& figures)
{
    auto chart = std::make_unique<QChart>();
    auto* series = new QStackedBarSeries;
    qint64 highest = 0;
    for (const auto& hour : figures.perHour) {
        // The bars are stacked, so the axis must reach the sum of an hour, not its largest single
        // count.
        qint64 total = 0;
        for (qint64 count : hour)
            total += count;
        highest = std::max(highest, total);
    }
    // One index picks the decision, its colour and its slot in each hour, so the three orders must
    // agree.
    for (int column = 0; column < figureDecisions().size(); ++column) {
        auto* set = new QBarSet(decisionText(figureDecisions().at(column)));
        set->setColor(decisionColours().at(column));
        set->setBorderColor(decisionColours().at(column));
        for (const auto& hour : figures.perHour)
            set->append(double(hour[size_t(column)]));
        series->append(set);
    }
    chart->addSeries(series);
    QStringList hours;
    for (int hour = 0; hour < 24; ++hour)
        hours << QString::number(hour);
    auto* axisX = new QBarCategoryAxis;
    axisX->append(hours);
    axisX->setTitleText(QStringLiteral("时"));
    // An axis has to belong to the chart before the series can be attached to it.
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    auto* axisY = new QValueAxis;
    // At least 1, so that a day without vehicles still has a usable range.
    axisY->setRange(0, double(std::max<qint64>(highest, 1)));
    axisY->setLabelFormat(QStringLiteral("%d"));
    // A highest total of 3 gives four ticks, 0 to 3; an empty day gives two, and from 5 upwards
    // there are six.
    axisY->setTickCount(int(std::clamp<qint64>(highest, 1, 5)) + 1);
    axisY->setTitleText(QStringLiteral("车辆"));
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    chart->setTitle(QStringLiteral("每小时车辆"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setAnimationOptions(QChart::NoAnimation);
    return chart;
}

} // namespace doruvura
