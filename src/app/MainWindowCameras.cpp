// The main window's cameras: creating and releasing the drivers, connecting them to the screen
// panels, the vehicle-service session and the handling of each recognition.
#include "app/CameraBackends.h"
#include "app/CameraSupervisor.h"
#include "app/MainWindow.h"
#include "app/PlateResultHandler.h"
#include "app/ScreenPanel.h"
#include "devices/HDCameraControl.h"
#include "devices/PlateCamera.h"
#include "devices/RtspCameras.h"
#include "devices/sim/SimWorld.h"
#include "foundation/LogFiles.h"

#include <QApplication>

namespace doruvura {
namespace {
constexpr int kScenarioPollMs = 100;
}

void TFrmMain_dozeriVuvezi::createCameras()
{
    try {
        videoSettings_ = CreateHDCamerasData();
        rtspCameras_ = std::make_unique<RtspCameras>(videoSettings_.get(), &backends_->videoFrameSink());
        videoControl_ =
            std::make_unique<THDCameraControl>(backends_->videoNet(), backends_->videoPlayer(), videoSettings_.get());
        videoControl_->setRtspCameras(rtspCameras_.get());
        throttleVideoWhenUnseen();
    } catch (...) {
        // The console runs on without video pictures and snapshots.
        videoControl_.reset();
        rtspCameras_.reset();
        WriteErrorLog(QStringLiteral("视频摄像机控制创建失败"));
    }
    supervisor_ = std::make_unique<CameraSupervisor>(settings_, *plateCameras_, videoControl_.get(), *backends_,
                                                     carPanels_, monitorPanels_);
    plateResults_ = std::make_unique<PlateResultHandler>(
        settings_, *plateCameras_, videoControl_.get(), emission_,
        [this](const QString& plate, const QString& colour) {
            return EmissionCheck(emission_, emission_.ServiceUrl, plate, colour);
        },
        [this](const QString& line) { AddMemoLine(line); });
    connect(&cameraTimer_, &QTimer::timeout, this, [this] {
        try {
            supervisor_->onCameraTimer();
            layoutTop();
        } catch (...) {
            WriteErrorLog(QStringLiteral("自动重连摄像头 异常"));
        }
    });
}

void TFrmMain_dozeriVuvezi::releaseCameras()
{
    // Nothing may call back into the window once it is gone: the handler and the supervisor go
    // first, then the video controller logs out of every camera, then the plate drivers close.
    try {
        plateResults_.reset();
        supervisor_.reset();
        videoControl_.reset();
        rtspCameras_.reset();
        videoSettings_.reset();
        FreePlateCameras(plateCameras_);
        backends_.reset();
    } catch (...) {
        WriteErrorLog(QStringLiteral("释放摄像头 异常"));
    }
}

void TFrmMain_dozeriVuvezi::ConnectCameras(int mode)
{
    supervisor_->ConnectCameras(mode);
    layoutTop();
    for (int i = 0; i < 4; ++i) {
        carPanels_[i]->update();
        monitorPanels_[i]->update();
    }
}

void TFrmMain_dozeriVuvezi::throttleVideoWhenUnseen()
{
    if (rtspCameras_)
        rtspCameras_->setThrottled(!isVisible() || isMinimized());
}

void TFrmMain_dozeriVuvezi::openEmissionSession()
{
    try {
        if (OpenEmissionSession(emission_, settings_))
            AddMemoLine(QStringLiteral("启用自动抬杆 --- 车辆排放标准"));
    } catch (...) {
        emission_.Enabled = false;
    }
}

bool TFrmMain_dozeriVuvezi::event(QEvent* event)
{
    if (const PlateResultEvent* result = PlateResultEvent::from(event)) {
        plateResults_->HandlePlateResult(result->position());
        return true;
    }
    return QWidget::event(event);
}

void TFrmMain_dozeriVuvezi::quitWhenScenarioEnds()
{
    sim::SimWorld* world = backends_->simWorld();
    if (!world || !world->scenario().quitAfterMs)
        return;
    const qint64 quitAfterMs = *world->scenario().quitAfterMs;
    connect(&scenarioEndTimer_, &QTimer::timeout, this, [this, world, quitAfterMs] {
        if (world->clockStarted() && world->elapsedMs() >= quitAfterMs)
            exitApplication();
    });
    scenarioEndTimer_.start(kScenarioPollMs);
}

} // namespace doruvura
