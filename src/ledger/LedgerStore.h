#pragma once

#include "ledger/LedgerCheckpoint.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerRecord.h"

#include <QHash>
#include <QList>

#include <deque>
#include <functional>
#include <optional>

namespace doruvura {

// The writing side of one ledger file: numbers the entries, links them into the chain and commits
// them durably. Used by one thread only (the ledger's writer).
class LedgerStore {
public:
    LedgerStatus open(const QString& path);
    // With a key, the store signs checkpoints of device's chain into it: after the first entry,
    // after every entry more than the checkpoint interval (console time) past the last checkpoint,
    // and before the first entry of a new day while the day before is not covered yet.
    void setSigner(const SigningKey& key, const QString& device);
    void close();
    bool isOpen() const { return database_.isOpen(); }

    // Writes the entries in this order in one transaction, giving each its n, seq, prevHash and
    // hash (a record's id is kept when it has one), with the checkpoints due among them. A
    // checkpoint entry asks for one now (at its consoleTime), written only when entries came
    // since the last. All or nothing: on failure the entries and the chain stay as they were.
    // `alongside` makes further changes in the same transaction (the vehicle archive's rows beside
    // the entries that tell of them).
    using Alongside = std::function<LedgerStatus(QSqlDatabase& db)>;
    LedgerStatus append(QList<LedgerEntry>& entries, const Alongside& alongside = {});
    QSqlDatabase& db() { return database_.db(); }

    // Moves a damaged file (with its WAL and shared-memory files) out of the way, to
    // "<name>.damaged-<yyyyMMddHHmmss>"; returns the new path, empty when it could not be moved.
    QString setAside();

    qint64 lastSeq() const { return tail_.seq; }
    qint64 lastN() const { return tail_.n; }
    QString lastHash() const { return tail_.hash; }
    // Entries came since the last checkpoint.
    bool uncovered() const { return tail_.uncovered; }

private:
    // Where the chain ends, as the next entry needs it.
    struct Tail {
        qint64 seq = 0;
        qint64 n = 0;
        QString hash = genesisHash();
        QString lastRecordId;
        QString lastEntryTime;
        std::optional<qint64> checkpointMs; // console time of the last checkpoint
        bool uncovered = false;
    };

    LedgerStatus loadTail();
    // Reloads the tail when another connection committed since it was read (the vehicle archive
    // writes its changes into the chain from the window thread or doruvura-diag).
    LedgerStatus refreshTail();
    LedgerStatus loadLastCheckpoint();
    // The signed checkpoint of the chain's end as an entry, chained on.
    LedgerEntry checkpointEntry(Tail& tail, const QString& time) const;
    qint64 seqOfRecord(const QString& id);
    void remember(const QString& id, qint64 seq);

    LedgerDatabase database_;
    Tail tail_;
    qint64 dataVersion_ = 0; // the file's change counter as of tail_
    std::optional<SigningKey> signer_;
    QString device_;
    QHash<QString, qint64> recentSeqs_; // id -> seq of the records written lately, for amendments
    std::deque<QString> recentOrder_;
};

} // namespace doruvura
