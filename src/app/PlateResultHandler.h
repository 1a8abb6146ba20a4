#pragma once

#include "backoffice/EmissionClient.h"
#include "foundation/Settings.h"
#include "ledger/LedgerRecord.h"

#include <functional>
#include <memory>

namespace doruvura {

class PlateCameraSet;
class TCarnoCamera;
class THDCameraControl;
struct TPlateResult;

// What the console does with one recognition: stores the close-up and the scene picture, takes
// scene snapshots, writes the plate into the memo, asks the vehicle service about the emission
// standard and lifts both barriers of the lane or tells the driver why not.
class PlateResultHandler {
public:
    using MemoSink = std::function<void(const QString&)>;
    using EmissionChecker = std::function<EmissionVerdict(const QString& plate, const QString& colour)>;

    PlateResultHandler(const MainSettings& settings, PlateCameraSet& cameras, THDCameraControl* videoControl,
                       const EmissionSession& session, EmissionChecker checker, MemoSink memo);
    ~PlateResultHandler();

    // The recognition posted by the camera at this position (1, 2, 3, 11, 12, 13).
    void HandlePlateResult(int position);
    // The steps after a passed check for lane "A" or "B" (prompts, frames, log line, both barriers)
    // for a vehicle let in by hand. The texts say "人工放行" where the automatic ones say the vehicle
    // meets stage V, which it was not shown to; the memo line is the caller's. The barrier results
    // in order.
    QList<GateResult> admitManually(const QString& lane, const QString& plate, const QString& colour);

private:
    enum class Lane { None, A, B };

    void handle(TCarnoCamera& driver);
    Lane laneOf(const TCarnoCamera& driver) const;
    bool checkRunsFor(Lane lane) const;
    // What the lane A admission says: memo line (empty: none), camera text, log line.
    struct AdmitTexts {
        QString memo;
        QString camera;
        QString log;
    };
    QList<GateResult> admit(Lane lane, const AdmitTexts& texts);
    void refuse(Lane lane, const QString& plate, const QString& colour, const QString& message);
    TCarnoCamera& leftOf(Lane lane) const;
    TCarnoCamera& rightOf(Lane lane) const;

    const MainSettings& settings_;
    PlateCameraSet& cameras_;
    THDCameraControl* videoControl_;
    const EmissionSession& session_;
    EmissionChecker checker_;
    MemoSink memo_;
    std::unique_ptr<TPlateResult> result_; // over 2 MiB: one, reused for every recognition
};

// Mode of a plate camera (the item index of the settings dialog); not a number counts as 0.
int plateCameraMode(const QString& setting);

} // namespace doruvura
