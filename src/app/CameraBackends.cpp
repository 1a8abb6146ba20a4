/*
 * Builds either the bindings to the real camera libraries or a simulated set around one SimWorld,
 * and hands out the same interfaces in both cases. The constructor used fixes the mode for the
 * object's lifetime, and a set world_ marks simulation from then on. videoNet_ and videoPlayer_
 * only point into whichever owner was filled. panelHandle registers each panel with frameSink_
 * under the handle it returns.
 */
#include "app/CameraBackends.h"

#include "app/ScreenPanel.h"
#include "devices/PlateCameraBinding.h"
#include "devices/VideoLibraryBinding.h"
#include "devices/sim/SimPlateCameraLibrary.h"
#include "devices/sim/SimVideoCameras.h"
#include "devices/sim/SimWorld.h"

#include "foundation/Settings.h"

namespace doruvura {
namespace {
// The full path of a camera library from FormLayout.ini; empty = look for it by name.
QString configuredLibraryPath(const char* key)
{
    QString path;
    AccessFormSetting(QString::fromLatin1(kMainSection), QString::fromLatin1(key), path, SettingsMode::Read);
    return path.trimmed();
}

template <typename Binding> void noteProblem(const Binding& binding, QStringList& problems)
{
    if (!binding.isLoaded())
        problems << QStringLiteral("摄像机库 %1 加载失败: %2").arg(binding.libraryName(), binding.errorText());
}
} // namespace

CameraBackends::CameraBackends()
{
    auto plate = std::make_unique<PlateCameraBinding>(QString::fromLatin1(PlateCameraBinding::kDefaultLibraryName),
                                                      configuredLibraryPath("plateCameraLibrary"));
    auto net =
        std::make_unique<VideoNetSdkBinding>(QStringLiteral("NetSDKDLL"), configuredLibraryPath("videoNetLibrary"));
    auto player =
        std::make_unique<VideoPlayerBinding>(QStringLiteral("DllPlayer"), configuredLibraryPath("videoPlayerLibrary"));
    // Taken before the owners move into interface pointers, because noteProblem needs the concrete
    // binding types. Moving a unique_ptr leaves the object in place, so these stay valid.
    plateBinding_ = plate.get();
    netBinding_ = net.get();
    playerBinding_ = player.get();
    plate_ = std::move(plate);
    ownedNet_ = std::move(net);
    ownedPlayer_ = std::move(player);
    videoNet_ = ownedNet_.get();
    videoPlayer_ = ownedPlayer_.get();
}

CameraBackends::CameraBackends(std::unique_ptr<sim::SimWorld> world, std::unique_ptr<IPlateCameraLibrary> plateLibrary)
    : world_(std::move(world)), plate_(std::move(plateLibrary))
{
    // world_ is used unchecked here and below, so the caller must pass a non-null world.
    world_->setFrameSink(&frameSink_);
    if (!plate_)
        plate_ = std::make_unique<sim::SimPlateCameraLibrary>(*world_);
    simVideo_ = std::make_unique<sim::SimVideoCameras>(*world_);
    videoNet_ = simVideo_.get();
    videoPlayer_ = simVideo_.get();
}

CameraBackends::~CameraBackends()
{
    // Members are destroyed in reverse order of declaration, so frameSink_ goes before world_;
    // detaching it here keeps the world from holding a dead sink.
    if (world_)
        world_->setFrameSink(nullptr);
}

QStringList CameraBackends::libraryProblems() const
{
    QStringList problems;
    if (plateBinding_)
        noteProblem(*plateBinding_, problems);
    if (netBinding_)
        noteProblem(*netBinding_, problems);
    if (playerBinding_)
        noteProblem(*playerBinding_, problems);
    return problems;
}

PanelHandle CameraBackends::panelHandle(ScreenPanel* panel)
{
    if (!panel)
        return 0;
    // With real libraries winId() makes Qt create the panel's native window if it has none yet.
    const PanelHandle handle = world_ ? PanelFrameSink::handleOf(panel) : static_cast<PanelHandle>(panel->winId());
    frameSink_.registerPanel(handle, panel);
    return handle;
}

} // namespace doruvura
