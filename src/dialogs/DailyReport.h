#pragma once

#include <QDate>
#include <QString>

#include <functional>

namespace doruvura {

// Which day the report covers, and from which ledger.
struct DailyReportRequest {
    QDate day;
    QString lane; // "A", "B"; empty: both
    QString ledgerPath;
    QString programFolder; // pictures are found under it
};

struct DailyReportResult {
    bool ok = false;
    QString error;
    int pages = 0;
    int tableRows = 0; // refused and manual records listed
};

// Progress of the table rows; returning false cancels the report (nothing is written).
using ReportProgress = std::function<bool(int done, int total)>;

// Writes the daily report as a PDF: the figures, the hourly chart, the admitted vehicles whose
// evidence is incomplete, and the refused and manual records with their close-ups as thumbnails.
// The file appears only when complete. Needs a QApplication (the chart is a graphics item).
DailyReportResult writeDailyReport(const DailyReportRequest& request, const QString& outPath,
                                   const ReportProgress& progress = {});

// "<folder>/日报-2026-03-07.pdf", with "-A道" or "-B道" for one lane.
QString dailyReportPath(const QString& folder, const QDate& day, const QString& lane);

} // namespace doruvura
