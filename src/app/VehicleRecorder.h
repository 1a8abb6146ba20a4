#pragma once

#include "app/GateVehicle.h"
#include "devices/PassageRecording.h"
#include "ledger/ArchiveLookup.h"
#include "ledger/LedgerWriter.h"

#include <QHash>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace doruvura {

class Clock;
class TCarnoCamera;

// The plate path's side of the vehicle ledger: one record per recognition taken from a camera,
// whatever becomes of it. The plate-result handling calls it where a vehicle's way ends: record()
// for the decisions without a barrier, refused() after a refusal, admitted() then waitBeforeGate()
// before the first OpenGate and gatesOpened() after the barrier commands; broken() when the
// handling broke off. Each vehicle is recorded once. Safe from any thread (the ledger's writer
// queues), so a lane's worker may record a vehicle whose check ends as the console stops.
class VehicleRecorder {
public:
    // Bound on the wait for an admitted record before the barrier moves regardless.
    static constexpr int kCommitWaitMs = 3000;

    VehicleRecorder(LedgerWriter& writer, const QString& device, const Clock& clock);

    // Every recognition the camera's handoff dropped since the last call (never taken, so never
    // handled): recorded as dropped, handoff-full, on the camera's lane.
    void recordDropped(TCarnoCamera& driver, Lane lane);

    void record(GateVehicle& vehicle, const char* decision, const char* reason);
    void refused(GateVehicle& vehicle);
    LedgerTicket admitted(GateVehicle& vehicle);
    bool waitBeforeGate(const LedgerTicket& record, const QString& plate);
    void gatesOpened(const LedgerTicket& record, const QList<GateResult>& gates);
    // The handling broke off (an exception, the console stopping): a taken vehicle not yet
    // recorded is recorded as dropped, with the reason as its message.
    void broken(GateVehicle& vehicle, const QString& why);

    // Told before the first barrier command of an admitted vehicle whether its record is on disk
    // (the simulator journals it, so that a run can be checked afterwards).
    using CommitWitness = std::function<void(const LedgerTicket& record, const QString& plate, bool committed)>;
    void setCommitWitness(CommitWitness witness) { witness_ = std::move(witness); }
    // Each record of a vehicle with a plate keeps a copy of its archive fields (or "未备案").
    void setArchive(ArchiveLookup archive) { archive_ = std::move(archive); }

    // A channel's clip of a passage (any thread): added to the passage's record as an evidence
    // amendment, once that record is handed to the ledger (a clip of a channel that is down
    // reports before the record exists).
    void clipRecorded(const PassageRecording& recording);

    // Reason of a refusal from the service's verdict.
    static const char* refusalReason(const EmissionVerdict& verdict);

private:
    LedgerRecord recordOf(const GateVehicle& vehicle, const char* decision, const char* reason) const;
    LedgerTicket append(GateVehicle& vehicle, LedgerRecord record);
    void amendClip(const LedgerTicket& record, const PassageRecording& recording);

    LedgerWriter& writer_;
    QString device_;
    const Clock& clock_;
    CommitWitness witness_;
    std::optional<ArchiveLookup> archive_;

    // Passages by tag: the records handed over lately, and clips that came before their record.
    std::mutex passagesMutex_;
    QHash<QString, LedgerTicket> passageRecords_;
    std::deque<QString> passageOrder_;
    QHash<QString, QList<PassageRecording>> earlyClips_;
    std::deque<QString> earlyOrder_;
};

} // namespace doruvura
