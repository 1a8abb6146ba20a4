#pragma once

#include "ledger/LedgerRecord.h"
#include "ledger/ManualAdmissionRule.h"

#include <QString>

#include <functional>
#include <optional>

namespace doruvura {

class Clock;
class LedgerWriter;

// Lets a refused or unchecked vehicle in by hand, accountably: the operation password, a reason
// (required), then a `manual` record linked to the vehicle's record is committed, the memo and
// the log say which console and why, and only then are the lane's barriers lifted as for an
// admitted vehicle; their results are added to the manual record. A vehicle is let in by hand once,
// and only within maxAgeMinutes of its record: the ledger is asked before the keypad and again
// before the record is written, whatever the window offered.
class ManualAdmission {
public:
    struct Steps {
        std::function<bool()> askPassword;                     // the operation-password keypad
        std::function<QString(const LedgerRecord&)> askReason; // empty: cancelled
        std::function<QList<GateResult>(const QString& lane, const QString& plate, const QString& colour)>
            liftBarriers; // the plate path's admit steps
        std::function<void(const QString&)> memo;
    };
    static constexpr int kCommitWaitMs = 3000;

    ManualAdmission(LedgerWriter& ledger, QString device, Steps steps, const Clock& clock,
                    int maxAgeMinutes = kDefaultManualAdmitMinutes);

    // Whether the vehicle may be let in by hand now, from what the ledger holds.
    ManualAdmissionCheck check(const LedgerRecord& vehicle) const;
    // The manual record as committed, or nothing when the vehicle cannot be admitted by hand or
    // the operator did not confirm (why in lastError()).
    std::optional<LedgerRecord> admit(const LedgerRecord& vehicle);
    QString lastError() const { return lastError_; }

private:
    LedgerRecord manualRecordOf(const LedgerRecord& vehicle, const QString& reason) const;

    LedgerWriter& ledger_;
    QString device_;
    Steps steps_;
    const Clock& clock_;
    int maxAgeMinutes_;
    QString lastError_;
};

} // namespace doruvura
