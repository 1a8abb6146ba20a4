#include "app/PictureUpkeep.h"

#include "foundation/Clock.h"
#include "foundation/LogFiles.h"

#include <QThread>

namespace doruvura {
namespace {
const QString kLog = QStringLiteral("pictureRetention");
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = kMiB * 1024.0;
} // namespace

QString retentionMemoText(const RetentionRun& run, int keepDays)
{
    QString text = QStringLiteral("图片保留%1天: 已删除%2之前的%3张图片(%4 MB)")
                       .arg(keepDays)
                       .arg(run.removedBefore.toString(Qt::ISODate))
                       .arg(run.removedFiles)
                       .arg(double(run.removedBytes) / kMiB, 0, 'f', 1);
    if (!run.failures.isEmpty())
        text += QStringLiteral(", %1张无法删除").arg(run.failures.size());
    return text;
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
    return QStringLiteral("图片磁盘剩余空间不足1 GB(剩余%1 MB), 不会自动删除图片, 请立即清理")
        .arg(double(freeBytes) / kMiB, 0, 'f', 0);
}

PictureUpkeep::PictureUpkeep(QString root, MemoSink memo, const Clock& clock, Limits limits)
    : root_(std::move(root)), memo_(std::move(memo)), clock_(clock), limits_(limits)
{}

PictureUpkeep::~PictureUpkeep()
{
    if (worker_)
        worker_->wait();
}

bool PictureUpkeep::passRunning() const
{
    return worker_ && !worker_->isFinished();
}

void PictureUpkeep::onTick(int keepDays)
{
    const QDate today = clock_.now().date();
    if (today == lastPass_ || passRunning())
        return;
    lastPass_ = today;
    if (worker_)
        worker_->wait();
    // Removing a day of pictures and summing the recent days' volume touch thousands of files:
    // never on the window thread.
    worker_.reset(QThread::create([this, keepDays, today] {
        PictureRetention retention(root_);
        PassResult result{retention.removeExpired(keepDays, today), retention.forecast(today), keepDays};
        QMetaObject::invokeMethod(
            this, [this, result] { report(result); }, Qt::QueuedConnection);
    }));
    worker_->start();
}

void PictureUpkeep::report(const PassResult& result)
{
    if (result.run.removedFiles > 0 || !result.run.failures.isEmpty()) {
        const QString text = retentionMemoText(result.run, result.keepDays);
        memo_(text);
        for (const QString& failure : result.run.failures)
            WriteNamedLogIf(QStringLiteral("无法删除 ") + failure, kLog, true);
    }
    const DiskForecast& forecast = result.forecast;
    if (forecast.daysLeft >= 0 && forecast.daysLeft < limits_.forecastWarnDays)
        memo_(forecastMemoText(forecast));
    emit passFinished();
}

void PictureUpkeep::onVehicle()
{
    const qint64 free = PictureRetention(root_).freeBytes();
    if (free >= 0 && free < limits_.lowSpaceBytes)
        memo_(lowSpaceMemoText(free));
}

} // namespace doruvura
