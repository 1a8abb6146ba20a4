#include "foundation/PictureRetention.h"

#include "foundation/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>

namespace doruvura {
namespace {
const QString kMarkFile = QStringLiteral("data/pictureRetention.json");
const QStringList kPictureNames = {QStringLiteral("*.jpg"), QStringLiteral("*.JPG"), QStringLiteral("*.jpeg")};

// Sub-folders of a folder, links left out: a link may point anywhere.
QStringList foldersOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
}

QFileInfoList picturesOf(const QString& folder)
{
    return QDir(folder).entryInfoList(kPictureNames, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
}

bool matches(const QString& name, const char* pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))).match(name).hasMatch();
}

// image/yyyy-MM/dd
void addSceneDays(const QString& root, QList<PictureDay>& days)
{
    const QString image = root + QStringLiteral("/image");
    for (const QString& month : foldersOf(image)) {
        if (!matches(month, "\\d{4}-\\d{2}"))
            continue;
        for (const QString& day : foldersOf(image + QLatin1Char('/') + month)) {
            const QDate date = QDate::fromString(month + QLatin1Char('-') + day, QStringLiteral("yyyy-MM-dd"));
            if (matches(day, "\\d{2}") && date.isValid())
                days.append({date, image + QLatin1Char('/') + month + QLatin1Char('/') + day, 2});
        }
    }
}

// Log/<camera address>/yyyy/MM/dd (the log files' own folders, such as Log/Debug/yyyy-MM, do not match)
void addCloseUpDays(const QString& root, QList<PictureDay>& days)
{
    const QString log = root + QStringLiteral("/Log");
    for (const QString& camera : foldersOf(log)) {
        const QString cameraFolder = log + QLatin1Char('/') + camera;
        for (const QString& year : foldersOf(cameraFolder)) {
            if (!matches(year, "\\d{4}"))
                continue;
            for (const QString& month : foldersOf(cameraFolder + QLatin1Char('/') + year)) {
                if (!matches(month, "\\d{2}"))
                    continue;
                const QString monthFolder = cameraFolder + QLatin1Char('/') + year + QLatin1Char('/') + month;
                for (const QString& day : foldersOf(monthFolder)) {
                    const QDate date = QDate::fromString(year + month + day, QStringLiteral("yyyyMMdd"));
                    if (matches(day, "\\d{2}") && date.isValid())
                        days.append({date, monthFolder + QLatin1Char('/') + day, 3});
                }
            }
        }
    }
}

qint64 bytesOf(const QString& folder)
{
    qint64 bytes = 0;
    for (const QFileInfo& file : picturesOf(folder))
        bytes += file.size();
    return bytes;
}
} // namespace

QString pictureStateText(PictureState state)
{
    switch (state) {
    case PictureState::Missing:
        return QStringLiteral("图片缺失");
    case PictureState::Expired:
        return QStringLiteral("已过保留期");
    default:
        return {};
    }
}

PictureRetention::PictureRetention(QString root) : root_(std::move(root))
{
    QFile mark(root_ + QLatin1Char('/') + kMarkFile);
    if (mark.open(QIODevice::ReadOnly))
        removedBefore_ = QDate::fromString(
            QJsonDocument::fromJson(mark.readAll()).object().value("removedBefore").toString(), Qt::ISODate);
}

QList<PictureDay> PictureRetention::days() const
{
    QList<PictureDay> days;
    addSceneDays(root_, days);
    addCloseUpDays(root_, days);
    std::stable_sort(days.begin(), days.end(),
                     [](const PictureDay& a, const PictureDay& b) { return a.date < b.date; });
    return days;
}

RetentionRun PictureRetention::removeExpired(int keepDays, const QDate& today)
{
    RetentionRun run;
    if (keepDays <= 0)
        return run;
    const QDate cutoff = today.addDays(-keepDays);
    for (const PictureDay& day : days()) {
        if (day.date >= cutoff)
            break;
        for (const QFileInfo& file : picturesOf(day.path)) {
            const qint64 size = file.size();
            if (QFile::remove(file.absoluteFilePath())) {
                ++run.removedFiles;
                run.removedBytes += size;
            } else {
                run.failures << file.absoluteFilePath();
            }
        }
        // Emptied date folders go too; rmdir leaves a folder that still holds anything.
        QDir dir(day.path);
        for (int level = 0; level < day.dateLevels && dir.rmdir(dir.absolutePath()); ++level)
            dir.cdUp();
    }
    run.removedBefore = cutoff;
    markRemovedBefore(cutoff);
    return run;
}

void PictureRetention::markRemovedBefore(const QDate& date)
{
    if (removedBefore_.isValid() && removedBefore_ >= date)
        return;
    removedBefore_ = date;
    const QJsonObject mark{{"removedBefore", date.toString(Qt::ISODate)}};
    QDir().mkpath(root_ + QStringLiteral("/data"));
    WriteWholeFile(root_ + QLatin1Char('/') + kMarkFile, QJsonDocument(mark).toJson());
}

QDate PictureRetention::removedBefore() const
{
    return removedBefore_;
}

PictureState PictureRetention::stateOf(const QString& relative, const QDate& takenOn) const
{
    if (relative.isEmpty())
        return PictureState::None;
    if (QFileInfo::exists(root_ + QLatin1Char('/') + relative))
        return PictureState::Present;
    return removedBefore_.isValid() && takenOn < removedBefore_ ? PictureState::Expired : PictureState::Missing;
}

qint64 PictureRetention::freeBytes() const
{
    const QString image = root_ + QStringLiteral("/image");
    QStorageInfo storage(QFileInfo::exists(image) ? image : root_);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

DiskForecast PictureRetention::forecast(const QDate& today) const
{
    DiskForecast forecast;
    forecast.freeBytes = freeBytes();
    QMap<QDate, qint64> volume;
    for (const PictureDay& day : days())
        if (day.date < today && day.date >= today.addDays(-kVolumeDays))
            volume[day.date] += bytesOf(day.path);
    qint64 total = 0;
    for (qint64 bytes : volume)
        total += bytes;
    if (!volume.isEmpty())
        forecast.dailyBytes = total / volume.size();
    if (forecast.dailyBytes > 0 && forecast.freeBytes >= 0)
        forecast.daysLeft = double(forecast.freeBytes) / double(forecast.dailyBytes);
    return forecast;
}

} // namespace doruvura
