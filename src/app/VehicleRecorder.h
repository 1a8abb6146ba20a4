#pragma once

#include "backoffice/EmissionClient.h"
#include "devices/PlateResultHandoff.h"
#include "ledger/LedgerWriter.h"

#include <functional>
#include <optional>

namespace doruvura {

class Clock;
class TCarnoCamera;

// The plate path's side of the vehicle ledger: one record per recognition taken from a camera,
// whatever becomes of it. The plate-result handling calls it at its few decision points:
// taken (or droppedBeforeTaken), then exactly one of dropped / unchecked / refused / admitted,
// and for an admitted vehicle gatesOpened after its barrier commands.
class VehicleRecorder {
public:
    // Bound on the wait for an admitted record before the barrier moves regardless.
    static constexpr int kCommitWaitMs = 3000;

    VehicleRecorder(LedgerWriter& writer, const QString& device, const Clock& clock);
    ~VehicleRecorder(); // a recognition left without a decision (an exception) is still recorded

    // Every recognition the handoff dropped since the last call (it was never taken): recorded
    // as dropped, handoff-full.
    void recordDropped(TCarnoCamera& driver);

    // A recognition was taken from the camera: its record starts now (consoleTime).
    void taken(const TCarnoCamera& driver, const QString& plate, const QString& colour);
    void setLane(const QString& lane);
    void setCloseUp(const QString& path);
    void setScene(const QString& path, const QStringList& snapshots);

    // The decisions without a barrier; each writes the record and ends it.
    void dropped(const char* reason, const QString& message = {});
    void unchecked(const char* reason);
    // The emission check's outcome for a vehicle that was refused.
    void checked(const QString& queriedPlate, const EmissionVerdict& verdict, qint64 serviceMs);
    void refused(const EmissionVerdict& verdict);
    // An admitted vehicle: the record is handed to the ledger now; waitBeforeGate() returns once
    // it is on disk (or the ledger cannot be written, or the bound passed) and must come before
    // the first OpenGate. gatesOpened adds the barrier results.
    void admitted();
    bool waitBeforeGate();
    void gatesOpened(const QList<GateResult>& gates);

    // Told before the first barrier command of an admitted vehicle whether its record is on disk
    // (the simulator journals it, so that a run can be checked afterwards).
    using CommitWitness = std::function<void(const LedgerTicket& ticket, const QString& plate, bool committed)>;
    void setCommitWitness(CommitWitness witness) { witness_ = std::move(witness); }

    // Reason of a refusal from the service's verdict.
    static const char* refusalReason(const EmissionVerdict& verdict);

private:
    void write(const char* decision, const char* reason);

    LedgerWriter& writer_;
    QString device_;
    const Clock& clock_;
    std::optional<LedgerRecord> current_; // the recognition being handled, until its record is written
    LedgerTicket admittedTicket_;
    QString admittedPlate_;
    CommitWitness witness_;
};

} // namespace doruvura
