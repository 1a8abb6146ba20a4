#include "app/ManualAdmission.h"

#include "foundation/Clock.h"
#include "foundation/LogFiles.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"

namespace doruvura {
namespace {
const QString kLog = QStringLiteral("manualAdmission");
}

ManualAdmission::ManualAdmission(LedgerWriter& ledger, QString device, Steps steps, const Clock& clock,
                                 int maxAgeMinutes)
    : ledger_(ledger), device_(std::move(device)), steps_(std::move(steps)), clock_(clock),
      maxAgeMinutes_(maxAgeMinutes)
{}

ManualAdmissionCheck ManualAdmission::check(const LedgerRecord& vehicle) const
{
    // A manual record still queued counts too; one the file cannot take yet stays unseen.
    ledger_.flush(kCommitWaitMs);
    LedgerReader reader(ledger_.path());
    return checkManualAdmission(reader, vehicle, clock_.now(), maxAgeMinutes_);
}

LedgerRecord ManualAdmission::manualRecordOf(const LedgerRecord& vehicle, const QString& reason) const
{
    LedgerRecord manual;
    manual.consoleTime = ledgerTimeText(clock_.now());
    manual.device = device_;
    manual.lane = vehicle.lane;
    manual.position = vehicle.position;
    manual.direction = vehicle.direction;
    manual.vehicle = vehicle.vehicle;
    manual.address = vehicle.address;
    manual.plate = vehicle.plate;
    manual.queriedPlate = vehicle.queriedPlate;
    manual.colour = vehicle.colour;
    manual.decision = QString::fromLatin1(decision::kManual);
    manual.message = reason;
    manual.pictures = vehicle.pictures; // the evidence of the vehicle it concerns
    manual.linkedId = vehicle.id;
    return manual;
}

std::optional<LedgerRecord> ManualAdmission::admit(const LedgerRecord& vehicle)
{
    lastError_.clear();
    if (const ManualAdmissionCheck before = check(vehicle); !before.admissible()) {
        lastError_ = before.text();
        return std::nullopt;
    }
    if (!steps_.askPassword()) {
        lastError_ = QStringLiteral("操作密码未确认,未放行");
        return std::nullopt;
    }
    const QString reason = steps_.askReason(vehicle).trimmed();
    if (reason.isEmpty()) {
        lastError_ = QStringLiteral("未填写放行原因,未放行");
        return std::nullopt;
    }
    // The keypad and the reason took a while: another admission of the same vehicle may have come first.
    if (const ManualAdmissionCheck now = check(vehicle); !now.admissible()) {
        lastError_ = now.text();
        return std::nullopt;
    }
    LedgerRecord manual = manualRecordOf(vehicle, reason);
    const LedgerTicket ticket = ledger_.append(manual);
    manual.id = ticket.recordId;
    // The record goes before the barrier. A ledger that cannot be written keeps it in memory
    // (and says so); the gate still works, as for every other vehicle.
    const bool committed = ledger_.waitCommitted(ticket, kCommitWaitMs);
    const QString plate = vehicle.queriedPlate.isEmpty() ? vehicle.plate : vehicle.queriedPlate;
    const QString who = QStringLiteral("设备 ") + device_;
    steps_.memo(plate + QStringLiteral("人工放行(%1), 原因: %2").arg(who, reason));
    WriteNamedLogIf(QStringLiteral("人工放行 %1(%2) %3道 %4 原因: %5 原记录 %6 人工记录 %7%8")
                        .arg(plate, vehicle.colour, vehicle.lane, who, reason, vehicle.id, manual.id,
                             committed ? QString() : QStringLiteral(" (车辆记录暂未写入磁盘)")),
                    kLog, true);
    const QList<GateResult> gates = steps_.liftBarriers(vehicle.lane, plate, vehicle.colour);
    manual.gates = gates;
    // The records window reads the barrier results right after: they are on disk before it does.
    ledger_.waitCommitted(ledger_.amend(ticket, gates, ledgerTimeText(clock_.now())), kCommitWaitMs);
    return manual;
}

} // namespace doruvura
