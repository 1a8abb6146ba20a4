/*
 * Appends entries to the ledger's hash chain in SQLite and keeps the chain's end in memory, so
 * that a new entry can be numbered and linked without searching the tables. An append takes the
 * write lock, brings that end up to date, chains the entries on a copy of it and adopts the copy
 * once the commit succeeds. Checkpoints are ordinary amendments in the chain that carry a signed
 * statement of its end. Recently written record ids are kept in a bounded map that gives later
 * amendments their seq.
 */
#include "ledger/LedgerStore.h"

#include "ledger/LedgerRows.h"

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace doruvura {
namespace {
constexpr size_t kRecentRecords = 4096;
}

LedgerStatus LedgerStore::open(const QString& path)
{
    recentSeqs_.clear();
    recentOrder_.clear();
    // The version number only has meaning within one connection, so the old one is dropped and
    // refreshTail has to load the tail.
    dataVersion_ = -1;
    LedgerStatus status = database_.open(path);
    if (status.ok())
        status = refreshTail();
    if (!status.ok())
        database_.close();
    return status;
}

void LedgerStore::close()
{
    database_.close();
}

void LedgerStore::setSigner(const SigningKey& key, const QString& device)
{
    signer_.reset();
    signer_.emplace(key);
    device_ = device;
}

LedgerStatus LedgerStore::loadTail()
{
    // Starts from the defaults, so empty tables leave n and seq at 0 and the hash at
    // genesisHash().
    tail_ = {};
    QSqlQuery query(database_.db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT n, hash, seq, id, consoleTime FROM records WHERE seq = (SELECT MAX(seq) FROM records)"
            " UNION ALL SELECT n, hash, -1, '', consoleTime FROM amendments WHERE n = (SELECT MAX(n) FROM "
            "amendments)")))
        return LedgerDatabase::statusOf(query.lastError());
    while (query.next()) {
        const qint64 n = query.value(0).toLongLong();
        // The amendment half of the query returns -1 as seq, so only a record row sets seq and
        // lastRecordId. The row with the higher n gives the chain's end: a last record with seq 5,
        // n 7 and a last amendment with n 9 give seq 5, n 9 and the amendment's hash.
        if (query.value(2).toLongLong() >= 0) {
            tail_.seq = query.value(2).toLongLong();
            tail_.lastRecordId = query.value(3).toString();
        }
        if (n > tail_.n) {
            tail_.n = n;
            tail_.hash = query.value(1).toString();
            tail_.lastEntryTime = query.value(4).toString();
        }
    }
    if (query.lastError().isValid())
        return LedgerDatabase::statusOf(query.lastError());
    return loadLastCheckpoint();
}

LedgerStatus LedgerStore::refreshTail()
{
    // data_version changes only with commits of other connections; under the write lock it is final.
    QSqlQuery query(database_.db());
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
        return LedgerDatabase::statusOf(query.lastError());
    const qint64 version = query.value(0).toLongLong();
    if (version == dataVersion_)
        return {};
    query.finish();
    LedgerStatus status = loadTail();
    // The version is kept only after a full load, so a failed load is tried again at the next call
    // instead of passing for current.
    if (status.ok())
        dataVersion_ = version;
    return status;
}

LedgerStatus LedgerStore::loadLastCheckpoint()
{
    // The newest first: a checkpoint lies at most an interval's entries back.
    QSqlQuery query(database_.db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT n, consoleTime FROM amendments WHERE json_extract(gates, '$.kind') = "
                                   "'checkpoint' ORDER BY n DESC LIMIT 1")))
        return LedgerDatabase::statusOf(query.lastError());
    // Without a checkpoint this stays 0 and checkpointMs stays unset, so any entry at all counts
    // as uncovered and an empty ledger does not.
    qint64 checkpointN = 0;
    if (query.next()) {
        checkpointN = query.value(0).toLongLong();
        tail_.checkpointMs = millisOf(query.value(1).toString());
    }
    tail_.uncovered = tail_.n > checkpointN;
    return {};
}

// Needs a signer, which append checks before calling. It moves the given tail past the new entry,
// but leaves seq and lastEntryTime alone because a checkpoint is neither a record nor a dated
// event.
LedgerEntry LedgerStore::checkpointEntry(Tail& tail, const QString& time) const
{
    // Taken before the tail moves: with the chain at n 12 the statement names 12 and its hash, and
    // the checkpoint itself becomes n 13.
    LedgerCheckpoint statement{device_, tail.n, tail.hash, time, {}};
    signer_->sign(statement);
    statement.time.clear(); // the entry's consoleTime holds it
    LedgerEntry entry;
    entry.kind = LedgerEntry::Kind::Amendment;
    LedgerAmendment& a = entry.amendment;
    a.kind = QString::fromLatin1(amendment::kCheckpoint);
    a.checkpoint = statement;
    a.recordId = tail.lastRecordId;
    a.seq = tail.seq;
    a.consoleTime = time;
    a.n = ++tail.n;
    a.prevHash = tail.hash;
    // The hash comes last, when the entry's other fields are filled in, and becomes the prevHash
    // of the next entry.
    a.hash = tail.hash = chainHash(a.canonical());
    tail.checkpointMs = millisOf(time);
    tail.uncovered = false;
    return entry;
}

qint64 LedgerStore::seqOfRecord(const QString& id)
{
    const auto found = recentSeqs_.constFind(id);
    if (found != recentSeqs_.constEnd())
        return *found;
    // Not written in this run: the newest records come first, so a recent one is found at once.
    QSqlQuery query(database_.db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT seq FROM records WHERE id = ? ORDER BY seq DESC LIMIT 1"));
    query.addBindValue(id);
    // An unknown id and a failed query both give 0, which append stores as the amendment's seq.
    return query.exec() && query.next() ? query.value(0).toLongLong() : 0;
}

void LedgerStore::remember(const QString& id, qint64 seq)
{
    recentSeqs_.insert(id, seq);
    recentOrder_.push_back(id);
    // Record 4097 pushes out the oldest id. That id can still be found, as seqOfRecord then asks
    // the table.
    if (recentOrder_.size() > kRecentRecords) {
        recentSeqs_.remove(recentOrder_.front());
        recentOrder_.pop_front();
    }
}

LedgerStatus LedgerStore::append(QList<LedgerEntry>& entries, const Alongside& alongside)
{
    if (!database_.isOpen())
        return {LedgerFault::Unwritable, QStringLiteral("ledger not open")};
    QSqlDatabase& db = database_.db();
    // IMMEDIATE: the write lock is taken first, waiting out another writer for the busy timeout; a
    // deferred transaction that meets a writer fails at once.
    if (LedgerStatus begun = database_.exec(QStringLiteral("BEGIN IMMEDIATE")); !begun.ok())
        return begun;
    // Done under the write lock, so no other connection can extend the chain between this read and
    // the commit.
    if (LedgerStatus fresh = refreshTail(); !fresh.ok()) {
        db.rollback();
        return fresh;
    }
    QList<LedgerEntry> written;
    // All chaining happens on this copy. Leaving early then needs no undoing in memory, only the
    // rollback.
    Tail tail = tail_;
    QSqlQuery insertRecord(db);
    QSqlQuery insertAmendment(db);
    bool prepared = insertRecord.prepare(recordInsertSql()) && insertAmendment.prepare(amendmentInsertSql());
    LedgerStatus status =
        prepared ? LedgerStatus{}
                 : LedgerDatabase::statusOf(insertRecord.lastError().isValid() ? insertRecord.lastError()
                                                                               : insertAmendment.lastError());
    // Records of this batch are not in recentSeqs_ until the commit, yet amendments later in the
    // batch may name them.
    QHash<QString, qint64> seqsOfBatch;
    const auto insert = [&](LedgerEntry entry) {
        QSqlQuery& query = entry.kind == LedgerEntry::Kind::Record ? insertRecord : insertAmendment;
        if (entry.kind == LedgerEntry::Kind::Record)
            bindRecord(query, entry.record);
        else
            bindAmendment(query, entry.amendment);
        if (!query.exec())
            status = LedgerDatabase::statusOf(query.lastError());
        written.append(std::move(entry));
    };
    const auto checkpoint = [&](const QString& time) { insert(checkpointEntry(tail, time)); };
    // Iterates over copies, so the caller's entries keep their original state if the batch fails
    // and can be handed in again.
    for (LedgerEntry entry : entries) {
        if (!status.ok())
            break;
        const bool signing = signer_.has_value() && tail.n > 0;
        if (entry.isCheckpoint()) {
            if (signing && tail.uncovered)
                checkpoint(entry.amendment.consoleTime);
            continue;
        }
        // With the last entry at 23:58 and this one at 00:01 the next day, the checkpoint comes
        // first in the chain, covers the old day and is dated 00:01.
        if (signing && tail.uncovered && tail.checkpointMs && otherDay(tail.lastEntryTime, entry.consoleTime()))
            checkpoint(entry.consoleTime());
        if (entry.kind == LedgerEntry::Kind::Record) {
            LedgerRecord& r = entry.record;
            if (r.id.isEmpty())
                r.id = newLedgerId();
            // seq counts records, n counts every entry. After seq 5, n 9 a record gets seq 6, n
            // 10, and an amendment to it gets seq 6, n 11.
            r.seq = ++tail.seq;
            r.n = ++tail.n;
            r.prevHash = tail.hash;
            r.hash = tail.hash = chainHash(r.canonical());
            tail.lastRecordId = r.id;
            seqsOfBatch.insert(r.id, r.seq);
        } else {
            LedgerAmendment& a = entry.amendment;
            a.seq = seqsOfBatch.value(a.recordId, 0);
            if (a.seq == 0 && !a.recordId.isEmpty()) // an archive change names no record
                a.seq = seqOfRecord(a.recordId);
            a.n = ++tail.n;
            a.prevHash = tail.hash;
            a.hash = tail.hash = chainHash(a.canonical());
        }
        tail.uncovered = true;
        tail.lastEntryTime = entry.consoleTime();
        // Copied out because the entry is moved away on the next line and the checkpoint test
        // still needs its time.
        const QString time = entry.consoleTime();
        insert(std::move(entry));
        if (signer_ && status.ok() && (!tail.checkpointMs || checkpointDue(*tail.checkpointMs, millisOf(time))))
            checkpoint(time);
    }
    insertRecord.finish();
    insertAmendment.finish();
    // Runs after the inserts and before the commit, so its failure takes the entries back as well.
    if (status.ok() && alongside)
        status = alongside(db);
    if (status.ok() && !db.commit())
        status = LedgerDatabase::statusOf(db.lastError());
    if (!status.ok()) {
        db.rollback();
        return status;
    }
    // SQLite's data_version does not change for this connection's own commits, so refreshTail
    // would not notice them; the tail has to be taken over here.
    tail_ = tail;
    for (auto it = seqsOfBatch.cbegin(); it != seqsOfBatch.cend(); ++it)
        remember(it.key(), it.value());
    // The caller gets the entries as stored, including added checkpoints and without the requests,
    // so the list's length may differ.
    entries = written;
    return {};
}

QString LedgerStore::setAside()
{
    const QString path = database_.path();
    database_.close();
    const QString aside =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    // Two calls within the same second would produce the same name; an existing file is kept and
    // the move counts as failed.
    if (QFile::exists(aside) || !QFile::rename(path, aside))
        return {};
    // The companions follow under the matching name, so the moved database keeps its WAL and a new
    // file at the old path does not meet a foreign one.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        if (QFile::exists(companion))
            QFile::rename(companion, aside + QLatin1String(suffix));
    }
    return aside;
}

} // namespace doruvura
