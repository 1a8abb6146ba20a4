/*
 * Computes the figures of one day from the ledger and turns them into JSON or labelled rows of
 * text. compute() drives the work: it tallies the day's rows by decision, keeps the admitted
 * records aside, then hands these to the evidence count and adds passages and outlet uploads. The
 * helpers rely on the day and lane that compute() stores in the figures before anything else. A
 * share or check time with nothing to measure is -1, which the text rows show as a dash. When
 * compute() returns false the figures may be partly filled.
 */
#include "ledger/LedgerFigures.h"

#include "ledger/InPlantRegister.h"

#include "foundation/PictureRetention.h"
#include "ledger/EvidenceCheck.h"
#include "ledger/LedgerRecord.h"
#include "ledger/Outbox.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <vector>

namespace doruvura {
namespace {
// Nearest-rank percentile of sorted values.
qint64 percentile(const std::vector<qint64>& sorted, int percent)
{
    // Without values there is no rank to take; -1 is the same mark that DayFigures starts with.
    if (sorted.empty())
        return -1;
    // Ten values: 50 percent gives rank 5, index 4; 95 percent gives 9.5, rounded up to rank 10,
    // index 9. The lower bound of 1 keeps a rank of 0 from wrapping around when 1 is subtracted
    // from the unsigned number.
    const auto rank = size_t(std::ceil(double(percent) / 100.0 * double(sorted.size())));
    return sorted.at(std::max<size_t>(rank, 1) - 1);
}

double share(qint64 part, qint64 whole)
{
    // 199 of 200 gives 99.5. A whole of 0 gives -1, so "nothing to share" stays distinct from a
    // true 0 percent.
    return whole > 0 ? 100.0 * double(part) / double(whole) : -1.0;
}

QJsonObject countsToJson(const QMap<QString, qint64>& counts)
{
    QJsonObject object;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// What a record's evidence lacks: each file's name, with "(已过保留期)" when retention removed it and
// "(已改动)" when its size is not the one the ledger holds.
QStringList missingOf(const QList<EvidenceItem>& items)
{
    QStringList missing;
    // Items in a state not named below add nothing, so an empty result means complete evidence;
    // countEvidence() relies on that.
    for (const EvidenceItem& item : items) {
        const QString name = evidenceItemName(item);
        if (item.state == EvidenceState::Removed || item.state == EvidenceState::Changed)
            missing << name + QStringLiteral("(") + evidenceStateText(item.state, item.role) + QStringLiteral(")");
        else if (item.state == EvidenceState::Missing || item.state == EvidenceState::NotWritten)
            missing << name;
    }
    // Several items can carry the same name, such as two missing files of one kind; the name is
    // then listed once.
    missing.removeDuplicates();
    return missing;
}
} // namespace

double DayFigures::availabilityPercent() const
{
    return share(checksAnswered, checks);
}

double DayFigures::evidencePercent() const
{
    return share(evidenceComplete, admitted);
}

QJsonObject DayFigures::toJson() const
{
    // Becomes 24 objects, index 0 for the hour from midnight, each with a count for every
    // decision, zeros included. The shares are left out of the JSON; a reader derives them from
    // the counts.
    QJsonArray hours;
    for (const auto& hour : perHour) {
        QJsonObject counts;
        // The position in figureDecisions() is also the column that compute() counted into. A new
        // decision there needs a wider inner array of perHour as well, or this index runs past its
        // end.
        for (int i = 0; i < figureDecisions().size(); ++i)
            counts.insert(figureDecisions().at(i), hour[size_t(i)]);
        hours.append(counts);
    }
    QJsonArray incompleteList;
    for (const IncompleteEvidence& item : incomplete)
        incompleteList.append(QJsonObject{{"seq", item.seq},
                                          {"consoleTime", item.consoleTime},
                                          {"lane", item.lane},
                                          {"plate", item.plate},
                                          {"missing", QJsonArray::fromStringList(item.missing)}});
    QJsonArray outletsJson;
    for (const OutletUpload& upload : outlets)
        outletsJson.append(upload.toJson());
    return {{"day", day.toString(Qt::ISODate)},
            {"lane", lane},
            {"vehicles", vehicles},
            {"admitted", admitted},
            {"refused", refused},
            {"refusedBy", countsToJson(refusedBy)},
            {"unchecked", unchecked},
            {"uncheckedBy", countsToJson(uncheckedBy)},
            {"dropped", dropped},
            {"droppedBy", countsToJson(droppedBy)},
            {"manual", manual},
            {"checks", checks},
            {"checksAnswered", checksAnswered},
            {"medianCheckMs", medianCheckMs},
            {"p95CheckMs", p95CheckMs},
            {"evidenceComplete", evidenceComplete},
            {"incomplete", incompleteList},
            {"perHour", hours},
            {"entries", entries},
            {"exits", exits},
            {"insideAtEnd", insideAtEnd},
            {"staysOverLimit", staysOverLimit},
            {"stayLimitMinutes", stayLimitMinutes},
            {"outlets", outletsJson}};
}

LedgerFigures::LedgerFigures(QString path, const PictureRetention& pictures)
    : path_(std::move(path)), pictures_(pictures)
{}

bool LedgerFigures::compute(const QDate& day, const QString& lane, DayFigures& figures)
{
    // Clears what an earlier call left in the caller's object, since the counts below are
    // increments. The day and lane set next are read again by countPassages().
    figures = DayFigures{};
    figures.day = day;
    figures.lane = lane;
    lastError_.clear();
    // Tested before the open because SQLite by default creates a file that is not there.
    if (!QFile::exists(path_))
        return true;
    // The connection stays open between calls, so a later compute() for another day goes straight
    // to the query.
    if (!database_.isOpen()) {
        const LedgerStatus status = database_.open(path_);
        if (!status.ok()) {
            lastError_ = status.error;
            return false;
        }
    }
    // One pass over the day's rows through the console-time index.
    QString sql =
        QStringLiteral("SELECT seq, consoleMs, consoleTime, lane, plate, decision, reason, serviceMs, pictures"
                       " FROM records WHERE consoleMs >= ? AND consoleMs < ?");
    // The lane term comes last in the text, so its value must also be bound last.
    if (!lane.isEmpty())
        sql += QStringLiteral(" AND lane = ?");
    QSqlQuery select(database_.db());
    select.setForwardOnly(true);
    select.prepare(sql);
    // The range runs from local midnight up to, but not including, the next local midnight. Taking
    // both from the calendar keeps a day of 23 or 25 hours whole, which adding 24 hours would not.
    select.addBindValue(day.startOfDay().toMSecsSinceEpoch());
    select.addBindValue(day.addDays(1).startOfDay().toMSecsSinceEpoch());
    if (!lane.isEmpty())
        select.addBindValue(lane);
    if (!select.exec()) {
        lastError_ = select.lastError().text();
        return false;
    }
    std::vector<qint64> checkTimes;
    QList<LedgerRecord> admitted;
    while (select.next()) {
        const QString decision = select.value(5).toString();
        const QString reason = select.value(6).toString();
        // The hour is local, like the day's bounds. When clocks go back, both passes of the
        // repeated hour add to the same slot.
        const int hour = QDateTime::fromMSecsSinceEpoch(select.value(1).toLongLong()).time().hour();
        // A decision that is not in the list gives -1 and stays out of the chart, though it still
        // counts as a vehicle below.
        const auto column = figureDecisions().indexOf(decision);
        if (column >= 0)
            ++figures.perHour[size_t(hour)][size_t(column)];
        // A manual admission is in the chart and in its own count, but it is a record beside a
        // recognition. Leaving here keeps it out of the vehicles and out of the check times.
        if (decision == QLatin1String(decision::kManual)) {
            ++figures.manual;
            continue;
        }
        ++figures.vehicles;
        if (decision == QLatin1String(decision::kAdmitted)) {
            ++figures.admitted;
            // Only the fields that the evidence check and the list of incomplete records use are
            // filled; the rest keep their defaults. The reference is good until the next
            // emplace_back, which may move the list's elements.
            LedgerRecord& record = admitted.emplace_back();
            record.seq = select.value(0).toLongLong();
            record.consoleTime = select.value(2).toString();
            record.lane = select.value(3).toString();
            record.plate = select.value(4).toString();
            record.pictures = picturesFromJson(QJsonDocument::fromJson(select.value(8).toString().toUtf8()).object());
        } else if (decision == QLatin1String(decision::kRefused)) {
            ++figures.refused;
            ++figures.refusedBy[reason];
        } else if (decision == QLatin1String(decision::kUnchecked)) {
            ++figures.unchecked;
            ++figures.uncheckedBy[reason];
        } else if (decision == QLatin1String(decision::kDropped)) {
            ++figures.dropped;
            ++figures.droppedBy[reason];
        }
        // NULL means that no check was made. A service error still counts as a check and its time
        // enters the percentiles; it just does not count as answered. So 200 checks with one
        // service error give 199 answered, 99.5 percent.
        if (!select.value(7).isNull()) {
            ++figures.checks;
            checkTimes.push_back(select.value(7).toLongLong());
            if (reason != QLatin1String(reason::kServiceError))
                ++figures.checksAnswered;
        }
    }
    // next() returns false at the end and on an error alike; without this test a read broken off
    // halfway would pass for a quiet day.
    if (select.lastError().isValid()) {
        lastError_ = select.lastError().text();
        return false;
    }
    // Each step sets lastError_ itself, and the first failure skips the others.
    if (!countEvidence(admitted, figures) || !countPassages(figures))
        return false;
    if (!countOutletUploads(database_.db(), QFileInfo(path_).absolutePath(), day, lane, figures.outlets, &lastError_))
        return false;
    // percentile() picks by position and so needs sorted values.
    std::sort(checkTimes.begin(), checkTimes.end());
    figures.medianCheckMs = percentile(checkTimes, 50);
    figures.p95CheckMs = percentile(checkTimes, 95);
    // The day's query states no order, so the list is put in record order here.
    std::sort(figures.incomplete.begin(), figures.incomplete.end(),
              [](const IncompleteEvidence& a, const IncompleteEvidence& b) { return a.seq < b.seq; });
    return true;
}

bool LedgerFigures::countPassages(DayFigures& figures)
{
    InPlantRegister passages;
    const QDate day = figures.day;
    // The last millisecond of the day, as the next midnight already belongs to the following day.
    // Vehicles still inside at this moment make up insideAtEnd.
    const QDateTime end = day.addDays(1).startOfDay().addMSecs(-1);
    if (!passages.read(database_.db(), end, lastError_, day.startOfDay(), stayLimitMinutes_, figures.lane))
        return false;
    figures.entries = passages.entries;
    figures.exits = passages.exits;
    figures.insideAtEnd = passages.inside.size();
    figures.staysOverLimit = passages.staysOverLimit;
    // Kept with the counts so that the label in figureRows() names the limit they were made with.
    figures.stayLimitMinutes = stayLimitMinutes_;
    return true;
}

// Complete evidence: every picture and clip the record names or its lane's cameras should have
// given is on disk (a clip of the size the ledger holds). Reading them through is for
// `ledger verify --evidence`; a day's figures only look.
bool LedgerFigures::countEvidence(QList<LedgerRecord>& admitted, DayFigures& figures)
{
    // An empty list has no smallest or largest element, and the iterators below are dereferenced.
    if (admitted.isEmpty())
        return true;
    // The records come in no stated order, so both ends of the seq range are searched for. One
    // range query then serves them all instead of one query per record.
    const auto [first, last] = std::minmax_element(
        admitted.cbegin(), admitted.cend(), [](const LedgerRecord& a, const LedgerRecord& b) { return a.seq < b.seq; });
    // Evidence amendments only: their body is an object, a gate amendment's a list.
    QSqlQuery amendments(database_.db());
    amendments.setForwardOnly(true);
    amendments.prepare(
        QStringLiteral("SELECT seq, gates FROM amendments WHERE seq BETWEEN ? AND ? AND gates LIKE '{%'"));
    amendments.addBindValue(first->seq);
    amendments.addBindValue(last->seq);
    if (!amendments.exec()) {
        lastError_ = amendments.lastError().text();
        return false;
    }
    // The map points into the list, so the list must not grow while the map is in use.
    QHash<qint64, LedgerRecord*> bySeq;
    for (LedgerRecord& record : admitted)
        bySeq.insert(record.seq, &record);
    while (amendments.next()) {
        // The range also returns amendments of records in between that were not admitted or belong
        // to another lane. For admitted seq 10 and 14, an amendment to 12 finds no record here and
        // is passed over.
        if (LedgerRecord* record = bySeq.value(amendments.value(0).toLongLong()))
            LedgerAmendment::withBody(QJsonDocument::fromJson(amendments.value(1).toString().toUtf8()).object())
                .foldInto(*record);
    }
    const EvidenceCheck check(pictures_.root());
    for (const LedgerRecord& record : admitted) {
        // Runs after the folding, so that the clip results from the amendments are part of what is
        // checked.
        const QStringList missing = missingOf(check.check(record, false));
        if (missing.isEmpty())
            ++figures.evidenceComplete;
        else
            figures.incomplete.append({record.seq, record.consoleTime, record.lane, record.plate, missing});
    }
    return true;
}

namespace {
// "3 (未达国五 1, 服务故障 2)"
QString countWithReasons(qint64 count, const QMap<QString, qint64>& reasons)
{
    QStringList parts;
    // The parts follow the order of the reason keys, not the size of their counts.
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
        parts << reasonText(it.key()) + QLatin1Char(' ') + QString::number(it.value());
    // The joined reasons are put in last, so a percent sign in one of them is not taken for a
    // place marker.
    return parts.isEmpty() ? QString::number(count)
                           : QStringLiteral("%1 (%2)").arg(count).arg(parts.join(QStringLiteral(", ")));
}

QString percentText(double percent, qint64 part, qint64 whole)
{
    return percent < 0 ? QStringLiteral("—")
                       : QStringLiteral("%1% (%2/%3)").arg(percent, 0, 'f', 1).arg(part).arg(whole);
}

// "99.5% (199/200), 60 秒内 198, 最长延迟 75.3 秒, 待传 1"
QString uploadText(const OutletUpload& upload)
{
    const QString share = percentText(upload.deliveredPercent(), upload.delivered, upload.records);
    // Without records the share stands alone; the counts and the delay would say nothing.
    if (upload.records == 0)
        return share;
    // A negative delay means there is none to show. 75300 ms becomes "75.3 秒".
    const QString longest = upload.longestDelayMs < 0
                                ? QStringLiteral("—")
                                : QStringLiteral("%1 秒").arg(double(upload.longestDelayMs) / 1000.0, 0, 'f', 1);
    // The share goes in first although it holds a percent sign: a space follows that sign, so the
    // later values do not take it for a marker.
    return QStringLiteral("%1, 60 秒内 %2, 最长延迟 %3, 待传 %4")
        .arg(share)
        .arg(upload.prompt)
        .arg(longest)
        .arg(upload.waiting);
}
} // namespace

QList<FigureRow> figureRows(const DayFigures& f)
{
    // Without checks the two times are still -1, so a dash replaces the whole text.
    const QString checkTimes =
        f.checks == 0 ? QStringLiteral("—")
                      : QStringLiteral("中位数 %1 ms, 95%分位 %2 ms").arg(f.medianCheckMs).arg(f.p95CheckMs);
    // The rows appear in this order, with one row per outlet added behind them. The limit is
    // divided as a floating-point number, so 1440 minutes read as 24 hours and 90 minutes as 1.5.
    QList<FigureRow> rows = {
        {QStringLiteral("车辆"), QString::number(f.vehicles)},
        {QStringLiteral("自动放行"), QString::number(f.admitted)},
        {QStringLiteral("拒绝"), countWithReasons(f.refused, f.refusedBy)},
        {QStringLiteral("未查验"), countWithReasons(f.unchecked, f.uncheckedBy)},
        {QStringLiteral("丢弃"), countWithReasons(f.dropped, f.droppedBy)},
        {QStringLiteral("人工放行"), QString::number(f.manual)},
        {QStringLiteral("排放服务可用率"), percentText(f.availabilityPercent(), f.checksAnswered, f.checks)},
        {QStringLiteral("核查耗时"), checkTimes},
        {QStringLiteral("证据完整率"), percentText(f.evidencePercent(), f.evidenceComplete, f.admitted)},
        {QStringLiteral("进场"), QString::number(f.entries)},
        {QStringLiteral("出场"), QString::number(f.exits)},
        {QStringLiteral("日终在厂"), QString::number(f.insideAtEnd)},
        {QStringLiteral("超时停留(>%1 小时)").arg(double(f.stayLimitMinutes) / 60), QString::number(f.staysOverLimit)},
    };
    for (const OutletUpload& upload : f.outlets)
        rows.append({QStringLiteral("上传率 ") + outletLabel(upload.outlet), uploadText(upload)});
    return rows;
}

} // namespace doruvura
