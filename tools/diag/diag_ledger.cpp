#include "DiagCommand.h"

#include "foundation/ProgramFolder.h"
#include "foundation/Settings.h"
#include "ledger/EvidenceCheck.h"
#include "ledger/LedgerExport.h"
#include "ledger/LedgerReader.h"
#include "ledger/SiteReader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <memory>

namespace doruvura::diag {
namespace {
// A time on the command line: ISO 8601 (with or without offset), "yyyy-MM-dd HH:mm[:ss]", or a
// day. For --from its start; for --to its end, to the last millisecond of the day, minute or
// second it names.
QDateTime parseTime(const QString& text, bool toItsEnd)
{
    const QDate day = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (day.isValid())
        return toItsEnd ? day.endOfDay() : day.startOfDay();
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"})
        if (!at.isValid())
            at = QDateTime::fromString(text, QString::fromLatin1(format));
    const QStringView clock = QStringView(text).mid(11); // "HH:mm[:ss[.zzz]]" and any offset
    if (!toItsEnd || !at.isValid() || clock.contains(QLatin1Char('.')))
        return at;
    const bool secondsGiven = clock.size() > 5 && clock[5] == QLatin1Char(':');
    return at.addMSecs(secondsGiven ? 999 : 59'999);
}

// The filter options; false with the reason for the operator when one is malformed.
bool filterOf(const QCommandLineParser& parser, LedgerFilter& filter, QString& error)
{
    filter.plate = parser.value(QStringLiteral("plate"));
    filter.lane = parser.value(QStringLiteral("lane")).toUpper();
    filter.decision = parser.value(QStringLiteral("decision"));
    filter.device = parser.value(QStringLiteral("device"));
    for (const auto& [name, target, endOfDay] :
         {std::tuple{"from", &filter.from, false}, std::tuple{"to", &filter.to, true}}) {
        const QString text = parser.value(QString::fromLatin1(name));
        if (text.isEmpty())
            continue;
        *target = parseTime(text, endOfDay);
        if (!target->isValid()) {
            error = QStringLiteral("--%1: not a time: %2").arg(QString::fromLatin1(name), text);
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("limit"))) {
        bool ok = false;
        filter.limit = parser.value(QStringLiteral("limit")).toInt(&ok);
        if (!ok || filter.limit <= 0) {
            error = QStringLiteral("--limit: not a positive number");
            return false;
        }
    }
    return true;
}

// The site ledger the settings name (LedgerSiteUrl); its address is never taken from the command line.
SiteAddress siteAddress()
{
    MainSettings settings;
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    return SiteAddress(settings.ledgerSiteUrl);
}

// Every device's chain in the site: one line like the local check (all chains together: ok only
// when each is, firstBroken and why of the first broken one), with each chain's own result.
int verifySite(SiteReader& site)
{
    const QList<SiteChainVerification> chains = site.verify();
    if (!site.lastError().isEmpty()) {
        std::fprintf(stderr, "doruvura-diag: site ledger cannot be read: %s\n", qPrintable(site.lastError()));
        return 1;
    }
    LedgerVerification all;
    QJsonArray each;
    for (const SiteChainVerification& chain : chains) {
        all.records += chain.result.records;
        if (all.ok && !chain.result.ok) {
            all.ok = false;
            all.firstBroken = chain.result.firstBroken;
            all.why = QStringLiteral("device %1: %2").arg(chain.device, chain.result.why);
        }
        each.append(chain.toJson());
    }
    if (all.ok)
        all.why = chains.isEmpty() ? QStringLiteral("site ledger empty") : QStringLiteral("every chain intact");
    QJsonObject object = all.toJson();
    object.insert("chains", each);
    printJson(object);
    return all.ok ? 0 : 1;
}

int query(LedgerSource& reader, const LedgerFilter& filter)
{
    const bool read = reader.forEach(filter, [](const LedgerRecord& record) {
        std::fputs(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        return true;
    });
    std::fflush(stdout);
    if (read)
        return 0;
    std::fprintf(stderr, "doruvura-diag: ledger cannot be read: %s\n", qPrintable(reader.lastError()));
    return 1;
}

// A program folder without a ledger is most likely the wrong folder: said so, never an empty answer.
int noLedgerHere()
{
    std::fprintf(stderr, "doruvura-diag: there is no ledger in this program folder (%s)\n",
                 qPrintable(QDir::toNativeSeparators(defaultLedgerPath())));
    return 1;
}

// Every evidence file of the filter's records re-read; exit 1 when one is changed or missing.
int verifyEvidenceFiles(LedgerSource& reader, const LedgerFilter& filter)
{
    EvidenceVerification verification;
    if (!verifyEvidence(reader, filter, programFolder(), verification)) {
        std::fprintf(stderr, "doruvura-diag: ledger cannot be read: %s\n", qPrintable(reader.lastError()));
        return 1;
    }
    printJson(verification.toJson());
    return verification.ok() ? 0 : 1;
}

int exportTo(LedgerSource& reader, const LedgerFilter& filter, const QCommandLineParser& parser, bool noLedger)
{
    const QString format = parser.value(QStringLiteral("format")).toLower();
    const QString out = parser.value(QStringLiteral("out"));
    if ((format != QLatin1String("xlsx") && format != QLatin1String("csv")) || out.isEmpty())
        return usageError(QStringLiteral("ledger export needs --format xlsx|csv and --out FILE"));
    if (noLedger)
        return noLedgerHere();
    const ExportResult result =
        ExportLedger(reader, filter, format == QLatin1String("xlsx") ? ExportFormat::Xlsx : ExportFormat::Csv, out);
    printJson({{"ok", result.ok}, {"rows", result.rows}, {"out", out}, {"error", result.error}});
    return result.ok ? 0 : 1;
}

const Registration ledger{{
    QStringLiteral("ledger"),
    QStringLiteral("query|export|verify [--site] [--device D] [--plate P] [--from T] [--to T] [--lane A|B] [--decision "
                   "D] [--limit N] "
                   "[--format xlsx|csv --out FILE] [--evidence]"),
    [](QCommandLineParser& parser) {
        parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("query, export or verify"));
        parser.addOption({QStringLiteral("plate"), QStringLiteral("Plate fragment."), QStringLiteral("P")});
        parser.addOption(
            {QStringLiteral("device"), QStringLiteral("Records of this device number only."), QStringLiteral("D")});
        parser.addOption({QStringLiteral("from"), QStringLiteral("From this time."), QStringLiteral("T")});
        parser.addOption({QStringLiteral("to"), QStringLiteral("Up to this time."), QStringLiteral("T")});
        parser.addOption({QStringLiteral("lane"), QStringLiteral("Lane A or B."), QStringLiteral("L")});
        parser.addOption({QStringLiteral("decision"), QStringLiteral("admitted, refused, unchecked, dropped, manual."),
                          QStringLiteral("D")});
        parser.addOption({QStringLiteral("limit"), QStringLiteral("At most this many records."), QStringLiteral("N")});
        parser.addOption(
            {QStringLiteral("format"), QStringLiteral("Export format: xlsx or csv."), QStringLiteral("F")});
        parser.addOption({QStringLiteral("out"), QStringLiteral("Export file."), QStringLiteral("FILE")});
        parser.addOption({QStringLiteral("site"), QStringLiteral("Read the site ledger (LedgerSiteUrl), every gate.")});
        parser.addOption(
            {QStringLiteral("evidence"),
             QStringLiteral("verify: re-read every picture and clip of the records instead of the chain.")});
    },
    [](const QCommandLineParser& parser) {
        const QStringList actions = parser.positionalArguments();
        const QString action = actions.value(0);
        LedgerFilter filter;
        QString error;
        if (actions.size() != 1)
            return usageError(QStringLiteral("ledger needs one of query, export, verify"));
        if (!filterOf(parser, filter, error))
            return usageError(error);
        LedgerReader local;
        std::unique_ptr<SiteReader> site;
        if (parser.isSet(QStringLiteral("site"))) {
            const SiteAddress address = siteAddress();
            if (!address.isValid()) {
                std::fprintf(stderr, "doruvura-diag: no usable LedgerSiteUrl in the settings: %s\n",
                             qPrintable(address.error()));
                return 1;
            }
            site = std::make_unique<SiteReader>(address);
        }
        LedgerSource& reader = site ? static_cast<LedgerSource&>(*site) : local;
        const bool noLedger = !site && !QFileInfo::exists(defaultLedgerPath());
        if (action == QLatin1String("query"))
            return noLedger ? noLedgerHere() : query(reader, filter);
        if (action == QLatin1String("export"))
            return exportTo(reader, filter, parser, noLedger);
        if (action == QLatin1String("verify") && parser.isSet(QStringLiteral("evidence")))
            return noLedger ? noLedgerHere() : verifyEvidenceFiles(reader, filter);
        if (action == QLatin1String("verify") && site)
            return verifySite(*site);
        if (action == QLatin1String("verify")) {
            if (noLedger)
                return noLedgerHere();
            const LedgerVerification verification = local.verify();
            printJson(verification.toJson());
            return verification.ok ? 0 : 1;
        }
        return usageError(QStringLiteral("ledger needs one of query, export, verify"));
    },
}};
} // namespace
} // namespace doruvura::diag
