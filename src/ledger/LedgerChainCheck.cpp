#include "ledger/LedgerChainCheck.h"

#include <QJsonValue>

namespace doruvura {

QJsonObject LedgerVerification::toJson() const
{
    return {{"records", records},
            {"ok", ok},
            {"firstBroken", ok ? QJsonValue(QJsonValue::Null) : QJsonValue(firstBroken)},
            {"why", why}};
}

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
    if (isRecord && entry.seq() != expectedSeq_)
        return broken(expectedSeq_, entry.seq() > expectedSeq_
                                        ? QStringLiteral("record %1 is missing or out of order").arg(expectedSeq_)
                                        : QStringLiteral("record %1 was inserted").arg(entry.seq()));
    if (entry.n() != expectedN_)
        return broken(seq,
                      entry.n() > expectedN_
                          ? QStringLiteral("entry %1 is missing (a record or amendment was removed)").arg(expectedN_)
                          : QStringLiteral("entry %1 appears twice (an entry was inserted)").arg(entry.n()));
    if (!isRecord && (entry.amendment.seq >= expectedSeq_ || entry.amendment.seq < 0))
        return broken(seq, QStringLiteral("amendment %1 names record %2, which does not precede it")
                               .arg(entry.n())
                               .arg(entry.amendment.seq));
    if (entry.prevHash() != previous_)
        return broken(
            seq,
            QStringLiteral("entry %1 does not link to the entry before it (inserted or reordered)").arg(entry.n()));
    if (chainHash(entry.canonical()) != entry.hash())
        return broken(seq, QStringLiteral("entry %1 was changed after it was written").arg(entry.n()));
    previous_ = entry.hash();
    ++expectedN_;
    if (isRecord)
        ++expectedSeq_;
    return true;
}

LedgerVerification LedgerChainCheck::finish(qint64 records, bool readToEnd, const QString& readError)
{
    result_.records = records;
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
