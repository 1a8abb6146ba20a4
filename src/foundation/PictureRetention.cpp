/*
 * Finds the dated picture or clip folders below the program folder and passes them, with the file
 * patterns of the chosen kind, to the shared retention pass. The files a pass removed are then
 * noted in the removal record. A later state query checks the disk first, then that record, and
 * last the date mark. The forecast walks the same folders for both kinds and sets their recent
 * volume against the free space.
 */
#include "foundation/PictureRetention.h"

#include "foundation/RemovalRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>

namespace doruvura {
namespace {
const QStringList kPictureNames = {QStringLiteral("*.jpg"), QStringLiteral("*.JPG"), QStringLiteral("*.jpeg")};
const QStringList kClipNames = {QStringLiteral("*.mp4"), QStringLiteral("*.mkv")};

QString markFileOf(PictureRetention::Kind kind)
{
    return kind == PictureRetention::Kind::Clips ? QStringLiteral("data/clipRetention.json")
                                                 : QStringLiteral("data/pictureRetention.json");
}

const QStringList& namesOf(PictureRetention::Kind kind)
{
    return kind == PictureRetention::Kind::Clips ? kClipNames : kPictureNames;
}

QFileInfoList filesOf(const QString& folder, const QStringList& names)
{
    // Symbolic links are left out, so a link's target does not count towards the volume; hidden
    // files do count.
    return QDir(folder).entryInfoList(names, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
}

bool matches(const QString& name, const char* pattern)
{
    // Anchoring makes the whole name match: "2026-03" fits the month pattern, "2026-03-old" does
    // not.
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))).match(name).hasMatch();
}

// image/yyyy-MM/dd, video/yyyy-MM/dd
void addMonthDayFolders(const QString& root, const char* top, QList<DatedFolder>& days)
{
    const QString image = root + QLatin1Char('/') + QLatin1String(top);
    for (const QString& month : realFoldersOf(image)) {
        if (!matches(month, "\\d{4}-\\d{2}"))
            continue;
        for (const QString& day : realFoldersOf(image + QLatin1Char('/') + month)) {
            // The digits alone are not enough: "2026-02" with "30" matches both patterns but gives
            // an invalid date, and the folder is left out.
            const QDate date = QDate::fromString(month + QLatin1Char('-') + day, QStringLiteral("yyyy-MM-dd"));
            if (matches(day, "\\d{2}") && date.isValid())
                days.append({date, image + QLatin1Char('/') + month + QLatin1Char('/') + day, 2});
        }
    }
}

// Log/<camera address>/yyyy/MM/dd (the log files' own folders, such as Log/Debug/yyyy-MM, do not match)
void addCloseUpDays(const QString& root, QList<DatedFolder>& days)
{
    const QString log = root + QStringLiteral("/Log");
    for (const QString& camera : realFoldersOf(log)) {
        const QString cameraFolder = log + QLatin1Char('/') + camera;
        for (const QString& year : realFoldersOf(cameraFolder)) {
            if (!matches(year, "\\d{4}"))
                continue;
            for (const QString& month : realFoldersOf(cameraFolder + QLatin1Char('/') + year)) {
                if (!matches(month, "\\d{2}"))
                    continue;
                const QString monthFolder = cameraFolder + QLatin1Char('/') + year + QLatin1Char('/') + month;
                for (const QString& day : realFoldersOf(monthFolder)) {
                    // The three folder names are joined before parsing, so 2026, 03 and 07 become
                    // "20260307"; a folder is listed only if they form a real date.
                    const QDate date = QDate::fromString(year + month + day, QStringLiteral("yyyyMMdd"));
                    if (matches(day, "\\d{2}") && date.isValid())
                        days.append({date, monthFolder + QLatin1Char('/') + day, 3});
                }
            }
        }
    }
}

qint64 bytesOf(const QString& folder, const QStringList& names)
{
    qint64 bytes = 0;
    for (const QFileInfo& file : filesOf(folder, names))
        bytes += file.size();
    return bytes;
}

void sortByDate(QList<DatedFolder>& days)
{
    // Days are gathered tree by tree and camera by camera, so they need sorting to run oldest
    // first. The stable sort keeps folders of the same date in the order they were found.
    std::stable_sort(days.begin(), days.end(),
                     [](const DatedFolder& a, const DatedFolder& b) { return a.date < b.date; });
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

// The mark's path is built from root_, since root has been moved from by then; root_ must stay
// declared before retention_. Each kind has its own mark file, so a clip pass does not move the
// date of the pictures.
PictureRetention::PictureRetention(QString root, Kind kind)
    : root_(std::move(root)), kind_(kind), retention_(root_ + QLatin1Char('/') + markFileOf(kind))
{}

QList<DatedFolder> PictureRetention::days() const
{
    QList<DatedFolder> days;
    if (kind_ == Kind::Clips) {
        addMonthDayFolders(root_, "video", days);
    } else {
        addMonthDayFolders(root_, "image", days);
        addCloseUpDays(root_, days);
    }
    sortByDate(days);
    return days;
}

RetentionRun PictureRetention::removeExpired(int keepDays, const QDate& today, const QDate& keepFrom)
{
    RetentionRun run = retention_.pass(days(), namesOf(kind_), keepDays, today, keepFrom);
    // Without this note a removed file could later be told from a lost one only by the date mark.
    RemovalRecord(root_).note(run.removed);
    return run;
}

QDate PictureRetention::removedBefore() const
{
    return retention_.removedBefore();
}

PictureState PictureRetention::stateOf(const QString& relative, const QDate& takenOn) const
{
    if (relative.isEmpty())
        return PictureState::None;
    if (QFileInfo::exists(root_ + QLatin1Char('/') + relative))
        return PictureState::Present;
    // A fresh record reads its lists from disk, so the answer includes what earlier passes noted
    // through other objects.
    RemovalRecord removals(root_);
    if (removals.removed(relative))
        return PictureState::Expired;
    // A folder a pass emptied before passes recorded each file has only the date mark to go by.
    const bool markCovers = removedBefore().isValid() && takenOn < removedBefore();
    // With a mark of 2026-03-01, a file taken on 2026-02-10 counts as expired if its folder has no
    // list. If the folder has a list that does not name the file, the list outweighs the mark and
    // the file is missing. The mark's own day is not covered.
    return markCovers && !removals.folderRecorded(relative) ? PictureState::Expired : PictureState::Missing;
}

qint64 PictureRetention::freeBytes() const
{
    const QString image = root_ + QStringLiteral("/image");
    // The image folder may be a mount of its own, so it is measured where it exists; the program
    // folder serves until then.
    QStorageInfo storage(QFileInfo::exists(image) ? image : root_);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

DiskForecast PictureRetention::forecast(const QDate& today) const
{
    DiskForecast forecast;
    forecast.freeBytes = freeBytes();
    QMap<QDate, qint64> volume;
    for (const Kind kind : {Kind::Pictures, Kind::Clips}) {
        // Both kinds are read whatever kind this object has. For today 2026-03-10 the window is
        // 03-03 to 03-09; today is left out because its volume is still growing.
        for (const DatedFolder& day : PictureRetention(root_, kind).days())
            if (day.date < today && day.date >= today.addDays(-kVolumeDays))
                volume[day.date] += bytesOf(day.path, namesOf(kind));
    }
    qint64 total = 0;
    for (qint64 bytes : volume)
        total += bytes;
    // The divisor is the number of dates with a folder, not kVolumeDays: 6 GB over two such dates
    // gives 3 GB a day, even if the other five have none.
    if (!volume.isEmpty())
        forecast.dailyBytes = total / volume.size();
    // A zero volume or an unknown free space leaves daysLeft at -1. Otherwise 100 GB free at 5 GB
    // a day gives 20 days.
    if (forecast.dailyBytes > 0 && forecast.freeBytes >= 0)
        forecast.daysLeft = double(forecast.freeBytes) / double(forecast.dailyBytes);
    return forecast;
}

} // namespace doruvura
