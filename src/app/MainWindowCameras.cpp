// The main window's cameras: creating and releasing the drivers, connecting them to the screen
// panels, the vehicle-service session and the handling of each recognition.
#include "app/CameraBackends.h"
#include "app/CameraSupervisor.h"
#include "app/MainWindow.h"
#include "app/PlateResultHandler.h"
#include "app/ScreenPanel.h"
#include "app/VehicleRecorder.h"
#include "devices/HDCameraControl.h"
#include "devices/PlateCamera.h"
#include "devices/sim/SimJournal.h"
#include "devices/sim/SimWorld.h"
#include "foundation/LogFiles.h"
#include "ledger/LedgerDatabase.h"

#include <QApplication>

namespace doruvura {
namespace {
constexpr int kScenarioPollMs = 100;
}

void TFrmMain_dozeriVuvezi::createLedger()
{
    ledger_ = std::make_unique<LedgerWriter>(LedgerWriter::Options{defaultLedgerPath()});
    recorder_ = std::make_unique<VehicleRecorder>(*ledger_, settings_.machineCode, systemClock());
    if (sim::SimWorld* world = backends_->simWorld()) {
        recorder_->setCommitWitness([world](const LedgerTicket& ticket, const QString& plate, bool committed) {
            world->journal().record(
                {{"call", "ledger-commit"}, {"id", ticket.recordId}, {"plate", plate}, {"committed", committed}});
        });
    }
    // The writer's thread reports; the memo hears of each failure once, and of the way back.
    connect(ledger_.get(), &LedgerWriter::writeFailed, this,
            [this](const QString& error) { AddMemoLine(QStringLiteral("车辆记录无法写入, 记录暂存内存: ") + error); });
    connect(ledger_.get(), &LedgerWriter::writeRecovered, this,
            [this] { AddMemoLine(QStringLiteral("车辆记录恢复写入")); });
    connect(ledger_.get(), &LedgerWriter::setAside, this, [this](const QString& aside) {
        AddMemoLine(QStringLiteral("车辆记录文件损坏, 已另存为 ") + aside + QStringLiteral(", 新建记录文件"));
    });
}

void TFrmMain_dozeriVuvezi::createCameras()
{
    try {
        videoSettings_ = CreateHDCamerasData();
        videoControl_ =
            std::make_unique<THDCameraControl>(backends_->videoNet(), backends_->videoPlayer(), videoSettings_.get());
    } catch (...) {
        // The console runs on without video pictures and snapshots.
        videoControl_.reset();
        WriteErrorLog(QStringLiteral("视频摄像机控制创建失败"));
    }
    supervisor_ = std::make_unique<CameraSupervisor>(settings_, *plateCameras_, videoControl_.get(), *backends_,
                                                     carPanels_, monitorPanels_);
    plateResults_ = std::make_unique<PlateResultHandler>(
        settings_, *plateCameras_, videoControl_.get(), emission_,
        [this](const QString& plate, const QString& colour) {
            return EmissionCheck(emission_, emission_.ServiceUrl, plate, colour);
        },
        [this](const QString& line) { AddMemoLine(line); }, *recorder_);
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
