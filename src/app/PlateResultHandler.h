#pragma once

#include "backoffice/EmissionClient.h"
#include "foundation/Settings.h"

#include <functional>
#include <memory>

namespace doruvura {

class PlateCameraSet;
class TCarnoCamera;
class THDCameraControl;
class VehicleRecorder;
struct TPlateResult;

// What the console does with one recognition: stores the close-up and the scene picture, takes
// scene snapshots, writes the plate into the memo, asks the vehicle service about the emission
// standard and lifts both barriers of the lane or tells the driver why not. Every recognition it
// takes (or finds dropped) goes into the vehicle ledger through the recorder; an admitted vehicle's
// record is on disk before its first barrier command.
class PlateResultHandler {
public:
    using MemoSink = std::function<void(const QString&)>;
    using EmissionChecker = std::function<EmissionVerdict(const QString& plate, const QString& colour)>;

    PlateResultHandler(const MainSettings& settings, PlateCameraSet& cameras, THDCameraControl* videoControl,
                       const EmissionSession& session, EmissionChecker checker, MemoSink memo,
                       VehicleRecorder& recorder);
    ~PlateResultHandler();

    // The recognition posted by the camera at this position (1, 2, 3, 11, 12, 13).
    void HandlePlateResult(int position);

private:
    enum class Lane { None, A, B };

    void handle(TCarnoCamera& driver);
    Lane laneOf(const TCarnoCamera& driver) const;
    bool checkRunsFor(Lane lane) const;
    void admit(Lane lane, const QString& plate, const QString& colour);
    void refuse(Lane lane, const QString& plate, const QString& colour, const QString& message);
    TCarnoCamera& leftOf(Lane lane) const;
    TCarnoCamera& rightOf(Lane lane) const;

    const MainSettings& settings_;
    PlateCameraSet& cameras_;
    THDCameraControl* videoControl_;
    const EmissionSession& session_;
    EmissionChecker checker_;
    MemoSink memo_;
    VehicleRecorder& recorder_;
    std::unique_ptr<TPlateResult> result_; // over 2 MiB: one, reused for every recognition
};

// Mode of a plate camera (the item index of the settings dialog); not a number counts as 0.
int plateCameraMode(const QString& setting);

} // namespace doruvura
