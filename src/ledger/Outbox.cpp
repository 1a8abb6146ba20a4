#include "ledger/Outbox.h"

#include "foundation/LogFiles.h"
#include "foundation/WholeFile.h"
#include "ledger/LedgerReader.h"
#include "ledger/OutletDeliveries.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <chrono>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

namespace doruvura {
namespace {
// The outboxes alive in the process, for the ledger writer's wake-up.
struct LiveOutboxes {
    std::mutex mutex;
    std::set<Outbox*> all;
};

LiveOutboxes& liveOutboxes()
{
    static LiveOutboxes live;
    return live;
}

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

// While a backlog drains, the mark file is written at most this often (each write waits for the
// disk); a crash loses at most these confirmations, which are then sent again with the same ids.
constexpr qint64 kMarkWriteEveryMs = 200;

constexpr int kOutletNice = 10;

// Keeps an outlet's mark on disk, and first each confirmed span in the delivery log (a crash
// between the two sends the entries again; the log keeps the first time beside a later one).
class MarkKeeper {
public:
    MarkKeeper(const QString& markPath, QString log)
        : markPath_(markPath), log_(std::move(log)),
          deliveries_(outletDeliveriesPath(QFileInfo(markPath).absolutePath()), outletNameOf(markPath))
    {}

    // The mark as the file holds it (read after a change of sender).
    void readFromFile(const OutboxMark& mark)
    {
        written_ = mark;
        confirmed_ = false;
    }
    // The far side confirmed up to the mark: written unless it was written a moment ago.
    void confirmed(const OutboxMark& mark)
    {
        confirmed_ = true;
        // A monotonic clock: a wall clock set back must not hold the mark file back.
        if (!sinceWritten_.isValid() || sinceWritten_.elapsed() >= kMarkWriteEveryMs)
            keep(mark);
    }
    // Written now if it differs from the file.
    void keep(const OutboxMark& mark)
    {
        if (mark == written_)
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 after = mark.chain == written_.chain ? written_.n : 0;
        if (confirmed_ && !mark.chain.isEmpty() && mark.n > after) {
            QString error;
            const bool logged = deliveries_.add(mark.chain, after + 1, mark.n, now, &error);
            if (!logged && !logFailing_)
                WriteNamedLogIf(QStringLiteral("送达时间未能记录: ") + error, log_, true);
            logFailing_ = !logged;
        }
        writeMark(markPath_, mark, log_);
        written_ = mark;
        sinceWritten_.start();
        confirmed_ = false;
    }

private:
    QString markPath_;
    QString log_;
    OutletDeliveryLog deliveries_;
    OutboxMark written_;
    QElapsedTimer sinceWritten_;
    bool confirmed_ = false;  // the far side confirmed entries the file does not show yet
    bool logFailing_ = false; // the log heard of it
};
} // namespace

QString chainOf(LedgerReader& local)
{
    const std::optional<LedgerRecord> first = local.firstRecord();
    return first ? first->id : QString();
}

QString outletNameOf(const QString& markPath)
{
    const QString base = QFileInfo(markPath).completeBaseName();
    if (base == QLatin1String("ledger-site"))
        return QStringLiteral("site");
    return base.startsWith(QLatin1String("outlet-")) ? base.mid(7) : base;
}

QList<OutletMarkFile> outletMarkFiles(const QString& folder)
{
    QList<OutletMarkFile> marks;
    const QDir dir(folder);
    for (const QString& file :
         dir.entryList({QStringLiteral("ledger-site.json"), QStringLiteral("outlet-*.json")}, QDir::Files, QDir::Name))
        marks.append({outletNameOf(file), dir.filePath(file)});
    return marks;
}

QString outletLabel(const QString& name)
{
    if (name == QLatin1String("site"))
        return QStringLiteral("场站台账");
    if (name == QLatin1String("push"))
        return QStringLiteral("HTTP 推送");
    if (name == QLatin1String("mqtt"))
        return QStringLiteral("MQTT");
    return name;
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
    std::lock_guard lock(liveOutboxes().mutex);
    liveOutboxes().all.insert(this);
}

Outbox::~Outbox()
{
    {
        std::lock_guard lock(liveOutboxes().mutex);
        liveOutboxes().all.erase(this);
    }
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

void Outbox::nudgeAll()
{
    std::lock_guard lock(liveOutboxes().mutex);
    for (Outbox* outbox : liveOutboxes().all)
        outbox->nudge();
}

void Outbox::report(const QString& memo, const QString& log)
{
    WriteNamedLogIf(log, options_.texts.log, true);
    emit memoLine(memo);
}

void Outbox::run()
{
    // An outlet catches up in the gaps the gate leaves: on a busy console the scheduler gives the
    // gate's threads the processor first (Linux keeps a nice value per thread).
    ::setpriority(PRIO_PROCESS, ::gettid(), kOutletNice);
    OutboxMark mark;
    MarkKeeper keeper(options_.markPath, options_.texts.log);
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
                keeper.keep(mark);
                mark = readMark(options_.markPath);
                keeper.readFromFile(mark);
                if (mark.target != sender_->target())
                    mark = {sender_->target(), {}, 0};
                lock.lock();
            }
            if (!sender_ || refused || sender_->target().isEmpty()) {
                wake_.wait(lock, changed);
                continue;
            }
        }
        const OutletStep step =
            sender_->sendAfter(mark, [this](const QString& memo, const QString& log) { report(memo, log); });
        if (step.kind == OutletStep::Kind::Sent) {
            mark.error.clear();
            mark.failingSinceMs = 0;
            keeper.confirmed(mark);
            emit forwarded(mark.n);
        } else {
            keeper.keep(mark);
        }
        if (step.kind != OutletStep::Kind::Failed && unreachable) {
            unreachable = false;
            mark.error.clear();
            mark.failingSinceMs = 0;
            keeper.keep(mark);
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
            keeper.keep(mark);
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
    keeper.keep(mark);
    std::lock_guard lock(mutex_);
    sender_.reset();
}

} // namespace doruvura
