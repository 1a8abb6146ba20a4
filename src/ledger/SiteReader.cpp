/*
 * Turns a ledger filter into SQL, reads the matching records from the site database and folds
 * their amendments into them; the same connection also serves to recheck whole chains and to run
 * the witness audit. The database calls start with open(), which connects on first use and returns
 * at once afterwards. When one of the SQL statements written here fails, fail() keeps the error
 * text and drops the connection. Results come back as plain lists and numbers, so an empty list or
 * a 0 can mean no match as well as a failure.
 */
#include "ledger/SiteReader.h"

#include "ledger/LedgerRows.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <optional>

namespace doruvura {
namespace {
constexpr qint64 kChainWindow = 5000; // entries of a chain read at a time when verifying

// The values belong to the question marks in the terms, left to right. Whoever adds a term must
// append exactly as many values as it has placeholders, in the same order, because binding goes by
// position alone.
struct Where {
    QStringList terms;
    QVariantList values;

    // Without terms the result is empty rather than a bare WHERE, so it can be appended to a
    // statement unconditionally.
    QString sql() const { return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(" AND "); }
};

Where whereOf(const LedgerFilter& filter)
{
    Where where;
    const QString plate = filter.plate.trimmed();
    // A plate of blanks only sets no condition. The term has two placeholders, hence the same
    // pattern is appended twice.
    if (!plate.isEmpty()) {
        where.terms << QStringLiteral("(plate LIKE ? ESCAPE '\\' OR queriedPlate LIKE ? ESCAPE '\\')");
        where.values << likePattern(plate) << likePattern(plate);
    }
    // Both time bounds are inclusive, and each is left out when its date is not valid.
    if (filter.from.isValid()) {
        where.terms << QStringLiteral("consoleMs >= ?");
        where.values << filter.from.toMSecsSinceEpoch();
    }
    if (filter.to.isValid()) {
        where.terms << QStringLiteral("consoleMs <= ?");
        where.values << filter.to.toMSecsSinceEpoch();
    }
    appendExactTerms(filter, where.terms, where.values);
    return where;
}

// Position 0 is the first question mark of the prepared statement, so the statement must not
// contain placeholders ahead of those the list was built for.
void bindAll(QSqlQuery& query, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
}
} // namespace

QJsonObject SiteChainVerification::toJson() const
{
    QJsonObject object = result.toJson();
    object.insert("device", device);
    object.insert("chain", chain);
    return object;
}

SiteReader::SiteReader(SiteAddress address) : address_(std::move(address)) {}

SiteStatus SiteReader::open()
{
    if (database_.isOpen())
        return {};
    // Created before the connection attempt so that it spans the whole of it.
    const SiteDatabase::Watch watch(database_);
    SiteStatus status = database_.open(address_, SiteDatabase::Access::Read);
    lastError_ = status.error;
    return status;
}

// Reads the error before closing the connection and always returns false. Queries made on the old
// connection are of no use after this, so callers return without touching them again.
bool SiteReader::fail(const QSqlQuery& query)
{
    lastError_ = database_.statusOf(query.lastError()).error;
    database_.close(); // the next call connects anew
    return false;
}

QList<LedgerRecord> SiteReader::readPage(const LedgerFilter& filter, const LedgerRecord* after, int limit, int offset)
{
    QList<LedgerRecord> records;
    // Needed because open() returns early on a live connection and would leave the error of an
    // earlier call standing.
    lastError_.clear();
    const SiteDatabase::Watch watch(database_);
    if (!open().ok())
        return records;
    Where where = whereOf(filter);
    // Continues strictly after the given record by comparing the same three columns the ORDER BY
    // uses. After (1000, B, 7) come (1000, B, 6), then (1000, A, 9), then anything at 999.
    // Changing the sort order means changing this tuple too, or pages would skip or repeat
    // records. The term is appended last, and so are its values.
    if (after) {
        where.terms << QStringLiteral("(consoleMs, device, seq) < (?, ?, ?)");
        where.values << millisOf(after->consoleTime) << after->device << after->seq;
    }
    QString sql = QStringLiteral("SELECT %1 FROM records%2 ORDER BY consoleMs DESC, device DESC, seq DESC")
                      .arg(QString::fromLatin1(kRecordColumns), where.sql());
    // A limit of 0 or less reads all matches.
    if (limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(limit);
    if (offset > 0)
        sql += QStringLiteral(" OFFSET %1").arg(offset);
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    if (!select.prepare(sql)) {
        fail(select);
        return records;
    }
    bindAll(select, where.values);
    if (!select.exec()) {
        fail(select);
        return records;
    }
    // The result is read to its end before the amendments are queried, since both statements share
    // one connection and this one is forward-only.
    while (select.next())
        records.append(recordFromRow(select));
    foldAmendments(records);
    return records;
}

QList<LedgerRecord> SiteReader::query(const LedgerFilter& filter)
{
    return readPage(filter, nullptr, filter.limit, filter.offset);
}

// Fetches the amendments of all given records in one query, with one placeholder per record: three
// records give IN (?,?,?). Sorting by chain and n hands them over in chain order. If the query
// fails, the error is kept and the records stay in the list.
void SiteReader::foldAmendments(QList<LedgerRecord>& records)
{
    // An empty IN () is a syntax error in PostgreSQL.
    if (records.isEmpty())
        return;
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    select.prepare(QStringLiteral("SELECT %1 FROM amendments WHERE recordId IN (%2) ORDER BY chain, n")
                       .arg(QString::fromLatin1(kAmendmentColumns),
                            QStringList(records.size(), QStringLiteral("?")).join(QLatin1Char(','))));
    int index = 0;
    for (const LedgerRecord& record : records)
        select.bindValue(index++, record.id);
    if (select.exec())
        foldAmendmentRows(records, select);
    else
        fail(select);
}

qint64 SiteReader::count(const LedgerFilter& filter)
{
    const SiteDatabase::Watch watch(database_);
    if (!open().ok())
        return 0;
    const Where where = whereOf(filter);
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    select.prepare(QStringLiteral("SELECT count(*) FROM records") + where.sql());
    bindAll(select, where.values);
    if (select.exec() && select.next())
        return select.value(0).toLongLong();
    fail(select);
    return 0;
}

QList<SiteChainVerification> SiteReader::verify()
{
    QList<SiteChainVerification> chains;
    std::optional<SiteDatabase::Watch> watch(std::in_place, database_);
    if (!open().ok())
        return chains;
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    // A chain's device is the one of its records; an amendment without any record counts too.
    if (!select.exec(QStringLiteral("SELECT chain, min(device) FROM (SELECT chain, device FROM records"
                                    " UNION SELECT chain, device FROM amendments) AS entries"
                                    " GROUP BY chain ORDER BY 2, 1"))) {
        fail(select);
        return chains;
    }
    while (select.next())
        chains.append({select.value(1).toString(), select.value(0).toString(), {}});
    // Releases the forward-only result before verifyChain runs its own queries on this connection;
    // the watch ends here too, as verifyChain sets its own.
    select.finish();
    watch.reset();
    for (SiteChainVerification& chain : chains)
        chain.result = verifyChain(chain.chain);
    return chains;
}

QList<SiteAlarm> SiteReader::audit()
{
    QList<SiteAlarm> found;
    const SiteDatabase::Watch watch(database_);
    if (!open().ok())
        return found;
    const SiteStatus status = SiteWitness(database_).audit(found);
    // The list may already hold findings at this point, because the audit appends as it goes.
    if (!status.ok())
        lastError_ = status.error;
    return found;
}

LedgerVerification SiteReader::verifyChain(const QString& chain)
{
    LedgerChainCheck check;
    // Both windows are read whole (not forward-only: the driver would stream one result and lose
    // it when the other query runs).
    QSqlQuery records(database_.db());
    QSqlQuery amendments(database_.db());
    records.prepare(QStringLiteral("SELECT %1 FROM records WHERE chain = ? AND n > ? AND n <= ? ORDER BY n")
                        .arg(QString::fromLatin1(kRecordColumns)));
    amendments.prepare(QStringLiteral("SELECT %1 FROM amendments WHERE chain = ? AND n > ? AND n <= ? ORDER BY n")
                           .arg(QString::fromLatin1(kAmendmentColumns)));
    // In PostgreSQL greatest() ignores NULL, so a chain that has only amendments still gets its
    // last n. With neither kind of row the value is NULL, which reads as 0, and the loop below
    // does not run.
    QSqlQuery extent(database_.db());
    extent.prepare(QStringLiteral("SELECT (SELECT count(*) FROM records WHERE chain = ?),"
                                  " greatest((SELECT max(n) FROM records WHERE chain = ?),"
                                  " (SELECT max(n) FROM amendments WHERE chain = ?))"));
    for (int i = 0; i < 3; ++i)
        extent.bindValue(i, chain);
    std::optional<SiteDatabase::Watch> watch(std::in_place, database_);
    if (!extent.exec() || !extent.next()) {
        fail(extent);
        return check.finish(0, false, lastError_);
    }
    const qint64 recordCount = extent.value(0).toLongLong();
    const qint64 lastN = extent.value(1).toLongLong();
    watch.reset();
    // The chain in windows of n, records and amendments merged in chain order.
    for (qint64 low = 0; low < lastN; low += kChainWindow) {
        // Each window excludes low and includes low + kChainWindow, so n 1 to 5000 is followed by
        // 5001 to 10000 with no gap or overlap. A chain ending at 12000 takes three rounds, each
        // under a watch of its own.
        const SiteDatabase::Watch watch(database_);
        for (QSqlQuery* query : {&records, &amendments}) {
            query->bindValue(0, chain);
            query->bindValue(1, low);
            query->bindValue(2, low + kChainWindow);
            if (!query->exec()) {
                fail(*query);
                return check.finish(recordCount, false, lastError_);
            }
        }
        // A false result ends the reading early; finish() then still gives the verdict from what
        // was fed so far.
        if (!visitInChainOrder(records, amendments, [&check](const LedgerEntry& entry) { return check.feed(entry); }))
            break;
    }
    return check.finish(recordCount, true, {});
}

} // namespace doruvura
