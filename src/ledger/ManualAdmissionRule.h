#pragma once

#include "ledger/LedgerRecord.h"

#include <QDateTime>

#include <optional>

namespace doruvura {

class LedgerSource;

// Minutes after its refusal that a vehicle may still be let in by hand (setting manualAdmitMinutes).
inline constexpr int kDefaultManualAdmitMinutes = 60;

// Whether a vehicle may be let in by hand now: a refused or unchecked record on a lane, not let in
// by hand before (one manual record per refusal), and recent. The age is taken either way from the
// console's clock, so a clock set back a year does not make every old refusal recent again.
struct ManualAdmissionCheck {
    enum class Verdict { Admissible, NotOnALane, AlreadyAdmitted, TooOld, Unreadable };
    Verdict verdict = Verdict::NotOnALane;
    std::optional<LedgerRecord> earlier; // AlreadyAdmitted: the manual record
    int maxAgeMinutes = kDefaultManualAdmitMinutes;
    QString readError; // Unreadable: why the ledger could not be asked

    bool admissible() const { return verdict == Verdict::Admissible; }
    // What the operator is told; empty when admissible. AlreadyAdmitted: "已人工放行 <time> 原因: <reason>".
    QString text() const;
};

ManualAdmissionCheck checkManualAdmission(LedgerSource& ledger, const LedgerRecord& vehicle, const QDateTime& now,
                                          int maxAgeMinutes);

} // namespace doruvura
