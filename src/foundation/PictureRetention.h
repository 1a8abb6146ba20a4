#pragma once

#include <QDate>
#include <QList>
#include <QString>

namespace doruvura {

// One dated folder of the console's pictures: "image/yyyy-MM/dd" (scene pictures and video
// snapshots) or "Log/<camera address>/yyyy/MM/dd" (plate close-ups).
struct PictureDay {
    QDate date;
    QString path;       // absolute
    int dateLevels = 0; // folders of the date in the path: 2 (yyyy-MM/dd) or 3 (yyyy/MM/dd)
};

// Outcome of one retention pass.
struct RetentionRun {
    int removedFiles = 0;
    qint64 removedBytes = 0;
    QDate removedBefore;  // pictures of days before this one are gone; invalid when nothing was due
    QStringList failures; // files that could not be removed
};

// Free space of the picture disk and how long it lasts at the recent daily volume.
struct DiskForecast {
    qint64 freeBytes = -1; // -1: unknown
    qint64 dailyBytes = 0; // average volume of the recent days that have pictures; 0: unknown
    double daysLeft = -1;  // -1: unknown (no volume yet)
};

// What a record's picture path finds on disk.
enum class PictureState {
    None, // the record names no picture
    Present,
    Missing, // gone, though it was never due for removal
    Expired, // removed after its keeping time ("已过保留期")
};

// Keeps the console's pictures for a number of days and forecasts the disk. Works only inside the
// dated picture folders of the program folder, and only on JPEG files there; links are never
// followed or removed. The date up to which pictures were removed is kept in
// data/pictureRetention.json, so a record can tell an expired picture from a missing one.
class PictureRetention {
public:
    static constexpr qint64 kLowSpaceBytes = qint64(1) << 30; // below this: warn at every vehicle
    static constexpr int kForecastWarnDays = 14;
    static constexpr int kVolumeDays = 7; // days before today that give the average volume

    // Reads the removal mark of this program folder once.
    explicit PictureRetention(QString root);

    // Every dated picture folder, oldest first.
    QList<PictureDay> days() const;

    // Removes the pictures of the days before today - keepDays, oldest first; keepDays 0 keeps all.
    RetentionRun removeExpired(int keepDays, const QDate& today);

    DiskForecast forecast(const QDate& today) const;
    qint64 freeBytes() const;

    // Pictures of days before this date were removed by retention (invalid: none ever were).
    QDate removedBefore() const;
    // The state of a picture path relative to the program folder, for a record taken on `takenOn`.
    PictureState stateOf(const QString& relative, const QDate& takenOn) const;

private:
    void markRemovedBefore(const QDate& date);

    QString root_;
    QDate removedBefore_;
};

// Text shown in place of a picture that is not there.
QString pictureStateText(PictureState state); // "图片缺失", "已过保留期", "" otherwise

} // namespace doruvura
