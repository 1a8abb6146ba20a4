#include "ledger/SiteForwarder.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerRows.h"
#include "ledger/SiteDatabase.h"
#include "ledger/SiteWitness.h"

#include <QJsonDocument>
#include <QSqlError>

#include <future>
#include <memory>
#include <mutex>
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

// Entries of the local ledger after a mark, in the form they are sent in.
struct Batch {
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
        const std::optional<LedgerRecord> first = local.firstRecord();
        Batch batch;
        if (!first)
            return batch;
        batch.chain = first->id;
        batch.device = first->device;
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

// Sends batches over one site connection, made on the outlet's thread at the first attempt.
class SiteSender : public OutletSender {
public:
    SiteSender(const SiteAddress& address, const SiteForwarder::Options& options) : address_(address), options_(options)
    {}

    QString target() const override { return address_.displayText(); }
    OutletStep sendAfter(OutboxMark& outboxMark, const OutletReport& report) override
    {
        SiteMark mark = SiteMark::of(outboxMark);
        SiteStatus status;
        const Step result = step(site(), mark, status, report);
        mark.into(outboxMark);
        switch (result) {
        case Step::Idle:
            return OutletStep::idle();
        case Step::Failed:
            return OutletStep::failed(
                status.fault == SiteFault::Refused ? OutletFault::Refused : OutletFault::Unreachable, status.error);
        case Step::Sent:
        case Step::Renamed:
            break;
        }
        return OutletStep::sent();
    }
    void close() override
    {
        if (site_)
            site_->close();
    }
    void abort() override
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        if (site_)
            site_->abort();
    }

private:
    enum class Step { Sent, Idle, Failed, Renamed };

    SiteDatabase& site()
    {
        std::lock_guard lock(mutex_);
        if (!site_) {
            site_ = std::make_unique<SiteDatabase>(options_.bounds);
            if (aborted_)
                site_->abort();
        }
        return *site_;
    }
    // Sends the batch after the mark; reads the one after it meanwhile (ahead_).
    Step step(SiteDatabase& site, SiteMark& mark, SiteStatus& status, const OutletReport& report);
    // The batch committed, or the first n the site holds differently (heldAt), or failed.
    bool send(SiteDatabase& site, const Batch& batch, SiteStatus& status, qint64& heldAt);
    // The local chain goes on at the site under a new identity, from its first entry.
    void rename(SiteDatabase& site, SiteMark& mark, const char* kind, const QString& why, SiteStatus& status,
                const OutletReport& report);
    // Site alarms the memo has not shown yet.
    void showAlarms(SiteDatabase& site, SiteMark& mark, const OutletReport& report);

    const SiteAddress address_;
    const SiteForwarder::Options options_;
    std::mutex mutex_; // guards site_ being made against abort()
    bool aborted_ = false;
    std::unique_ptr<SiteDatabase> site_;
    std::future<Batch> ahead_;
    QString publicKey_;        // read from the key file once it is there
    bool copyStraight_ = true; // false while the session's role inserts under row-level security
};

SiteSender::Step SiteSender::step(SiteDatabase& site, SiteMark& mark, SiteStatus& status, const OutletReport& report)
{
    const SiteDatabase::Watch watch(site);
    if (!site.isOpen()) {
        status = site.open(address_, SiteDatabase::Access::Write);
        if (status.ok())
            status = createStaging(site);
        if (!status.ok())
            return Step::Failed;
        copyStraight_ = true;
        if (publicKey_.isEmpty() && !options_.signingKeyFile.isEmpty())
            if (const std::optional<SigningKey> key = SigningKey::load(options_.signingKeyFile, false))
                publicKey_ = key->publicKeyText();
    }
    showAlarms(site, mark, report);
    Batch batch = ahead_.valid() ? ahead_.get() : Batch{};
    if (!batch.follows(mark))
        batch = Batch::read(options_.ledgerPath, mark, options_.batchLimit);
    if (batch.chain.isEmpty())
        return Step::Idle;
    if (batch.cutBack) {
        rename(site, mark, siteAlarm::kCutBack,
               QStringLiteral("the local chain no longer holds entry %1 as it was sent").arg(mark.n), status, report);
        return status.ok() ? Step::Renamed : Step::Failed;
    }
    if (mark.chain != batch.chain)
        mark = {mark.site, batch.chain, 0, {}, {}, mark.alarm};
    if (batch.lastN == batch.afterN)
        return Step::Idle;
    // The local ledger is read while the server takes this batch.
    SiteMark next = mark;
    next.n = batch.lastN;
    ahead_ = std::async(std::launch::async, &Batch::read, options_.ledgerPath, next, options_.batchLimit);
    qint64 heldAt = 0;
    if (!send(site, batch, status, heldAt)) {
        if (heldAt == 0)
            return Step::Failed;
        rename(site, mark, siteAlarm::kHeldDifferently,
               QStringLiteral("the site holds entry %1 of the chain with another hash").arg(heldAt), status, report);
        return status.ok() ? Step::Renamed : Step::Failed;
    }
    mark.n = batch.lastN;
    mark.hash = batch.lastHash;
    return Step::Sent;
}

bool SiteSender::send(SiteDatabase& site, const Batch& batch, SiteStatus& status, qint64& heldAt)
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

void SiteSender::rename(SiteDatabase& site, SiteMark& mark, const char* kind, const QString& why, SiteStatus& status,
                        const OutletReport& report)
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
    showAlarms(site, mark, report);
}

void SiteSender::showAlarms(SiteDatabase& site, SiteMark& mark, const OutletReport& report)
{
    QList<SiteAlarm> alarms;
    // Not fatal: an alarm not read now is read with the next batch.
    if (!SiteWitness(site).alarmsAfter(mark.alarm, alarms).ok() || alarms.isEmpty())
        return;
    for (const SiteAlarm& alarm : alarms)
        report(alarm.memoText(), QStringLiteral("站点告警 %1: ").arg(alarm.id) +
                                     QString::fromUtf8(QJsonDocument(alarm.toJson()).toJson(QJsonDocument::Compact)));
    mark.alarm = alarms.constLast().id;
}

} // namespace

SiteMark SiteMark::of(const OutboxMark& mark)
{
    return {mark.target,
            mark.chain,
            mark.n,
            mark.extra.value("hash").toString(),
            mark.extra.value("identity").toString(),
            mark.extra.value("alarm").toInteger()};
}

void SiteMark::into(OutboxMark& mark) const
{
    mark.target = site;
    mark.chain = chain;
    mark.n = n;
    mark.extra = {{"hash", hash}, {"identity", identity}, {"alarm", alarm}};
}

QString SiteForwarder::defaultMarkPath()
{
    return programPath(QStringLiteral("data/ledger-site.json"));
}

SiteForwarder::SiteForwarder(Options options, const SiteAddress& address, QObject* parent)
    : Outbox(Outbox::Options{options.markPath,
                             {QStringLiteral("site forwarder"), kLedgerLog,
                              QStringLiteral("站点车辆记录库无法连接, 记录暂存本机, 稍后重试"),
                              QStringLiteral("站点车辆记录库已恢复连接, 补传暂存记录"),
                              QStringLiteral("站点车辆记录库拒绝写入, 已停止转发, 记录保留在本机: %1")},
                             options.pollMs,
                             options.firstRetryMs,
                             options.maxRetryMs,
                             options.shutdownWaitMs},
             std::make_unique<SiteSender>(address, options), parent),
      options_(std::move(options)), address_(address)
{}

void SiteForwarder::setAddress(const SiteAddress& address)
{
    {
        std::lock_guard lock(mutex_);
        if (address == address_)
            return;
        address_ = address;
    }
    setSender(std::make_unique<SiteSender>(address, options_));
}

} // namespace doruvura
