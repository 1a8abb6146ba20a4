#include "ledger/LedgerReader.h"

#include "ledger/VehicleArchive.h"

#include "ledger/LedgerRows.h"

#include <QFile>
#include <QHash>
#include <QJsonValue>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <limits>
#include <optional>

namespace doruvura {
namespace {
constexpr int kPage = 1000;
constexpr int kTrigram = 3; // the plate index answers fragments of this many characters or more

// The WHERE clause of a filter and its bound values, in order.
struct Where {
    QString sql;
    QVariantList values;
};

Where whereOf(const LedgerFilter& filter)
{
    QStringList terms;
    Where where;
    const QString plate = filter.plate.trimmed();
    if (plate.size() >= kTrigram) {
        terms << QStringLiteral("seq IN (SELECT rowid FROM records_plate WHERE records_plate MATCH ?)");
        // One phrase: the fragment is searched as it stands, never read as query syntax.
        where.values << QVariant(QLatin1Char('"') + QString(plate).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                                 QLatin1Char('"'));
    } else if (!plate.isEmpty()) {
        terms << QStringLiteral("(plate LIKE ? ESCAPE '\\' OR queriedPlate LIKE ? ESCAPE '\\')");
        where.values << likePattern(plate) << likePattern(plate);
    }
    if (filter.from.isValid()) {
        terms << QStringLiteral("consoleMs >= ?");
        where.values << filter.from.toMSecsSinceEpoch();
    }
    if (filter.to.isValid()) {
        terms << QStringLiteral("consoleMs <= ?");
        where.values << filter.to.toMSecsSinceEpoch();
    }
    appendExactTerms(filter, terms, where.values);
    if (filter.beforeSeq > 0) {
        terms << QStringLiteral("seq < ?");
        where.values << filter.beforeSeq;
    }
    if (!terms.isEmpty())
        where.sql = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return where;
}

void bindAll(QSqlQuery& query, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
}
} // namespace

LedgerReader::LedgerReader(QString path) : path_(std::move(path)) {}

bool LedgerReader::missing() const
{
    return !QFile::exists(path_);
}

LedgerStatus LedgerReader::open()
{
    if (missing() || database_.isOpen())
        return {};
    LedgerStatus status = database_.open(path_);
    lastError_ = status.error;
    return status;
}

QList<LedgerRecord> LedgerReader::query(const LedgerFilter& filter)
{
    QList<LedgerRecord> records;
    if (missing() || !open().ok())
        return records;
    const Where where = whereOf(filter);
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT %1 FROM records%2 ORDER BY seq DESC")
                      .arg(QString::fromLatin1(kRecordColumns), where.sql);
    if (filter.limit > 0 || filter.offset > 0)
        sql += QStringLiteral(" LIMIT %1 OFFSET %2").arg(filter.limit > 0 ? filter.limit : -1).arg(filter.offset);
    if (!select.prepare(sql)) {
        lastError_ = select.lastError().text();
        return records;
    }
    bindAll(select, where.values);
    if (!select.exec()) {
        lastError_ = select.lastError().text();
        return records;
    }
    while (select.next())
        records.append(recordFromRow(select));
    foldAmendments(records);
    return records;
}

void LedgerReader::foldAmendments(QList<LedgerRecord>& records)
{
    if (records.isEmpty())
        return;
    qint64 low = records.first().seq;
    qint64 high = low;
    for (const LedgerRecord& record : records) {
        low = std::min(low, record.seq);
        high = std::max(high, record.seq);
    }
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    select.prepare(QStringLiteral("SELECT %1 FROM amendments WHERE seq BETWEEN ? AND ? ORDER BY n")
                       .arg(QString::fromLatin1(kAmendmentColumns)));
    select.addBindValue(low);
    select.addBindValue(high);
    if (select.exec())
        foldAmendmentRows(records, select);
}

bool LedgerSource::forEach(const LedgerFilter& filter, const std::function<bool(const LedgerRecord&)>& visit)
{
    qint64 left = filter.limit > 0 ? filter.limit : -1;
    int offset = filter.offset;
    std::optional<LedgerRecord> last;
    for (;;) {
        const int size = left < 0 ? kPage : int(std::min<qint64>(left, kPage));
        const QList<LedgerRecord> records = readPage(filter, last ? &*last : nullptr, size, offset);
        if (!lastError().isEmpty())
            return false;
        for (const LedgerRecord& record : records)
            if (!visit(record))
                return false;
        if (left > 0)
            left -= records.size();
        if (records.size() < size || left == 0)
            return true;
        last = records.last();
        offset = 0;
    }
}

QList<LedgerRecord> LedgerReader::readPage(const LedgerFilter& filter, const LedgerRecord* after, int limit, int offset)
{
    LedgerFilter page = filter;
    if (after)
        page.beforeSeq = after->seq;
    page.limit = limit;
    page.offset = offset;
    lastError_.clear();
    return query(page);
}

qint64 LedgerReader::count(const LedgerFilter& filter)
{
    if (missing() || !open().ok())
        return 0;
    const Where where = whereOf(filter);
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    select.prepare(QStringLiteral("SELECT COUNT(*) FROM records") + where.sql);
    bindAll(select, where.values);
    return select.exec() && select.next() ? select.value(0).toLongLong() : 0;
}

QDate LedgerReader::oldestOfRecentDays(int days)
{
    if (missing() || !open().ok())
        return {};
    // One index step a day, however many records a day has.
    QSqlQuery newest(database_.db());
    newest.prepare(QStringLiteral("SELECT MAX(consoleMs) FROM records WHERE consoleMs < ?"));
    qint64 before = std::numeric_limits<qint64>::max();
    QDate day;
    for (int i = 0; i < days; ++i) {
        newest.bindValue(0, before);
        if (!newest.exec() || !newest.next() || newest.value(0).isNull())
            break;
        day = QDateTime::fromMSecsSinceEpoch(newest.value(0).toLongLong()).date();
        before = day.startOfDay().toMSecsSinceEpoch();
    }
    return day;
}

bool LedgerReader::forEachEntry(qint64 afterN, const std::function<bool(const LedgerEntry&)>& visit)
{
    if (missing())
        return true;
    if (!open().ok())
        return false;
    QSqlQuery records(database_.db());
    records.setForwardOnly(true);
    records.prepare(
        QStringLiteral("SELECT %1 FROM records WHERE n > ? ORDER BY n").arg(QString::fromLatin1(kRecordColumns)));
    records.addBindValue(afterN);
    QSqlQuery amendments(database_.db());
    amendments.setForwardOnly(true);
    amendments.prepare(
        QStringLiteral("SELECT %1 FROM amendments WHERE n > ? ORDER BY n").arg(QString::fromLatin1(kAmendmentColumns)));
    amendments.addBindValue(afterN);
    if (!records.exec() || !amendments.exec()) {
        lastError_ = (records.lastError().isValid() ? records.lastError() : amendments.lastError()).text();
        return false;
    }
    return visitInChainOrder(records, amendments, visit);
}

LedgerVerification LedgerReader::verify()
{
    LedgerChainCheck check;
    ArchiveReplay archive;
    const qint64 records = count({});
    const bool read = forEachEntry(0, [&](const LedgerEntry& entry) {
        if (entry.kind == LedgerEntry::Kind::Amendment)
            archive.feed(entry.amendment);
        return check.feed(entry);
    });
    LedgerVerification verification = check.finish(records, read, lastError_);
    if (verification.ok && !missing()) {
        // The archive table must hold what its chain entries say: a row edited in the file is found.
        if (const QString differs = archive.compare(database_.db()); !differs.isEmpty()) {
            verification.ok = false;
            verification.firstBroken = 0;
            verification.why = differs;
        }
    }
    return verification;
}

} // namespace doruvura
