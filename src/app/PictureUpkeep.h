#pragma once

#include "foundation/PictureRetention.h"

#include <QDate>
#include <QObject>

#include <functional>
#include <memory>

class QThread;

namespace doruvura {

class Clock;

// Looks after the picture disk while the console runs: once a day, on a worker thread, it removes
// the pictures, the passage clips and the dated log folders past their keeping times ("图片保留天数",
// clipKeepDays, logKeepDays; 0 keeps all) and forecasts how long the disk lasts, warning in the memo below 14 days;
// while less than 1 GiB is free it warns at every new vehicle (and removes nothing beyond the keeping time on its own).
// The ledger bounds what a pass may remove: never a day among its newest keeping-time days with records, whatever the
// wall clock says.
class PictureUpkeep : public QObject {
    Q_OBJECT
public:
    using MemoSink = std::function<void(const QString&)>;
    // The oldest of the ledger's newest `days` days with records (invalid: no records); called on
    // the worker thread.
    using LedgerDays = std::function<QDate(int days)>;
    struct Limits {
        qint64 lowSpaceBytes = PictureRetention::kLowSpaceBytes;
        int forecastWarnDays = PictureRetention::kForecastWarnDays;
    };

    PictureUpkeep(QString root, MemoSink memo, const Clock& clock, LedgerDays ledgerDays, Limits limits);
    ~PictureUpkeep() override; // waits for a pass still running

    // From the clock tick: starts the day's pass once per day with these keeping times.
    void onTick(int pictureKeepDays, int logKeepDays, int clipKeepDays = 0);
    // For each new vehicle: the low-space warning.
    void onVehicle();
    bool passRunning() const;

signals:
    void passFinished();

private:
    struct PassResult {
        RetentionRun pictures;
        RetentionRun logs;
        RetentionRun clips;
        DiskForecast forecast;
        int pictureKeepDays = 0;
        int logKeepDays = 0;
        int clipKeepDays = 0;
        QDate today;
    };
    void report(const PassResult& result);

    QString root_;
    MemoSink memo_;
    const Clock& clock_;
    LedgerDays ledgerDays_;
    Limits limits_;
    QDate lastPass_;
    std::unique_ptr<QThread> worker_;
};

// The memo lines of a pass and of a vehicle on a nearly full disk.
QString retentionMemoText(const RetentionRun& run, int keepDays, PictureRetention::Kind kind);
QString logRetentionMemoText(const RetentionRun& run, int keepDays);
QString dateMovedMemoText(const QDate& lastPass, const QDate& today);
QString forecastMemoText(const DiskForecast& forecast);
QString lowSpaceMemoText(qint64 freeBytes);

} // namespace doruvura
