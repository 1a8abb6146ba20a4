#pragma once

#include "ledger/LedgerRecord.h"

#include <QJsonObject>

namespace doruvura {

// Outcome of checking a whole chain.
struct LedgerVerification {
    qint64 records = 0;
    qint64 checkpoints = 0; // checkpoint entries (checked against the device's key when it was given)
    bool ok = true;
    qint64 firstBroken = 0; // seq of the first record (or amended record) where the chain breaks
    QString why;

    QJsonObject toJson() const; // {"records", "checkpoints", "ok", "firstBroken" (null when ok), "why"}
};

// The device's key its checkpoints are checked against, and when it was made: entries of the
// console's time later than that (by more than the checkpoint interval) must be covered by
// checkpoints even before the chain's first one.
struct CheckpointKey {
    QString publicKey; // SigningKey::publicKeyText(); empty: not known
    qint64 madeAtMs = -1;
    // Now, as the checking machine's clock says: the newest entries may lack their checkpoint only
    // while they are younger than kUncoveredTailMs (a running console's idle checkpoint follows).
    qint64 nowMs = -1;
};

// How old the newest entries may be without a checkpoint after them: the console makes one when it
// ends and after the checkpoint interval without entries.
inline constexpr qint64 kUncoveredTailMs = 2 * kCheckpointIntervalMs;

// Checks one chain entry by entry, in chain order from its first entry: the numbering, the links,
// each entry's hash, a record's consoleMs against its consoleTime, each checkpoint's statement and
// signature, and that checkpoints are where the console makes them (after an entry more than the
// interval past the last one, and before a new day's first entry). Only the newest entries of the
// last minutes may still lack their checkpoint. Without a key only the checkpoints' statements are checked.
class LedgerChainCheck {
public:
    explicit LedgerChainCheck(CheckpointKey key = {}) : key_(std::move(key)) {}

    // False at the first break; the result then says where and why.
    bool feed(const LedgerEntry& entry);
    // The result once every entry was fed; a walk that could not read to the end is broken there.
    LedgerVerification finish(qint64 records, bool readToEnd, const QString& readError);

private:
    bool broken(qint64 seq, const QString& why);
    bool feedCheckpoint(const LedgerEntry& entry, qint64 seq);
    bool feedCovered(const LedgerEntry& entry, qint64 seq, qint64 ms);
    bool madeAfterKey(qint64 ms) const;

    CheckpointKey key_;
    LedgerVerification result_;
    qint64 expectedN_ = 1;
    qint64 expectedSeq_ = 1;
    QString previous_ = genesisHash();
    bool sawCheckpoint_ = false;
    qint64 checkpointMs_ = 0;
    bool uncovered_ = false;        // entries after the last checkpoint
    bool checkpointNeeded_ = false; // the entry before must be followed by a checkpoint
    QString lastEntryTime_;
    qint64 lastEntryMs_ = 0;
    qint64 firstUncoveredN_ = 0;
};

} // namespace doruvura
