#pragma once

#include "ledger/LedgerChainCheck.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <functional>
#include <optional>

namespace doruvura {

// Which records a query returns, newest first.
struct LedgerFilter {
    QString plate;        // fragment of the plate as reported or as queried; empty: any
    QDateTime from;       // console time at or after; invalid: open
    QDateTime to;         // console time at or before; invalid: open
    QString lane;         // "A", "B"; empty: any
    QString decision;     // empty: any
    QString device;       // device number of the console that took it; empty: any
    QString id;           // this record only; empty: any
    QString linkedId;     // manual records about this record; empty: any
    qint64 beforeSeq = 0; // only records numbered below this (paging by key); 0: no bound
    int limit = 0;        // 0: all
    int offset = 0;
};

// Records to read, from this console's ledger or the site's: what queries, exports and the
// records window need.
class LedgerSource {
public:
    virtual ~LedgerSource() = default;
    // Connects; false (reason in lastError) when the ledger cannot be read.
    virtual bool ready() = 0;
    // Up to limit records of the filter that come after `after` in the source's order (newest
    // first; null: from the start), skipping the first offset of them, with every later amendment
    // folded in (the gate results appended to their gates). On a read error the page is empty and
    // lastError says why; a page that succeeded leaves lastError empty.
    virtual QList<LedgerRecord> readPage(const LedgerFilter& filter, const LedgerRecord* after, int limit,
                                         int offset) = 0;
    virtual qint64 count(const LedgerFilter& filter) = 0;
    virtual QString lastError() const = 0;

    // Every record of the filter (its limit and offset apply), newest first, page by page, to the
    // callback; stops when it returns false. False on a read error or when stopped.
    bool forEach(const LedgerFilter& filter, const std::function<bool(const LedgerRecord&)>& visit);
};

// The reading side of a ledger file, on the calling thread's own connection. A file that does not
// exist reads as an empty ledger (and is not created).
class LedgerReader : public LedgerSource {
public:
    explicit LedgerReader(QString path = defaultLedgerPath());

    // Opens the file; false with the reason when it exists but cannot be read.
    LedgerStatus open();
    bool ready() override { return open().ok(); }

    // Records with every later amendment folded in (the gate results appended to their gates).
    QList<LedgerRecord> query(const LedgerFilter& filter);
    QList<LedgerRecord> readPage(const LedgerFilter& filter, const LedgerRecord* after, int limit, int offset) override;
    qint64 count(const LedgerFilter& filter) override;

    // Every entry of the chain after position afterN, in chain order, as written (no folding).
    // Stops when the callback returns false.
    bool forEachEntry(qint64 afterN, const std::function<bool(const LedgerEntry&)>& visit);

    // The chain's first record, as written; its id names the chain (vehicle-archive entries may
    // come before it).
    std::optional<LedgerRecord> firstRecord();
    // The oldest of the newest `days` days (console time, local) that have records: the ledger's
    // own account of "the last days", whatever the wall clock says now. Invalid when empty.
    QDate oldestOfRecentDays(int days);

    // Recomputes every hash and checks the numbering: a changed, removed or inserted record breaks
    // it; so do a record's consoleMs that is not its consoleTime and a plate index that does not
    // match the records (SQLite's integrity check of the index). With the device's key, every
    // checkpoint is checked against it and missing ones break the chain too.
    LedgerVerification verify(const CheckpointKey& key = {});

    // The checkpoint that closes a day (console time, local): the first after the day's last record;
    // nothing when the day has no records or no checkpoint covers its last one yet.
    std::optional<LedgerCheckpoint> closingCheckpoint(const QDate& day);

    // Whether the chain still extends a checkpoint: it is signed by the key, entry n hashes to its
    // head hash and every entry from the first to the newest links to the one before.
    struct CheckpointProof {
        LedgerCheckpoint checkpoint;
        bool ok = false;
        QString why;
    };
    QList<CheckpointProof> prove(const QList<LedgerCheckpoint>& checkpoints, const QString& publicKey);

    QString lastError() const override { return lastError_; }

private:
    bool missing() const;
    void foldAmendments(QList<LedgerRecord>& records);
    bool plateIndexIntact();
    // The chain as stored, walked without recomputing hashes: its length, the first entry that does
    // not follow or link to the one before, and the stored hashes of the entries asked for.
    struct ChainLinks {
        qint64 length = 0;
        qint64 firstUnlinked = 0;
        QHash<qint64, QString> hashes; // n -> hash, filled for the keys present
    };
    bool storedLinks(ChainLinks& links);
    std::optional<LedgerEntry> entryAt(qint64 n);

    QString path_;
    LedgerDatabase database_;
    QString lastError_;
};

} // namespace doruvura
