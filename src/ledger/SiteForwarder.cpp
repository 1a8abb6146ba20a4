#include "ledger/SiteForwarder.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/WholeFile.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerRows.h"
#include "ledger/SiteDatabase.h"
#include "ledger/SiteWitness.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSqlError>
#include <QThread>

#include <chrono>
#include <optional>

namespace doruvura {
namespace {
const QString kLedgerLog = QStringLiteral("ledger");

// A batch is copied straight into the site's tables: the site has none of it in all but a few
// cases. When it has some (a batch sent again after a lost answer, a restart before the mark was
// kept), the copy fails on a key and the batch goes through the session's staging tables
// instead, from which only the entries the site lacks are inserted. The staging tables empty
// themselves at every commit.
struct Table {
    QString name;
    QString staging;
    QString columns;
};

const Table kRecords{QStringLiteral("records"), QStringLiteral("staging_records"),
                     QString::fromLatin1(kRecordColumns) + QStringLiteral(", chain")};
const Table kAmendments{QStringLiteral("amendments"), QStringLiteral("staging_amendments"),
                        QString::fromLatin1(kAmendmentColumns) + QStringLiteral(", chain, device")};
const QString kUniqueViolation = QStringLiteral("23505");
// COPY into a table under row-level security (the site's gate roles) is not supported.
const QString kNotSupported = QStringLiteral("0A000");

enum class Route { Straight, Staged };

SiteStatus createStaging(SiteDatabase& site)
{
    SiteStatus status;
    for (const Table* table : {&kRecords, &kAmendments})
        if (status.ok())
            status = site.exec(QStringLiteral("CREATE TEMP TABLE %1 (LIKE %2 INCLUDING DEFAULTS) ON COMMIT DELETE ROWS")
                                   .arg(table->staging, table->name));
    return status;
}

SiteStatus stage(SiteDatabase& site, const Table& table, const QByteArray& rows, Route route)
{
    return rows.isEmpty() ? SiteStatus{}
                          : site.copy(route == Route::Straight ? table.name : table.staging, table.columns, rows);
}

SiteStatus insertStaged(SiteDatabase& site, const Table& table)
{
    return site.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 ON CONFLICT DO NOTHING")
                         .arg(table.name, table.columns, table.staging));
}

void writeMark(const QString& path, const SiteMark& mark)
{
    const QJsonObject object{{"site", mark.site}, {"chain", mark.chain},       {"n", mark.n},
                             {"hash", mark.hash}, {"identity", mark.identity}, {"alarm", mark.alarm}};
    QString error;
    if (!WriteWholeFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact), &error))
        // Not fatal: the site skips what it has, so a stale mark only costs sending again.
        WriteNamedLogIf(QStringLiteral("站点转发进度未能保存: ") + error, kLedgerLog, true);
}
} // namespace

// Entries of the local ledger after a mark, in the form they are sent in.
struct SiteForwarder::Batch {
    QString chain;        // id of the chain's first record; empty while the local ledger is empty
    QString identity;     // the chain's name at the site
    QString device;       // of the chain's first record
    bool cutBack = false; // the local chain no longer holds the marked entry as it was sent
    qint64 afterN = 0;    // the entries follow this one ...
    qint64 lastN = 0;     // ... up to this one (afterN: none)
    QString lastHash;
    QByteArray records;
    QByteArray amendments;
    QList<LedgerCheckpoint> checkpoints;

    bool follows(const SiteMark& mark) const
    {
        return chain == mark.chain && identity == mark.siteChain() && afterN == mark.n && lastN > afterN;
    }

    // A fresh connection to the local file each time: a damaged file set aside and replaced by a
    // new one is seen at once (and is a new chain, sent from its start).
    static Batch read(const QString& ledgerPath, const SiteMark& mark, int limit)
    {
        LedgerReader local(ledgerPath);
        LedgerEntry first;
        local.forEachEntry(0, [&first](const LedgerEntry& entry) {
            first = entry;
            return false;
        });
        Batch batch;
        if (first.record.id.isEmpty())
            return batch;
        batch.chain = first.record.id;
        batch.device = first.record.device;
        const bool marked = mark.chain == batch.chain;
        batch.identity = marked ? mark.siteChain() : batch.chain;
        batch.afterN = batch.lastN = marked ? mark.n : 0;
        if (marked && mark.n > 0 && !mark.hash.isEmpty()) {
            QString heldHash;
            local.forEachEntry(mark.n - 1, [&heldHash, &mark](const LedgerEntry& entry) {
                if (entry.n() == mark.n)
                    heldHash = entry.hash();
                return false;
            });
            batch.cutBack = heldHash != mark.hash;
            if (batch.cutBack)
                return batch;
        }
        QList<QVariantList> records;
        QList<QVariantList> amendments;
        int count = 0;
        local.forEachEntry(batch.afterN, [&](const LedgerEntry& entry) {
            if (entry.kind == LedgerEntry::Kind::Record)
                records.append(recordValues(entry.record) << batch.identity);
            else
                amendments.append(amendmentValues(entry.amendment) << batch.identity << batch.device);
            if (entry.isCheckpoint())
                batch.checkpoints.append(entry.amendment.statement());
            batch.lastN = entry.n();
            batch.lastHash = entry.hash();
            return ++count < limit;
        });
        batch.records = CopyText(records);
        batch.amendments = CopyText(amendments);
        return batch;
    }
};

SiteMark SiteForwarder::readMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    return {object.value("site").toString(), object.value("chain").toString(),    object.value("n").toInteger(),
            object.value("hash").toString(), object.value("identity").toString(), object.value("alarm").toInteger()};
}

QString SiteForwarder::defaultMarkPath()
{
    return programPath(QStringLiteral("data/ledger-site.json"));
}

SiteForwarder::SiteForwarder(Options options, const SiteAddress& address, QObject* parent)
    : QObject(parent), options_(std::move(options)), address_(address)
{
    thread_.reset(QThread::create([this] { run(); }));
    thread_->setObjectName(QStringLiteral("site forwarder"));
    thread_->start();
}

SiteForwarder::~SiteForwarder()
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
        if (site_)
            site_->abort();
    }
    // Left: at most a login under way (the connect time-out), whose connection is cut as it opens.
    thread_->wait();
}

void SiteForwarder::setAddress(const SiteAddress& address)
{
    {
        std::lock_guard lock(mutex_);
        if (address == address_)
            return;
        address_ = address;
        addressChanged_ = true;
    }
    wake_.notify_all();
}

void SiteForwarder::nudge()
{
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
    }
    wake_.notify_all();
}

void SiteForwarder::report(const QString& memo, const QString& log)
{
    WriteNamedLogIf(log, kLedgerLog, true);
    emit memoLine(memo);
}

void SiteForwarder::run()
{
    SiteDatabase site(options_.bounds);
    {
        std::lock_guard lock(mutex_);
        site_ = &site;
    }
    const auto unpublish = qScopeGuard([this] {
        std::lock_guard lock(mutex_);
        site_ = nullptr;
    });
    SiteAddress address;
    SiteMark mark;
    std::future<Batch> ahead;
    bool unreachable = false; // the memo was told; it hears once more when the site is back
    bool refused = false;     // stopped until the address changes
    int pauseMs = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stopping_)
                break;
            if (addressChanged_) {
                addressChanged_ = false;
                address = address_;
                site.close();
                refused = unreachable = false;
                pauseMs = 0;
                mark = readMark(options_.markPath);
                if (mark.site != address.displayText())
                    mark = {address.displayText(), {}, 0};
            }
            if (refused || address.displayText().isEmpty()) {
                wake_.wait(lock, [this] { return stopping_ || addressChanged_; });
                continue;
            }
        }
        SiteStatus status;
        const bool wasOpen = site.isOpen();
        const Step result = step(site, mark, ahead, status);
        if (result != Step::Failed && !wasOpen && unreachable) {
            unreachable = false;
            report(QStringLiteral("站点车辆记录库已恢复连接, 补传暂存记录"),
                   QStringLiteral("站点车辆记录库已恢复连接: %1").arg(address.displayText()));
        }
        std::unique_lock lock(mutex_);
        if (stopping_)
            break;
        if (result == Step::Sent || result == Step::Renamed) {
            pauseMs = 0;
            continue;
        }
        if (result == Step::Idle) {
            wake_.wait_for(lock, std::chrono::milliseconds(options_.pollMs),
                           [this] { return stopping_ || addressChanged_ || nudged_; });
            nudged_ = false;
            continue;
        }
        lock.unlock();
        site.close();
        if (status.fault == SiteFault::Refused) {
            refused = true;
            report(QStringLiteral("站点车辆记录库拒绝写入, 已停止转发, 记录保留在本机: %1").arg(status.error),
                   QStringLiteral("站点车辆记录库拒绝写入, 停止转发直到设置更改 (%1): %2")
                       .arg(address.displayText(), status.error));
            continue;
        }
        if (!unreachable) {
            unreachable = true;
            report(QStringLiteral("站点车辆记录库无法连接, 记录暂存本机, 稍后重试"),
                   QStringLiteral("站点车辆记录库无法连接 (%1): %2").arg(address.displayText(), status.error));
        }
        pauseMs = pauseMs == 0 ? options_.firstRetryMs : std::min(pauseMs * 2, options_.maxRetryMs);
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return stopping_ || addressChanged_; });
    }
}

SiteForwarder::Step SiteForwarder::step(SiteDatabase& site, SiteMark& mark, std::future<Batch>& ahead,
                                        SiteStatus& status)
{
    SiteAddress address;
    {
        std::lock_guard lock(mutex_);
        address = address_;
    }
    const SiteDatabase::Watch watch(site);
    if (!site.isOpen()) {
        status = site.open(address, SiteDatabase::Access::Write);
        if (status.ok())
            status = createStaging(site);
        if (!status.ok())
            return Step::Failed;
        copyStraight_ = true;
        if (publicKey_.isEmpty() && !options_.signingKeyFile.isEmpty())
            if (const std::optional<SigningKey> key = SigningKey::load(options_.signingKeyFile, false))
                publicKey_ = key->publicKeyText();
    }
    showAlarms(site, mark);
    Batch batch = ahead.valid() ? ahead.get() : Batch{};
    if (!batch.follows(mark))
        batch = Batch::read(options_.ledgerPath, mark, options_.batchLimit);
    if (batch.chain.isEmpty())
        return Step::Idle;
    if (batch.cutBack) {
        rename(site, mark, siteAlarm::kCutBack,
               QStringLiteral("the local chain no longer holds entry %1 as it was sent").arg(mark.n), status);
        return status.ok() ? Step::Renamed : Step::Failed;
    }
    if (mark.chain != batch.chain)
        mark = {mark.site, batch.chain, 0, {}, {}, mark.alarm};
    if (batch.lastN == batch.afterN)
        return Step::Idle;
    // The local ledger is read while the server takes this batch.
    SiteMark next = mark;
    next.n = batch.lastN;
    ahead = std::async(std::launch::async, &Batch::read, options_.ledgerPath, next, options_.batchLimit);
    qint64 heldAt = 0;
    if (!send(site, batch, status, heldAt)) {
        if (heldAt == 0)
            return Step::Failed;
        rename(site, mark, siteAlarm::kHeldDifferently,
               QStringLiteral("the site holds entry %1 of the chain with another hash").arg(heldAt), status);
        return status.ok() ? Step::Renamed : Step::Failed;
    }
    mark.n = batch.lastN;
    mark.hash = batch.lastHash;
    writeMark(options_.markPath, mark);
    emit forwarded(mark.n);
    return Step::Sent;
}

bool SiteForwarder::send(SiteDatabase& site, const Batch& batch, SiteStatus& status, qint64& heldAt)
{
    SiteWitness witness(site);
    for (const Route route : {Route::Straight, Route::Staged}) {
        if (route == Route::Straight && !copyStraight_)
            continue;
        if (!site.db().transaction()) {
            status = site.statusOf(site.db().lastError());
            return false;
        }
        status = witness.claimChain(batch.identity, batch.device);
        if (status.ok())
            status = stage(site, kRecords, batch.records, route);
        if (status.ok())
            status = stage(site, kAmendments, batch.amendments, route);
        // What the site already holds must be what is sent: another hash is never skipped.
        if (status.ok() && route == Route::Staged)
            status = witness.firstHeldDifferently(kRecords.staging, kAmendments.staging, heldAt);
        if (heldAt > 0) {
            site.db().rollback();
            return false;
        }
        if (status.ok() && route == Route::Staged)
            status = insertStaged(site, kRecords);
        if (status.ok() && route == Route::Staged)
            status = insertStaged(site, kAmendments);
        QList<SiteAlarm> raised;
        if (status.ok() && !publicKey_.isEmpty() && !batch.device.isEmpty())
            status = witness.registerKey(batch.device, publicKey_, raised);
        if (status.ok())
            status = witness.witness(batch.identity, batch.checkpoints, raised);
        if (status.ok() && site.db().commit())
            return true;
        if (status.ok())
            status = site.statusOf(site.db().lastError());
        site.db().rollback();
        if (route == Route::Straight && status.state == kNotSupported)
            copyStraight_ = false;
        else if (status.state != kUniqueViolation)
            return false;
    }
    return false;
}

void SiteForwarder::rename(SiteDatabase& site, SiteMark& mark, const char* kind, const QString& why, SiteStatus& status)
{
    const QString identity = mark.siteChain();
    // Not to be guessed: another gate could otherwise claim the new name first.
    SiteMark renamed{mark.site, mark.chain, 0, {}, mark.chain + QLatin1Char('~') + newLedgerId().left(8), mark.alarm};
    LedgerReader local(options_.ledgerPath);
    QString device;
    local.forEachEntry(0, [&device](const LedgerEntry& entry) {
        device = entry.record.device;
        return false;
    });
    SiteAlarm alarm{0,
                    device,
                    identity,
                    mark.n,
                    QString::fromLatin1(kind),
                    QStringLiteral("%1; forwarded again from its first entry as %2").arg(why, renamed.identity)};
    status = SiteWitness(site).raise(alarm);
    if (!status.ok())
        return;
    mark = renamed;
    writeMark(options_.markPath, mark);
    showAlarms(site, mark);
}

void SiteForwarder::showAlarms(SiteDatabase& site, SiteMark& mark)
{
    QList<SiteAlarm> alarms;
    // Not fatal: an alarm not read now is read with the next batch.
    if (!SiteWitness(site).alarmsAfter(mark.alarm, alarms).ok() || alarms.isEmpty())
        return;
    for (const SiteAlarm& alarm : alarms)
        report(alarm.memoText(), QStringLiteral("站点告警 %1: ").arg(alarm.id) +
                                     QString::fromUtf8(QJsonDocument(alarm.toJson()).toJson(QJsonDocument::Compact)));
    mark.alarm = alarms.constLast().id;
    writeMark(options_.markPath, mark);
}

} // namespace doruvura
