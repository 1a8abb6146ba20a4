#pragma once

#include "app/PanelFrameSink.h"
#include "devices/PlateCameraLibrary.h"
#include "devices/VideoLibraries.h"

#include <QStringList>

#include <memory>

namespace doruvura {

namespace sim {
class SimWorld;
class SimVideoCameras;
} // namespace sim
class ScreenPanel;
class PlateCameraBinding;
class VideoNetSdkBinding;
class VideoPlayerBinding;

// The one place where the console chooses its camera libraries: the vendor libraries loaded at
// run time, or with --simulate the simulator driven by a scenario (which journals every call).
class CameraBackends {
public:
    // Real libraries, each from the full path its FormLayout.ini key names (plateCameraLibrary,
    // videoNetLibrary, videoPlayerLibrary) or else looked for in the program's folders first.
    CameraBackends();
    // Simulator; the journal goes where the world says (<program folder>/sim/journal.jsonl).
    // Benchmarks may give another plate library (one that records in memory).
    explicit CameraBackends(std::unique_ptr<sim::SimWorld> world,
                            std::unique_ptr<IPlateCameraLibrary> plateLibrary = nullptr);
    ~CameraBackends();
    CameraBackends(const CameraBackends&) = delete;
    CameraBackends& operator=(const CameraBackends&) = delete;

    IPlateCameraLibrary& plateLibrary() { return *plate_; }
    VideoNetLibrary& videoNet() { return *videoNet_; }
    VideoPlayerLibrary& videoPlayer() { return *videoPlayer_; }
    sim::SimWorld* simWorld() { return world_.get(); }

    // One memo line for each camera library that cannot be used, naming it and why; empty when
    // all are loaded (always with the simulator). The first call looks for the libraries.
    QStringList libraryProblems() const;

    // The handle the libraries and the RTSP channels draw a panel's live picture with.
    PanelHandle panelHandle(ScreenPanel* panel);
    // Where the RTSP channels hand their pictures (real in both modes: only the camera maker's
    // libraries are simulated).
    VideoFrameSink& videoFrameSink() { return frameSink_; }

private:
    std::unique_ptr<sim::SimWorld> world_;
    PanelFrameSink frameSink_;
    std::unique_ptr<IPlateCameraLibrary> plate_;
    std::unique_ptr<VideoNetLibrary> ownedNet_;
    std::unique_ptr<VideoPlayerLibrary> ownedPlayer_;
    std::unique_ptr<sim::SimVideoCameras> simVideo_;
    VideoNetLibrary* videoNet_ = nullptr;
    VideoPlayerLibrary* videoPlayer_ = nullptr;
    // The real libraries' bindings (null with the simulator), asked for their problems.
    const PlateCameraBinding* plateBinding_ = nullptr;
    const VideoNetSdkBinding* netBinding_ = nullptr;
    const VideoPlayerBinding* playerBinding_ = nullptr;
};

} // namespace doruvura
