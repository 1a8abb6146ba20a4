/*
 * Reports for the site, push and mqtt outlets how far each has got with the local ledger, and
 * fails when one has been stuck too long. Each outlet's progress comes from its mark file, which
 * is compared with the ledger's chain to count the entries still waiting. The results are gathered
 * in one JSON list.
 */
#include "DiagCommand.h"

#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "ledger/SiteForwarder.h"
#include "outlets/HttpPushOutlet.h"
#include "outlets/MqttOutlet.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>

namespace doruvura::diag {
namespace {
// Entries of the local ledger the outlet has not had confirmed.
qint64 backlog(LedgerReader& local, const OutboxMark& mark)
{
    // A position counts only for the chain it was made on. With 45 entries and a mark at 40, 5 are
    // waiting; if the mark names another chain, all 45 are.
    const qint64 afterN = chainOf(local) == mark.chain ? mark.n : 0;
    qint64 count = 0;
    local.forEachEntry(afterN, [&count](const LedgerEntry&) {
        ++count;
        return true;
    });
    return count;
}

const Registration outlets{{
    QStringLiteral("outlets"),
    QStringLiteral("[--stuck-minutes M]"),
    [](QCommandLineParser& parser) {
        parser.addOption({QStringLiteral("stuck-minutes"),
                          QStringLiteral("An outlet failing this long counts as stuck (default 30)."),
                          QStringLiteral("M"), QStringLiteral("30")});
    },
    [](const QCommandLineParser& parser) {
        bool ok = false;
        const qint64 stuckMinutes = parser.value(QStringLiteral("stuck-minutes")).toLongLong(&ok);
        // Zero is allowed and makes any failure that began before now count as stuck.
        if (!ok || stuckMinutes < 0)
            return usageError(QStringLiteral("--stuck-minutes takes a number of minutes"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        LedgerReader local(defaultLedgerPath());
        QJsonArray list;
        bool anyStuck = false;
        const QList<std::pair<QString, QString>> known{{QStringLiteral("site"), SiteForwarder::defaultMarkPath()},
                                                       {QStringLiteral("push"), HttpPushOutlet::defaultMarkPath()},
                                                       {QStringLiteral("mqtt"), MqttOutlet::defaultMarkPath()}};
        for (const auto& [name, path] : known) {
            // An outlet without a mark file is left out of the list and cannot fail the command.
            if (!QFileInfo::exists(path))
                continue;
            const OutboxMark mark = Outbox::readMark(path);
            // A start time of 0 means the outlet is not failing; without that test it would look
            // like a failure since 1970. The limit itself is not yet stuck: with 30 minutes,
            // 1,800,000 ms passes and 1,800,001 does not.
            const bool stuck = mark.failingSinceMs > 0 && now - mark.failingSinceMs > stuckMinutes * 60000;
            anyStuck = anyStuck || stuck;
            list.append(
                QJsonObject{{"outlet", name},
                            {"target", mark.target},
                            {"chain", mark.chain},
                            {"n", mark.n},
                            {"backlog", backlog(local, mark)},
                            {"lastError", mark.error.isEmpty() ? QJsonValue() : QJsonValue(mark.error)},
                            {"failingSince",
                             mark.failingSinceMs > 0
                                 ? QJsonValue(QDateTime::fromMSecsSinceEpoch(mark.failingSinceMs).toString(Qt::ISODate))
                                 : QJsonValue()},
                            {"stuck", stuck}});
        }
        // With no mark file at all this is an empty list and the status is 0.
        printJson({{"outlets", list}});
        return anyStuck ? kFailed : kSucceeded;
    },
}};
} // namespace
} // namespace doruvura::diag
