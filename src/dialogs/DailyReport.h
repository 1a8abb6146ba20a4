#pragma once

#include "ledger/LedgerFigures.h"

#include <QDate>
#include <QString>

#include <functional>

namespace doruvura {

// The site and the console a report is about.
struct ReportedGate {
    QString site;   // the platform's name of the site (PW_LoginTissueName), else printCompany
    QString device; // device number (MachineCode)
};

// The gate as the console's settings under the program folder name it.
ReportedGate reportedGateFromSettings();
// The stay limit of the daily figures as those settings set it (stayLimitMinutes).
qint64 stayLimitFromSettings();

// Which day the report covers, and from which ledger.
struct DailyReportRequest {
    QDate day;
    QString lane; // "A", "B"; empty: both
    QString ledgerPath;
    QString programFolder; // pictures are found under it
    ReportedGate gate;     // named in the header of every page
    qint64 stayLimitMinutes = kDefaultStayLimitMinutes;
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
// evidence is incomplete, and the refused and manual records with their close-ups as thumbnails;
// a manual admission names the record it overrides (its number and time).
// The file appears only when complete. Needs a QApplication (the chart is a graphics item).
DailyReportResult writeDailyReport(const DailyReportRequest& request, const QString& outPath,
                                   const ReportProgress& progress = {});

// "<folder>/日报-2026-03-07.pdf", with "-A道" or "-B道" for one lane.
QString dailyReportPath(const QString& folder, const QDate& day, const QString& lane);

} // namespace doruvura
