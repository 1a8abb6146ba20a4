/*
 * Turns what happened to a vehicle at the gate into ledger records and adds to them later. The
 * deciding methods build a record with recordOf() and hand it over through append(), which lets
 * each vehicle through once and returns the ticket that later amendments refer to. Clips arrive on
 * their own path through clipRecorded() and are matched to the record by passage tag, whichever of
 * the two comes first. The mutex guards the tag maps and their order queues, not the vehicle
 * passed in.
 */
#include "app/VehicleRecorder.h"

#include "devices/PlateCamera.h"
#include "foundation/Clock.h"
#include "foundation/LogFiles.h"
#include "foundation/PlateText.h"
#include "foundation/ProgramFolder.h"
#include "ledger/EvidenceSeal.h"

namespace doruvura {
namespace {
const QString kNoResultMarker = QStringLiteral("无结果");
const QString kLedgerLog = QStringLiteral("ledger");
// Passages whose clips are still awaited (a clip ends seconds after its record) and clips whose
// record is not handed over yet; far more than the vehicles of a clip's length.
constexpr size_t kPassagesKept = 1024;

QString sealOf(const QString& relativePath)
{
    // An empty path gives an empty seal, which keeps the list of snapshot seals index for index
    // with the list of paths.
    return relativePath.isEmpty() ? QString() : sha256OfFile(programPath(relativePath));
}

// Keeps a bounded map: the oldest key goes when it is full.
template <typename Map> void keepBounded(Map& map, std::deque<QString>& order, const QString& key)
{
    // The 1025th key makes the queue longer than 1024, so the front key leaves both queue and map.
    // Removing a key the map no longer holds does nothing.
    order.push_back(key);
    if (order.size() > kPassagesKept) {
        map.remove(order.front());
        order.pop_front();
    }
}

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
    // Empties the camera's list of losses, one record for each.
    while (driver.TakeDropped(lost)) {
        LedgerRecord record;
        // The time at which the loss is recorded here, not that of the recognition.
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
    record.direction = vehicle.direction;
    record.address = vehicle.cameraAddress;
    record.plate = vehicle.plate;
    record.colour = vehicle.colour;
    // Without a readable plate there is nothing to look up, and the archive fields keep their
    // defaults.
    if (archive_ && !vehicle.plate.isEmpty() && vehicle.plate != QLatin1String(kNoPlate))
        record.vehicle = archive_->fieldsOf(vehicle.plate);
    // Without a verdict the queried plate, message and service time keep their defaults, so the
    // record does not suggest a check.
    if (vehicle.verdict) { // a check was made
        record.queriedPlate = vehicle.queriedPlate;
        record.message = vehicle.verdict->message;
        record.serviceMs = vehicle.checkMs;
    }
    record.decision = QString::fromLatin1(decision);
    record.reason = QString::fromLatin1(reason);
    record.pictures = {vehicle.scenePath, vehicle.closeUpPath, vehicle.snapshotPaths};
    // The picture files are read and hashed here, on the caller's thread, so they have to be
    // written before the vehicle is recorded.
    record.pictures.sceneSha256 = sealOf(vehicle.scenePath);
    record.pictures.closeUpSha256 = sealOf(vehicle.closeUpPath);
    for (const QString& snapshot : vehicle.snapshotPaths)
        record.pictures.snapshotSha256.append(sealOf(snapshot));
    record.pictures.snapshotChannels = vehicle.snapshotChannels;
    record.pictures.clips = vehicle.clipChannels;
    return record;
}

LedgerTicket VehicleRecorder::append(GateVehicle& vehicle, LedgerRecord record)
{
    // A vehicle that already has its record yields a default ticket, and the new record is
    // discarded.
    if (vehicle.recorded)
        return {};
    vehicle.recorded = true;
    const LedgerTicket ticket = writer_.append(std::move(record));
    if (!vehicle.passageTag.isEmpty()) {
        // Storing the ticket and taking the early clips happen under one lock, the one
        // clipRecorded() holds. A clip that gets the lock first is parked and picked up here; one
        // that gets it afterwards finds the ticket. Neither order loses it or adds it twice.
        std::lock_guard lock(passagesMutex_);
        passageRecords_.insert(vehicle.passageTag, ticket);
        keepBounded(passageRecords_, passageOrder_, vehicle.passageTag);
        for (const PassageRecording& early : earlyClips_.take(vehicle.passageTag))
            amendClip(ticket, early);
    }
    return ticket;
}

void VehicleRecorder::clipRecorded(const PassageRecording& recording)
{
    std::lock_guard lock(passagesMutex_);
    const auto record = passageRecords_.constFind(recording.tag);
    if (record != passageRecords_.constEnd()) {
        amendClip(*record, recording);
        return;
    }
    // A tag takes one place in the order, with its first clip; further clips of that passage join
    // the same list.
    if (!earlyClips_.contains(recording.tag))
        keepBounded(earlyClips_, earlyOrder_, recording.tag);
    earlyClips_[recording.tag].append(recording);
}

void VehicleRecorder::amendClip(const LedgerTicket& record, const PassageRecording& recording)
{
    LedgerAmendment evidence;
    evidence.kind = QString::fromLatin1(amendment::kEvidence);
    evidence.consoleTime = ledgerTimeText(clock_.now());
    // A clip without a valid start gets an empty time text, and its failure text is carried along
    // with it.
    evidence.clips.append(
        {recording.channel, recording.path, recording.start.isValid() ? ledgerTimeText(recording.start) : QString(),
         recording.durationMs, recording.bytes, QString::fromLatin1(recording.sha256), recording.failure});
    writer_.amend(record, std::move(evidence));
}

void VehicleRecorder::record(GateVehicle& vehicle, const char* decision, const char* reason)
{
    append(vehicle, recordOf(vehicle, decision, reason));
}

const char* VehicleRecorder::refusalReason(const EmissionVerdict& verdict)
{
    // The marker is looked for before the answered flag, so it decides even when that flag is
    // false. Without the marker, an answered verdict means not compliant and an unanswered one a
    // service error.
    if (verdict.message.contains(kNoResultMarker))
        return reason::kUnknownVehicle;
    return verdict.answered ? reason::kNotCompliant : reason::kServiceError;
}

void VehicleRecorder::refused(GateVehicle& vehicle)
{
    // A refusal without any verdict counts as a service error too.
    record(vehicle, decision::kRefused, vehicle.verdict ? refusalReason(*vehicle.verdict) : reason::kServiceError);
}

LedgerTicket VehicleRecorder::admitted(GateVehicle& vehicle)
{
    return append(vehicle, recordOf(vehicle, decision::kAdmitted, ""));
}

bool VehicleRecorder::waitBeforeGate(const LedgerTicket& record, const QString& plate)
{
    // Blocks the caller for at most 3000 ms. A false result is logged and passed on, not treated
    // as a reason to stop.
    const bool committed = writer_.waitCommitted(record, kCommitWaitMs);
    if (!committed) // the barrier still moves: the record stays queued and is written when the file can be
        WriteNamedLogIf(QStringLiteral("车辆记录未落盘即抬杆: ") + plate + QLatin1Char(' ') + record.recordId,
                        kLedgerLog, true);
    // Told in both cases, and before this method returns, so ahead of the barrier command the
    // caller gives next.
    if (witness_)
        witness_(record, plate, committed);
    return committed;
}

void VehicleRecorder::gatesOpened(const LedgerTicket& record, const QList<GateResult>& gates)
{
    // A ticket with order 0 stands for no record that could be amended.
    if (record.order != 0)
        writer_.amend(record, gates, ledgerTimeText(clock_.now()));
}

void VehicleRecorder::broken(GateVehicle& vehicle, const QString& why)
{
    if (!vehicle.takenAt.isValid())
        return; // nothing was taken from the camera
    LedgerRecord record = recordOf(vehicle, decision::kDropped, "");
    // Replaces the service's message, if recordOf() copied one, with the reason for breaking off.
    record.message = why;
    append(vehicle, std::move(record));
}

} // namespace doruvura
