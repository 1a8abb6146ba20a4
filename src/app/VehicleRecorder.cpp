#include "app/VehicleRecorder.h"

#include "devices/PlateCamera.h"
#include "foundation/Clock.h"
#include "foundation/LogFiles.h"

namespace doruvura {
namespace {
const QString kNoResultMarker = QStringLiteral("无结果");
const QString kLedgerLog = QStringLiteral("ledger");

QString laneText(Lane lane)
{
    return lane == Lane::A ? QStringLiteral("A") : lane == Lane::B ? QStringLiteral("B") : QString();
}
} // namespace

VehicleRecorder::VehicleRecorder(LedgerWriter& writer, const QString& device, const Clock& clock)
    : writer_(writer), device_(device), clock_(clock)
{}

void VehicleRecorder::recordDropped(TCarnoCamera& driver, Lane lane)
{
    PlateResultHandoff::DroppedRecognition lost;
    while (driver.TakeDropped(lost)) {
        LedgerRecord record;
        record.consoleTime = ledgerTimeText(clock_.now());
        record.device = device_;
        record.lane = laneText(lane);
        record.position = driver.Position();
        record.address = lost.cameraAddress().isEmpty() ? driver.Address() : lost.cameraAddress();
        record.plate = lost.plateNumber().trimmed();
        record.decision = QString::fromLatin1(decision::kDropped);
        record.reason = QString::fromLatin1(reason::kHandoffFull);
        record.message = QStringLiteral("未处理的识别结果已满, 丢弃最早的");
        writer_.append(record);
    }
}

LedgerRecord VehicleRecorder::recordOf(const GateVehicle& vehicle, const char* decision, const char* reason) const
{
    LedgerRecord record;
    record.consoleTime = ledgerTimeText(vehicle.takenAt.isValid() ? vehicle.takenAt : clock_.now());
    record.device = device_;
    record.lane = laneText(vehicle.lane);
    record.position = vehicle.position;
    record.address = vehicle.cameraAddress;
    record.plate = vehicle.plate;
    record.colour = vehicle.colour;
    if (vehicle.verdict) { // a check was made
        record.queriedPlate = vehicle.queriedPlate;
        record.message = vehicle.verdict->message;
        record.serviceMs = vehicle.checkMs;
    }
    record.decision = QString::fromLatin1(decision);
    record.reason = QString::fromLatin1(reason);
    record.pictures = {vehicle.scenePath, vehicle.closeUpPath, vehicle.snapshotPaths};
    return record;
}

LedgerTicket VehicleRecorder::append(GateVehicle& vehicle, LedgerRecord record)
{
    if (vehicle.recorded)
        return {};
    vehicle.recorded = true;
    return writer_.append(std::move(record));
}

void VehicleRecorder::record(GateVehicle& vehicle, const char* decision, const char* reason)
{
    append(vehicle, recordOf(vehicle, decision, reason));
}

const char* VehicleRecorder::refusalReason(const EmissionVerdict& verdict)
{
    if (verdict.message.contains(kNoResultMarker))
        return reason::kUnknownVehicle;
    return verdict.answered ? reason::kNotCompliant : reason::kServiceError;
}

void VehicleRecorder::refused(GateVehicle& vehicle)
{
    record(vehicle, decision::kRefused, vehicle.verdict ? refusalReason(*vehicle.verdict) : reason::kServiceError);
}

LedgerTicket VehicleRecorder::admitted(GateVehicle& vehicle)
{
    return append(vehicle, recordOf(vehicle, decision::kAdmitted, ""));
}

bool VehicleRecorder::waitBeforeGate(const LedgerTicket& record, const QString& plate)
{
    const bool committed = writer_.waitCommitted(record, kCommitWaitMs);
    if (!committed) // the barrier still moves: the record stays queued and is written when the file can be
        WriteNamedLogIf(QStringLiteral("车辆记录未落盘即抬杆: ") + plate + QLatin1Char(' ') + record.recordId,
                        kLedgerLog, true);
    if (witness_)
        witness_(record, plate, committed);
    return committed;
}

void VehicleRecorder::gatesOpened(const LedgerTicket& record, const QList<GateResult>& gates)
{
    if (record.order != 0)
        writer_.amend(record, gates, ledgerTimeText(clock_.now()));
}

void VehicleRecorder::broken(GateVehicle& vehicle, const QString& why)
{
    if (!vehicle.takenAt.isValid())
        return; // nothing was taken from the camera
    LedgerRecord record = recordOf(vehicle, decision::kDropped, "");
    record.message = why;
    append(vehicle, std::move(record));
}

} // namespace doruvura
