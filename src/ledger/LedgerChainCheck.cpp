/*
 * Walks a ledger chain once and stops at the first entry that does not fit. Each entry is held
 * against the numbers and hash expected from the one before, then goes to the checkpoint rules or
 * to the rules for entries that a checkpoint must cover. Those two branches share the state that
 * tells whether a checkpoint is owed. Entries must be fed in chain order, and finish() comes last,
 * since only then can the uncovered tail be judged.
 */
#include "ledger/LedgerChainCheck.h"

#include "ledger/LedgerRows.h"

#include <QJsonValue>

namespace doruvura {

QJsonObject LedgerVerification::toJson() const
{
    return {{"records", records},
            {"checkpoints", checkpoints},
            {"ok", ok},
            {"firstBroken", ok ? QJsonValue(QJsonValue::Null) : QJsonValue(firstBroken)},
            {"why", why}};
}

// Returns false so that a check can report and leave in one statement. A second call would
// overwrite the first break, so feeding has to stop once feed() gives false.
bool LedgerChainCheck::broken(qint64 seq, const QString& why)
{
    result_.ok = false;
    result_.firstBroken = seq;
    result_.why = why;
    return false;
}

bool LedgerChainCheck::feed(const LedgerEntry& entry)
{
    const bool isRecord = entry.kind == LedgerEntry::Kind::Record;
    const qint64 seq = isRecord ? entry.seq() : entry.amendment.seq;
    // With record 5 expected, seq 7 means that 5 is missing and is reported as 5, while seq 4 is
    // reported as inserted.
    if (isRecord && entry.seq() != expectedSeq_)
        return broken(expectedSeq_, entry.seq() > expectedSeq_
                                        ? QStringLiteral("record %1 is missing or out of order").arg(expectedSeq_)
                                        : QStringLiteral("record %1 was inserted").arg(entry.seq()));
    // Records and amendments share this numbering, so a removed amendment shows here even though
    // the record numbers stay unbroken.
    if (entry.n() != expectedN_)
        return broken(seq,
                      entry.n() > expectedN_
                          ? QStringLiteral("entry %1 is missing (a record or amendment was removed)").arg(expectedN_)
                          : QStringLiteral("entry %1 appears twice (an entry was inserted)").arg(entry.n()));
    // expectedSeq_ is the next record's number, so an amendment may name at most the one before
    // it; zero is accepted.
    if (!isRecord && (entry.amendment.seq >= expectedSeq_ || entry.amendment.seq < 0))
        return broken(seq, QStringLiteral("amendment %1 names record %2, which does not precede it")
                               .arg(entry.n())
                               .arg(entry.amendment.seq));
    if (entry.prevHash() != previous_)
        return broken(
            seq,
            QStringLiteral("entry %1 does not link to the entry before it (inserted or reordered)").arg(entry.n()));
    // The hash is computed again from the entry's own content; the link check above says nothing
    // about whether that content still matches.
    if (chainHash(entry.canonical()) != entry.hash())
        return broken(seq, QStringLiteral("entry %1 was changed after it was written").arg(entry.n()));
    const qint64 ms = millisOf(entry.consoleTime());
    // Time queries select by the consoleMs column, so it has to agree with the time text.
    if (isRecord && entry.storedConsoleMs != ms)
        return broken(seq, QStringLiteral("record %1's consoleMs does not match its consoleTime (it is hidden from "
                                          "the queries of its time)")
                               .arg(entry.seq()));
    if (entry.isCheckpoint() ? !feedCheckpoint(entry, seq) : !feedCovered(entry, seq, ms))
        return false;
    // Reached only when every check passed, so after a break the expected values still point at
    // the place where it happened.
    previous_ = entry.hash();
    ++expectedN_;
    if (isRecord)
        ++expectedSeq_;
    return true;
}

bool LedgerChainCheck::feedCheckpoint(const LedgerEntry& entry, qint64 seq)
{
    const LedgerCheckpoint checkpoint = entry.amendment.statement();
    // A checkpoint speaks of the entry just before it: entry 13 must state n 12 and the hash of
    // entry 12, which the link check has already matched to prevHash.
    if (checkpoint.n != entry.n() - 1 || checkpoint.headHash != entry.prevHash())
        return broken(seq, QStringLiteral("checkpoint %1 does not state the entry before it").arg(entry.n()));
    ++result_.checkpoints;
    if (key_.publicKey.isEmpty())
        return true;
    if (!checkpointSigned(checkpoint, key_.publicKey))
        return broken(seq, QStringLiteral("checkpoint %1 is not signed by this device's key").arg(entry.n()));
    // From here on coverage is measured from the time in the signed statement, and everything
    // before it counts as covered.
    sawCheckpoint_ = true;
    checkpointMs_ = millisOf(checkpoint.time);
    uncovered_ = false;
    checkpointNeeded_ = false;
    return true;
}

bool LedgerChainCheck::feedCovered(const LedgerEntry& entry, qint64 seq, qint64 ms)
{
    if (key_.publicKey.isEmpty())
        return true;
    // Set by the entry before. With a checkpoint at 10:00, an entry at 10:06 is accepted, but the
    // next entry must then be a checkpoint.
    if (checkpointNeeded_)
        return broken(seq, QStringLiteral("the checkpoint after entry %1 is missing (its console time is more than "
                                          "5 minutes past the checkpoint before)")
                               .arg(entry.n() - 1));
    // A day needs closing only if entries followed its last checkpoint; with none uncovered, the
    // new day's first entry may come directly.
    if (sawCheckpoint_ && uncovered_ && otherDay(lastEntryTime_, entry.consoleTime()))
        return broken(seq, QStringLiteral("the checkpoint closing %1 is missing (before entry %2)")
                               .arg(lastEntryTime_.left(10))
                               .arg(entry.n()));
    // Before the chain's first checkpoint only entries made after the key are held to it.
    checkpointNeeded_ = sawCheckpoint_ ? checkpointDue(checkpointMs_, ms) : madeAfterKey(ms);
    if (!uncovered_)
        firstUncoveredN_ = entry.n();
    uncovered_ = true;
    lastEntryTime_ = entry.consoleTime();
    lastEntryMs_ = ms;
    return true;
}

bool LedgerChainCheck::madeAfterKey(qint64 ms) const
{
    // A negative time means that the key's age is not known; then nothing is owed before the first
    // checkpoint.
    return key_.madeAtMs >= 0 && ms - key_.madeAtMs > kCheckpointIntervalMs;
}

LedgerVerification LedgerChainCheck::finish(qint64 records, bool readToEnd, const QString& readError)
{
    result_.records = records;
    const bool heldToCheckpoints = !key_.publicKey.isEmpty() && (sawCheckpoint_ || madeAfterKey(lastEntryMs_));
    // The tail is tested in both directions: entries more than 10 minutes ahead of the clock are
    // reported too, not only old ones. A negative nowMs turns the test off.
    if (result_.ok && readToEnd && heldToCheckpoints && uncovered_ && key_.nowMs >= 0 &&
        (key_.nowMs - lastEntryMs_ > kUncoveredTailMs || lastEntryMs_ - key_.nowMs > kUncoveredTailMs))
        broken(expectedSeq_ - 1, QStringLiteral("entries %1 to %2 have no checkpoint after them though they are older "
                                                "than 10 minutes (the console did not end normally, or someone else "
                                                "appended them)")
                                     .arg(firstUncoveredN_)
                                     .arg(expectedN_ - 1));
    // A break found earlier keeps its place and reason; otherwise the chain counts as broken at
    // the first record not reached.
    if (!readToEnd && result_.ok) {
        result_.ok = false;
        result_.firstBroken = expectedSeq_;
        result_.why = QStringLiteral("ledger cannot be read: ") + readError;
    }
    if (result_.ok)
        result_.why = QStringLiteral("chain intact");
    return result_;
}

} // namespace doruvura
