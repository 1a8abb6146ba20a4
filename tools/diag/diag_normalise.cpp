/*
 * Passes a plate and its colour from the command line to NormalisePlate and prints the resulting
 * plate as JSON.
 */
#include "DiagCommand.h"

#include "foundation/PlateText.h"

namespace doruvura::diag {
namespace {
const Registration normalise{{
    QStringLiteral("normalise"),
    QStringLiteral("--plate P --colour C"),
    [](QCommandLineParser& parser) {
        parser.addOption({QStringLiteral("plate"), QStringLiteral("Recognised plate."), QStringLiteral("P")});
        parser.addOption({QStringLiteral("colour"), QStringLiteral("Plate colour."), QStringLiteral("C")});
    },
    [](const QCommandLineParser& parser) {
        // Neither option is required: an absent one is passed on as an empty string, and the
        // status is 0 whatever comes back.
        printJson({{QStringLiteral("plate"),
                    NormalisePlate(parser.value(QStringLiteral("plate")), parser.value(QStringLiteral("colour")))}});
        return 0;
    },
}};
} // namespace
} // namespace doruvura::diag
