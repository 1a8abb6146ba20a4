/*
 * Queries, exports and verifies the device's ledger or, with --site, the site ledger, and also
 * prints the device's public key and sets up the site's rights. The run function parses the filter
 * once, picks the local or the site reader behind a common LedgerSource, and then goes through the
 * actions in an order that matters, since the special forms of verify must be tried before the
 * plain one. Query, export and the evidence check work on either source, while the chain is
 * verified differently for each. Every helper returns the exit status: 0 for success, 1 for a
 * failure, 2 for a usage error.
 */
#include "DiagCommand.h"

#include "foundation/KeyFile.h"
#include "foundation/ProgramFolder.h"
#include "foundation/Settings.h"
#include "ledger/EvidenceCheck.h"
#include "ledger/LedgerCheckpoint.h"
#include "ledger/LedgerExport.h"
#include "ledger/LedgerReader.h"
#include "ledger/SiteReader.h"
#include "ledger/SiteSetup.h"
#include "ledger/TaizhangExport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace doruvura::diag {
namespace {
// A time on the command line: ISO 8601 (with or without offset), "yyyy-MM-dd HH:mm[:ss]", or a
// day. For --from its start; for --to its end, to the last millisecond of the day, minute or
// second it names.
QDateTime parseTime(const QString& text, bool toItsEnd)
{
    // Only a text of exactly ten characters, such as 2024-05-07, can be a bare day. Anything
    // longer goes on to the formats below, so that its clock time is not lost.
    const QDate day = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    // In local time: 2024-05-07 becomes 00:00:00.000 for --from and 23:59:59.999 for --to.
    if (day.isValid())
        return toItsEnd ? day.endOfDay() : day.startOfDay();
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The fallbacks run only while nothing has parsed, so the first format that fits wins. If none
    // does, the invalid time is returned and filterOf reports it.
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"})
        if (!at.isValid())
            at = QDateTime::fromString(text, QString::fromLatin1(format));
    const QStringView clock = QStringView(text).mid(11); // "HH:mm[:ss[.zzz]]" and any offset
    // A time with a fraction is already exact to the millisecond and is not stretched, nor is any
    // --from time.
    if (!toItsEnd || !at.isValid() || clock.contains(QLatin1Char('.')))
        return at;
    // The size test guards the index. In "08:30:15" the sixth character is a colon, so seconds
    // were given; "08:30" is too short and "08:30+02:00" has a plus there, so both name a whole
    // minute.
    const bool secondsGiven = clock.size() > 5 && clock[5] == QLatin1Char(':');
    // Makes --to inclusive: 08:30 becomes 08:30:59.999, and 08:30:15 becomes 08:30:15.999.
    return at.addMSecs(secondsGiven ? 999 : 59'999);
}

// The filter options; false with the reason for the operator when one is malformed.
bool filterOf(const QCommandLineParser& parser, LedgerFilter& filter, QString& error)
{
    filter.plate = parser.value(QStringLiteral("plate"));
    // Raised to upper case so that "a" selects lane A as well.
    filter.lane = parser.value(QStringLiteral("lane")).toUpper();
    filter.decision = parser.value(QStringLiteral("decision"));
    filter.device = parser.value(QStringLiteral("device"));
    // Both options take the same path; the pointer says which filter field is written, and the
    // flag is true only for --to, which is stretched to its end. An option left out or empty
    // leaves its field at the default.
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
        // Refuses text that is no number, a value too large for an int, zero and negatives. The
        // field is already overwritten by then, so a caller must not use the filter after false.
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
    // The address may be unusable; both callers ask isValid before they connect with it.
    return SiteAddress(settings.ledgerSiteUrl);
}

// Every device's chain in the site: one line like the local check (all chains together: ok only
// when each is, firstBroken and why of the first broken one), with each chain's own result.
int verifySite(SiteReader& site)
{
    const QList<SiteChainVerification> chains = site.verify();
    // Asked before the list is used, because an empty list alone could mean either an empty site
    // or one that could not be read.
    if (!site.lastError().isEmpty()) {
        std::fprintf(stderr, "doruvura-diag: site ledger cannot be read: %s\n", qPrintable(site.lastError()));
        return 1;
    }
    // The steps below can only clear ok, never set it, so the total depends on a new
    // LedgerVerification starting out as ok.
    LedgerVerification all;
    QJsonArray each;
    for (const SiteChainVerification& chain : chains) {
        all.records += chain.result.records;
        // Only the first broken chain fills in the summary. With chains of 100 and 50 records, the
        // second broken at 20, the total says 150 records, not ok, firstBroken 20. Later broken
        // chains show only in their own entries.
        if (all.ok && !chain.result.ok) {
            all.ok = false;
            all.firstBroken = chain.result.firstBroken;
            all.why = QStringLiteral("device %1: %2").arg(chain.device, chain.result.why);
        }
        each.append(chain.toJson());
    }
    const QList<SiteAlarm> alarms = site.audit();
    // The audit is a second read of the site and can fail although the first one worked, so the
    // error is checked again.
    if (!site.lastError().isEmpty()) {
        std::fprintf(stderr, "doruvura-diag: site ledger cannot be read: %s\n", qPrintable(site.lastError()));
        return 1;
    }
    QJsonArray alarmList;
    for (const SiteAlarm& alarm : alarms)
        alarmList.append(alarm.toJson());
    // An alarm also fails the check, but a broken chain keeps its own reason in the summary. The
    // alarms are listed in full either way.
    if (all.ok && !alarms.isEmpty()) {
        all.ok = false;
        all.why =
            QStringLiteral("device %1: %2: %3").arg(alarms.first().device, alarms.first().kind, alarms.first().detail);
    }
    if (all.ok)
        all.why = chains.isEmpty() ? QStringLiteral("site ledger empty") : QStringLiteral("every chain intact");
    // Converted only now, once ok and why are final; a later change to the total would not reach
    // the printed object.
    QJsonObject object = all.toJson();
    object.insert("chains", each);
    object.insert("alarms", alarmList);
    printJson(object);
    return all.ok ? 0 : 1;
}

// Sets up the rights of the site named by LedgerSiteUrl, logged in as the owner account given,
// whose password is read from the first line of standard input (never from the command line).
int setUpSiteRights(const QCommandLineParser& parser)
{
    const SiteAddress address = siteAddress();
    const QString owner = parser.value(QStringLiteral("owner"));
    // Checked before standard input is read, so a faulty command line is reported without waiting
    // for a password.
    if (!address.isValid() || owner.isEmpty())
        return usageError(QStringLiteral("site-setup needs a usable LedgerSiteUrl and --owner ROLE"));
    SiteSetupPlan plan;
    plan.gates = parser.values(QStringLiteral("gate"));
    // Without --office the plan keeps its own default role, which is also what the answer prints.
    if (parser.isSet(QStringLiteral("office")))
        plan.officeRole = parser.value(QStringLiteral("office"));
    for (const QString& given : parser.values(QStringLiteral("key"))) {
        const qsizetype equals = given.indexOf(QLatin1Char('='));
        // Covers a missing equals sign (-1) and an empty device name (0). The split is at the
        // first equals sign: GATE1=ed25519:HEX gives device GATE1 and key ed25519:HEX. The key
        // text itself is not examined here.
        if (equals <= 0)
            return usageError(QStringLiteral("--key DEVICE=ed25519:HEX"));
        plan.keys.insert(given.left(equals), given.mid(equals + 1));
    }
    QTextStream input(stdin);
    // Read after all options have been checked; readLine drops the line end, which would otherwise
    // become part of the password.
    const QString password = input.readLine();
    const SiteStatus status = setUpSite(address.withLogin(owner, password), plan);
    if (!status.ok()) {
        std::fprintf(stderr, "doruvura-diag: site-setup failed: %s\n", qPrintable(status.error));
        return 1;
    }
    QJsonArray gates;
    // The answer names the role belonging to each gate, from the same plan that was carried out,
    // but gives only the number of keys.
    for (const QString& device : plan.gates)
        gates.append(QJsonObject{{"device", device}, {"role", SiteSetupPlan::gateRole(device)}});
    printJson(QJsonObject{{"gates", gates}, {"office", plan.officeRole}, {"keys", plan.keys.size()}});
    return 0;
}

// Prints each record as it is read, one JSON object a line, instead of collecting them first. The
// callback always returns true, so any limit has to come from the filter. A read that fails midway
// leaves the earlier lines on stdout, and only status 1 shows that they are incomplete.
int query(LedgerSource& reader, const LedgerFilter& filter)
{
    const bool read = reader.forEach(filter, [](const LedgerRecord& record) {
        std::fputs(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        return true;
    });
    // Flushed before a possible error message, so the records already read come out ahead of it.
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
    // Two separate results: the return value tells whether the ledger could be read, and
    // verification.ok() whether the files held up. Only the second one is printed as JSON.
    if (!verifyEvidence(reader, filter, programFolder(), verification)) {
        std::fprintf(stderr, "doruvura-diag: ledger cannot be read: %s\n", qPrintable(reader.lastError()));
        return 1;
    }
    printJson(verification.toJson());
    return verification.ok() ? 0 : 1;
}

// The console's own key, as its ledger's checkpoints are checked against; nothing when it has none.
std::optional<SigningKey> deviceKey(QString& error)
{
    // The reason for a missing key is left in error, which the callers show to the operator.
    return SigningKey::load(SigningKey::defaultKeyFile(), false, &error);
}

int printKey()
{
    QString error;
    const std::optional<SigningKey> key = deviceKey(error);
    if (!key) {
        std::fprintf(stderr, "doruvura-diag: no signing key: %s\n", qPrintable(error));
        return 1;
    }
    printJson(QJsonObject{{"publicKey", key->publicKeyText()}});
    return 0;
}

int verifyChain(LedgerReader& reader)
{
    QString error;
    const std::optional<SigningKey> key = deviceKey(error);
    // A missing key does not stop the check at once, since the chain can be read without it. An
    // empty key text and a time of -1 then stand for "no key".
    const CheckpointKey checkpointKey{key ? key->publicKeyText() : QString(),
                                      key ? KeyFile(SigningKey::defaultKeyFile()).madeAtMs() : -1,
                                      QDateTime::currentMSecsSinceEpoch()};
    LedgerVerification verification = reader.verify(checkpointKey);
    // Without a key, a ledger with 3 checkpoints is reported as not ok, while one with none keeps
    // its result. A chain that is already broken keeps its own reason.
    if (verification.ok && !key && verification.checkpoints > 0) {
        verification.ok = false;
        verification.why = QStringLiteral("the checkpoints cannot be checked without the device's key: ") + error;
    }
    printJson(verification.toJson());
    return verification.ok ? 0 : 1;
}

// The printed checkpoints given: one text, or a file with one a line.
bool checkpointsGiven(const QString& value, QList<LedgerCheckpoint>& checkpoints, QString& error)
{
    // The value is the checkpoint itself when its first character other than a blank is an opening
    // brace; otherwise it is taken as a file name.
    QStringList lines{value};
    if (!value.trimmed().startsWith(QLatin1Char('{'))) {
        QFile file(value);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            error = QStringLiteral("cannot read %1: %2").arg(value, file.errorString());
            return false;
        }
        lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const std::optional<LedgerCheckpoint> checkpoint = LedgerCheckpoint::fromText(line);
        // One unreadable line rejects the whole input, so a proof is not made from only part of
        // what was given.
        if (!checkpoint) {
            error = QStringLiteral("not a printed checkpoint: ") + line.trimmed();
            return false;
        }
        checkpoints.append(*checkpoint);
    }
    if (checkpoints.isEmpty())
        error = QStringLiteral("no checkpoint given");
    // An empty list must count as a failure: proveCheckpoints starts from ok and would otherwise
    // report success for a file of blank lines.
    return !checkpoints.isEmpty();
}

int proveCheckpoints(LedgerReader& reader, const QString& given)
{
    QList<LedgerCheckpoint> checkpoints;
    QString error;
    // Bad input is a usage error with status 2, whereas a missing key below is a failure with
    // status 1.
    if (!checkpointsGiven(given, checkpoints, error))
        return usageError(error);
    const std::optional<SigningKey> key = deviceKey(error);
    if (!key) {
        std::fprintf(stderr, "doruvura-diag: no signing key: %s\n", qPrintable(error));
        return 1;
    }
    bool allOk = true;
    QJsonArray results;
    // Goes through all proofs without stopping at a failed one, so each checkpoint appears with
    // its own result and reason.
    for (const LedgerReader::CheckpointProof& proof : reader.prove(checkpoints, key->publicKeyText())) {
        allOk = allOk && proof.ok;
        results.append(QJsonObject{
            {"n", proof.checkpoint.n}, {"headHash", proof.checkpoint.headHash}, {"ok", proof.ok}, {"why", proof.why}});
    }
    printJson(QJsonObject{{"ok", allOk}, {"checkpoints", results}});
    return allOk ? 0 : 1;
}

int exportTo(LedgerSource& reader, const LedgerFilter& filter, const QCommandLineParser& parser, bool noLedger)
{
    const QString format = parser.value(QStringLiteral("format")).toLower();
    const QString out = parser.value(QStringLiteral("out"));
    const QString sheets = parser.value(QStringLiteral("sheets"));
    if (!QStringList{"xlsx", "csv", "taizhang"}.contains(format) || out.isEmpty())
        return usageError(QStringLiteral("ledger export needs --format xlsx|csv|taizhang and --out FILE"));
    if (!sheets.isEmpty() && sheets != QLatin1String("day") && sheets != QLatin1String("range"))
        return usageError(QStringLiteral("--sheets: day or range"));
    // Tested after the options, so a malformed export command is reported as such even in a folder
    // without a ledger.
    if (noLedger)
        return noLedgerHere();
    // The 台账 is a CSV when its file is named so, else an XLSX with its pictures.
    const bool csv = format == QLatin1String("csv") ||
                     (format == QLatin1String("taizhang") && out.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive));
    const ExportFormat as = csv ? ExportFormat::Csv : ExportFormat::Xlsx;
    // An absent --sheets means one sheet for the range. The other formats check the option's value
    // but do not use it.
    const ExportResult result =
        format == QLatin1String("taizhang")
            ? ExportTaizhang(reader, filter, as, out,
                             sheets == QLatin1String("day") ? TaizhangSheets::Day : TaizhangSheets::Range)
            : ExportLedger(reader, filter, as, out);
    printJson({{"ok", result.ok}, {"rows", result.rows}, {"out", out}, {"error", result.error}});
    return result.ok ? 0 : 1;
}

const Registration ledger{{
    QStringLiteral("ledger"),
    QStringLiteral(
        "query|export|verify|key|site-setup [--site] [--owner ROLE --gate DEVICE… --office ROLE --key "
        "DEVICE=KEY…] [--device D] [--plate P] [--from T] [--to T] [--lane A|B] [--decision "
        "D] [--limit N] "
        "[--format xlsx|csv|taizhang --out FILE [--sheets day|range]] [--evidence] [--checkpoint TEXT|FILE]"),
    [](QCommandLineParser& parser) {
        // All actions share one set of options; an option that the chosen action does not read is
        // accepted without effect.
        parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("query, export, verify or key"));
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
            {QStringLiteral("format"),
             QStringLiteral("Export format: xlsx, csv, or taizhang (the 台账; CSV when FILE ends in .csv)."),
             QStringLiteral("F")});
        parser.addOption({QStringLiteral("sheets"), QStringLiteral("taizhang: one sheet per day or for the range."),
                          QStringLiteral("day|range")});
        parser.addOption({QStringLiteral("out"), QStringLiteral("Export file."), QStringLiteral("FILE")});
        parser.addOption({QStringLiteral("site"), QStringLiteral("Read the site ledger (LedgerSiteUrl), every gate.")});
        parser.addOption({QStringLiteral("owner"),
                          QStringLiteral("site-setup: the site's owner account (password on standard input)."),
                          QStringLiteral("ROLE")});
        parser.addOption({QStringLiteral("gate"), QStringLiteral("site-setup: a gate's device number (repeatable)."),
                          QStringLiteral("DEVICE")});
        parser.addOption({QStringLiteral("office"), QStringLiteral("site-setup: the office's read-only role."),
                          QStringLiteral("ROLE")});
        parser.addOption({QStringLiteral("key"),
                          QStringLiteral("site-setup: register a device's public key ahead (repeatable)."),
                          QStringLiteral("DEVICE=KEY")});
        parser.addOption(
            {QStringLiteral("evidence"),
             QStringLiteral("verify: re-read every picture and clip of the records instead of the chain.")});
        parser.addOption({QStringLiteral("checkpoint"),
                          QStringLiteral("verify: prove the chain still extends this printed checkpoint (or each "
                                         "one in this file, one a line)."),
                          QStringLiteral("TEXT|FILE")});
    },
    [](const QCommandLineParser& parser) {
        const QStringList actions = parser.positionalArguments();
        const QString action = actions.value(0);
        LedgerFilter filter;
        QString error;
        if (actions.size() != 1)
            return usageError(QStringLiteral("ledger needs one of query, export, verify, key, site-setup"));
        // Runs for every action, so a malformed --from or --limit ends even key or site-setup with
        // a usage error.
        if (!filterOf(parser, filter, error))
            return usageError(error);
        LedgerReader local;
        // Stays null without --site; the tests below use that to tell which ledger is meant.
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
        // The cast gives both branches the same type, which the conditional needs to yield a
        // reference. Both objects live until run returns, so the reference stays valid in the
        // helpers.
        LedgerSource& reader = site ? static_cast<LedgerSource&>(*site) : local;
        // With --site the local file does not matter, so its absence is not held against the
        // command.
        const bool noLedger = !site && !QFileInfo::exists(defaultLedgerPath());
        if (action == QLatin1String("query"))
            return noLedger ? noLedgerHere() : query(reader, filter);
        if (action == QLatin1String("export"))
            return exportTo(reader, filter, parser, noLedger);
        // Must come before the site branch, so that verify with both --site and --evidence
        // re-reads the files instead of the chains.
        if (action == QLatin1String("verify") && parser.isSet(QStringLiteral("evidence")))
            return noLedger ? noLedgerHere() : verifyEvidenceFiles(reader, filter);
        // Returns before --checkpoint is looked at, so checkpoints are proved against the local
        // chain only.
        if (action == QLatin1String("verify") && site)
            return verifySite(*site);
        // Neither key nor site-setup reads the local ledger, so both come before the remaining
        // check for a missing one and work in a folder without it.
        if (action == QLatin1String("key"))
            return printKey();
        if (action == QLatin1String("site-setup"))
            return setUpSiteRights(parser);
        if (action == QLatin1String("verify") && noLedger)
            return noLedgerHere();
        if (action == QLatin1String("verify") && parser.isSet(QStringLiteral("checkpoint")))
            return proveCheckpoints(local, parser.value(QStringLiteral("checkpoint")));
        if (action == QLatin1String("verify"))
            return verifyChain(local);
        return usageError(QStringLiteral("ledger needs one of query, export, verify, key"));
    },
}};
} // namespace
} // namespace doruvura::diag
