#pragma once

#include "foundation/PictureRetention.h"

#include <QDate>
#include <QObject>

#include <functional>
#include <memory>

class QThread;

namespace doruvura {

class Clock;

// Looks after the picture disk while the console runs: once a day it removes the pictures past
// their keeping time ("图片保留天数", 0 keeps all) on a worker thread and forecasts how long the disk
// lasts, warning in the memo below 14 days; while less than 1 GiB is free it warns at every new
// vehicle (and removes nothing beyond the keeping time on its own).
class PictureUpkeep : public QObject {
    Q_OBJECT
public:
    using MemoSink = std::function<void(const QString&)>;
    struct Limits {
        qint64 lowSpaceBytes = PictureRetention::kLowSpaceBytes;
        int forecastWarnDays = PictureRetention::kForecastWarnDays;
    };

    PictureUpkeep(QString root, MemoSink memo, const Clock& clock, Limits limits);
    ~PictureUpkeep() override; // waits for a pass still running

    // From the clock tick: starts the day's pass once per day with this keeping time.
    void onTick(int keepDays);
    // For each new vehicle: the low-space warning.
    void onVehicle();
    bool passRunning() const;

signals:
    void passFinished();

private:
    struct PassResult {
        RetentionRun run;
        DiskForecast forecast;
        int keepDays = 0;
    };
    void report(const PassResult& result);

    QString root_;
    MemoSink memo_;
    const Clock& clock_;
    Limits limits_;
    QDate lastPass_;
    std::unique_ptr<QThread> worker_;
};

// The memo lines of a pass and of a vehicle on a nearly full disk.
QString retentionMemoText(const RetentionRun& run, int keepDays);
QString forecastMemoText(const DiskForecast& forecast);
QString lowSpaceMemoText(qint64 freeBytes);

} // namespace doruvura
