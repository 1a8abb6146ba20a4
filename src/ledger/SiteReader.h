#pragma once

#include "ledger/LedgerChainCheck.h"
#include "ledger/LedgerReader.h"
#include "ledger/SiteDatabase.h"
#include "ledger/SiteWitness.h"

namespace doruvura {

// The check of one device's chain in the site ledger.
struct SiteChainVerification {
    QString device;
    QString chain; // id of the chain's first record
    LedgerVerification result;

    QJsonObject toJson() const; // the verification's fields plus "device" and "chain"
};

// Reads the site ledger (every gate's records) on the calling thread's own, read-only connection.
// Records come newest first by console time; each carries its device.
class SiteReader : public LedgerSource {
public:
    explicit SiteReader(SiteAddress address);

    SiteStatus open();
    bool ready() override { return open().ok(); }

    // Records with their amendments folded in. The filter's beforeSeq is not used here (the
    // numbers are per device); limit and offset are.
    QList<LedgerRecord> query(const LedgerFilter& filter);
    // Pages end at (console time, device, seq), the order the site's records are read in.
    QList<LedgerRecord> readPage(const LedgerFilter& filter, const LedgerRecord* after, int limit, int offset) override;
    qint64 count(const LedgerFilter& filter) override;

    // Every chain the site holds, each checked from its first entry to the last one received.
    QList<SiteChainVerification> verify();
    // What the site as witness holds against its chains: its alarms and what it finds now.
    QList<SiteAlarm> audit();

    QString lastError() const override { return lastError_; }

private:
    void foldAmendments(QList<LedgerRecord>& records);
    LedgerVerification verifyChain(const QString& chain);
    bool fail(const QSqlQuery& query);

    SiteAddress address_;
    SiteDatabase database_;
    QString lastError_;
};

} // namespace doruvura
