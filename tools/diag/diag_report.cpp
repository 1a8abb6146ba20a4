/*
 * Registers the command that writes the daily report of the ledger to a PDF file. It checks the
 * day, lane and output path, gathers the remaining inputs from the program folder and the
 * settings, and leaves the work to writeDailyReport. The outcome goes to stdout as one JSON line
 * and into the exit code.
 */
#include "DiagCommand.h"

#include "dialogs/DailyReport.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerDatabase.h"

#include <QDate>
#include <QFileInfo>

namespace doruvura::diag {
namespace {
// A PageRegistration, because drawing pages needs the QApplication that main creates only for
// commands marked this way.
const PageRegistration report{{
    QStringLiteral("report"),
    QStringLiteral("--day YYYY-MM-DD --out FILE.pdf [--lane A|B]"),
    [](QCommandLineParser& parser) {
        parser.addOption({QStringLiteral("day"), QStringLiteral("Day of the report."), QStringLiteral("YYYY-MM-DD")});
        parser.addOption({QStringLiteral("out"), QStringLiteral("PDF file to write."), QStringLiteral("FILE")});
        parser.addOption({QStringLiteral("lane"), QStringLiteral("One lane only."), QStringLiteral("A|B")});
    },
    [](const QCommandLineParser& parser) {
        // A missing or malformed day gives an invalid QDate, which the check below refuses.
        const QDate day = QDate::fromString(parser.value(QStringLiteral("day")), Qt::ISODate);
        const QString out = parser.value(QStringLiteral("out"));
        // Upper-cased so that "a" works as "A"; an absent option stays empty and is passed on as
        // no lane choice.
        const QString lane = parser.value(QStringLiteral("lane")).toUpper();
        if (!day.isValid() || out.isEmpty())
            return usageError(QStringLiteral("report needs --day YYYY-MM-DD and --out FILE.pdf"));
        if (!lane.isEmpty() && lane != QLatin1String("A") && lane != QLatin1String("B"))
            return usageError(QStringLiteral("--lane is A or B"));
        // The defaults are looked up here, at run time, after main has applied --root.
        const DailyReportResult result = writeDailyReport(
            {day, lane, defaultLedgerPath(), programFolder(), reportedGateFromSettings(), stayLimitFromSettings()},
            QFileInfo(out).absoluteFilePath());
        printJson({{QStringLiteral("ok"), result.ok},
                   {QStringLiteral("out"), QFileInfo(out).absoluteFilePath()},
                   {QStringLiteral("pages"), result.pages},
                   {QStringLiteral("rows"), result.tableRows},
                   {QStringLiteral("error"), result.error}});
        return result.ok ? kSucceeded : kFailed;
    },
}};
} // namespace
} // namespace doruvura::diag
