#include "ledger/Outbox.h"

#include "foundation/LogFiles.h"
#include "foundation/WholeFile.h"
#include "ledger/LedgerReader.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <chrono>

namespace doruvura {
namespace {
void writeMark(const QString& path, const OutboxMark& mark, const QString& log)
{
    QJsonObject object = mark.extra;
    object.insert("target", mark.target);
    object.insert("chain", mark.chain);
    object.insert("n", mark.n);
    if (!mark.error.isEmpty())
        object.insert("error", QJsonObject{{"text", mark.error}, {"sinceMs", mark.failingSinceMs}});
    QString error;
    if (!WriteWholeFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact), &error))
        // Not fatal: consumers skip what they hold (by id), so a stale mark only costs sending again.
        WriteNamedLogIf(QStringLiteral("转发进度未能保存: ") + error, log, true);
}
} // namespace

QString chainOf(LedgerReader& local)
{
    const std::optional<LedgerRecord> first = local.firstRecord();
    return first ? first->id : QString();
}

OutboxMark Outbox::readMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // "site": marks kept before the site ledger became one outlet among others.
    const QString target =
        object.contains("target") ? object.value("target").toString() : object.value("site").toString();
    const QJsonObject error = object.value("error").toObject();
    QJsonObject extra = object;
    for (const char* key : {"target", "site", "chain", "n", "error"})
        extra.remove(QLatin1String(key));
    return {target,
            object.value("chain").toString(),
            object.value("n").toInteger(),
            error.value("text").toString(),
            error.value("sinceMs").toInteger(),
            extra};
}

Outbox::Outbox(Options options, std::unique_ptr<OutletSender> sender, QObject* parent)
    : QObject(parent), options_(std::move(options)), nextSender_(std::move(sender))
{
    thread_.reset(QThread::create([this] { run(); }));
    thread_->setObjectName(options_.texts.thread);
    thread_->start();
}

Outbox::~Outbox()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_->wait(options_.shutdownWaitMs))
        return;
    {
        std::lock_guard lock(mutex_);
        if (sender_)
            sender_->abort();
    }
    // Left: at most a connection being opened, which the sender cuts as it opens.
    thread_->wait();
}

void Outbox::setSender(std::unique_ptr<OutletSender> sender)
{
    {
        std::lock_guard lock(mutex_);
        nextSender_ = std::move(sender);
    }
    wake_.notify_all();
}

void Outbox::nudge()
{
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
    }
    wake_.notify_all();
}

void Outbox::report(const QString& memo, const QString& log)
{
    WriteNamedLogIf(log, options_.texts.log, true);
    emit memoLine(memo);
}

void Outbox::run()
{
    OutboxMark mark;
    bool unreachable = false; // the memo was told; it hears once more when the far side is back
    bool refused = false;     // stopped until another sender comes
    int pauseMs = 0;
    const auto changed = [this] { return stopping_ || nextSender_ != nullptr; };
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stopping_)
                break;
            if (nextSender_) {
                // Replaced here so that a sender is destroyed on the thread that used it.
                std::unique_ptr<OutletSender> old = std::exchange(sender_, std::move(nextSender_));
                lock.unlock();
                old.reset();
                refused = unreachable = false;
                pauseMs = 0;
                mark = readMark(options_.markPath);
                if (mark.target != sender_->target())
                    mark = {sender_->target(), {}, 0};
                lock.lock();
            }
            if (!sender_ || refused || sender_->target().isEmpty()) {
                wake_.wait(lock, changed);
                continue;
            }
        }
        const OutboxMark before = mark;
        const OutletStep step =
            sender_->sendAfter(mark, [this](const QString& memo, const QString& log) { report(memo, log); });
        if (step.kind == OutletStep::Kind::Sent) {
            mark.error.clear();
            mark.failingSinceMs = 0;
        }
        if (mark != before)
            writeMark(options_.markPath, mark, options_.texts.log);
        if (step.kind == OutletStep::Kind::Sent)
            emit forwarded(mark.n);
        if (step.kind != OutletStep::Kind::Failed && unreachable) {
            unreachable = false;
            mark.error.clear();
            mark.failingSinceMs = 0;
            writeMark(options_.markPath, mark, options_.texts.log);
            report(options_.texts.back, QStringLiteral("%1: %2").arg(options_.texts.back, mark.target));
        }
        std::unique_lock lock(mutex_);
        if (stopping_)
            break;
        if (step.kind == OutletStep::Kind::Sent) {
            pauseMs = 0;
            continue;
        }
        if (step.kind == OutletStep::Kind::Idle) {
            wake_.wait_for(lock, std::chrono::milliseconds(options_.pollMs),
                           [this, &changed] { return changed() || nudged_; });
            nudged_ = false;
            continue;
        }
        lock.unlock();
        sender_->close();
        if (!unreachable || step.fault == OutletFault::Refused) {
            mark.error = step.error;
            mark.failingSinceMs = QDateTime::currentMSecsSinceEpoch();
            writeMark(options_.markPath, mark, options_.texts.log);
        }
        if (step.fault == OutletFault::Refused) {
            refused = true;
            const QString memo = options_.texts.refused.arg(step.error);
            report(memo, QStringLiteral("%1 (%2)").arg(memo, mark.target));
            continue;
        }
        if (!unreachable) {
            unreachable = true;
            report(options_.texts.unreachable,
                   QStringLiteral("%1 (%2): %3").arg(options_.texts.unreachable, mark.target, step.error));
        }
        pauseMs = pauseMs == 0 ? options_.firstRetryMs : std::min(pauseMs * 2, options_.maxRetryMs);
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(pauseMs), changed);
    }
    std::lock_guard lock(mutex_);
    sender_.reset();
}

} // namespace doruvura
