/*
 * Runs the daily clean-up of pictures, logs and clips and words the memo lines about it. A clock
 * tick starts the pass on a worker thread, which gathers its outcome in one result and queues it
 * back to this object. The report then writes the memos and log lines and signals the end of the
 * pass. The free-space check for a vehicle is separate and runs directly in the caller's thread.
 */
#include "app/PictureUpkeep.h"

#include "foundation/Clock.h"
#include "foundation/LogFiles.h"
#include "foundation/LogRetention.h"

#include <QThread>

namespace doruvura {
namespace {
const QString kLog = QStringLiteral("pictureRetention");
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = kMiB * 1024.0;
} // namespace

QString retentionMemoText(const RetentionRun& run, int keepDays, PictureRetention::Kind kind)
{
    // The memo names what the pass removed and counts it with that noun's measure word.
    const bool clips = kind == PictureRetention::Kind::Clips;
    const QString noun = clips ? QStringLiteral("录像") : QStringLiteral("图片");
    const QString counter = clips ? QStringLiteral("个") : QStringLiteral("张");
    // The noun fills both places marked %1, at the start and before the size. The size has one
    // decimal: 1572864 removed bytes read as 1.5 MB.
    QString text = QStringLiteral("%1保留%2天: 已删除%3之前的%4%5%1(%6 MB)")
                       .arg(noun)
                       .arg(keepDays)
                       .arg(run.removedBefore.toString(Qt::ISODate))
                       .arg(run.removedFiles)
                       .arg(counter)
                       .arg(double(run.removedBytes) / kMiB, 0, 'f', 1);
    if (!run.failures.isEmpty())
        text += QStringLiteral(", %1%2无法删除").arg(run.failures.size()).arg(counter);
    return text;
}

QString logRetentionMemoText(const RetentionRun& run, int keepDays)
{
    QString text = QStringLiteral("日志保留%1天: 已删除%2之前的%3个日志文件")
                       .arg(keepDays)
                       .arg(run.removedBefore.toString(Qt::ISODate))
                       .arg(run.removedFiles);
    if (!run.failures.isEmpty())
        text += QStringLiteral(", %1个无法删除").arg(run.failures.size());
    return text;
}

QString dateMovedMemoText(const QDate& lastPass, const QDate& today)
{
    return QStringLiteral("日期自上次清理(%1)变为%2, 相差超过一天, 请核对电脑时钟; 本次不删除图片和日志")
        .arg(lastPass.toString(Qt::ISODate), today.toString(Qt::ISODate));
}

QString forecastMemoText(const DiskForecast& forecast)
{
    return QStringLiteral("图片磁盘剩余%1 GB, 按近日每天%2 MB约可用%3天, 请及时清理或更换磁盘")
        .arg(double(forecast.freeBytes) / kGiB, 0, 'f', 1)
        .arg(double(forecast.dailyBytes) / kMiB, 0, 'f', 1)
        .arg(int(forecast.daysLeft));
}

QString lowSpaceMemoText(qint64 freeBytes)
{
    // Whole MiB without decimals: 536870912 free bytes read as 512 MB.
    return QStringLiteral("图片磁盘剩余空间不足1 GB(剩余%1 MB), 不会自动删除图片, 请立即清理")
        .arg(double(freeBytes) / kMiB, 0, 'f', 0);
}

PictureUpkeep::PictureUpkeep(QString root, MemoSink memo, const Clock& clock, LedgerDays ledgerDays, Limits limits)
    : root_(std::move(root)), memo_(std::move(memo)), clock_(clock), ledgerDays_(std::move(ledgerDays)), limits_(limits)
{}

PictureUpkeep::~PictureUpkeep()
{
    // The pass uses this object's root and ledger callback, so it must end before the members are
    // destroyed.
    if (worker_)
        worker_->wait();
}

bool PictureUpkeep::passRunning() const
{
    return worker_ && !worker_->isFinished();
}

void PictureUpkeep::onTick(int pictureKeepDays, int logKeepDays, int clipKeepDays)
{
    const QDate today = clock_.now().date();
    // The day is marked as done before its pass starts, so a pass that fails to remove something
    // is not repeated that day. A pass still running past midnight leaves the mark alone, and a
    // later tick starts the new day's pass.
    if (today == lastPass_ || passRunning())
        return;
    lastPass_ = today;
    // The old thread object is deleted by the reset below, and a QThread must not be destroyed
    // before its thread has ended.
    if (worker_)
        worker_->wait();
    // Removing a day of pictures and summing the recent days' volume touch thousands of files:
    // never on the window thread.
    worker_.reset(QThread::create([this, pictureKeepDays, logKeepDays, clipKeepDays, today] {
        // A keeping time of 0 or less yields an invalid date without asking the ledger.
        const auto keepFrom = [this](int days) { return days > 0 ? ledgerDays_(days) : QDate(); };
        PictureRetention pictures(root_);
        PassResult result;
        result.pictures = pictures.removeExpired(pictureKeepDays, today, keepFrom(pictureKeepDays));
        result.logs = LogRetention(root_).removeExpired(logKeepDays, today, keepFrom(logKeepDays));
        result.clips = PictureRetention(root_, PictureRetention::Kind::Clips)
                           .removeExpired(clipKeepDays, today, keepFrom(clipKeepDays));
        // Asked for after the removals, so the forecast describes the disk as the pass leaves it.
        result.forecast = pictures.forecast(today);
        result.pictureKeepDays = pictureKeepDays;
        result.logKeepDays = logKeepDays;
        result.clipKeepDays = clipKeepDays;
        result.today = today;
        // The result is copied into the queued call, so the memo callback and the signal run on
        // this object's thread, not on the worker.
        QMetaObject::invokeMethod(
            this, [this, result] { report(result); }, Qt::QueuedConnection);
    }));
    worker_->start();
}

void PictureUpkeep::report(const PassResult& result)
{
    // Pictures and logs may both have been skipped for the same date jump; one memo covers them,
    // taken from the pictures first.
    const RetentionRun& moved = result.pictures.skipped ? result.pictures : result.logs;
    if (moved.skipped) {
        const QString text = dateMovedMemoText(moved.lastPass, result.today);
        memo_(text);
        WriteNamedLogIf(text, kLog, true);
    }
    const auto reportRun = [this](const RetentionRun& run, const QString& text) {
        // A run that removed nothing still gets its memo if some file could not be deleted; each
        // failure then goes to the log by itself.
        if (run.removedFiles == 0 && run.failures.isEmpty())
            return;
        memo_(text);
        for (const QString& failure : run.failures)
            WriteNamedLogIf(QStringLiteral("无法删除 ") + failure, kLog, true);
    };
    reportRun(result.pictures,
              retentionMemoText(result.pictures, result.pictureKeepDays, PictureRetention::Kind::Pictures));
    reportRun(result.logs, logRetentionMemoText(result.logs, result.logKeepDays));
    reportRun(result.clips, retentionMemoText(result.clips, result.clipKeepDays, PictureRetention::Kind::Clips));
    const DiskForecast& forecast = result.forecast;
    // A negative number of days gives no warning, and neither does a forecast exactly at the
    // limit.
    if (forecast.daysLeft >= 0 && forecast.daysLeft < limits_.forecastWarnDays)
        memo_(forecastMemoText(forecast));
    emit passFinished();
}

void PictureUpkeep::onVehicle()
{
    const qint64 free = PictureRetention(root_).freeBytes();
    // A negative value is not taken as a full disk, so it raises no warning.
    if (free >= 0 && free < limits_.lowSpaceBytes)
        memo_(lowSpaceMemoText(free));
}

} // namespace doruvura
