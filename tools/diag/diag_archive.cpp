/*
 * Imports a CSV into the vehicle archive, exports the archive as XLSX or CSV, or prints its
 * vehicles as JSON lines, all under the one command "archive". The run function checks the action
 * first, insists on an existing ledger for the two reading actions, then opens the archive once
 * and hands it to one of three helpers. The helpers expect an archive that is already open, and
 * what they return becomes the exit status. Only the import signs and names an operator.
 */
#include "DiagCommand.h"

#include "foundation/Settings.h"
#include "ledger/VehicleArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace doruvura::diag {
namespace {
QString deviceNumber()
{
    MainSettings settings;
    // One read fills both structures, so a session is passed along although only the machine code
    // is wanted.
    PlatformSession session;
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    return settings.machineCode;
}

int importFile(VehicleArchive& archive, const QCommandLineParser& parser)
{
    const QString path = parser.value(QStringLiteral("file"));
    if (path.isEmpty())
        return usageError(QStringLiteral("archive import needs --file FILE.csv"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "doruvura-diag: cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return kFailed;
    }
    const ArchiveActor actor{deviceNumber(), parser.value(QStringLiteral("operator"))};
    // The key is handed over before the import, so the archive already holds it when import runs;
    // the same device number names the signer and the actor.
    archive.signWith(SigningKey::defaultKeyFile(), actor.device);
    const ArchiveOutcome outcome = archive.import(readArchiveCsv(file.readAll()), actor);
    // The problems are printed for a successful import too. The exit status follows ok alone, so
    // an import that changed nothing still returns 0 when the archive reports it as ok.
    printJson(
        {{"ok", outcome.ok}, {"changed", outcome.changed}, {"problems", QJsonArray::fromStringList(outcome.problems)}});
    return outcome.ok ? kSucceeded : kFailed;
}

int exportFile(VehicleArchive& archive, const QCommandLineParser& parser)
{
    const QString format = parser.value(QStringLiteral("format")).toLower();
    const QString out = parser.value(QStringLiteral("out"));
    // An absent --format arrives here as an empty string, so one test covers both a missing and an
    // unknown format. Upper case passes, because the value was lowered first.
    if ((format != QLatin1String("xlsx") && format != QLatin1String("csv")) || out.isEmpty())
        return usageError(QStringLiteral("archive export needs --format xlsx|csv and --out FILE"));
    const ExportResult result =
        ExportArchive(archive, format == QLatin1String("xlsx") ? ExportFormat::Xlsx : ExportFormat::Csv, out);
    printJson({{"ok", result.ok}, {"rows", result.rows}, {"out", out}, {"error", result.error}});
    return result.ok ? kSucceeded : kFailed;
}

int query(VehicleArchive& archive, const QCommandLineParser& parser)
{
    // One compact object a line, not an array, so a reader can take the output line by line.
    // Without a match nothing is printed and the status is still 0.
    for (const ArchiveVehicle& vehicle : archive.search(parser.value(QStringLiteral("plate"))))
        std::fputs(QJsonDocument(vehicle.toJson()).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
    return kSucceeded;
}

const Registration archiveCommand{{
    QStringLiteral("archive"),
    QStringLiteral("import --file FILE.csv --operator NAME | export --format xlsx|csv --out FILE | query [--plate P]"),
    [](QCommandLineParser& parser) {
        parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("import, export or query"));
        parser.addOption(
            {QStringLiteral("file"), QStringLiteral("CSV to import (UTF-8 or GBK)."), QStringLiteral("FILE")});
        parser.addOption(
            {QStringLiteral("operator"), QStringLiteral("Who imports (kept in the chain)."), QStringLiteral("NAME")});
        parser.addOption(
            {QStringLiteral("format"), QStringLiteral("Export format: xlsx or csv."), QStringLiteral("F")});
        parser.addOption({QStringLiteral("out"), QStringLiteral("Export file."), QStringLiteral("FILE")});
        parser.addOption({QStringLiteral("plate"), QStringLiteral("Plate or VIN fragment."), QStringLiteral("P")});
    },
    [](const QCommandLineParser& parser) {
        const QStringList actions = parser.positionalArguments();
        // value(0) gives an empty string when no action was typed, so the lookup is in range even
        // before the count is checked.
        const QString action = actions.value(0);
        if (actions.size() != 1 || !QStringList{"import", "export", "query"}.contains(action))
            return usageError(QStringLiteral("archive needs one of import, export, query"));
        // Checked before the archive is opened, so an import without a name ends before it gets
        // near the ledger.
        if (action == QLatin1String("import") && parser.value(QStringLiteral("operator")).isEmpty())
            return usageError(QStringLiteral("archive import needs --operator NAME"));
        // Reading a folder without a ledger is most likely the wrong folder; an import may start one.
        if (action != QLatin1String("import") && !QFileInfo::exists(defaultLedgerPath())) {
            std::fprintf(stderr, "doruvura-diag: there is no ledger in this program folder (%s)\n",
                         qPrintable(defaultLedgerPath()));
            return kFailed;
        }
        VehicleArchive archive;
        if (const LedgerStatus status = archive.open(defaultLedgerPath()); !status.ok()) {
            std::fprintf(stderr, "doruvura-diag: ledger cannot be opened: %s\n", qPrintable(status.error));
            return kFailed;
        }
        if (action == QLatin1String("import"))
            return importFile(archive, parser);
        if (action == QLatin1String("export"))
            return exportFile(archive, parser);
        // Only query is left here, since any other word was turned away above.
        return query(archive, parser);
    },
}};
} // namespace
} // namespace doruvura::diag
