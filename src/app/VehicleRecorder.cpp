#include "app/VehicleRecorder.h"

#include "devices/PlateCamera.h"
#include "foundation/Clock.h"
#include "foundation/LogFiles.h"

namespace doruvura {
namespace {
const QString kNoResultMarker = QStringLiteral("无结果");
}

VehicleRecorder::VehicleRecorder(LedgerWriter& writer, const QString& device, const Clock& clock)
    : writer_(writer), device_(device), clock_(clock)
{}

VehicleRecorder::~VehicleRecorder()
{
    if (current_)
        dropped("", QStringLiteral("处理中断"));
}

void VehicleRecorder::recordDropped(TCarnoCamera& driver)
{
    PlateResultHandoff::DroppedRecognition lost;
    while (driver.TakeDropped(lost)) {
        LedgerRecord record;
        record.consoleTime = ledgerTimeText(clock_.now());
        record.device = device_;
        record.position = driver.Position();
        record.address = lost.cameraAddress().isEmpty() ? driver.Address() : lost.cameraAddress();
        record.plate = lost.plateNumber().trimmed();
        record.decision = QString::fromLatin1(decision::kDropped);
        record.reason = QString::fromLatin1(reason::kHandoffFull);
        record.message = QStringLiteral("未处理的识别结果已满, 丢弃最早的");
        writer_.append(record);
    }
}

void VehicleRecorder::taken(const TCarnoCamera& driver, const QString& plate, const QString& colour)
{
    if (current_) // the previous recognition ended without a decision (an exception)
        dropped("", QStringLiteral("处理中断"));
    LedgerRecord record;
    record.consoleTime = ledgerTimeText(clock_.now());
    record.device = device_;
    record.position = driver.Position();
    record.address = driver.Address();
    record.plate = plate;
    record.colour = colour;
    current_ = std::move(record);
}

void VehicleRecorder::setLane(const QString& lane)
{
    if (current_)
        current_->lane = lane;
}

void VehicleRecorder::setCloseUp(const QString& path)
{
    if (current_)
        current_->pictures.closeUp = path;
}

void VehicleRecorder::setScene(const QString& path, const QStringList& snapshots)
{
    if (!current_)
        return;
    current_->pictures.scene = path;
    current_->pictures.snapshots = snapshots;
}

void VehicleRecorder::write(const char* decision, const char* reason)
{
    if (!current_)
        return;
    current_->decision = QString::fromLatin1(decision);
    current_->reason = QString::fromLatin1(reason);
    const QString plate = current_->queriedPlate;
    const LedgerTicket ticket = writer_.append(std::move(*current_));
    current_.reset();
    if (QLatin1String(decision) == QLatin1String(decision::kAdmitted)) {
        admittedTicket_ = ticket;
        admittedPlate_ = plate;
    }
}

void VehicleRecorder::dropped(const char* reason, const QString& message)
{
    if (current_)
        current_->message = message;
    write(decision::kDropped, reason);
}

void VehicleRecorder::unchecked(const char* reason)
{
    write(decision::kUnchecked, reason);
}

void VehicleRecorder::checked(const QString& queriedPlate, const EmissionVerdict& verdict, qint64 serviceMs)
{
    if (!current_)
        return;
    current_->queriedPlate = queriedPlate;
    current_->message = verdict.message;
    current_->serviceMs = serviceMs;
}

const char* VehicleRecorder::refusalReason(const EmissionVerdict& verdict)
{
    if (verdict.message.contains(kNoResultMarker))
        return reason::kUnknownVehicle;
    return verdict.answered ? reason::kNotCompliant : reason::kServiceError;
}

void VehicleRecorder::refused(const EmissionVerdict& verdict)
{
    write(decision::kRefused, refusalReason(verdict));
}

void VehicleRecorder::admitted()
{
    write(decision::kAdmitted, "");
}

bool VehicleRecorder::waitBeforeGate()
{
    const bool committed = writer_.waitCommitted(admittedTicket_, kCommitWaitMs);
    if (!committed) // the barrier still moves: the record stays queued and is written when the file can be
        WriteNamedLogIf(QStringLiteral("车辆记录未落盘即抬杆: ") + admittedTicket_.recordId, QStringLiteral("ledger"),
                        true);
    if (witness_)
        witness_(admittedTicket_, admittedPlate_, committed);
    return committed;
}

void VehicleRecorder::gatesOpened(const QList<GateResult>& gates)
{
    if (admittedTicket_.order == 0)
        return;
    writer_.amend(admittedTicket_, gates, ledgerTimeText(clock_.now()));
    admittedTicket_ = {};
}

} // namespace doruvura
