/*
 * Turns ledger records and amendments into positional SQL values and back. The two column lists
 * fix the order: they build the INSERT text with its marks, and recordValues, amendmentValues,
 * recordFromRow and amendmentFromRow count positions by them. A new or moved column therefore has
 * to change in the list, the writer and the reader together. The remaining functions build search
 * terms, or combine rows of the two tables by chain number or by record id.
 */
#include "ledger/LedgerRows.h"

#include "ledger/LedgerReader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

namespace doruvura {
namespace {
QString compactText(const QJsonDocument& document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QString placeholders(const char* columns)
{
    // One mark for each comma plus one: the amendment list has six commas and so gets seven marks.
    // A trailing comma in a list would add a mark with no column.
    const qsizetype count = QString::fromLatin1(columns).count(QLatin1Char(',')) + 1;
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

// Texts go in as they are, an empty one as empty text (a null QString would bind NULL).
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

} // namespace

qint64 millisOf(const QString& consoleTime)
{
    // Text without a UTC offset is read as local time, so its number depends on the machine's time
    // zone. "1970-01-01T00:00:01.500Z" gives 1500.
    const QDateTime at = QDateTime::fromString(consoleTime, Qt::ISODateWithMs);
    return at.isValid() ? at.toMSecsSinceEpoch() : 0;
}

// Positions count from 0: n is 1, consoleMs 5, serviceMs 16, vehicle 23. visitInChainOrder also
// reads 1 and 5 by number.
const char* const kRecordColumns =
    "seq, n, id, cameraTime, consoleTime, consoleMs, device, lane, position, address, plate, queriedPlate, colour, "
    "decision, reason, message, serviceMs, gates, pictures, linkedId, prevHash, hash, direction, vehicle";
const char* const kAmendmentColumns = "n, recordId, seq, consoleTime, gates, prevHash, hash";

QString likePattern(const QString& fragment)
{
    QString escaped = fragment;
    // The backslash goes first; done later, it would double the backslashes put before % and _.
    // "5%_a" becomes "%5\%\_a%", and an empty fragment becomes "%%", which matches any text.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('%'), QStringLiteral("\\%"))
        .replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

void appendExactTerms(const LedgerFilter& filter, QStringList& terms, QVariantList& values)
{
    // Column names are spliced into the SQL and come only from this fixed table, while the
    // filter's texts travel as bound values.
    const std::pair<const char*, QString> exact[] = {{"lane", filter.lane},
                                                     {"decision", filter.decision},
                                                     {"device", filter.device},
                                                     {"id", filter.id},
                                                     {"linkedId", filter.linkedId}};
    for (const auto& [column, value] : exact) {
        if (value.isEmpty())
            continue;
        // Term and value are added as a pair, so the n-th value belongs to the n-th mark. Lane "A"
        // with decision "refused" adds "lane = ?", "decision = ?" and the values "A", "refused".
        terms << QLatin1String(column) + QStringLiteral(" = ?");
        values << value;
    }
}

bool visitInChainOrder(QSqlQuery& records, QSqlQuery& amendments, const std::function<bool(const LedgerEntry&)>& visit)
{
    // Each query is kept one row ahead, standing on its next unvisited row. Both must be executed
    // but not yet advanced, or their first rows are lost.
    bool haveRecord = records.next();
    bool haveAmendment = amendments.next();
    // One entry serves the whole walk, so the half that kind does not name still holds an earlier
    // row's data. A visitor has to look at kind first.
    LedgerEntry entry;
    while (haveRecord || haveAmendment) {
        // A merge by n, which is column 1 of a record row and column 0 of an amendment row.
        // Records 1 and 4 with amendments 2 and 3 are visited as 1, 2, 3, 4.
        const bool recordFirst =
            haveRecord && (!haveAmendment || records.value(1).toLongLong() < amendments.value(0).toLongLong());
        if (recordFirst) {
            entry.kind = LedgerEntry::Kind::Record;
            entry.record = recordFromRow(records);
            entry.storedConsoleMs = records.value(5).toLongLong();
            // Advances only after the row has been copied out, since next() replaces the values
            // that recordFromRow reads.
            haveRecord = records.next();
        } else {
            entry.kind = LedgerEntry::Kind::Amendment;
            entry.amendment = amendmentFromRow(amendments);
            haveAmendment = amendments.next();
        }
        if (!visit(entry))
            return false;
    }
    return true;
}

void foldAmendmentRows(QList<LedgerRecord>& records, QSqlQuery& amendments)
{
    // The pointers lead into the caller's list, so the list must not grow or shrink while they are
    // in use. If two records share an id, the later one in the list receives the amendments.
    QHash<QString, LedgerRecord*> byId;
    for (LedgerRecord& record : records)
        byId.insert(record.id, &record);
    // Amendments are folded in the order the query returns them; the caller's ORDER BY decides
    // which is applied last.
    while (amendments.next()) {
        const LedgerAmendment amendment = amendmentFromRow(amendments);
        // An amendment whose record is not in the list finds a null pointer and is skipped.
        if (LedgerRecord* record = byId.value(amendment.recordId))
            amendment.foldInto(*record);
    }
}

QString recordInsertSql()
{
    return QStringLiteral("INSERT INTO records (%1) VALUES (%2)")
        .arg(QString::fromLatin1(kRecordColumns), placeholders(kRecordColumns));
}

QString amendmentInsertSql()
{
    return QStringLiteral("INSERT INTO amendments (%1) VALUES (%2)")
        .arg(QString::fromLatin1(kAmendmentColumns), placeholders(kAmendmentColumns));
}

QVariantList recordValues(const LedgerRecord& r)
{
    // A negative serviceMs is stored as NULL, which recordFromRow turns back into -1. An empty
    // vehicle is stored as empty text rather than "{}", and reads back as an empty object.
    return {r.seq,
            r.n,
            text(r.id),
            text(r.cameraTime),
            text(r.consoleTime),
            millisOf(r.consoleTime),
            text(r.device),
            text(r.lane),
            r.position,
            text(r.address),
            text(r.plate),
            text(r.queriedPlate),
            text(r.colour),
            text(r.decision),
            text(r.reason),
            text(r.message),
            r.serviceMs >= 0 ? QVariant(r.serviceMs) : QVariant(),
            compactText(QJsonDocument(gatesToJson(r.gates))),
            compactText(QJsonDocument(picturesToJson(r.pictures))),
            text(r.linkedId),
            text(r.prevHash),
            text(r.hash),
            text(r.direction),
            r.vehicle.isEmpty() ? QStringLiteral("") : compactText(QJsonDocument(r.vehicle))};
}

QVariantList amendmentValues(const LedgerAmendment& a)
{
    // A gates amendment stores a JSON array, any other kind an object. amendmentFromRow tells them
    // apart by that shape alone.
    return {a.n,
            text(a.recordId),
            a.seq,
            text(a.consoleTime),
            compactText(a.isGates() ? QJsonDocument(a.body().toArray()) : QJsonDocument(a.body().toObject())),
            text(a.prevHash),
            text(a.hash)};
}

void bindRecord(QSqlQuery& insert, const LedgerRecord& record)
{
    const QVariantList values = recordValues(record);
    // Every position is bound anew, so a prepared INSERT can be reused without values left over
    // from the previous row.
    for (int i = 0; i < values.size(); ++i)
        insert.bindValue(i, values.at(i));
}

void bindAmendment(QSqlQuery& insert, const LedgerAmendment& amendment)
{
    const QVariantList values = amendmentValues(amendment);
    for (int i = 0; i < values.size(); ++i)
        insert.bindValue(i, values.at(i));
}

LedgerRecord recordFromRow(const QSqlQuery& row)
{
    LedgerRecord r;
    r.seq = row.value(0).toLongLong();
    r.n = row.value(1).toLongLong();
    r.id = row.value(2).toString();
    r.cameraTime = row.value(3).toString();
    r.consoleTime = row.value(4).toString();
    // Column 5, consoleMs, is passed over: it is derived from consoleTime, and visitInChainOrder
    // hands the stored number on separately.
    r.device = row.value(6).toString();
    r.lane = row.value(7).toString();
    r.position = row.value(8).toInt();
    r.address = row.value(9).toString();
    r.plate = row.value(10).toString();
    r.queriedPlate = row.value(11).toString();
    r.colour = row.value(12).toString();
    r.decision = row.value(13).toString();
    r.reason = row.value(14).toString();
    r.message = row.value(15).toString();
    r.serviceMs = row.value(16).isNull() ? -1 : row.value(16).toLongLong();
    // Text that does not parse gives a null document, whose array or object is empty, so this read
    // yields no error of its own.
    r.gates = gatesFromJson(QJsonDocument::fromJson(row.value(17).toString().toUtf8()).array());
    r.pictures = picturesFromJson(QJsonDocument::fromJson(row.value(18).toString().toUtf8()).object());
    r.linkedId = row.value(19).toString();
    r.prevHash = row.value(20).toString();
    r.hash = row.value(21).toString();
    r.direction = row.value(22).toString();
    r.vehicle = QJsonDocument::fromJson(row.value(23).toString().toUtf8()).object();
    return r;
}

LedgerAmendment amendmentFromRow(const QSqlQuery& row)
{
    // The gates column holds the amendment's body: a gates list, or an object of a later kind.
    const QJsonDocument body = QJsonDocument::fromJson(row.value(4).toString().toUtf8());
    // Anything but an object is passed on as an array, so empty or unreadable text gives an empty
    // gates list.
    LedgerAmendment a =
        LedgerAmendment::withBody(body.isObject() ? QJsonValue(body.object()) : QJsonValue(body.array()));
    a.n = row.value(0).toLongLong();
    a.recordId = row.value(1).toString();
    a.seq = row.value(2).toLongLong();
    a.consoleTime = row.value(3).toString();
    a.prevHash = row.value(5).toString();
    a.hash = row.value(6).toString();
    return a;
}

} // namespace doruvura
