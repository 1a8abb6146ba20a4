/*
 * Sends ledger entries to a web address, one signed POST at a time. The outbox base calls the
 * sender with a mark; the sender fills a queue with the entries after it, folds amendments into
 * records still in that queue, and moves the mark past an entry once its POST got a 2xx answer or
 * it needs none. A failed POST leaves mark and queue as they were, so the same entry comes first
 * again. New settings bring a new sender with an empty queue.
 */
#include "outlets/HttpPushOutlet.h"

#include "foundation/ProgramFolder.h"
#include "ledger/LedgerReader.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <atomic>
#include <deque>
#include <optional>

namespace doruvura {
namespace {
// One request, or an entry already sent inside an earlier one (an amendment folded into its
// record: the mark passes it without a request).
struct Pending {
    // The mark this entry follows; sendAfter() compares it with the caller's mark to see whether
    // the queue still fits.
    qint64 afterN = 0;
    qint64 n = 0;
    QJsonObject message{};                // empty: passed without a request
    std::optional<LedgerRecord> record{}; // a record, with what was folded into it so far
    QList<LedgerAmendment> folded{};
    // False only for a record still waiting for its barrier results.
    bool ready = true;
};

bool movesBarrier(const LedgerRecord& record)
{
    return record.decision == QLatin1String(decision::kAdmitted) || record.decision == QLatin1String(decision::kManual);
}

class PushSender : public OutletSender {
public:
    PushSender(const HttpPushOutlet::Options& options, const PushSettings& settings)
        : options_(options), settings_(settings)
    {}

    // The target leaves out any login contained in the address.
    QString target() const override { return QUrl(settings_.url).toDisplayString(QUrl::RemoveUserInfo); }
    OutletStep sendAfter(OutboxMark& mark, const OutletReport& report) override;
    void close() override
    {
        queue_.clear();
        connection_.close();
    }
    // Atomic, since the flag is polled while a request is under way. It is never cleared: an
    // aborted sender stays aborted.
    void abort() override { aborted_ = true; }

private:
    void readAfter(const OutboxMark& mark);
    OutletStep post(const QJsonObject& message);

    const HttpPushOutlet::Options options_;
    const PushSettings settings_;
    std::atomic<bool> aborted_{false};
    CurlConnection connection_; // kept open from one record to the next
    QString chain_;
    std::deque<Pending> queue_;
};

OutletStep PushSender::sendAfter(OutboxMark& mark, const OutletReport&)
{
    // Read again when the queue is used up, the chain is another one or the mark is not where the
    // queue continues.
    if (queue_.empty() || chain_ != mark.chain || queue_.front().afterN != mark.n)
        readAfter(mark);
    // Either the ledger holds nothing new or its next record is still waiting.
    if (queue_.empty())
        return OutletStep::idle();
    const Pending& next = queue_.front();
    if (!next.message.isEmpty()) {
        const OutletStep step = post(next.message);
        if (step.kind != OutletStep::Kind::Sent)
            return step;
    }
    mark.chain = chain_;
    mark.n = next.n;
    queue_.pop_front();
    return OutletStep::sent();
}

// The entries after the mark, up to the first record still waiting for its barrier results.
void PushSender::readAfter(const OutboxMark& mark)
{
    queue_.clear();
    LedgerReader local(options_.ledgerPath);
    chain_ = chainOf(local);
    if (chain_.isEmpty())
        return;
    // A mark from another chain says nothing about this one, so reading starts at the beginning.
    const qint64 afterN = mark.chain == chain_ ? mark.n : 0;
    // With settleMs at 30000 and the time 12:00:30, records taken up to 12:00:00 wait no longer.
    const QDateTime settledBefore = QDateTime::currentDateTime().addMSecs(-options_.settleMs);
    std::deque<Pending> read;
    QHash<QString, size_t> recordAt; // id → its place in read
    QString device;
    int count = 0;
    local.forEachEntry(afterN, [&](const LedgerEntry& entry) {
        // Each entry starts where the one before it ended: with the mark at 5, entries 6 and 7
        // become (5, 6) and (6, 7).
        Pending pending{read.empty() ? afterN : read.back().n, entry.n()};
        if (entry.kind == LedgerEntry::Kind::Record) {
            const LedgerRecord& record = entry.record;
            device = record.device;
            pending.record = record;
            pending.ready = !record.gates.isEmpty() || !movesBarrier(record) ||
                            QDateTime::fromString(record.consoleTime, Qt::ISODateWithMs) <= settledBefore;
            // The size before the push_back below is the index this record is about to get.
            recordAt.insert(record.id, read.size());
        } else if (const auto at = recordAt.constFind(entry.amendment.recordId); at != recordAt.cend()) {
            // The amendment's own entry keeps an empty message, so the mark later passes it
            // without a request.
            Pending& owner = read[*at];
            entry.amendment.foldInto(*owner.record);
            owner.folded.append(entry.amendment);
            // Barrier results release the record; other amendments are folded in but do not end
            // its wait.
            owner.ready = owner.ready || entry.amendment.isGates();
        } else if (outletCarries(entry)) {
            // Its record went out earlier without it.
            pending.message = amendmentMessage(entry.amendment, device);
        }
        read.push_back(std::move(pending));
        return ++count < options_.readAhead;
    });
    // Stops at the first waiting record to keep chain order. If 7 waits, 6 is queued, and 7 and 8
    // are read anew next time, with whatever amendments have come since.
    for (Pending& pending : read) {
        if (!pending.ready)
            break;
        // Built only now, because amendments later in the batch may have changed the record.
        if (pending.record)
            pending.message = foldedRecordMessage(*pending.record, pending.folded, settings_.pictures);
        queue_.push_back(std::move(pending));
    }
}

OutletStep PushSender::post(const QJsonObject& message)
{
    // Serialised once, so that the bytes signed are the bytes sent.
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // Taken per attempt: a repeated entry gets a new timestamp and signature.
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QList<HttpHeader> headers{
        {"Content-Type", "application/json"},
        {"X-Doruvura-Timestamp", timestamp},
        {"X-Doruvura-Signature", "sha256=" + pushSignature(settings_.secret, timestamp, body)}};
    const PostOutcome outcome =
        connection_.post(settings_.url, body, headers, options_.limits, [this] { return !aborted_.load(); });
    if (!outcome.completed)
        return OutletStep::failed(OutletFault::Unreachable, outcome.errorText);
    if (outcome.status >= 200 && outcome.status < 300)
        return OutletStep::sent();
    const QString answer = QStringLiteral("%1 %2").arg(QString::fromUtf8(outcome.statusLine).trimmed(),
                                                       QString::fromUtf8(outcome.body.left(200)).trimmed());
    // 2xx has returned above, so "below 400" means 1xx and 3xx here. A 503 or 429 is tried again,
    // a 401 counts as refused.
    const bool mendable =
        outcome.status < 400 || outcome.status >= 500 || outcome.status == 408 || outcome.status == 429;
    return OutletStep::failed(mendable ? OutletFault::Unreachable : OutletFault::Refused, answer.trimmed());
}

Outbox::Options outboxOptions(const HttpPushOutlet::Options& options)
{
    return {options.markPath,
            {QStringLiteral("http push"), QStringLiteral("outlets"),
             QStringLiteral("HTTP 推送无法送达, 记录暂存本机, 稍后重试"),
             QStringLiteral("HTTP 推送已恢复, 补传暂存记录"),
             QStringLiteral("HTTP 推送被接收方拒绝, 已停止推送, 记录保留在本机: %1")},
            options.pollMs,
            options.firstRetryMs,
            options.maxRetryMs,
            options.shutdownWaitMs};
}
} // namespace

QByteArray pushSignature(const QByteArray& secret, const QByteArray& timestamp, const QByteArray& body)
{
    // The timestamp is part of the signed text, so changing either it or the body makes the
    // signature fail.
    return QMessageAuthenticationCode::hash(timestamp + '.' + body, secret, QCryptographicHash::Sha256).toHex();
}

// The base is initialised before options_, so it and the sender read the options before they are
// moved.
HttpPushOutlet::HttpPushOutlet(Options options, const PushSettings& settings, QObject* parent)
    : Outbox(outboxOptions(options), std::make_unique<PushSender>(options, settings), parent),
      options_(std::move(options))
{}

void HttpPushOutlet::setSettings(const PushSettings& settings)
{
    setSender(std::make_unique<PushSender>(options_, settings));
}

QString HttpPushOutlet::defaultMarkPath()
{
    return programPath(QStringLiteral("data/outlet-push.json"));
}

} // namespace doruvura
