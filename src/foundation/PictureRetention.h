#pragma once

#include "foundation/DatedRetention.h"

namespace doruvura {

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
    Expired, // removed after its keeping time ("已过保留期"), as the retention passes recorded
};

// Keeps the console's pictures (or its passage clips) for a number of days and forecasts the disk.
// Pictures: only inside the dated picture folders of the program folder, "image/yyyy-MM/dd" (scene
// pictures and video snapshots) and "Log/<camera address>/yyyy/MM/dd" (plate close-ups), and only
// JPEG files there; clips: only "video/yyyy-MM/dd" and the MP4 and Matroska files there; with the
// guards of DatedRetention. The date up to which files were removed is kept in
// data/pictureRetention.json (data/clipRetention.json), and every removed file in the
// RemovalRecord, so a record can tell an expired picture from a missing one.
class PictureRetention {
public:
    enum class Kind { Pictures, Clips };

    static constexpr qint64 kLowSpaceBytes = qint64(1) << 30; // below this: warn at every vehicle
    static constexpr int kForecastWarnDays = 14;
    static constexpr int kVolumeDays = 7; // days before today that give the average volume

    // Reads the removal mark of this program folder once.
    explicit PictureRetention(QString root, Kind kind = Kind::Pictures);

    // Every dated folder of this kind, oldest first.
    QList<DatedFolder> days() const;

    // Removes the pictures of the days before today - keepDays and before keepFrom (the oldest day
    // the ledger still needs), oldest first; keepDays 0 keeps all.
    RetentionRun removeExpired(int keepDays, const QDate& today, const QDate& keepFrom = {});

    // Pictures and clips together: they share the disk.
    DiskForecast forecast(const QDate& today) const;
    qint64 freeBytes() const;
    const QString& root() const { return root_; }

    // Pictures of days before this date were removed by retention (invalid: none ever were).
    QDate removedBefore() const;
    // The state of a picture path relative to the program folder, for a record taken on `takenOn`.
    PictureState stateOf(const QString& relative, const QDate& takenOn) const;

private:
    QString root_;
    Kind kind_;
    DatedRetention retention_;
};

// Text shown in place of a picture that is not there.
QString pictureStateText(PictureState state); // "图片缺失", "已过保留期", "" otherwise

} // namespace doruvura
