#include "ledger/SiteForwarder.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/WholeFile.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerRows.h"
#include "ledger/SiteDatabase.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSqlError>
#include <QThread>

#include <chrono>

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

void writeMark(const QString& path, const SiteMark& mark)
{
    const QJsonObject object{{"site", mark.site}, {"chain", mark.chain}, {"n", mark.n}};
    QString error;
    if (!WriteWholeFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact), &error))
        // Not fatal: the site skips what it has, so a stale mark only costs sending again.
        WriteNamedLogIf(QStringLiteral("站点转发进度未能保存: ") + error, kLedgerLog, true);
}
} // namespace

// Entries of the local ledger after a mark, in the form they are sent in.
struct SiteForwarder::Batch {
    QString chain;     // id of the chain's first record; empty while the local ledger is empty
    qint64 afterN = 0; // the entries follow this one ...
    qint64 lastN = 0;  // ... up to this one (afterN: none)
    QByteArray records;
    QByteArray amendments;

    bool follows(const SiteMark& mark) const { return chain == mark.chain && afterN == mark.n && lastN > afterN; }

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

SiteMark SiteForwarder::readMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    return {object.value("site").toString(), object.value("chain").toString(), object.value("n").toInteger()};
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
        if (result == Step::Sent) {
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
    }
    Batch batch = ahead.valid() ? ahead.get() : Batch{};
    if (!batch.follows(mark))
        batch = Batch::read(options_.ledgerPath, mark, options_.batchLimit);
    if (batch.chain.isEmpty())
        return Step::Idle;
    if (mark.chain != batch.chain)
        mark = {mark.site, batch.chain, 0};
    if (batch.lastN == batch.afterN)
        return Step::Idle;
    // The local ledger is read while the server takes this batch.
    ahead = std::async(std::launch::async, &Batch::read, options_.ledgerPath,
                       SiteMark{mark.site, batch.chain, batch.lastN}, options_.batchLimit);
    if (!send(site, batch, status))
        return Step::Failed;
    mark.n = batch.lastN;
    writeMark(options_.markPath, mark);
    emit forwarded(mark.n);
    return Step::Sent;
}

bool SiteForwarder::send(SiteDatabase& site, const Batch& batch, SiteStatus& status)
{
    for (const Route route : {Route::Straight, Route::Staged}) {
        if (!site.db().transaction()) {
            status = site.statusOf(site.db().lastError());
            return false;
        }
        status = insert(site, kRecords, batch.records, route);
        if (status.ok())
            status = insert(site, kAmendments, batch.amendments, route);
        if (status.ok() && site.db().commit())
            return true;
        if (status.ok())
            status = site.statusOf(site.db().lastError());
        site.db().rollback();
        if (status.state != kUniqueViolation)
            return false;
    }
    return false;
}

} // namespace doruvura
