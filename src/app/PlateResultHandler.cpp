#include "app/PlateResultHandler.h"

#include "devices/HDCameraControl.h"
#include "devices/PlateCamera.h"
#include "devices/PlatePictures.h"
#include "foundation/LogFiles.h"
#include "foundation/PlateText.h"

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
                                       EmissionChecker checker, MemoSink memo)
    : settings_(settings), cameras_(cameras), videoControl_(videoControl), session_(session),
      checker_(std::move(checker)), memo_(std::move(memo)), result_(std::make_unique<TPlateResult>())
{}

PlateResultHandler::~PlateResultHandler() = default;

void PlateResultHandler::HandlePlateResult(int position)
{
    TCarnoCamera* driver = cameras_.byPosition(position);
    if (!driver)
        return;
    try {
        handle(*driver);
    } catch (const std::exception& error) {
        WriteNamedLog(QStringLiteral("车牌自动识别报错！") + QString::fromLocal8Bit(error.what()), kErrorLog);
    } catch (...) {
        WriteNamedLog(QStringLiteral("车牌自动识别报错！") + QStringLiteral("unknown error"), kErrorLog);
    }
}

void PlateResultHandler::handle(TCarnoCamera& driver)
{
    // Each event carries one recognition of its own; none left means it was dropped (and logged)
    // because the camera delivered faster than the console handled.
    TPlateResult& result = *result_;
    if (!driver.TakeResult(result))
        return;
    const QString plate = result.plateNumber().trimmed();
    if (!driver.IsOnline()) {
        // Not acted on, but kept in the logs: a vehicle left waiting at the barrier must be traceable.
        WriteErrorLog(QStringLiteral("车牌识别结果丢弃(相机离线): %1 %2").arg(driver.Address(), plate));
        return;
    }
    const QString colour = result.plateColor().trimmed();
    if (result.CloseUpLength > 0)
        SaveCloseUpToLog(result.CloseUp, result.CloseUpLength, result.cameraIp(), driver.InstanceStamp(), plate);

    const Lane lane = laneOf(driver);
    if (lane == Lane::None)
        return;
    WriteNamedLog(plate + QLatin1Char('-') + colour,
                  lane == Lane::A ? QStringLiteral("aquorCamera") : QStringLiteral("bquorCamera"));

    if (result.PictureLength > 0) {
        SaveScenePicture(driver, result.Picture, result.PictureLength, plate);
        if (videoControl_)
            videoControl_->CaptureScene(0, plate, driver.InstanceStamp());
        memo_(QStringLiteral("识别车牌号:") + plate);
    }

    if (plate.isEmpty() || plate == QString::fromUtf8(kNoPlate) || !checkRunsFor(lane))
        return;
    const QString normalised = NormalisePlate(plate, colour);
    if (!session_.Enabled)
        return;
    const EmissionVerdict verdict = checker_(normalised, colour);
    if (verdict.passed)
        admit(lane,
              {normalised + QStringLiteral("达到国五排放标准,自动抬杠进厂"),
               normalised + QStringLiteral("达到国五排放标准,可以进厂"),
               normalised + QLatin1Char('(') + colour + QStringLiteral(")达到国五排放标准,可以进厂, 发出抬杠命令")});
    else
        refuse(lane, normalised, colour, verdict.message);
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

QList<GateResult> PlateResultHandler::admitManually(const QString& lane, const QString& plate, const QString& colour)
{
    const Lane which = lane == QLatin1String("A") ? Lane::A : lane == QLatin1String("B") ? Lane::B : Lane::None;
    if (which == Lane::None)
        return {};
    return admit(which, {QString(), plate + QStringLiteral("人工放行,可以进厂"),
                         plate + QLatin1Char('(') + colour + QStringLiteral(")人工放行,可以进厂, 发出抬杠命令")});
}

QList<GateResult> PlateResultHandler::admit(Lane lane, const AdmitTexts& texts)
{
    if (lane == Lane::A) {
        if (!texts.memo.isEmpty())
            memo_(texts.memo);
        leftOf(lane).SendPrompt(texts.camera);
        rightOf(lane).SendPrompt(texts.camera);
        leftOf(lane).SendScreenFrame(texts.camera, 0x62, 1);
        rightOf(lane).SendScreenFrame(texts.camera, 0x62, 1);
        WriteNamedLogIf(texts.log, kEmissionLog, true);
    }
    QList<GateResult> gates;
    for (TCarnoCamera* camera : {&leftOf(lane), &rightOf(lane)})
        gates.append({camera->Address(), camera->OpenGate()});
    return gates;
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
