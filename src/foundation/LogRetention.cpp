/*
 * Turns the yyyy-MM folders under Log/Debug into dated folders and hands them to the shared
 * retention pass with the *.txt pattern.
 */
#include "foundation/LogRetention.h"

#include <QRegularExpression>

namespace doruvura {

LogRetention::LogRetention(QString root)
    : root_(std::move(root)), retention_(root_ + QStringLiteral("/data/logRetention.json"))
{}

QList<DatedFolder> LogRetention::months() const
{
    static const QRegularExpression monthName(QRegularExpression::anchoredPattern(QStringLiteral("\\d{4}-\\d{2}")));
    const QString debug = root_ + QStringLiteral("/Log/Debug");
    QList<DatedFolder> months;
    for (const QString& name : realFoldersOf(debug)) { // by name: oldest first
        // "2026-02" is dated 2026-02-28, the last day it can hold logs for. The validity check
        // drops names such as "2026-13", which the pattern alone lets through.
        const QDate first = QDate::fromString(name + QStringLiteral("-01"), Qt::ISODate);
        if (monthName.match(name).hasMatch() && first.isValid())
            months.append({first.addMonths(1).addDays(-1), debug + QLatin1Char('/') + name, 1});
    }
    return months;
}

RetentionRun LogRetention::removeExpired(int keepDays, const QDate& today, const QDate& keepFrom)
{
    return retention_.pass(months(), {QStringLiteral("*.txt")}, keepDays, today, keepFrom);
}

} // namespace doruvura
