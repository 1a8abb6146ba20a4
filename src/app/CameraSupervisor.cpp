/*
 * Decides for each plate camera and video channel whether to connect, leave or stop it, from its
 * address, screen column and refresh value in the settings. ConnectCameras makes one pass, plate
 * cameras first and then the video channels, and the timer runs the same pass in automatic mode.
 * The settings are read afresh on each pass, so a changed address or column counts from the next
 * one. screenUse applies the same address and column tests without touching a camera.
 */
#include "app/CameraSupervisor.h"

#include "app/CameraBackends.h"
#include "app/ScreenPanel.h"
#include "devices/HDCameraControl.h"
#include "devices/PlateCamera.h"
#include "foundation/LogFiles.h"

#include <QDate>

namespace doruvura {
namespace {

// The four plate cameras in the order they are connected.
struct PlateCameraEntry {
    CameraSlot slot;
    // Pointer to the accessor rather than to a driver, so the table can be constant and is applied
    // to the supervisor's own PlateCameraSet on each pass.
    TCarnoCamera& (PlateCameraSet::*driver)() const;
    const char* connected;
    const char* failed;
};

const std::array<PlateCameraEntry, 4> kPlateCameras = {{
    {CameraSlot::ALeft, &PlateCameraSet::PlateCamALeft, "连接左边摄像头成功(离场重连) 地磅A",
     "连接左边摄像头失败！地磅A"},
    {CameraSlot::ARight, &PlateCameraSet::PlateCamARight, "连接右边摄像头成功(离场重连) 地磅A",
     "连接右边摄像头失败！地磅A"},
    {CameraSlot::BLeft, &PlateCameraSet::PlateCamBLeft, "连接左边摄像头成功(离场重连) 地磅B",
     "连接左边摄像头失败！地磅B"},
    {CameraSlot::BRight, &PlateCameraSet::PlateCamBRight, "连接右边摄像头成功(离场重连) 地磅B",
     "连接右边摄像头失败！地磅B"},
}};

// Video channels 1..4 and their settings.
const std::array<CameraSlot, 4> kVideoSlots = {CameraSlot::AMid, CameraSlot::AMid2, CameraSlot::BMid,
                                               CameraSlot::BMid2};

const QString kConnectLog = QStringLiteral("aquorCamera");

// Whether a camera with this refresh value is reconnected in this mode.
bool reconnectDue(int mode, int refresh, bool down)
{
    // Refresh 0 connects only in mode 0, refresh 1 also on the button, and refresh 2 also on the
    // timer when the camera is down. The down flag plays no part in modes 0 and 1, so those
    // reconnect a working camera too.
    return mode == CameraSupervisor::AllCameras || (mode == CameraSupervisor::ManualRefresh && refresh > 0) ||
           (mode == CameraSupervisor::AutomaticRefresh && refresh > 1 && down);
}
} // namespace

int screenColumnOf(const QString& screenSetting)
{
    // Out-of-range numbers become 0 as well: "3" gives 3, "5" and "-1" give 0. Callers index
    // four-element arrays with the result minus 1, so they must test for 0 first.
    const int value = IntegerOr(screenSetting, 0);
    return value >= 1 && value <= 4 ? value : 0;
}

bool isConfiguredAddress(const QString& address)
{
    // A host name without a dot therefore counts as not configured, and its camera is closed on
    // the next pass.
    return address.trimmed().contains(QLatin1Char('.'));
}

CameraSupervisor::CameraSupervisor(const MainSettings& settings, PlateCameraSet& plateCameras,
                                   THDCameraControl* videoControl, CameraBackends& backends,
                                   std::array<ScreenPanel*, 4> carPanels, std::array<ScreenPanel*, 4> monitorPanels)
    : settings_(settings), plateCameras_(plateCameras), videoControl_(videoControl), backends_(backends),
      carPanels_(carPanels), monitorPanels_(monitorPanels)
{}

void CameraSupervisor::ConnectCameras(int mode)
{
    for (int i = 0; i < int(kPlateCameras.size()); ++i)
        connectPlateCamera(i, mode);
    for (int channel = 1; channel <= 4; ++channel)
        connectVideoCamera(channel, mode);
}

void CameraSupervisor::connectPlateCamera(int index, int mode)
{
    const PlateCameraEntry& entry = kPlateCameras[size_t(index)];
    const CameraSettings& camera = settings_.camera(entry.slot);
    TCarnoCamera& driver = (plateCameras_.*entry.driver)();
    // Clearing the address in the settings is what disconnects a camera: this runs in every mode,
    // before the refresh value is looked at.
    if (!isConfiguredAddress(camera.ip)) {
        driver.Close();
        return;
    }
    const int column = screenColumnOf(camera.screen);
    ScreenPanel* panel = column > 0 ? carPanels_[size_t(column - 1)] : nullptr;
    // A configured camera without a column is neither opened nor closed here. The driver is asked
    // whether it is online only in automatic mode, the one mode where the answer matters.
    if (panel && reconnectDue(mode, IntegerOr(camera.refresh, 0), mode == AutomaticRefresh && !driver.IsOnline())) {
        driver.Close();
        if (driver.Open(camera.ip.trimmed(), backends_.panelHandle(panel))) {
            // The tooltip keeps the result of the last connection attempt; it is not updated when
            // the camera drops out later.
            panel->setToolTip(QStringLiteral("在线"));
            WriteNamedLog(QString::fromUtf8(entry.connected), kConnectLog);
        } else {
            panel->setToolTip(QStringLiteral("离线"));
            WriteNamedLog(QString::fromUtf8(entry.failed), kConnectLog);
        }
    }
    try {
        // Sent on every pass to a camera that is online, whether or not it was just reconnected,
        // so the timer also carries the date over midnight.
        if (driver.IsOnline())
            driver.SendScreenFrame(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")), 0x62, 0);
    } catch (...) {
        // The date line is a courtesy to the driver; a failure must not stop the other cameras.
    }
}

void CameraSupervisor::connectVideoCamera(int channel, int mode)
{
    if (!videoControl_)
        return;
    const CameraSettings& camera = settings_.camera(kVideoSlots[size_t(channel - 1)]);
    if (!videoChannelConfigured(channel)) {
        videoControl_->StopChannels(channel);
        return;
    }
    const int column = screenColumnOf(camera.screen);
    ScreenPanel* panel = column > 0 ? monitorPanels_[size_t(column - 1)] : nullptr;
    if (!panel || !reconnectDue(mode, IntegerOr(camera.refresh, 0), videoControl_->channelDown(channel)))
        return;
    // The old stream is stopped before the panel and its bounds are replaced, and the channel
    // starts again only once both are set.
    videoControl_->StopChannels(channel);
    // The panel's bounds with right and bottom exclusive (QRect's right() and bottom() are the
    // last pixel inside).
    const QRect bounds = panel->geometry();
    // A panel at x 640 with width 640 gives a right edge of 1280, where QRect::right() would give
    // 1279.
    videoControl_->setVideoPanel(channel, HDCameraPanel{backends_.panelHandle(panel), bounds.x(), bounds.y(),
                                                        bounds.x() + bounds.width(), bounds.y() + bounds.height()});
    videoControl_->InitHDCameraChannels(channel);
}

std::array<ScreenUse, 4> CameraSupervisor::screenUse() const
{
    // One column can end up with both flags set, when a plate camera and a video channel name the
    // same one.
    std::array<ScreenUse, 4> use{};
    for (const PlateCameraEntry& entry : kPlateCameras) {
        const CameraSettings& camera = settings_.camera(entry.slot);
        if (const int column = screenColumnOf(camera.screen); column > 0 && isConfiguredAddress(camera.ip))
            use[size_t(column - 1)].plate = true;
    }
    for (int channel = 1; channel <= 4; ++channel) {
        const CameraSettings& camera = settings_.camera(kVideoSlots[size_t(channel - 1)]);
        if (const int column = screenColumnOf(camera.screen); column > 0 && videoChannelConfigured(channel))
            use[size_t(column - 1)].video = true;
    }
    return use;
}

// The channel must be 1 to 4, as it indexes kVideoSlots unchecked. Without a video control only
// the address in the settings counts.
bool videoChannelConfigured(const MainSettings& settings, const THDCameraControl* videoControl, int channel)
{
    // An RTSP channel's address is its RTSP address in HDCamera.ini.
    return isConfiguredAddress(settings.camera(kVideoSlots[size_t(channel - 1)]).ip) ||
           (videoControl && videoControl->isRtspChannel(channel));
}

bool CameraSupervisor::videoChannelConfigured(int channel) const
{
    // The namespace is spelled out because the member of the same name hides the free function
    // here.
    return doruvura::videoChannelConfigured(settings_, videoControl_, channel);
}

void CameraSupervisor::onCameraTimer()
{
    // A tick that arrives while an earlier one is still connecting is dropped, not queued; the
    // next tick makes a full pass anyway.
    if (reconnectBusy_)
        return;
    reconnectBusy_ = true;
    ConnectCameras(AutomaticRefresh);
    reconnectBusy_ = false;
}

} // namespace doruvura
