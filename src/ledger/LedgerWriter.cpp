/*
 * Takes ledger entries from any thread and writes them on one background thread, which alone owns
 * the LedgerStore. Callers put entries in a queue and get a ticket with an order number; the
 * thread commits them in batches and publishes how far it has come, which waitCommitted compares
 * with the ticket. Entries leave the queue only after their commit, so a failed write is retried
 * from memory. The queue, the order numbers and the failure state are shared under mutex_, which
 * is not held during file work.
 */
#include "ledger/LedgerWriter.h"

#include "foundation/LogFiles.h"
#include "ledger/LedgerStore.h"
#include "ledger/Outbox.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QThread>

#include <chrono>
#include <cstdio>

namespace doruvura {
namespace {
const QString kLedgerLog = QStringLiteral("ledger");

void logLedger(const QString& text)
{
    WriteNamedLogIf(text, kLedgerLog, true);
}

QString entryText(const LedgerEntry& entry)
{
    if (entry.kind == LedgerEntry::Kind::Record)
        return QString::fromUtf8(QJsonDocument(entry.record.toJson()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(entry.amendment.canonical());
}
} // namespace

LedgerWriter::LedgerWriter(Options options, QObject* parent) : QObject(parent), options_(std::move(options))
{
    // Started in the constructor's body, when options_ is already set, because run() reads it at
    // once.
    thread_.reset(QThread::create([this] { run(); }));
    thread_->setObjectName(QStringLiteral("ledger writer"));
    thread_->start();
}

LedgerWriter::~LedgerWriter()
{
    bool wrote = false;
    {
        std::lock_guard lock(mutex_);
        // An order number above 1 means that at least one entry was queued in this run.
        wrote = nextOrder_ > 1;
    }
    // The last act: a checkpoint of what this run wrote (a console that wrote nothing leaves no file).
    if (wrote)
        checkpoint(ledgerTimeText(QDateTime::currentDateTime()));
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise the thread could test its condition, miss the change and
        // the wake-up, and sleep on while wait() blocks.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_->wait();
}

LedgerTicket LedgerWriter::enqueue(LedgerEntry entry, const QString& recordId)
{
    LedgerTicket ticket{recordId, 0};
    {
        std::lock_guard lock(mutex_);
        // Number and place in the queue are given under one lock, so the queue is in ascending
        // order. writeSome relies on that when it removes what was committed.
        ticket.order = nextOrder_++;
        queue_.push_back({ticket.order, std::move(entry)});
    }
    wake_.notify_all();
    return ticket;
}

LedgerTicket LedgerWriter::append(LedgerRecord record)
{
    // The id is chosen here rather than in the store so that the ticket can name the record for
    // amend() before it is written.
    if (record.id.isEmpty())
        record.id = newLedgerId();
    const QString id = record.id;
    LedgerEntry entry;
    entry.record = std::move(record);
    return enqueue(std::move(entry), id);
}

LedgerTicket LedgerWriter::amend(const LedgerTicket& record, const QList<GateResult>& gates, const QString& consoleTime)
{
    LedgerAmendment amendment;
    amendment.gates = gates;
    amendment.consoleTime = consoleTime;
    return amend(record, std::move(amendment));
}

LedgerTicket LedgerWriter::amend(const LedgerTicket& record, LedgerAmendment amendment)
{
    LedgerEntry entry;
    entry.kind = LedgerEntry::Kind::Amendment;
    entry.amendment = std::move(amendment);
    entry.amendment.recordId = record.recordId;
    return enqueue(std::move(entry), record.recordId);
}

LedgerTicket LedgerWriter::checkpoint(const QString& consoleTime)
{
    return enqueue(LedgerEntry::checkpointRequest(consoleTime), {});
}

bool LedgerWriter::waitCommitted(const LedgerTicket& ticket, int timeoutMs)
{
    if (ticket.order == 0)
        return false;
    std::unique_lock lock(mutex_);
    // A failed attempt ends the wait early too. False therefore does not mean the entry is lost:
    // it stays queued and may be committed by a later attempt.
    committed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return committedOrder_ >= ticket.order || failedThrough_ >= ticket.order; });
    return committedOrder_ >= ticket.order;
}

bool LedgerWriter::flush(int timeoutMs)
{
    LedgerTicket last;
    {
        std::lock_guard lock(mutex_);
        last.order = nextOrder_ - 1;
    }
    // Order 0 means nothing was ever queued, which counts as flushed, whereas waitCommitted would
    // answer false.
    return last.order == 0 || waitCommitted(last, timeoutMs);
}

bool LedgerWriter::failing() const
{
    std::lock_guard lock(mutex_);
    return failing_;
}

qint64 LedgerWriter::pendingCount() const
{
    std::lock_guard lock(mutex_);
    // Entries being written are still counted, as they stay in the queue until their commit.
    return qint64(queue_.size());
}

void LedgerWriter::loadSigningKey(LedgerStore& store)
{
    if (options_.signingKeyFile.isEmpty())
        return;
    QString error;
    const std::optional<SigningKey> key = SigningKey::load(options_.signingKeyFile, true, &error);
    if (key)
        store.setSigner(*key, options_.device);
    else
        logLedger(QStringLiteral("签名密钥无法读取, 记录链不带检查点: ") + error);
}

void LedgerWriter::run()
{
    LedgerStore store;
    loadSigningKey(store);
    qint64 attemptedOrder = 0; // newest entry the last failed attempt covered
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // While failing, try again after the pause, or at once when something new arrives
            // (its caller may be waiting to move a barrier).
            const auto ready = [&] {
                // After a failure with orders up to 8 queued, attemptedOrder is 8 and the thread
                // sleeps; entry 9 makes 9 > 8 true and wakes it before the pause is over.
                return stopping_ || (!queue_.empty() && (!failing_ || nextOrder_ - 1 > attemptedOrder));
            };
            if (failing_) {
                wake_.wait_for(lock, std::chrono::milliseconds(options_.retryMs), ready);
            } else if (store.isOpen() && store.uncovered()) {
                // Entries stopped coming: they get their checkpoint after the idle time.
                if (!wake_.wait_for(lock, std::chrono::milliseconds(options_.checkpointIdleMs), ready)) {
                    // The wait returns with the mutex held again, so the number is taken in order
                    // just as in enqueue.
                    queue_.push_back(
                        {nextOrder_++, LedgerEntry::checkpointRequest(ledgerTimeText(QDateTime::currentDateTime()))});
                }
            } else {
                wake_.wait(lock, ready);
            }
            if (queue_.empty()) {
                if (stopping_)
                    break;
                continue;
            }
            // Covers the whole queue, including entries beyond the batch limit, because a failure
            // is held against all of them.
            attemptedOrder = nextOrder_ - 1;
        }
        const bool written = writeSome(store);
        std::lock_guard lock(mutex_);
        // While stopping, the loop goes on batch by batch until the queue is empty, but a single
        // failed attempt ends it, so shutdown does not retry without end.
        if (stopping_ && (!written || queue_.empty()))
            break;
    }
    std::lock_guard lock(mutex_);
    if (queue_.empty())
        return;
    // The console ends while the file cannot be written: each entry goes to the log and stderr.
    for (const Queued& queued : queue_) {
        if (queued.entry.isCheckpoint())
            continue; // made from the chain when written; nothing of it is lost
        const QString text = QStringLiteral("车辆记录未能写入: ") + entryText(queued.entry);
        logLedger(text);
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
}

LedgerStatus LedgerWriter::openStore(LedgerStore& store)
{
    LedgerStatus status = store.open(options_.path);
    // Only damage leads to a new file. Any other fault leaves the file in place for a later
    // attempt.
    if (status.fault != LedgerFault::Damaged)
        return status;
    const QString aside = store.setAside();
    if (aside.isEmpty())
        return {LedgerFault::Unwritable, status.error + QStringLiteral("; the damaged file cannot be moved aside")};
    logLedger(QStringLiteral("车辆记录文件损坏, 已另存为 %1, 新建记录文件 (%2)").arg(aside, status.error));
    // Emitted on the writer thread; with Qt's automatic connections, a receiver living in another
    // thread gets it through its event loop.
    emit setAside(aside);
    return store.open(options_.path);
}

bool LedgerWriter::writeSome(LedgerStore& store)
{
    QList<LedgerEntry> batch;
    qint64 lastOrder = 0;
    qint64 queuedThrough = 0; // a failure holds for everything queued when the attempt began
    {
        std::lock_guard lock(mutex_);
        queuedThrough = queue_.empty() ? 0 : queue_.back().order;
        // Copies the entries instead of taking them out, so they survive a failure of this
        // attempt.
        for (const Queued& queued : queue_) {
            if (batch.size() >= options_.batchLimit)
                break;
            batch.append(queued.entry);
            lastOrder = queued.order;
        }
    }
    LedgerStatus status = store.isOpen() ? LedgerStatus{} : openStore(store);
    if (status.ok())
        status = store.append(batch);
    // A failed append leaves the batch as it was, so it can be given unchanged to the new file.
    // This is done once; a second failure is handled like any other.
    if (status.fault == LedgerFault::Damaged) {
        // Found broken while writing: the same entries go into a fresh file.
        store.close();
        status = openStore(store);
        if (status.ok())
            status = store.append(batch);
    }
    bool recovered = false;
    bool firstFailure = false;
    {
        std::lock_guard lock(mutex_);
        if (status.ok()) {
            // Removal goes by order number, since callers may have added entries at the back while
            // the batch was being written.
            while (!queue_.empty() && queue_.front().order <= lastOrder)
                queue_.pop_front();
            committedOrder_ = lastOrder;
            recovered = failing_;
            failing_ = false;
        } else {
            failedThrough_ = queuedThrough;
            // Only the change from working to failing is reported, so repeated retries do not fill
            // the log or emit the signal again.
            firstFailure = !failing_;
            failing_ = true;
        }
    }
    // Waiters are woken after failures as well, so that they see failedThrough_ and need not sit
    // out their timeout.
    committed_.notify_all();
    if (status.ok())
        Outbox::nudgeAll();
    if (!status.ok()) {
        store.close(); // the next attempt opens the file anew
        if (firstFailure) {
            logLedger(QStringLiteral("车辆记录写入失败, 记录暂存内存: ") + status.error);
            emit writeFailed(status.error);
        }
        return false;
    }
    if (recovered) {
        logLedger(QStringLiteral("车辆记录恢复写入, 至第 %1 条").arg(store.lastSeq()));
        emit writeRecovered(store.lastSeq());
    }
    return true;
}

} // namespace doruvura
