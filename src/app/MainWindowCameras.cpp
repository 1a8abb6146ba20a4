// The main window's cameras: creating and releasing the drivers, connecting them to the screen
// panels, the vehicle-service session and the handling of each recognition.
#include "app/CameraBackends.h"
#include "app/CameraSupervisor.h"
#include "app/MainWindow.h"
#include "app/PictureUpkeep.h"
#include "app/PlateResultHandler.h"
#include "app/ScreenPanel.h"
#include "app/SerialWorker.h"
#include "app/VehicleRecorder.h"
#include "devices/HDCameraControl.h"
#include "devices/PlateCamera.h"
#include "devices/RtspCameras.h"
#include "devices/sim/SimJournal.h"
#include "devices/sim/SimWorld.h"
#include "foundation/LogFiles.h"
#include "ledger/LedgerCheckpoint.h"
#include "ledger/LedgerDatabase.h"

#include <QApplication>

namespace doruvura {
namespace {
constexpr int kScenarioPollMs = 100;
}

void TFrmMain_dozeriVuvezi::createLedger()
{
    LedgerWriter::Options options{defaultLedgerPath()};
    options.signingKeyFile = SigningKey::defaultKeyFile();
    options.device = settings_.machineCode;
    ledger_ = std::make_unique<LedgerWriter>(options);
    recorder_ = std::make_unique<VehicleRecorder>(*ledger_, settings_.machineCode, systemClock());
    recorder_->setArchive(ArchiveLookup(defaultLedgerPath()));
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
        rtspCameras_ = std::make_unique<RtspCameras>(videoSettings_.get(), &backends_->videoFrameSink());
        videoControl_ =
            std::make_unique<THDCameraControl>(backends_->videoNet(), backends_->videoPlayer(), videoSettings_.get());
        videoControl_->setRtspCameras(rtspCameras_.get());
        // Each clip's result goes to its passage's record; the recorder queues it for the ledger's thread.
        videoControl_->setPassageRecordingSink(
            [recorder = recorder_.get()](const PassageRecording& recording) { recorder->clipRecorded(recording); });
        throttleVideoWhenUnseen();
    } catch (...) {
        // The console runs on without video pictures and snapshots.
        videoControl_.reset();
        rtspCameras_.reset();
        WriteErrorLog(QStringLiteral("视频摄像机控制创建失败"));
    }
    supervisor_ = std::make_unique<CameraSupervisor>(settings_, *plateCameras_, videoControl_.get(), *backends_,
                                                     carPanels_, monitorPanels_);
    emission_ = std::make_unique<SharedEmissionSession>();
    emissionLogins_ = std::make_unique<SerialWorker>(QStringLiteral("vehicle service login"));
    plateResults_ = std::make_unique<PlateResultHandler>(
        settings_, *plateCameras_, videoControl_.get(),
        [session = emission_.get()](const QString& plate, const QString& colour) {
            return session->check(plate, colour);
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
    // Nothing may call back into the window once it is gone: the vehicle-service requests in
    // flight end at once, the handler (which lifts nothing for them) and the supervisor go
    // first, then the video controller logs out of every camera, then the plate drivers close.
    try {
        if (emission_)
            emission_->stop();
        emissionLogins_.reset();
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
    reportCamerasToOutlets();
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
    if (emissionLoginPending_)
        return; // the login under way opens it with the same settings
    emissionLoginPending_ = true;
    emissionLogins_->post([this, session = emission_.get(), settings = settings_] {
        bool enabled = false;
        try {
            enabled = session->open(settings);
        } catch (...) {
            WriteRootErrorLog(QStringLiteral("登录接口报错 异常"));
        }
        if (session->stopped())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, enabled] {
                emissionLoginPending_ = false;
                if (enabled)
                    AddMemoLine(QStringLiteral("启用自动抬杆 --- 车辆排放标准"));
            },
            Qt::QueuedConnection);
    });
}

// While automatic lifting is off because the login failed, every clock tick tries again.
void TFrmMain_dozeriVuvezi::retryEmissionLogin()
{
    if (!emissionLoginPending_ && !emission_->enabled() && !settings_.emissionServiceUrl.trimmed().isEmpty())
        openEmissionSession();
}

int TFrmMain_dozeriVuvezi::checksUnderWay() const
{
    return plateResults_ ? plateResults_->checksUnderWay() : 0;
}

bool TFrmMain_dozeriVuvezi::event(QEvent* event)
{
    if (const PlateResultEvent* result = PlateResultEvent::from(event)) {
        pictureUpkeep_->onVehicle();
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
