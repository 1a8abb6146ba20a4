#pragma once

#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerRecord.h"

#include <QHash>
#include <QList>

#include <deque>
#include <functional>

namespace doruvura {

// The writing side of one ledger file: numbers the entries, links them into the chain and commits
// them durably. Used by one thread only (the ledger's writer).
class LedgerStore {
public:
    LedgerStatus open(const QString& path);
    void close();
    bool isOpen() const { return database_.isOpen(); }

    // Writes the entries in this order in one transaction, giving each its n, seq, prevHash and
    // hash (a record's id is kept when it has one). All or nothing: on failure the entries and the
    // chain stay as they were. `alongside` makes further changes in the same transaction (the
    // vehicle archive's rows beside the entries that tell of them).
    using Alongside = std::function<LedgerStatus(QSqlDatabase& db)>;
    LedgerStatus append(QList<LedgerEntry>& entries, const Alongside& alongside = {});
    QSqlDatabase& db() { return database_.db(); }

    // Moves a damaged file (with its WAL and shared-memory files) out of the way, to
    // "<name>.damaged-<yyyyMMddHHmmss>"; returns the new path, empty when it could not be moved.
    QString setAside();

    qint64 lastSeq() const { return lastSeq_; }
    qint64 lastN() const { return lastN_; }
    QString lastHash() const { return lastHash_; }

private:
    LedgerStatus loadTail();
    qint64 seqOfRecord(const QString& id);
    void remember(const QString& id, qint64 seq);

    LedgerDatabase database_;
    qint64 lastSeq_ = 0;
    qint64 lastN_ = 0;
    QString lastHash_;
    QHash<QString, qint64> recentSeqs_; // id -> seq of the records written lately, for amendments
    std::deque<QString> recentOrder_;
};

} // namespace doruvura
