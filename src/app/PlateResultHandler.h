#pragma once

#include "app/GateVehicle.h"
#include "backoffice/EmissionClient.h"
#include "devices/ClipSettings.h"
#include "foundation/Settings.h"
#include "ledger/LedgerRecord.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace doruvura {

class PlateCameraSet;
class SerialWorker;
class TCarnoCamera;
class THDCameraControl;
class VehicleRecorder;
struct TPlateResult;

// What the console does with one recognition: stores the close-up and the scene picture, takes
// scene snapshots, writes the plate into the memo, asks the vehicle service about the emission
// standard and lifts both barriers of the lane or tells the driver why not. Every recognition it
// takes (or finds dropped) gets one vehicle-ledger record through the recorder; an admitted
// vehicle's record is on disk before its first barrier command.
//
// Everything but the check runs on the window thread. Each lane has its own worker for the
// checks, so its vehicles are finished in the order they came while the other lane never waits
// for them; the steps after the verdict run on the window thread when it arrives.
class PlateResultHandler {
public:
    using MemoSink = std::function<void(const QString&)>;
    // Runs on a lane's worker. Nothing: no check was made (the session is not enabled).
    using EmissionChecker = std::function<std::optional<EmissionVerdict>(const QString& plate, const QString& colour)>;

    PlateResultHandler(const MainSettings& settings, PlateCameraSet& cameras, THDCameraControl* videoControl,
                       EmissionChecker checker, MemoSink memo, VehicleRecorder& recorder);
    // Waits for the checks under way (the checker must have been told to stop first); no barrier
    // is lifted for a vehicle whose verdict had not yet arrived.
    ~PlateResultHandler();

    // The recognition posted by the camera at this position (1, 2, 3, 11, 12, 13).
    void HandlePlateResult(int position);
    // Vehicles sent to their lane's check whose verdict has not been acted on yet.
    int checksUnderWay() const { return checksUnderWay_; }
    // The steps after a passed check for lane "A" or "B" (prompts, frames, log line, both barriers)
    // for a vehicle let in by hand. The texts say "人工放行" where the automatic ones say the vehicle
    // meets stage V, which it was not shown to; the memo line is the caller's. The barrier results
    // in order.
    QList<GateResult> admitManually(const QString& lane, const QString& plate, const QString& colour);

private:
    void handle(TCarnoCamera& driver, GateVehicle& vehicle);
    void askService(GateVehicle vehicle);
    void finish(GateVehicle& vehicle);
    Lane laneOf(const TCarnoCamera& driver) const;
    // The camera's mode setting (0 when it is none of the lanes' plate cameras).
    int modeOf(const TCarnoCamera& driver) const;
    bool checkRunsFor(Lane lane) const;
    void admit(GateVehicle& vehicle);
    // What a lane A admission says: memo line (empty: none), camera text, log line.
    struct AdmitTexts {
        QString memo;
        QString camera;
        QString log;
    };
    // Lane A: memo line, prompts, display frames and log line; lane B: nothing.
    void announce(Lane lane, const AdmitTexts& texts);
    // OpenGate of the lane's left, then right camera.
    QList<GateResult> openGates(Lane lane);
    void refuse(const GateVehicle& vehicle);
    TCarnoCamera& leftOf(Lane lane) const;
    TCarnoCamera& rightOf(Lane lane) const;

    const MainSettings& settings_;
    PlateCameraSet& cameras_;
    THDCameraControl* videoControl_;
    EmissionChecker checker_;
    MemoSink memo_;
    VehicleRecorder& recorder_;
    std::unique_ptr<TPlateResult> result_; // over 2 MiB: one, reused for every recognition
    std::atomic<bool> stopping_{false};
    int checksUnderWay_ = 0; // window thread only
    QObject windowThread_;   // verdicts are queued calls to it, dropped once it is gone
    std::unique_ptr<SerialWorker> laneA_;
    std::unique_ptr<SerialWorker> laneB_;
};

// Mode of a plate camera (the item index of the settings dialog); not a number counts as 0.
int plateCameraMode(const QString& setting);
// The clip settings of the passages, as FormLayout.ini keeps them.
ClipSettings clipSettingsOf(const MainSettings& settings);

} // namespace doruvura
