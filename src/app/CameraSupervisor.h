#pragma once

#include "app/ScreenLayout.h"
#include "foundation/Settings.h"

#include <array>
#include <functional>

namespace doruvura {

class PlateCameraSet;
class THDCameraControl;
class ScreenPanel;
class CameraBackends;

// Connects the plate and video cameras to the panels of their screen columns, at start-up and
// after the settings (mode 0), on the refresh button (mode 1, cameras set to refresh) and every
// five minutes (mode 2, cameras set to refresh automatically that are down).
class CameraSupervisor {
public:
    enum Mode { AllCameras = 0, ManualRefresh = 1, AutomaticRefresh = 2 };

    CameraSupervisor(const MainSettings& settings, PlateCameraSet& plateCameras, THDCameraControl* videoControl,
                     CameraBackends& backends, std::array<ScreenPanel*, 4> carPanels,
                     std::array<ScreenPanel*, 4> monitorPanels);

    void ConnectCameras(int mode);

    // What each screen column shows with the current settings (configured cameras only).
    std::array<ScreenUse, 4> screenUse() const;

    bool reconnectBusy() const { return reconnectBusy_; }
    // The five-minute timer: one automatic reconnect at a time.
    void onCameraTimer();

private:
    void connectPlateCamera(int index, int mode);
    void connectVideoCamera(int channel, int mode);
    bool videoChannelConfigured(int channel) const;

    const MainSettings& settings_;
    PlateCameraSet& plateCameras_;
    THDCameraControl* videoControl_;
    CameraBackends& backends_;
    std::array<ScreenPanel*, 4> carPanels_;
    std::array<ScreenPanel*, 4> monitorPanels_;
    bool reconnectBusy_ = false;
};

// Screen value of a camera: 1..4 for a column, 0 for none (also for a value that is not a number).
int screenColumnOf(const QString& screenSetting);
// An address counts as configured when it contains a ".".
bool isConfiguredAddress(const QString& address);
// Video channel 1..4 has a camera set in the settings, or an RTSP address.
bool videoChannelConfigured(const MainSettings& settings, const THDCameraControl* videoControl, int channel);

} // namespace doruvura
