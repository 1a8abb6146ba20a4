#pragma once

#include <QChart>

#include <memory>

namespace doruvura {

struct DayFigures;

// The day's vehicles per hour as a bar chart, stacked by decision (automatic admissions, manual
// admissions, refusals, unchecked, dropped), for the statistics view and the daily report.
std::unique_ptr<QChart> buildHourlyChart(const DayFigures& figures);

} // namespace doruvura
