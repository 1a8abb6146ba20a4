#pragma once

#include "ledger/LedgerReader.h"

#include <functional>

namespace doruvura {

enum class ExportFormat { Xlsx, Csv };

struct ExportResult {
    bool ok = false;
    bool cancelled = false;
    qint64 rows = 0;
    QString error;
};

// Told after every page: rows written so far and the total; returning false cancels.
using ExportProgress = std::function<bool(qint64 done, qint64 total)>;

// Writes the filtered records (newest first, amendments folded in) to a spreadsheet file: XLSX
// through libxlsxwriter, or CSV as UTF-8 with a byte-order mark so that a spreadsheet reads the
// Chinese text. The file appears only when complete: a cancelled or failed export leaves none.
ExportResult ExportLedger(LedgerSource& reader, const LedgerFilter& filter, ExportFormat format, const QString& path,
                          const ExportProgress& progress = {});

// Writes a header row and the rows `next` gives (until it returns false) as one sheet, XLSX or
// CSV as above; the file appears only when complete.
ExportResult ExportRows(ExportFormat format, const QString& path, const QString& sheetName, const QStringList& headers,
                        const std::function<bool(QStringList& row)>& next);

// The export folder, <program folder>/Excel, and a file name in it for an export started now.
QString exportFolder();
QString exportFileName(ExportFormat format, const QDateTime& at);

// Column headers of an export, in order.
QStringList exportHeaders();

} // namespace doruvura
