#pragma once

#include "ledger/ArchiveVehicle.h"

#include <QByteArray>
#include <QList>

namespace doruvura {

// A vehicle read from a row of an archive spreadsheet, with the row's number as the spreadsheet
// shows it (the header is row 1).
struct ArchiveRow {
    int row = 0;
    ArchiveVehicle vehicle;
};

struct ArchiveSheet {
    QList<ArchiveRow> rows;
    QStringList problems; // "第 12 行: VIN 长度不是 17", one per problem
};

// The archive's spreadsheet columns, in the order of the template and the export.
const QStringList& archiveHeaders();

// The cells of a vehicle in the order of archiveHeaders().
QStringList archiveCells(const ArchiveVehicle& vehicle);

// Reads an archive CSV: UTF-8 (with or without a byte-order mark) or GBK, as a Chinese
// spreadsheet program saves it; comma-separated, quoted as RFC 4180. The header row names the
// columns (any order; unknown ones are a problem). Each row is checked (archiveProblems, a plate
// twice in the file); every problem is reported with its row.
ArchiveSheet readArchiveCsv(const QByteArray& bytes);

} // namespace doruvura
