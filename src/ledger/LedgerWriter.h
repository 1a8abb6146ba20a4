#pragma once

#include "ledger/LedgerRecord.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class QThread;

namespace doruvura {

class LedgerStore;
struct LedgerStatus;

// A record or amendment handed to the writer: the id of its record, and its place in the queue.
struct LedgerTicket {
    QString recordId;
    qint64 order = 0; // 0: nothing was queued
};

// Writes the ledger on its own thread with its own connection. Callers hand records over and go
// on; one that must know a record is on disk first (before a barrier moves) waits for it with a
// bound. A file that cannot be written keeps the entries in memory, in order, and they are written
// when it can be again; a damaged file is set aside and a new one started. Nothing is dropped.
class LedgerWriter : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString path;         // the ledger file
        int retryMs = 2000;   // pause between attempts while the file cannot be written
        int batchLimit = 256; // entries per transaction at most
        // The console's signing key and device number: with a key file the chain gets signed
        // checkpoints (the file is made on first use); empty: none.
        QString signingKeyFile{};
        QString device{};
        int checkpointIdleMs{int(kCheckpointIntervalMs)}; // a checkpoint after this long without entries
    };

    explicit LedgerWriter(Options options, QObject* parent = nullptr);
    ~LedgerWriter() override; // writes what it can, logs what it could not

    // Queues a record (any thread). Its id is set here when empty; seq, n and the hashes are given
    // when it is written.
    LedgerTicket append(LedgerRecord record);
    // Queues barrier results for a record queued before (any thread).
    LedgerTicket amend(const LedgerTicket& record, const QList<GateResult>& gates, const QString& consoleTime);
    // Queues an amendment of any kind for a record queued before (any thread).
    LedgerTicket amend(const LedgerTicket& record, LedgerAmendment amendment);

    // Queues a checkpoint of the chain as it will be then, made only when entries came since the
    // last one (any thread). The writer also makes one on its own when it ends.
    LedgerTicket checkpoint(const QString& consoleTime);

    // Waits until the ticket's entry is committed; false at once when an attempt to write it has
    // failed (the file cannot be written now), or after timeoutMs.
    bool waitCommitted(const LedgerTicket& ticket, int timeoutMs);
    // Waits until everything queued so far is committed, or an attempt failed, or timeoutMs.
    bool flush(int timeoutMs);

    bool failing() const;
    qint64 pendingCount() const;
    QString path() const { return options_.path; }

signals:
    // From the writer's thread (connect queued): the file could not be written (first failure of
    // a run of failures), written again after failures, or set aside as damaged.
    void writeFailed(const QString& error);
    void writeRecovered(qint64 written);
    void setAside(const QString& asidePath);

private:
    void run();
    // One transaction of the oldest queued entries; false when it failed.
    bool writeSome(LedgerStore& store);
    LedgerStatus openStore(LedgerStore& store);
    void loadSigningKey(LedgerStore& store);
    LedgerTicket enqueue(LedgerEntry entry, const QString& recordId);

    struct Queued {
        qint64 order;
        LedgerEntry entry;
    };

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;      // the writer: new entries or stop
    std::condition_variable committed_; // waiters: progress or failure
    std::deque<Queued> queue_;
    qint64 nextOrder_ = 1;
    qint64 committedOrder_ = 0;
    qint64 failedThrough_ = 0; // highest order of an attempt that failed
    bool failing_ = false;
    bool stopping_ = false;
    std::unique_ptr<QThread> thread_;
};

} // namespace doruvura
