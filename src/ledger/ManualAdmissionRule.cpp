/*
 * Decides whether a vehicle may still be let in by hand and words a refusal for the operator. The
 * record's own state is tested first, then the ledger is asked for an earlier manual record, then
 * the age is measured. The first test that fails sets the verdict, with the detail text() puts in
 * its message.
 */
#include "ledger/ManualAdmissionRule.h"

#include "ledger/LedgerReader.h"

#include <cstdlib>
#include <limits>

namespace doruvura {

QString ManualAdmissionCheck::text() const
{
    switch (verdict) {
    case Verdict::Admissible:
        return {};
    case Verdict::NotOnALane:
        return QStringLiteral("只有车道上被拒绝或未查验的车辆可以人工放行");
    case Verdict::AlreadyAdmitted:
        return QStringLiteral("已人工放行 %1 原因: %2")
            .arg(QDateTime::fromString(earlier->consoleTime, Qt::ISODateWithMs)
                     .toLocalTime()
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 earlier->message);
    case Verdict::TooOld:
        return QStringLiteral("记录已超过 %1 分钟, 不能在此人工放行").arg(maxAgeMinutes);
    case Verdict::Unreadable:
        return QStringLiteral("车辆记录无法读取, 未放行: ") + readError;
    }
    return {};
}

ManualAdmissionCheck checkManualAdmission(LedgerSource& ledger, const LedgerRecord& vehicle, const QDateTime& now,
                                          int maxAgeMinutes)
{
    using Verdict = ManualAdmissionCheck::Verdict;
    ManualAdmissionCheck check;
    check.maxAgeMinutes = maxAgeMinutes;
    // The verdict is still the default NotOnALane here.
    if (!admissibleByHand(vehicle))
        return check;
    LedgerFilter manualOnes;
    manualOnes.linkedId = vehicle.id;
    manualOnes.decision = QString::fromLatin1(decision::kManual);
    const QList<LedgerRecord> earlier = ledger.readPage(manualOnes, nullptr, 1, 0);
    // Tested before the list, since an empty list after a failed read would pass for "never
    // admitted".
    if (!ledger.lastError().isEmpty()) {
        check.verdict = Verdict::Unreadable;
        check.readError = ledger.lastError();
        return check;
    }
    if (!earlier.isEmpty()) {
        check.verdict = Verdict::AlreadyAdmitted;
        check.earlier = earlier.first();
        return check;
    }
    const QDateTime at = QDateTime::fromString(vehicle.consoleTime, Qt::ISODateWithMs);
    // A time that cannot be parsed counts as the greatest age, so it ends as TooOld.
    const qint64 ageMs = at.isValid() ? at.msecsTo(now) : std::numeric_limits<qint64>::max();
    // With 60 minutes the bound is 3,600,000 ms either way, and exactly that is still admissible.
    check.verdict = std::llabs(ageMs) > qint64(maxAgeMinutes) * 60'000 ? Verdict::TooOld : Verdict::Admissible;
    return check;
}

} // namespace doruvura
