#pragma once

#include "ledger/LedgerRecord.h"

#include <QJsonObject>

namespace doruvura {

// Outcome of checking a whole chain.
struct LedgerVerification {
    qint64 records = 0;
    bool ok = true;
    qint64 firstBroken = 0; // seq of the first record (or amended record) where the chain breaks
    QString why;

    QJsonObject toJson() const; // {"records", "ok", "firstBroken" (null when ok), "why"}
};

// Checks one chain entry by entry, in chain order from its first entry: the numbering, the links
// and each entry's hash. A changed, removed or inserted entry breaks it.
class LedgerChainCheck {
public:
    // False at the first break; the result then says where and why.
    bool feed(const LedgerEntry& entry);
    // The result once every entry was fed; a walk that could not read to the end is broken there.
    LedgerVerification finish(qint64 records, bool readToEnd, const QString& readError);

private:
    bool broken(qint64 seq, const QString& why);

    LedgerVerification result_;
    qint64 expectedN_ = 1;
    qint64 expectedSeq_ = 1;
    QString previous_ = genesisHash();
};

} // namespace doruvura
