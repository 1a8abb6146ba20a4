/*
 * Lets the site database act as witness over the chains forwarded to it: it keeps each device's
 * first key, which device claimed a chain, the checkpoints and the alarms. A checkpoint is
 * compared with the device's key, with earlier checkpoints and with the entry the site holds at
 * the same n; a contradiction becomes an alarm row, not an error status. A returned error
 * therefore means that the database work failed, while findings travel in the lists passed in. The
 * audit repeats the comparisons over everything kept and writes nothing. No method opens a
 * transaction, so that is left to the caller.
 */
#include "ledger/SiteWitness.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace doruvura {
namespace {
// The hash of entry n of a site chain, record or amendment.
const QString kEntryHashes =
    QStringLiteral("SELECT chain, n, hash FROM records UNION ALL SELECT chain, n, hash FROM amendments");
} // namespace

QJsonObject SiteAlarm::toJson() const
{
    return {{"id", id}, {"device", device}, {"chain", chain}, {"n", n}, {"kind", kind}, {"detail", detail}};
}

// A kind without an entry in the table appears under its raw name. The first arg call fills %1 to
// %3 together, leaving %4 for the number and %5 for the detail.
QString SiteAlarm::memoText() const
{
    static const QHash<QString, QString> what{
        {siteAlarm::kHeldDifferently, QStringLiteral("站点已有本链记录且内容不同, 以新链标识继续转发")},
        {siteAlarm::kCutBack, QStringLiteral("本机车辆记录账本被截短或替换, 以新链标识继续转发")},
        {siteAlarm::kKeyChanged, QStringLiteral("设备签名公钥与站点登记的不同")},
        {siteAlarm::kBadSignature, QStringLiteral("检查点签名无效")},
        {siteAlarm::kLowerN, QStringLiteral("检查点序号低于此前的检查点")},
        {siteAlarm::kFork, QStringLiteral("同一序号的检查点记录链不同 (分叉)")},
        {siteAlarm::kHeadMismatch, QStringLiteral("站点记录链与检查点不符")},
        {siteAlarm::kOtherDevice, QStringLiteral("记录链中有其他设备号的记录")},
    };
    return QStringLiteral("站点车辆记录库告警: 设备 %1 %2 (记录链 %3 第 %4 项: %5)")
        .arg(device, what.value(kind, kind), chain)
        .arg(n)
        .arg(detail);
}

// A device without a row is no error: the status is ok and the key comes back empty, which
// registerKey takes as permission to register.
SiteStatus SiteWitness::registeredKey(const QString& device, QString& key)
{
    QSqlQuery query(site_.db());
    query.prepare(QStringLiteral("SELECT publicKey FROM devices WHERE device = ?"));
    query.addBindValue(device);
    if (!query.exec())
        return site_.statusOf(query.lastError());
    key = query.next() ? query.value(0).toString() : QString();
    return {};
}

// The first key seen for a device stays. The same key again does nothing; a different one raises
// an alarm and leaves the registered key in place. The status is ok in that case too, so a caller
// learns of the changed key from the raised list.
SiteStatus SiteWitness::registerKey(const QString& device, const QString& publicKey, QList<SiteAlarm>& raised)
{
    QString known;
    SiteStatus status = registeredKey(device, known);
    if (!status.ok() || known == publicKey)
        return status;
    if (!known.isEmpty()) {
        // The alarm concerns the device rather than an entry, hence no chain and n 0.
        SiteAlarm alarm{0,
                        device,
                        {},
                        0,
                        QString::fromLatin1(siteAlarm::kKeyChanged),
                        QStringLiteral("registered %1, forwarded %2").arg(known, publicKey)};
        status = raise(alarm);
        if (status.ok())
            raised.append(alarm);
        return status;
    }
    QSqlQuery insert(site_.db());
    insert.prepare(QStringLiteral("INSERT INTO devices (device, publicKey) VALUES (?, ?) ON CONFLICT DO NOTHING"));
    insert.addBindValue(device);
    insert.addBindValue(publicKey);
    return insert.exec() ? SiteStatus{} : site_.statusOf(insert.lastError());
}

// The first claim stands. The status is also ok when the chain already belongs to another device,
// so success does not prove ownership. A gate's claim has to come before its rows, because the
// insert policies compare the claimed device with that of the row.
SiteStatus SiteWitness::claimChain(const QString& chain, const QString& device)
{
    QSqlQuery insert(site_.db());
    insert.prepare(QStringLiteral("INSERT INTO chains (chain, device) VALUES (?, ?) ON CONFLICT DO NOTHING"));
    insert.addBindValue(chain);
    insert.addBindValue(device);
    return insert.exec() ? SiteStatus{} : site_.statusOf(insert.lastError());
}

SiteStatus SiteWitness::witness(const QString& chain, const QList<LedgerCheckpoint>& checkpoints,
                                QList<SiteAlarm>& raised)
{
    SiteStatus status;
    // Taken in list order, since each checkpoint is compared with those stored before it,
    // including earlier ones of the same list. After a database failure the rest are skipped.
    for (const LedgerCheckpoint& checkpoint : checkpoints)
        if (status.ok())
            status = check(chain, checkpoint, raised);
    return status;
}

// Collects every contradiction first, then stores the alarms and finally the checkpoint itself.
// The chain's entries must already be in the tables when this runs, otherwise the head comparison
// finds nothing at n and reports a mismatch.
SiteStatus SiteWitness::check(const QString& chain, const LedgerCheckpoint& checkpoint, QList<SiteAlarm>& raised)
{
    // All four values must match. A second checkpoint at the same n with another head or signature
    // is not taken as a repeat and goes through the full check.
    QSqlQuery seen(site_.db());
    seen.prepare(
        QStringLiteral("SELECT 1 FROM checkpoints WHERE device = ? AND n = ? AND headHash = ? AND signature = ?"));
    for (const QVariant& value :
         QVariantList{checkpoint.device, checkpoint.n, checkpoint.headHash, checkpoint.signature})
        seen.addBindValue(value);
    if (!seen.exec())
        return site_.statusOf(seen.lastError());
    if (seen.next()) // witnessed before: a batch sent again
        return {};
    QString key;
    SiteStatus status = registeredKey(checkpoint.device, key);
    if (!status.ok())
        return status;
    QStringList problems; // kind, detail pairs
    // A device without a registered key gets its own wording, as there is no key to name in the
    // detail.
    if (!checkpointSigned(checkpoint, key))
        problems << QString::fromLatin1(siteAlarm::kBadSignature)
                 << (key.isEmpty() ? QStringLiteral("no key registered for the device")
                                   : QStringLiteral("not signed by %1: %2").arg(key, checkpoint.text()));
    // Three scalar subqueries give exactly one row, with NULL where nothing was found. min() keeps
    // the second and third to a single value even if several rows match.
    QSqlQuery query(site_.db());
    query.prepare(
        QStringLiteral("SELECT (SELECT max(n) FROM checkpoints WHERE device = ?),"
                       " (SELECT min(headHash) FROM checkpoints WHERE device = ? AND n = ? AND headHash <> ?),"
                       " (SELECT min(hash) FROM (%1) AS entries WHERE chain = ? AND n = ?)")
            .arg(kEntryHashes));
    // The order follows the placeholders: the device serves the first two subqueries, then n and
    // head complete the second, and chain and n the third.
    for (const QVariant& value :
         QVariantList{checkpoint.device, checkpoint.device, checkpoint.n, checkpoint.headHash, chain, checkpoint.n})
        query.addBindValue(value);
    if (!query.exec() || !query.next())
        return site_.statusOf(query.lastError());
    // The comparison is strict: with a stored maximum of 120, a checkpoint at 100 is reported,
    // while one at 120 is not and is left to the head comparison that follows.
    if (!query.value(0).isNull() && query.value(0).toLongLong() > checkpoint.n)
        problems << QString::fromLatin1(siteAlarm::kLowerN)
                 << QStringLiteral("n %1 after a checkpoint at %2").arg(checkpoint.n).arg(query.value(0).toLongLong());
    if (!query.value(1).isNull())
        problems << QString::fromLatin1(siteAlarm::kFork)
                 << QStringLiteral("head %1, earlier %2").arg(checkpoint.headHash, query.value(1).toString());
    // NULL reads as an empty string and so differs from a real head hash; the detail then says
    // that the site holds nothing.
    if (query.value(2).toString() != checkpoint.headHash)
        problems << QString::fromLatin1(siteAlarm::kHeadMismatch)
                 << QStringLiteral("checkpoint head %1, site holds %2")
                        .arg(checkpoint.headHash,
                             query.value(2).isNull() ? QStringLiteral("nothing") : query.value(2).toString());
    // The list alternates kind and detail, so the step is two and every addition above must append
    // both.
    for (qsizetype i = 0; status.ok() && i < problems.size(); i += 2) {
        SiteAlarm alarm{0, checkpoint.device, chain, checkpoint.n, problems.at(i), problems.at(i + 1)};
        status = raise(alarm);
        raised.append(alarm);
    }
    // A checkpoint with problems is kept as well, which lets the audit find the same contradiction
    // again later and lets a repeat be recognised by the lookup at the top.
    QSqlQuery keep(site_.db());
    keep.prepare(QStringLiteral("INSERT INTO checkpoints (device, chain, n, headHash, time, signature)"
                                " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"));
    for (const QVariant& value : QVariantList{checkpoint.device, chain, checkpoint.n, checkpoint.headHash,
                                              checkpoint.time, checkpoint.signature})
        keep.addBindValue(value);
    if (status.ok() && !keep.exec())
        status = site_.statusOf(keep.lastError());
    return status;
}

// Compares staged rows with the rows the site holds at the same chain and n. Staged entries the
// site does not have yet drop out in the join. If 8, 9 and 10 are staged and the site holds the
// same 8 but another 9, n becomes 9. The two names go into the SQL as they are, so both must be
// relations visible on this connection.
SiteStatus SiteWitness::firstHeldDifferently(const QString& stagedRecords, const QString& stagedAmendments, qint64& n)
{
    QSqlQuery query(site_.db());
    const QString sql = QStringLiteral("SELECT min(s.n) FROM (SELECT chain, n, hash FROM %1 UNION ALL"
                                       " SELECT chain, n, hash FROM %2) AS s JOIN (%3) AS held"
                                       " ON held.chain = s.chain AND held.n = s.n WHERE held.hash <> s.hash")
                            .arg(stagedRecords, stagedAmendments, kEntryHashes);
    if (!query.exec(sql) || !query.next())
        return site_.statusOf(query.lastError());
    // Without a difference min() is NULL and n becomes 0, so 0 means that nothing conflicts.
    n = query.value(0).toLongLong();
    return {};
}

// Stores the alarm and writes the id given by the database back into it. A null QString is bound
// as SQL NULL, as with the chain of a key alarm, and coalesce turns it into empty text.
SiteStatus SiteWitness::raise(SiteAlarm& alarm)
{
    QSqlQuery query(site_.db());
    query.prepare(QStringLiteral("INSERT INTO alarms (device, chain, n, kind, detail)"
                                 " VALUES (coalesce(?, ''), coalesce(?, ''), ?, ?, ?) RETURNING id"));
    for (const QVariant& value : QVariantList{alarm.device, alarm.chain, alarm.n, alarm.kind, alarm.detail})
        query.addBindValue(value);
    if (!query.exec() || !query.next())
        return site_.statusOf(query.lastError());
    alarm.id = query.value(0).toLongLong();
    return {};
}

// Strictly greater and in ascending id order, so a caller that passes the last id it handled gets
// only newer alarms. They are appended to what the list already holds.
SiteStatus SiteWitness::alarmsAfter(qint64 afterId, QList<SiteAlarm>& alarms)
{
    QSqlQuery query(site_.db());
    query.prepare(QStringLiteral("SELECT id, device, chain, n, kind, detail FROM alarms WHERE id > ? ORDER BY id"));
    query.addBindValue(afterId);
    if (!query.exec())
        return site_.statusOf(query.lastError());
    while (query.next())
        alarms.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                       query.value(3).toLongLong(), query.value(4).toString(), query.value(5).toString()});
    return {};
}

// Puts the stored alarms first and then what the tables show now. A contradiction that was once
// raised and still exists can therefore appear twice, once with its stored id and once with id 0.
SiteStatus SiteWitness::audit(QList<SiteAlarm>& found)
{
    SiteStatus status = alarmsAfter(0, found);
    if (!status.ok())
        return status;
    QSqlQuery query(site_.db());
    // Each kept checkpoint: its device's key, whether an earlier one went further or named another
    // head at its n, and what the site's chain holds at its n now.
    const QString sql =
        QStringLiteral(
            "SELECT c.device, c.chain, c.n, c.headHash, c.time, c.signature, d.publicKey,"
            " (SELECT max(e.n) FROM checkpoints e WHERE e.device = c.device AND e.receivedAt < c.receivedAt),"
            " (SELECT min(e.headHash) FROM checkpoints e WHERE e.device = c.device AND e.n = c.n"
            "  AND e.headHash <> c.headHash),"
            " (SELECT min(hash) FROM (%1) AS held WHERE held.chain = c.chain AND held.n = c.n)"
            " FROM checkpoints c LEFT JOIN devices d ON d.device = c.device ORDER BY c.device, c.n")
            .arg(kEntryHashes);
    if (!query.exec(sql))
        return site_.statusOf(query.lastError());
    while (query.next()) {
        // The columns are picked by position from the SELECT: chain is column 1 and is read
        // separately, as a checkpoint does not carry it.
        const LedgerCheckpoint checkpoint{query.value(0).toString(), query.value(2).toLongLong(),
                                          query.value(3).toString(), query.value(4).toString(),
                                          query.value(5).toString()};
        const QString chain = query.value(1).toString();
        const auto add = [&](const char* kind, const QString& detail) {
            found.append({0, checkpoint.device, chain, checkpoint.n, QString::fromLatin1(kind), detail});
        };
        if (!checkpointSigned(checkpoint, query.value(6).toString()))
            add(siteAlarm::kBadSignature, QStringLiteral("not signed by the registered key: ") + checkpoint.text());
        // Only checkpoints received earlier count here. If 100 arrived before 50, the one at 50 is
        // reported and the one at 100 is not, although the rows are read in order of n. Normal
        // growth from 50 to 100 reports nothing.
        if (!query.value(7).isNull() && query.value(7).toLongLong() > checkpoint.n)
            add(siteAlarm::kLowerN, QStringLiteral("after a checkpoint at %1").arg(query.value(7).toLongLong()));
        // Both sides of a fork are reported, since each row sees the other's head at the same n.
        if (!query.value(8).isNull())
            add(siteAlarm::kFork, QStringLiteral("another head at this n: ") + query.value(8).toString());
        if (query.value(9).toString() != checkpoint.headHash)
            add(siteAlarm::kHeadMismatch,
                QStringLiteral("checkpoint head %1, site holds %2")
                    .arg(checkpoint.headHash,
                         query.value(9).isNull() ? QStringLiteral("nothing") : query.value(9).toString()));
    }
    // A chain is one device's: rows or checkpoints under another number in it were put there by another.
    if (!query.exec(QStringLiteral("SELECT chain, string_agg(DISTINCT device, ', ') FROM (SELECT chain, device FROM"
                                   " records UNION SELECT chain, device FROM amendments UNION SELECT chain, device"
                                   " FROM checkpoints UNION SELECT chain, device FROM chains) AS rows GROUP BY chain "
                                   "HAVING count(DISTINCT device) > 1")))
        return site_.statusOf(query.lastError());
    // One finding per chain, not per row: n is 0 and the device field holds the joined list, such
    // as A1, B2.
    while (query.next())
        found.append({0, query.value(1).toString(), query.value(0).toString(), 0,
                      QString::fromLatin1(siteAlarm::kOtherDevice),
                      QStringLiteral("rows under device numbers ") + query.value(1).toString()});
    return {};
}

} // namespace doruvura
