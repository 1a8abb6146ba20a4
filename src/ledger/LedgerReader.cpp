/*
 * Reads a ledger file in two ways: as filtered records, newest first with their amendments folded
 * in, and as one chain of records and amendments in the order of n, for verification. The
 * connection is opened on first use, and a file that does not exist is treated as an empty ledger.
 * Since open() also reports success for such a file, methods test missing() before they touch the
 * database. lastError_ is shared by all of them; the paged walk depends on readPage() clearing it
 * to tell a failed page from an empty one.
 */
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
    // Empty, or the clause with a leading space, so that it can be appended straight after the
    // table name.
    QString sql;
    QVariantList values;
};

Where whereOf(const LedgerFilter& filter)
{
    // Values are bound by position, so each term must add its values at the same moment and in the
    // order of its question marks. The filter's limit and offset are not handled here; query()
    // adds them itself.
    QStringList terms;
    Where where;
    const QString plate = filter.plate.trimmed();
    if (plate.size() >= kTrigram) {
        terms << QStringLiteral("seq IN (SELECT rowid FROM records_plate WHERE records_plate MATCH ?)");
        // One phrase: the fragment is searched as it stands, never read as query syntax.
        where.values << QVariant(QLatin1Char('"') + QString(plate).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                                 QLatin1Char('"'));
    } else if (!plate.isEmpty()) {
        // Fragments of one or two characters are too short for the index and are compared with the
        // columns directly. The pattern is bound twice, once for each column.
        terms << QStringLiteral("(plate LIKE ? ESCAPE '\\' OR queriedPlate LIKE ? ESCAPE '\\')");
        where.values << likePattern(plate) << likePattern(plate);
    }
    // A bound that is not valid leaves that side open. Both ends are inclusive, unlike the
    // half-open days used elsewhere.
    if (filter.from.isValid()) {
        terms << QStringLiteral("consoleMs >= ?");
        where.values << filter.from.toMSecsSinceEpoch();
    }
    if (filter.to.isValid()) {
        terms << QStringLiteral("consoleMs <= ?");
        where.values << filter.to.toMSecsSinceEpoch();
    }
    appendExactTerms(filter, terms, where.values);
    // Strictly below, so a page that continues from a record does not return that record again.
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
    // Success here does not mean that a connection exists, because a missing file takes this way
    // out too. lastError_ keeps its earlier text in both cases.
    if (missing() || database_.isOpen())
        return {};
    LedgerStatus status = database_.open(path_);
    lastError_ = status.error;
    return status;
}

QList<LedgerRecord> LedgerReader::query(const LedgerFilter& filter)
{
    QList<LedgerRecord> records;
    // An empty list can mean no match, no file or an error; callers that must know look at
    // lastError().
    if (missing() || !open().ok())
        return records;
    const Where where = whereOf(filter);
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT %1 FROM records%2 ORDER BY seq DESC")
                      .arg(QString::fromLatin1(kRecordColumns), where.sql);
    // SQLite takes an OFFSET only after a LIMIT, and a limit of -1 means none. An offset of 20
    // alone gives "LIMIT -1 OFFSET 20".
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
    // One query over the span from lowest to highest seq replaces a query per record. With records
    // 5 and 9 it also fetches the amendments of 6 to 8. Reading them in the order of n hands later
    // amendments over after earlier ones.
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
    // -1 stands for no limit, which keeps it apart from 0, a limit that has been used up. The walk
    // returns true when it reached the end, and false when a read failed or the visitor stopped
    // it.
    qint64 left = filter.limit > 0 ? filter.limit : -1;
    int offset = filter.offset;
    std::optional<LedgerRecord> last;
    for (;;) {
        // A limit of 2500 is read as pages of 1000, 1000 and 500.
        const int size = left < 0 ? kPage : int(std::min<qint64>(left, kPage));
        // Each later page starts below the last record seen instead of at a growing offset, so
        // records added during the walk do not shift the pages and repeat a row.
        const QList<LedgerRecord> records = readPage(filter, last ? &*last : nullptr, size, offset);
        if (!lastError().isEmpty())
            return false;
        for (const LedgerRecord& record : records)
            if (!visit(record))
                return false;
        if (left > 0)
            left -= records.size();
        // A short page is the last one. When 2000 records are read without a limit, a third, empty
        // page ends the walk. This return also keeps last() below from being called on an empty
        // list.
        if (records.size() < size || left == 0)
            return true;
        // A copy, because the page it comes from is gone by the next turn. The offset has been
        // used by the first page and must not skip records again.
        last = records.last();
        offset = 0;
    }
}

QList<LedgerRecord> LedgerReader::readPage(const LedgerFilter& filter, const LedgerRecord* after, int limit, int offset)
{
    LedgerFilter page = filter;
    // Takes the place of the filter's own beforeSeq, which the first page has already applied; the
    // records of that page all lie below it.
    if (after)
        page.beforeSeq = after->seq;
    page.limit = limit;
    page.offset = offset;
    // query() does not clear an old error itself, and forEach() would take one for a failure of
    // this page.
    lastError_.clear();
    return query(page);
}

qint64 LedgerReader::count(const LedgerFilter& filter)
{
    if (missing() || !open().ok())
        return 0;
    // The filter's limit and offset have no part in the count; a caller that sets a limit caps the
    // result itself.
    const Where where = whereOf(filter);
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    select.prepare(QStringLiteral("SELECT COUNT(*) FROM records") + where.sql);
    bindAll(select, where.values);
    return select.exec() && select.next() ? select.value(0).toLongLong() : 0;
}

std::optional<LedgerRecord> LedgerReader::firstRecord()
{
    if (missing() || !open().ok())
        return std::nullopt;
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    if (!select.exec(
            QStringLiteral("SELECT %1 FROM records ORDER BY seq LIMIT 1").arg(QString::fromLatin1(kRecordColumns))) ||
        !select.next())
        return std::nullopt;
    // The record with the lowest seq, as it was stored: no amendments are folded in.
    return recordFromRow(select);
}

QDate LedgerReader::oldestOfRecentDays(int days)
{
    if (missing() || !open().ok())
        return {};
    // One index step a day, however many records a day has.
    QSqlQuery newest(database_.db());
    newest.prepare(QStringLiteral("SELECT MAX(consoleMs) FROM records WHERE consoleMs < ?"));
    // The highest possible bound makes the first step find the newest record of all.
    qint64 before = std::numeric_limits<qint64>::max();
    QDate day;
    for (int i = 0; i < days; ++i) {
        newest.bindValue(0, before);
        if (!newest.exec() || !newest.next() || newest.value(0).isNull())
            break;
        // Counts days that have records, not calendar days. With records on Monday, Tuesday and
        // Friday and days = 2, the steps find Friday, then Tuesday, and Tuesday is returned. If
        // there are fewer such days, the oldest one found is returned; with no records the date is
        // invalid.
        day = QDateTime::fromMSecsSinceEpoch(newest.value(0).toLongLong()).date();
        // The start of the day just found excludes all its other records, so the next step lands
        // on an earlier day.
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
    // Records and amendments share one numbering but lie in two tables. Both cursors are sorted by
    // n so that they can be merged into chain order while reading, without loading either table.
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

LedgerVerification LedgerReader::verify(const CheckpointKey& key)
{
    LedgerChainCheck check(key);
    ArchiveReplay archive;
    // Counted apart from the walk and handed to finish(), together with whether the walk
    // succeeded.
    const qint64 records = count({});
    // One pass serves two checks: amendments also feed the replay of the archive table, which is
    // compared once the chain has been found good.
    const bool read = forEachEntry(0, [&](const LedgerEntry& entry) {
        if (entry.kind == LedgerEntry::Kind::Amendment)
            archive.feed(entry.amendment);
        return check.feed(entry);
    });
    LedgerVerification result = check.finish(records, read, lastError_);
    // A broken chain is reported before anything derived from it is looked at. A missing file
    // leaves here too, as the checks below need an open connection.
    if (!result.ok || missing())
        return result;
    if (!plateIndexIntact()) {
        result.ok = false;
        result.why = QStringLiteral("the plate index does not match the records (a record is hidden from plate "
                                    "searches): ") +
                     lastError_;
    } else if (const QString differs = archive.compare(database_.db()); !differs.isEmpty()) {
        // The archive table must hold what its chain entries say: a row edited in the file is found.
        result.ok = false;
        // The chain itself holds in this case, so no entry number is given as the broken one.
        result.firstBroken = 0;
        result.why = differs;
    }
    return result;
}

std::optional<LedgerCheckpoint> LedgerReader::closingCheckpoint(const QDate& day)
{
    if (missing() || !open().ok())
        return std::nullopt;
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    // The day's rows through the time index; the checkpoint lies a few entries on, by n.
    select.prepare(QStringLiteral("SELECT %1 FROM amendments WHERE n > (SELECT MAX(n) FROM records WHERE consoleMs >= ?"
                                  " AND consoleMs < ?) AND json_extract(gates, '$.kind') = 'checkpoint' ORDER BY n"
                                  " LIMIT 1")
                       .arg(QString::fromLatin1(kAmendmentColumns)));
    // Finds the first checkpoint behind the day's last record. If that record is entry 120 and the
    // checkpoint is entry 122, then 122 is returned. On a day without records MAX gives NULL, the
    // comparison matches nothing, and the result is empty.
    select.addBindValue(day.startOfDay().toMSecsSinceEpoch());
    select.addBindValue(day.addDays(1).startOfDay().toMSecsSinceEpoch());
    if (!select.exec() || !select.next()) {
        lastError_ = select.lastError().text();
        return std::nullopt;
    }
    return amendmentFromRow(select).statement();
}

bool LedgerReader::plateIndexIntact()
{
    // Rank 1: the index is compared with the records' own plate columns, not only with itself.
    QSqlQuery check(database_.db());
    // This insert is FTS5's way of giving the index a command; it adds no row. A mismatch comes
    // back as an error of the statement. The connection must be open already, which verify() sees
    // to by walking the entries first.
    if (check.exec(QStringLiteral("INSERT INTO records_plate(records_plate, rank) VALUES('integrity-check', 1)")))
        return true;
    lastError_ = check.lastError().text();
    return false;
}

// Follows the stored hashes without computing them anew, which makes one cheap pass; prove()
// recomputes the entries it needs. The caller opens the database and puts the wanted entry numbers
// into links.hashes as keys.
bool LedgerReader::storedLinks(ChainLinks& links)
{
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    if (!select.exec(QStringLiteral("SELECT n, prevHash, hash FROM records UNION ALL"
                                    " SELECT n, prevHash, hash FROM amendments ORDER BY n"))) {
        lastError_ = select.lastError().text();
        return false;
    }
    // The first entry must name the genesis hash as its predecessor.
    QString previous = genesisHash();
    while (select.next()) {
        const qint64 n = select.value(0).toLongLong();
        // Numbers must run from 1 without a gap, and each entry must name the hash before it. With
        // entries 1, 2 and 4, the length is 2 when 4 arrives, 3 is expected, and 4 is recorded.
        // Later breaks leave that first number in place.
        if (links.firstUnlinked == 0 && (n != links.length + 1 || select.value(1).toString() != previous))
            links.firstUnlinked = n;
        previous = select.value(2).toString();
        ++links.length;
        if (links.hashes.contains(n))
            links.hashes[n] = previous;
    }
    return true;
}

std::optional<LedgerEntry> LedgerReader::entryAt(qint64 n)
{
    std::optional<LedgerEntry> found;
    // The walk starts right behind n - 1 and the visitor asks to stop at the first entry it gets.
    // If n is absent, that entry has another number and the result stays empty.
    forEachEntry(n - 1, [&](const LedgerEntry& entry) {
        if (entry.n() == n)
            found = entry;
        return false;
    });
    return found;
}

QList<LedgerReader::CheckpointProof> LedgerReader::prove(const QList<LedgerCheckpoint>& checkpoints,
                                                         const QString& publicKey)
{
    QList<CheckpointProof> proofs;
    ChainLinks links;
    // The keys tell storedLinks() which hashes to keep, so a single pass over the chain serves all
    // checkpoints.
    for (const LedgerCheckpoint& checkpoint : checkpoints)
        links.hashes.insert(checkpoint.n, {});
    const bool read = !missing() && open().ok() && storedLinks(links);
    for (const LedgerCheckpoint& checkpoint : checkpoints) {
        CheckpointProof& proof = proofs.emplace_back();
        proof.checkpoint = checkpoint;
        // The signature comes first: the number and hash of a checkpoint not signed by this key
        // are not held against the chain.
        if (!checkpointSigned(checkpoint, publicKey)) {
            proof.why = QStringLiteral("not signed by this device's key");
            continue;
        }
        if (!read) {
            proof.why = QStringLiteral("ledger cannot be read: ") + lastError_;
            continue;
        }
        // A chain of 500 entries cannot extend a checkpoint made at entry 620. This must precede
        // the hash test, which would otherwise report the absent entry as rewritten.
        if (checkpoint.n > links.length) {
            proof.why = QStringLiteral("the chain ends at entry %1, before the checkpoint's %2 (it was cut off)")
                            .arg(links.length)
                            .arg(checkpoint.n);
            continue;
        }
        // The stored hash and the one recomputed from the entry's content must both equal the
        // signed one. A row edited with its old hash left in place passes the first comparison and
        // fails the second.
        const std::optional<LedgerEntry> head = entryAt(checkpoint.n);
        if (links.hashes.value(checkpoint.n) != checkpoint.headHash || !head ||
            chainHash(head->canonical()) != checkpoint.headHash) {
            proof.why = QStringLiteral("entry %1 is not the one the checkpoint states (the chain was rewritten)")
                            .arg(checkpoint.n);
            continue;
        }
        // The break can lie anywhere in the chain, even behind the checkpoint, and fails each
        // checkpoint that got this far. Tested last, so that a fault at the checkpoint's own entry
        // is named first.
        if (links.firstUnlinked != 0) {
            proof.why = QStringLiteral("entry %1 does not link to the entry before it").arg(links.firstUnlinked);
            continue;
        }
        proof.ok = true;
        proof.why = QStringLiteral("the chain extends the checkpoint");
    }
    return proofs;
}

} // namespace doruvura
