#include "app/PlateResultHandler.h"

#include "app/CameraSupervisor.h"
#include "app/SerialWorker.h"
#include "app/VehicleRecorder.h"

#include "devices/HDCameraControl.h"
#include "devices/PlateCamera.h"
#include "devices/PlatePictures.h"
#include "foundation/LogFiles.h"
#include "foundation/PlateText.h"
#include "foundation/Utilities.h"

#include <QElapsedTimer>

#include <exception>

namespace doruvura {
namespace {
const QString kEmissionLog = QStringLiteral("emissionStandards");
const QString kErrorLog = QStringLiteral("quorCamera");
constexpr int kExitModes = 3; // modes 3 and 4: exit cameras

// Runs a step of the handling; an exception ends that vehicle's handling, logged (and told to
// broke, with the log's text), and the next one is handled as ever.
template <typename Step, typename Broke> void guarded(Step step, Broke broke)
{
    QString error;
    try {
        step();
        return;
    } catch (const std::exception& raised) {
        error = QString::fromLocal8Bit(raised.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    const QString line = QStringLiteral("车牌自动识别报错！") + error;
    WriteNamedLog(line, kErrorLog);
    broke(line);
}
} // namespace

ClipSettings clipSettingsOf(const MainSettings& settings)
{
    return {settings.clipEnabled != QLatin1String("0"), IntegerOr(settings.clipPreSeconds, 5),
            IntegerOr(settings.clipPostSeconds, 10)};
}

int plateCameraMode(const QString& setting)
{
    return IntegerOr(setting, 0);
}

PlateResultHandler::PlateResultHandler(const MainSettings& settings, PlateCameraSet& cameras,
                                       THDCameraControl* videoControl, EmissionChecker checker, MemoSink memo,
                                       VehicleRecorder& recorder)
    : settings_(settings), cameras_(cameras), videoControl_(videoControl), checker_(std::move(checker)),
      memo_(std::move(memo)), recorder_(recorder), result_(std::make_unique<TPlateResult>()),
      laneA_(std::make_unique<SerialWorker>(QStringLiteral("lane A checks"))),
      laneB_(std::make_unique<SerialWorker>(QStringLiteral("lane B checks")))
{
    if (videoControl_)
        videoControl_->setClipSettings(clipSettingsOf(settings_));
}

PlateResultHandler::~PlateResultHandler()
{
    stopping_ = true;
    laneA_.reset();
    laneB_.reset();
}

void PlateResultHandler::HandlePlateResult(int position)
{
    TCarnoCamera* driver = cameras_.byPosition(position);
    if (!driver)
        return;
    GateVehicle vehicle;
    guarded([&] { handle(*driver, vehicle); }, [&](const QString& error) { recorder_.broken(vehicle, error); });
}

void PlateResultHandler::handle(TCarnoCamera& driver, GateVehicle& vehicle)
{
    // Each event carries one recognition of its own; none left means it was dropped (and logged,
    // and recorded) because the camera delivered faster than the console handled.
    // The lane follows from the camera's mode, so a dropped recognition counts for its lane too.
    const Lane lane = laneOf(driver);
    recorder_.recordDropped(driver, lane);
    TPlateResult& result = *result_;
    if (!driver.TakeResult(result))
        return;
    vehicle.takenAt = QDateTime::currentDateTime();
    vehicle.position = driver.Position();
    vehicle.cameraAddress = result.cameraIp();
    vehicle.plate = result.plateNumber().trimmed();
    const QString& plate = vehicle.plate;
    vehicle.colour = result.plateColor().trimmed();
    vehicle.lane = lane;
    vehicle.direction = passageDirection(modeOf(driver), vehicle.position);
    if (!driver.IsOnline()) {
        // Not acted on, but kept in the logs: a vehicle left waiting at the barrier must be traceable.
        WriteErrorLog(QStringLiteral("车牌识别结果丢弃(相机离线): %1 %2").arg(driver.Address(), plate));
        recorder_.record(vehicle, decision::kDropped, reason::kCameraOffline);
        return;
    }
    if (result.CloseUpLength > 0)
        vehicle.closeUpPath =
            SaveCloseUpToLog(result.CloseUp, result.CloseUpLength, result.cameraIp(), driver.InstanceStamp(), plate);

    if (vehicle.lane == Lane::None) {
        recorder_.record(vehicle, decision::kUnchecked, reason::kNoLane);
        return;
    }
    WriteNamedLog(plate + QLatin1Char('-') + vehicle.colour,
                  vehicle.lane == Lane::A ? QStringLiteral("aquorCamera") : QStringLiteral("bquorCamera"));

    if (result.PictureLength > 0) {
        vehicle.scenePath = SaveScenePicture(driver, result.Picture, result.PictureLength, plate);
        if (videoControl_) {
            // The clips start first: they record on threads of their own while the snapshots are taken.
            vehicle.passageTag = NewGuidHex();
            videoControl_->setClipSettings(clipSettingsOf(settings_));
            const VideoLane videoLane = vehicle.lane == Lane::A ? VideoLane::A : VideoLane::B;
            vehicle.clipChannels = videoControl_->passageChannels(videoLane);
            for (int channel : videoControl_->sceneChannels())
                if (videoChannelConfigured(settings_, videoControl_, channel))
                    vehicle.snapshotChannels << channel;
            videoControl_->RecordPassage(videoLane, vehicle.takenAt, plate, vehicle.passageTag);
            vehicle.snapshotPaths = videoControl_->CaptureScene(0, plate, driver.InstanceStamp(), vehicle.takenAt);
        }
        memo_(QStringLiteral("识别车牌号:") + plate);
    }

    if (plate.isEmpty() || plate == QString::fromUtf8(kNoPlate) || !checkRunsFor(vehicle.lane)) {
        vehicle.decision = GateVehicle::Decision::NotChecked; // decision made: no barrier
        const bool noPlate = plate.isEmpty() || plate == QString::fromUtf8(kNoPlate);
        recorder_.record(vehicle, decision::kUnchecked, noPlate ? reason::kNoPlate : reason::kExitLane);
        return;
    }
    vehicle.queriedPlate = NormalisePlate(plate, vehicle.colour);
    askService(std::move(vehicle));
}

// The check goes to the lane's worker; its verdict comes back as a queued call, in the order the
// lane's vehicles came.
void PlateResultHandler::askService(GateVehicle vehicle)
{
    SerialWorker& lane = vehicle.lane == Lane::A ? *laneA_ : *laneB_;
    ++checksUnderWay_;
    lane.post([this, vehicle = std::move(vehicle)]() mutable {
        QElapsedTimer clock;
        clock.start();
        // A check that raised ends the vehicle's handling as any other step: logged, no barrier.
        QString raised;
        guarded([&] { vehicle.verdict = checker_(vehicle.queriedPlate, vehicle.colour); },
                [&](const QString& error) { raised = error; });
        vehicle.checkMs = clock.elapsed();
        if (stopping_) {
            // Shutting down: a check cut short lifts nothing, and its vehicle is still recorded.
            recorder_.broken(vehicle, QStringLiteral("控制台退出, 查验结果未处理"));
            return;
        }
        QMetaObject::invokeMethod(
            &windowThread_,
            [this, vehicle = std::move(vehicle), raised]() mutable {
                if (!raised.isEmpty()) {
                    --checksUnderWay_;
                    recorder_.broken(vehicle, raised);
                    return;
                }
                guarded([&] { finish(vehicle); }, [&](const QString& error) { recorder_.broken(vehicle, error); });
            },
            Qt::QueuedConnection);
    });
}

void PlateResultHandler::finish(GateVehicle& vehicle)
{
    --checksUnderWay_;
    if (stopping_) {
        recorder_.broken(vehicle, QStringLiteral("控制台退出, 查验结果未处理"));
        return;
    }
    if (!vehicle.verdict) {
        vehicle.decision = GateVehicle::Decision::NotChecked; // decision made: session not enabled
        recorder_.record(vehicle, decision::kUnchecked, reason::kServiceOff);
        return;
    }
    // Decision made; admit() commands the gates after the prompts.
    if (vehicle.verdict->passed) {
        vehicle.decision = GateVehicle::Decision::Admitted;
        admit(vehicle);
    } else {
        vehicle.decision = GateVehicle::Decision::Refused;
        recorder_.refused(vehicle);
        refuse(vehicle);
    }
}

int PlateResultHandler::modeOf(const TCarnoCamera& driver) const
{
    const std::pair<CameraSlot, const TCarnoCamera*> plateCameras[] = {
        {CameraSlot::ALeft, &cameras_.PlateCamALeft()},
        {CameraSlot::ARight, &cameras_.PlateCamARight()},
        {CameraSlot::BLeft, &cameras_.PlateCamBLeft()},
        {CameraSlot::BRight, &cameras_.PlateCamBRight()}};
    for (const auto& [slot, camera] : plateCameras) {
        if (camera == &driver)
            return plateCameraMode(settings_.camera(slot).enabled);
    }
    return 0;
}

Lane PlateResultHandler::laneOf(const TCarnoCamera& driver) const
{
    const auto modeOf = [this](CameraSlot slot) { return plateCameraMode(settings_.camera(slot).enabled); };
    if ((modeOf(CameraSlot::ALeft) > 0 && &driver == &cameras_.PlateCamALeft()) ||
        (modeOf(CameraSlot::ARight) > 0 && &driver == &cameras_.PlateCamARight()))
        return Lane::A;
    if ((modeOf(CameraSlot::BLeft) > 0 && &driver == &cameras_.PlateCamBLeft()) ||
        (modeOf(CameraSlot::BRight) > 0 && &driver == &cameras_.PlateCamBRight()))
        return Lane::B;
    return Lane::None;
}

bool PlateResultHandler::checkRunsFor(Lane lane) const
{
    const bool a = lane == Lane::A;
    const int left = plateCameraMode(settings_.camera(a ? CameraSlot::ALeft : CameraSlot::BLeft).enabled);
    const int right = plateCameraMode(settings_.camera(a ? CameraSlot::ARight : CameraSlot::BRight).enabled);
    return !(left >= kExitModes && right >= kExitModes);
}

TCarnoCamera& PlateResultHandler::leftOf(Lane lane) const
{
    return lane == Lane::A ? cameras_.PlateCamALeft() : cameras_.PlateCamBLeft();
}

TCarnoCamera& PlateResultHandler::rightOf(Lane lane) const
{
    return lane == Lane::A ? cameras_.PlateCamARight() : cameras_.PlateCamBRight();
}

void PlateResultHandler::admit(GateVehicle& vehicle)
{
    const Lane lane = vehicle.lane;
    const QString& plate = vehicle.queriedPlate;
    // Handed to the ledger now: it is written while the cameras are prompted.
    const LedgerTicket record = recorder_.admitted(vehicle);
    announce(lane,
             {plate + QStringLiteral("达到国五排放标准,自动抬杠进厂"),
              plate + QStringLiteral("达到国五排放标准,可以进厂"),
              plate + QLatin1Char('(') + vehicle.colour + QStringLiteral(")达到国五排放标准,可以进厂, 发出抬杠命令")});
    // The vehicle's record is on disk before its barrier moves (unless the ledger cannot be
    // written: then the barrier moves all the same and the record waits in memory).
    recorder_.waitBeforeGate(record, plate);
    const QList<GateResult> gates = openGates(lane);
    vehicle.gatesOpened = {gates.at(0).ok, gates.at(1).ok};
    recorder_.gatesOpened(record, gates);
}

QList<GateResult> PlateResultHandler::admitManually(const QString& lane, const QString& plate, const QString& colour)
{
    const Lane which = lane == QLatin1String("A") ? Lane::A : lane == QLatin1String("B") ? Lane::B : Lane::None;
    if (which == Lane::None)
        return {};
    announce(which, {QString(), plate + QStringLiteral("人工放行,可以进厂"),
                     plate + QLatin1Char('(') + colour + QStringLiteral(")人工放行,可以进厂, 发出抬杠命令")});
    return openGates(which);
}

void PlateResultHandler::announce(Lane lane, const AdmitTexts& texts)
{
    if (lane != Lane::A)
        return; // lane B opens its barriers without a word
    if (!texts.memo.isEmpty())
        memo_(texts.memo);
    leftOf(lane).SendPrompt(texts.camera);
    rightOf(lane).SendPrompt(texts.camera);
    leftOf(lane).SendScreenFrame(texts.camera, 0x62, 1);
    rightOf(lane).SendScreenFrame(texts.camera, 0x62, 1);
    WriteNamedLogIf(texts.log, kEmissionLog, true);
}

QList<GateResult> PlateResultHandler::openGates(Lane lane)
{
    const bool left = leftOf(lane).OpenGate();
    const bool right = rightOf(lane).OpenGate();
    return {{leftOf(lane).Address(), left}, {rightOf(lane).Address(), right}};
}

void PlateResultHandler::refuse(const GateVehicle& vehicle)
{
    const Lane lane = vehicle.lane;
    const QString& plate = vehicle.queriedPlate;
    const QString& colour = vehicle.colour;
    const QString& message = vehicle.verdict->message;
    const QString phrase = message.contains(QStringLiteral("无结果"))
                               ? QStringLiteral("无此车辆信息请联系管理员,不能抬杠")
                               : QStringLiteral("没达到国五排放标准,不能抬杠");
    const QString prompt = plate + phrase + message;
    memo_(prompt);
    leftOf(lane).SendPrompt(prompt);
    rightOf(lane).SendPrompt(prompt);
    leftOf(lane).SendScreenFrame(plate + phrase, 0x62, 1);
    rightOf(lane).SendScreenFrame(plate + phrase, 0x62, 1);
    WriteNamedLogIf(plate + QLatin1Char('(') + colour + QLatin1Char(')') + phrase, kEmissionLog, true);
}

} // namespace doruvura
