#pragma once

#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerRecord.h"
#include "ledger/LedgerTexts.h"
#include "ledger/OutletUploads.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>

namespace doruvura {

class PictureRetention;

// An admitted vehicle whose evidence is not all on disk.
struct IncompleteEvidence {
    qint64 seq = 0;
    QString consoleTime;
    QString lane;
    QString plate;
    QStringList missing; // "场景图", "车牌特写", "视频抓拍(通道2)", "录像(通道1)", with "(已过保留期)" when it expired
};

// The decisions of the hourly chart, in stacking order.
inline const QStringList& figureDecisions()
{
    static const QStringList decisions = {QStringLiteral("admitted"), QStringLiteral("manual"),
                                          QStringLiteral("refused"), QStringLiteral("unchecked"),
                                          QStringLiteral("dropped")};
    return decisions;
}

// A vehicle inside the site longer than this stays over the limit, unless the settings say otherwise.
inline constexpr qint64 kDefaultStayLimitMinutes = 24 * 60;

// How the gate did on one day (console time, local) and one lane or both.
struct DayFigures {
    QDate day;
    QString lane; // "A", "B"; empty: both

    qint64 vehicles = 0; // recognitions: admitted + refused + unchecked + dropped
    qint64 admitted = 0;
    qint64 refused = 0;
    qint64 unchecked = 0;
    qint64 dropped = 0;
    qint64 manual = 0; // manual admissions (records of their own, linked to a recognition)
    QMap<QString, qint64> refusedBy, uncheckedBy, droppedBy; // reason -> count

    qint64 checks = 0;         // emission checks made
    qint64 checksAnswered = 0; // of those, answered by the service (not a service error)
    qint64 medianCheckMs = -1; // -1 when no check was made
    qint64 p95CheckMs = -1;

    qint64 evidenceComplete = 0; // admitted vehicles with scene picture, close-up and snapshots on disk
    QList<IncompleteEvidence> incomplete;

    std::array<std::array<qint64, 5>, 24> perHour{}; // [hour][index in figureDecisions()]

    // Passages (the in-plant register): entries and exits of the day (of the lane), vehicles inside
    // the site at the day's end (every lane), stays over the limit that ended that day or still went on.
    qint64 entries = 0;
    qint64 exits = 0;
    qint64 insideAtEnd = 0;
    qint64 staysOverLimit = 0;
    qint64 stayLimitMinutes = 0;
    QList<OutletUpload> outlets; // each outlet with a mark beside the ledger

    // Shares in percent; -1 when there is nothing to share.
    double availabilityPercent() const;
    double evidencePercent() const;
    QJsonObject toJson() const;
};

// Counts one day of a ledger file by query, on the calling thread's own connection. A file that
// does not exist gives empty figures (and is not created). Picture paths are checked against the
// program folder of `pictures`.
class LedgerFigures {
public:
    LedgerFigures(QString path, const PictureRetention& pictures);

    // false with lastError() when the ledger cannot be read.
    bool compute(const QDate& day, const QString& lane, DayFigures& figures);
    // A stay longer than this counts as over the limit (setting stayLimitMinutes).
    void setStayLimitMinutes(qint64 minutes) { stayLimitMinutes_ = minutes; }
    QString lastError() const { return lastError_; }

private:
    // The admitted records of the day with their clip results folded in; false on a read error.
    bool countEvidence(QList<LedgerRecord>& admitted, DayFigures& figures);
    bool countPassages(DayFigures& figures);

    QString path_;
    LedgerDatabase database_;
    const PictureRetention& pictures_;
    QString lastError_;
    qint64 stayLimitMinutes_ = kDefaultStayLimitMinutes;
};

// One line of the figures as the view and the report show them.
struct FigureRow {
    QString label;
    QString value;
};
QList<FigureRow> figureRows(const DayFigures& figures);

} // namespace doruvura
