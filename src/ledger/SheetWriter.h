#pragma once

#include "ledger/LedgerExport.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace doruvura {

inline constexpr qint64 kXlsxMaxRows = 1048575; // a sheet's rows below its header

// One spreadsheet being written, row after row: XLSX through libxlsxwriter (opened at first use),
// or CSV as UTF-8 with a byte-order mark. The file appears only when finish() succeeds.
class SheetWriter {
public:
    virtual ~SheetWriter() = default;
    virtual bool writeRow(const QStringList& cells, QString* error) = 0;
    // A picture (an absolute path) in a column of the row written last, scaled into its cell. CSV
    // keeps only the cell's text.
    virtual bool insertPicture(int column, const QString& path, QString* error) = 0;
    // Rows from here go to a new sheet of this name (CSV: they follow on).
    virtual bool startSheet(const QString& name, QString* error) = 0;
    virtual bool finish(QString* error) = 0; // makes the file appear
};

// Opens the file with a first sheet of this name; nullptr with the reason when it cannot be.
// `pictures`: rows are tall enough for a picture (XLSX).
std::unique_ptr<SheetWriter> openSheet(ExportFormat format, const QString& path, const QString& sheetName,
                                       QString* error, bool pictures = false);

} // namespace doruvura
