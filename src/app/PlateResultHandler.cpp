#include "app/PlateResultHandler.h"

#include "app/VehicleRecorder.h"
#include "devices/HDCameraControl.h"
#include "devices/PlateCamera.h"
#include "devices/PlatePictures.h"
#include "foundation/LogFiles.h"
#include "foundation/PlateText.h"

#include <QElapsedTimer>

#include <exception>

namespace doruvura {
namespace {
const QString kEmissionLog = QStringLiteral("emissionStandards");
const QString kErrorLog = QStringLiteral("quorCamera");
constexpr int kExitModes = 3; // modes 3 and 4: exit cameras
} // namespace

int plateCameraMode(const QString& setting)
{
    return IntegerOr(setting, 0);
}

PlateResultHandler::PlateResultHandler(const MainSettings& settings, PlateCameraSet& cameras,
                                       THDCameraControl* videoControl, const EmissionSession& session,
                                       EmissionChecker checker, MemoSink memo, VehicleRecorder& recorder)
    : settings_(settings), cameras_(cameras), videoControl_(videoControl), session_(session),
      checker_(std::move(checker)), memo_(std::move(memo)), recorder_(recorder),
      result_(std::make_unique<TPlateResult>())
{}

PlateResultHandler::~PlateResultHandler() = default;

void PlateResultHandler::HandlePlateResult(int position)
{
    TCarnoCamera* driver = cameras_.byPosition(position);
    if (!driver)
        return;
    QString error;
    try {
        handle(*driver);
        return;
    } catch (const std::exception& raised) {
        error = QString::fromLocal8Bit(raised.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    WriteNamedLog(QStringLiteral("车牌自动识别报错！") + error, kErrorLog);
    // The recognition still gets its record, with what was known when the handling broke off.
    recorder_.dropped("", QStringLiteral("车牌自动识别报错！") + error);
}

void PlateResultHandler::handle(TCarnoCamera& driver)
{
    // Each event carries one recognition of its own; none left means it was dropped (and logged)
    // because the camera delivered faster than the console handled.
    TPlateResult& result = *result_;
    recorder_.recordDropped(driver);
    if (!driver.TakeResult(result))
        return;
    const QString plate = result.plateNumber().trimmed();
    const QString colour = result.plateColor().trimmed();
    recorder_.taken(driver, plate, colour);
    if (!driver.IsOnline()) {
        // Not acted on, but kept in the logs: a vehicle left waiting at the barrier must be traceable.
        WriteErrorLog(QStringLiteral("车牌识别结果丢弃(相机离线): %1 %2").arg(driver.Address(), plate));
        recorder_.dropped(reason::kCameraOffline);
        return;
    }
    if (result.CloseUpLength > 0)
        recorder_.setCloseUp(
            SaveCloseUpToLog(result.CloseUp, result.CloseUpLength, result.cameraIp(), driver.InstanceStamp(), plate));

    const Lane lane = laneOf(driver);
    if (lane == Lane::None) {
        recorder_.unchecked(reason::kNoLane);
        return;
    }
    recorder_.setLane(lane == Lane::A ? QStringLiteral("A") : QStringLiteral("B"));
    WriteNamedLog(plate + QLatin1Char('-') + colour,
                  lane == Lane::A ? QStringLiteral("aquorCamera") : QStringLiteral("bquorCamera"));

    if (result.PictureLength > 0) {
        const QString scene = SaveScenePicture(driver, result.Picture, result.PictureLength, plate);
        const QStringList snapshots =
            videoControl_ ? videoControl_->CaptureScene(0, plate, driver.InstanceStamp()) : QStringList();
        recorder_.setScene(scene, snapshots);
        memo_(QStringLiteral("识别车牌号:") + plate);
    }

    if (plate.isEmpty() || plate == QString::fromUtf8(kNoPlate)) {
        recorder_.unchecked(reason::kNoPlate);
        return;
    }
    if (!checkRunsFor(lane)) {
        recorder_.unchecked(reason::kExitLane);
        return;
    }
    const QString normalised = NormalisePlate(plate, colour);
    if (!session_.Enabled) {
        recorder_.unchecked(reason::kServiceOff);
        return;
    }
    QElapsedTimer checkTime;
    checkTime.start();
    const EmissionVerdict verdict = checker_(normalised, colour);
    recorder_.checked(normalised, verdict, checkTime.elapsed());
    if (verdict.passed) {
        recorder_.admitted(); // written while the cameras are prompted
        admit(lane, normalised, colour);
    } else {
        recorder_.refused(verdict);
        refuse(lane, normalised, colour, verdict.message);
    }
}

PlateResultHandler::Lane PlateResultHandler::laneOf(const TCarnoCamera& driver) const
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

void PlateResultHandler::admit(Lane lane, const QString& plate, const QString& colour)
{
    if (lane == Lane::A) {
        memo_(plate + QStringLiteral("达到国五排放标准,自动抬杠进厂"));
        const QString cameraText = plate + QStringLiteral("达到国五排放标准,可以进厂");
        leftOf(lane).SendPrompt(cameraText);
        rightOf(lane).SendPrompt(cameraText);
        leftOf(lane).SendScreenFrame(cameraText, 0x62, 1);
        rightOf(lane).SendScreenFrame(cameraText, 0x62, 1);
        WriteNamedLogIf(plate + QLatin1Char('(') + colour + QStringLiteral(")达到国五排放标准,可以进厂, 发出抬杠命令"),
                        kEmissionLog, true);
    }
    // The vehicle's record is on disk before its barrier moves (unless the ledger cannot be
    // written: then the barrier moves all the same and the record waits in memory).
    recorder_.waitBeforeGate();
    QList<GateResult> gates;
    for (TCarnoCamera* camera : {&leftOf(lane), &rightOf(lane)})
        gates.append({camera->Address(), camera->OpenGate()});
    recorder_.gatesOpened(gates);
}

void PlateResultHandler::refuse(Lane lane, const QString& plate, const QString& colour, const QString& message)
{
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
