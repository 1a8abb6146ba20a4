#include "app/CameraBackends.h"

#include "app/ScreenPanel.h"
#include "devices/PlateCameraBinding.h"
#include "devices/VideoLibraryBinding.h"
#include "devices/sim/SimPlateCameraLibrary.h"
#include "devices/sim/SimVideoCameras.h"
#include "devices/sim/SimWorld.h"

namespace doruvura {

CameraBackends::CameraBackends()
    : plate_(std::make_unique<PlateCameraBinding>()), ownedNet_(std::make_unique<VideoNetSdkBinding>()),
      ownedPlayer_(std::make_unique<VideoPlayerBinding>()), videoNet_(ownedNet_.get()), videoPlayer_(ownedPlayer_.get())
{}

CameraBackends::CameraBackends(std::unique_ptr<sim::SimWorld> world, std::unique_ptr<IPlateCameraLibrary> plateLibrary)
    : world_(std::move(world)), plate_(std::move(plateLibrary))
{
    world_->setFrameSink(&frameSink_);
    if (!plate_)
        plate_ = std::make_unique<sim::SimPlateCameraLibrary>(*world_);
    simVideo_ = std::make_unique<sim::SimVideoCameras>(*world_);
    videoNet_ = simVideo_.get();
    videoPlayer_ = simVideo_.get();
}

CameraBackends::~CameraBackends()
{
    if (world_)
        world_->setFrameSink(nullptr);
}

PanelHandle CameraBackends::panelHandle(ScreenPanel* panel)
{
    if (!panel)
        return 0;
    const PanelHandle handle = world_ ? PanelFrameSink::handleOf(panel) : static_cast<PanelHandle>(panel->winId());
    frameSink_.registerPanel(handle, panel);
    return handle;
}

} // namespace doruvura
