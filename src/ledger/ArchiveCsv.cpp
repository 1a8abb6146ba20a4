/*
 * Turns the bytes of an archive CSV into checked vehicles, and a vehicle back into cells. kColumns
 * drives both directions, so headers, export and import agree. On reading, the bytes are decoded,
 * split into rows and matched to columns by header; each further row becomes a normalised vehicle,
 * which is then checked. Rows with problems are still returned, so a caller has to look at the
 * problems before using the rows.
 */
#include "ledger/ArchiveCsv.h"

#include "foundation/TextCodec.h"

#include <QDate>
#include <QHash>

namespace doruvura {
namespace {
using Field = QString ArchiveVehicle::*;

// The pointer to member lets one loop read or write any of the text fields; the picture list needs
// joining and splitting instead.
struct Column {
    const char* header;
    Field field; // nullptr: the other pictures, joined with ";"
};

const Column kColumns[] = {
    {"车牌号码", &ArchiveVehicle::plate},
    {"车牌颜色", &ArchiveVehicle::plateColour},
    {"VIN", &ArchiveVehicle::vin},
    {"发动机号码", &ArchiveVehicle::engineNumber},
    {"注册日期", &ArchiveVehicle::registrationDate},
    {"排放阶段", &ArchiveVehicle::emissionStage},
    {"燃料类型", &ArchiveVehicle::fuel},
    {"车辆类型", &ArchiveVehicle::vehicleType},
    {"车队名称", &ArchiveVehicle::fleet},
    {"运输货物名称", &ArchiveVehicle::goods},
    {"运输量", &ArchiveVehicle::amount},
    {"随车清单", &ArchiveVehicle::listPicture},
    {"行驶证", &ArchiveVehicle::licencePicture},
    {"其他证件", nullptr},
};

QString decoded(const QByteArray& bytes)
{
    static const QByteArray bom("\xEF\xBB\xBF");
    if (bytes.startsWith(bom))
        return QString::fromUtf8(bytes.mid(bom.size()));
    // UTF-8 is tried first because GBK text with Chinese characters seldom happens to be valid
    // UTF-8. Plain ASCII reads the same either way.
    return isValidUtf8(bytes) ? QString::fromUtf8(bytes) : fromGbk(bytes);
}

// The rows of a CSV text, each a list of cells; quoted cells may hold commas, quotes and line ends.
QList<QStringList> csvRows(const QString& text)
{
    // Walks the characters once; quoted decides whether a comma or line end is data. A carriage
    // return outside quotes is dropped, so CRLF and LF files read alike. A quote that is never
    // closed takes the rest of the text into its cell.
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    bool rowHasText = false;
    const auto endRow = [&] {
        row << cell;
        // A blank line leaves a single empty cell and gives no row. rowHasText keeps a line
        // holding just "", which would otherwise look the same.
        if (rowHasText || row.size() > 1 || !cell.isEmpty())
            rows << row;
        row.clear();
        cell.clear();
        rowHasText = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // A doubled quote stands for one: the first is kept and the second skipped, so that it
            // does not end the cell. "a""b" gives a"b.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            rowHasText = true;
        } else if (c == QLatin1Char(',')) {
            row << cell;
            cell.clear();
        } else if (c == QLatin1Char('\n')) {
            endRow();
        } else if (c != QLatin1Char('\r')) {
            cell += c;
        }
    }
    // The last line may lack its line end; after a final line feed both are empty and no row is
    // added.
    if (!cell.isEmpty() || !row.isEmpty())
        endRow();
    return rows;
}

// A date as spreadsheets write it (2019-03-05, 2019/3/5, 2019.3.5) in ISO form; unreadable as given.
QString isoDate(const QString& text)
{
    for (const char* format : {"yyyy-MM-dd", "yyyy/M/d", "yyyy-M-d", "yyyy.M.d"}) {
        const QDate date = QDate::fromString(text, QLatin1String(format));
        if (date.isValid())
            return date.toString(Qt::ISODate);
    }
    // A date that no format fits goes on unchanged, so that archiveProblems reports it. An empty
    // one stays empty, which is allowed.
    return text;
}

// A cell as typed: an export's guard against formulas (a leading ') is taken off again.
QString cellText(const QString& cell)
{
    const QString trimmed = cell.trimmed();
    // The apostrophe counts as the guard only before =, +, - or @: '-5 becomes -5, while 'abc
    // stays as it is.
    if (trimmed.size() > 1 && trimmed.front() == QLatin1Char('\'') && QStringLiteral("=+-@").contains(trimmed.at(1)))
        return trimmed.mid(1);
    return trimmed;
}

// Expects no nullptr in columns; readArchiveCsv ensures this by stopping at unknown headers. A
// short row leaves its remaining fields empty, and cells beyond the header are ignored.
ArchiveVehicle vehicleOf(const QStringList& cells, const QList<const Column*>& columns)
{
    ArchiveVehicle v;
    for (qsizetype i = 0; i < columns.size() && i < cells.size(); ++i) {
        const QString text = cellText(cells.at(i));
        if (columns.at(i)->field)
            v.*(columns.at(i)->field) = text;
        else if (!text.isEmpty())
            v.otherPictures = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    // This must precede the checks: vinProblem rejects lower-case letters, and the search for
    // duplicates compares plates as exact text.
    v.plate = archiveKey(v.plate);
    v.vin = v.vin.toUpper();
    v.registrationDate = isoDate(v.registrationDate);
    return v;
}

QString rowProblem(int row, const QString& what)
{
    return QStringLiteral("第 %1 行: %2").arg(row).arg(what);
}
} // namespace

const QStringList& archiveHeaders()
{
    static const QStringList headers = [] {
        QStringList list;
        for (const Column& column : kColumns)
            list << QString::fromUtf8(column.header);
        return list;
    }();
    return headers;
}

QStringList archiveCells(const ArchiveVehicle& vehicle)
{
    QStringList cells;
    for (const Column& column : kColumns)
        cells << (column.field ? vehicle.*(column.field) : vehicle.otherPictures.join(QLatin1Char(';')));
    return cells;
}

ArchiveSheet readArchiveCsv(const QByteArray& bytes)
{
    ArchiveSheet sheet;
    const QList<QStringList> rows = csvRows(decoded(bytes));
    if (rows.isEmpty()) {
        sheet.problems << rowProblem(1, QStringLiteral("没有表头"));
        return sheet;
    }
    QList<const Column*> columns;
    for (const QString& header : rows.first()) {
        const auto found = std::find_if(std::begin(kColumns), std::end(kColumns), [&](const Column& column) {
            return QString::fromUtf8(column.header) == header.trimmed();
        });
        if (found == std::end(kColumns))
            sheet.problems << rowProblem(1, QStringLiteral("未知的列 \"%1\"").arg(header.trimmed()));
        columns << (found == std::end(kColumns) ? nullptr : found);
    }
    // All unknown headers, empty ones included, are collected before giving up, so that they can
    // be corrected in one go.
    if (!sheet.problems.isEmpty())
        return sheet;
    QHash<QString, int> rowOfPlate;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const int row = int(i) + 1;
        const ArchiveVehicle vehicle = vehicleOf(rows.at(i), columns);
        for (const QString& problem : archiveProblems(vehicle))
            sheet.problems << rowProblem(row, problem);
        // A plate not seen yet gives 0. The first row stays on record, so a plate in rows 2, 5 and
        // 9 is reported at 5 and 9, both against row 2.
        if (const int first = rowOfPlate.value(vehicle.plate); first > 0 && !vehicle.plate.isEmpty())
            sheet.problems << rowProblem(row, QStringLiteral("车牌号码与第 %1 行重复").arg(first));
        else
            rowOfPlate.insert(vehicle.plate, row);
        sheet.rows << ArchiveRow{row, vehicle};
    }
    return sheet;
}

} // namespace doruvura
