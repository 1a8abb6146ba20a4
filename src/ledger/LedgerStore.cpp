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
    LedgerStatus status = database_.open(path);
    if (status.ok())
        status = loadTail();
    if (!status.ok())
        database_.close();
    return status;
}

void LedgerStore::close()
{
    database_.close();
}

LedgerStatus LedgerStore::loadTail()
{
    lastSeq_ = 0;
    lastN_ = 0;
    lastHash_ = genesisHash();
    QSqlQuery query(database_.db());
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT n, hash, seq FROM records WHERE seq = (SELECT MAX(seq) FROM records)"
                           " UNION ALL SELECT n, hash, -1 FROM amendments WHERE n = (SELECT MAX(n) FROM amendments)")))
        return LedgerDatabase::statusOf(query.lastError());
    while (query.next()) {
        const qint64 n = query.value(0).toLongLong();
        if (query.value(2).toLongLong() >= 0)
            lastSeq_ = query.value(2).toLongLong();
        if (n > lastN_) {
            lastN_ = n;
            lastHash_ = query.value(1).toString();
        }
    }
    return LedgerDatabase::statusOf(query.lastError());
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
    return query.exec() && query.next() ? query.value(0).toLongLong() : 0;
}

void LedgerStore::remember(const QString& id, qint64 seq)
{
    recentSeqs_.insert(id, seq);
    recentOrder_.push_back(id);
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
    // Another connection (the vehicle archive's) may have added entries since: the chain goes on
    // from the file's own tail, read under the write lock.
    if (LedgerStatus tail = loadTail(); !tail.ok()) {
        db.rollback();
        return tail;
    }
    QList<LedgerEntry> written = entries;
    qint64 seq = lastSeq_;
    qint64 n = lastN_;
    QString hash = lastHash_;
    QSqlQuery insertRecord(db);
    QSqlQuery insertAmendment(db);
    bool prepared = insertRecord.prepare(recordInsertSql()) && insertAmendment.prepare(amendmentInsertSql());
    LedgerStatus status =
        prepared ? LedgerStatus{}
                 : LedgerDatabase::statusOf(insertRecord.lastError().isValid() ? insertRecord.lastError()
                                                                               : insertAmendment.lastError());
    QHash<QString, qint64> seqsOfBatch;
    for (LedgerEntry& entry : written) {
        if (!status.ok())
            break;
        if (entry.kind == LedgerEntry::Kind::Record) {
            LedgerRecord& r = entry.record;
            if (r.id.isEmpty())
                r.id = newLedgerId();
            r.seq = ++seq;
            r.n = ++n;
            r.prevHash = hash;
            r.hash = hash = chainHash(r.canonical());
            seqsOfBatch.insert(r.id, r.seq);
            bindRecord(insertRecord, r);
            if (!insertRecord.exec())
                status = LedgerDatabase::statusOf(insertRecord.lastError());
        } else {
            LedgerAmendment& a = entry.amendment;
            a.seq = seqsOfBatch.value(a.recordId, 0);
            if (a.seq == 0 && !a.recordId.isEmpty()) // an archive change names no record
                a.seq = seqOfRecord(a.recordId);
            a.n = ++n;
            a.prevHash = hash;
            a.hash = hash = chainHash(a.canonical());
            bindAmendment(insertAmendment, a);
            if (!insertAmendment.exec())
                status = LedgerDatabase::statusOf(insertAmendment.lastError());
        }
    }
    insertRecord.finish();
    insertAmendment.finish();
    if (status.ok() && alongside)
        status = alongside(db);
    if (status.ok() && !db.commit())
        status = LedgerDatabase::statusOf(db.lastError());
    if (!status.ok()) {
        db.rollback();
        return status;
    }
    lastSeq_ = seq;
    lastN_ = n;
    lastHash_ = hash;
    for (auto it = seqsOfBatch.cbegin(); it != seqsOfBatch.cend(); ++it)
        remember(it.key(), it.value());
    entries = written;
    return {};
}

QString LedgerStore::setAside()
{
    const QString path = database_.path();
    database_.close();
    const QString aside =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    if (QFile::exists(aside) || !QFile::rename(path, aside))
        return {};
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        if (QFile::exists(companion))
            QFile::rename(companion, aside + QLatin1String(suffix));
    }
    return aside;
}

} // namespace doruvura
