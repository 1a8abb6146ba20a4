#include "ledger/SiteForwarder.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerRows.h"
#include "ledger/SiteDatabase.h"

#include <QSqlError>

#include <future>
#include <memory>
#include <mutex>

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

SiteStatus insert(SiteDatabase& site, const Table& table, const QByteArray& rows, Route route)
{
    if (rows.isEmpty())
        return {};
    if (route == Route::Straight)
        return site.copy(table.name, table.columns, rows);
    SiteStatus status = site.copy(table.staging, table.columns, rows);
    if (status.ok())
        status = site.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 ON CONFLICT DO NOTHING")
                               .arg(table.name, table.columns, table.staging));
    return status;
}

// Entries of the local ledger after a mark, in the form they are sent in.
struct Batch {
    QString chain;     // id of the chain's first record; empty while the local ledger is empty
    qint64 afterN = 0; // the entries follow this one ...
    qint64 lastN = 0;  // ... up to this one (afterN: none)
    QByteArray records;
    QByteArray amendments;

    bool follows(const OutboxMark& mark) const { return chain == mark.chain && afterN == mark.n && lastN > afterN; }

    // A fresh connection to the local file each time: a damaged file set aside and replaced by a
    // new one is seen at once (and is a new chain, sent from its start).
    static Batch read(const QString& ledgerPath, const OutboxMark& mark, int limit)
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
        batch.afterN = batch.lastN = mark.chain == batch.chain ? mark.n : 0;
        QList<QVariantList> records;
        QList<QVariantList> amendments;
        int count = 0;
        local.forEachEntry(batch.afterN, [&](const LedgerEntry& entry) {
            if (entry.kind == LedgerEntry::Kind::Record)
                records.append(recordValues(entry.record) << batch.chain);
            else
                amendments.append(amendmentValues(entry.amendment) << batch.chain << first.record.device);
            batch.lastN = entry.n();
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
    SiteSender(const SiteAddress& address, QString ledgerPath, int batchLimit, SiteBounds bounds)
        : address_(address), ledgerPath_(std::move(ledgerPath)), batchLimit_(batchLimit), bounds_(bounds)
    {}

    QString target() const override { return address_.displayText(); }
    OutletStep sendAfter(const OutboxMark& mark) override;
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
    SiteDatabase& site();
    OutletStep failed(const SiteStatus& status) const
    {
        return OutletStep::failed(status.fault == SiteFault::Refused ? OutletFault::Refused : OutletFault::Unreachable,
                                  status.error);
    }
    SiteStatus send(const Batch& batch);

    const SiteAddress address_;
    const QString ledgerPath_;
    const int batchLimit_;
    const SiteBounds bounds_;
    std::mutex mutex_; // guards site_ being made against abort()
    bool aborted_ = false;
    std::unique_ptr<SiteDatabase> site_;
    std::future<Batch> ahead_;
};

SiteDatabase& SiteSender::site()
{
    std::lock_guard lock(mutex_);
    if (!site_) {
        site_ = std::make_unique<SiteDatabase>(bounds_);
        if (aborted_)
            site_->abort();
    }
    return *site_;
}

OutletStep SiteSender::sendAfter(const OutboxMark& mark)
{
    SiteDatabase& site = this->site();
    const SiteDatabase::Watch watch(site);
    if (!site.isOpen()) {
        SiteStatus status = site.open(address_, SiteDatabase::Access::Write);
        if (status.ok())
            status = createStaging(site);
        if (!status.ok())
            return failed(status);
    }
    Batch batch = ahead_.valid() ? ahead_.get() : Batch{};
    if (!batch.follows(mark))
        batch = Batch::read(ledgerPath_, mark, batchLimit_);
    if (batch.chain.isEmpty() || batch.lastN == batch.afterN)
        return OutletStep::idle();
    const OutboxMark next{mark.target, batch.chain, batch.lastN};
    // The local ledger is read while the server takes this batch.
    ahead_ = std::async(std::launch::async, &Batch::read, ledgerPath_, next, batchLimit_);
    const SiteStatus status = send(batch);
    return status.ok() ? OutletStep::sent(next) : failed(status);
}

SiteStatus SiteSender::send(const Batch& batch)
{
    SiteDatabase& site = *site_;
    SiteStatus status;
    for (const Route route : {Route::Straight, Route::Staged}) {
        if (!site.db().transaction())
            return site.statusOf(site.db().lastError());
        status = insert(site, kRecords, batch.records, route);
        if (status.ok())
            status = insert(site, kAmendments, batch.amendments, route);
        if (status.ok() && site.db().commit())
            return status;
        if (status.ok())
            status = site.statusOf(site.db().lastError());
        site.db().rollback();
        if (status.state != kUniqueViolation)
            return status;
    }
    return status;
}

} // namespace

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
             std::make_unique<SiteSender>(address, options.ledgerPath, options.batchLimit, options.bounds), parent),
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
    setSender(std::make_unique<SiteSender>(address, options_.ledgerPath, options_.batchLimit, options_.bounds));
}

} // namespace doruvura
