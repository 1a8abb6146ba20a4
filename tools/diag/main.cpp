/*
 * Runs one diagnostic subcommand chosen by the first argument. Registration objects in the other
 * sources fill a shared table during static initialisation; main then looks the name up, creates
 * the matching kind of Qt application, lets the command define its options, parses them and runs
 * it. The helpers give the commands one form of output: results on stdout, complaints on stderr.
 */
#include "DiagCommand.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"

#include <QApplication>
#include <QJsonDocument>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace doruvura::diag {
namespace {
// A function-local static is built on first use, so registrations from other sources work whatever
// order their static objects are initialised in.
std::map<QString, DiagCommand>& commands()
{
    static std::map<QString, DiagCommand> registry;
    return registry;
}

// Names of the commands that need a QApplication, a subset of the keys in commands().
std::set<QString>& pageCommands()
{
    static std::set<QString> names;
    return names;
}

int printUsage()
{
    std::fputs("usage: doruvura-diag COMMAND [--root DIR] [options]\ncommands:\n", stderr);
    // The map is sorted, so the list appears in name order.
    for (const auto& [name, command] : commands())
        std::fprintf(stderr, "  %s %s\n", qPrintable(name), qPrintable(command.synopsis));
    return 2;
}
} // namespace

Registration::Registration(DiagCommand command)
{
    // The key is copied from the name before the rest is moved into the entry. A second command
    // with the same name is ignored, since emplace keeps the first.
    commands().emplace(command.name, std::move(command));
}

PageRegistration::PageRegistration(DiagCommand command)
{
    // Must come before the move below, which may leave the name empty.
    pageCommands().insert(command.name);
    commands().emplace(command.name, std::move(command));
}

void printJson(const QJsonObject& object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    // Flushed at once so that a reader on a pipe gets the line without waiting for the exit.
    std::fflush(stdout);
}

void printText(const QString& text)
{
    std::fputs(text.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

int usageError(const QString& message)
{
    std::fprintf(stderr, "doruvura-diag: %s\n", qPrintable(message));
    return 2;
}

} // namespace doruvura::diag

int main(int argc, char* argv[])
{
    using namespace doruvura;
    // Without a command name the search is skipped, and both cases end in the usage text.
    const auto found = argc < 2 ? diag::commands().end() : diag::commands().find(QString::fromLocal8Bit(argv[1]));
    if (found == diag::commands().end())
        return diag::printUsage();
    const diag::DiagCommand& command = found->second;
    const bool drawsPages = diag::pageCommands().count(command.name) > 0;
    // Lets pages be drawn on a machine without a display; a platform set by the user wins. It has
    // to be set before the QApplication is constructed.
    if (drawsPages && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QCoreApplication> app =
        drawsPages ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("doruvura-diag"));
    const QStringList arguments = QCoreApplication::arguments();

    QCommandLineParser parser;
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Program folder of the console."),
                                  QStringLiteral("DIR"));
    parser.addOption(root);
    if (command.define)
        command.define(parser);
    QStringList commandArguments = arguments;
    // Drops the command name, which the parser would otherwise keep as a positional argument.
    commandArguments.removeAt(1);
    if (!parser.parse(commandArguments))
        return diag::usageError(parser.errorText());
    // Applied before the logs and the command, as both take their paths from the program folder.
    if (parser.isSet(root))
        setProgramFolder(parser.value(root));
    resetLogs(programFolder());
    return command.run(parser);
}
