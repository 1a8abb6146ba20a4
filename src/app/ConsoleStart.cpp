/*
 * Takes the process from its command line to the end of the message loop. The options are parsed
 * before QApplication exists, since headless mode must choose the Qt platform first. Then come the
 * program folder and logs, the claim to be the only console, the optional simulator and the main
 * window, each step relying on the ones before. The exit status is 2 for a bad command line or
 * scenario, 1 when the running console cannot be replaced or the window cannot be created, 0 when
 * a running console answers, and otherwise that of the message loop.
 */
#include "app/ConsoleStart.h"

#include "app/ConsoleOptions.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "devices/sim/SimWorld.h"
#include "dialogs/DialogScreenFit.h"
#include "dialogs/QtChineseTranslations.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace doruvura {
namespace {
constexpr auto kMutexName = "doruvura";
constexpr int kSurfaceDemoAfterMs = 500;
// How long a start waits for a console that is ending (its shutdown is bounded well below this).
constexpr int kWaitForLeavingMs = 20000;

// A non-empty error means the rest is incomplete and must not be used.
struct ParsedCommandLine {
    ConsoleOptions options;
    QString root;
    QString error;
};

ParsedCommandLine parseCommandLine(int argc, char* argv[])
{
    // The program name stays in the list, because QCommandLineParser skips the first entry.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Program folder."), QStringLiteral("DIR"));
    const QCommandLineOption simulate(QStringLiteral("simulate"), QStringLiteral("Camera simulator scenario."),
                                      QStringLiteral("SCENARIO.json"));
    const QCommandLineOption firstTick(QStringLiteral("first-tick"), QStringLiteral("Delay of the first clock tick."),
                                       QStringLiteral("MS"));
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("No visible window; memo on stdout."));
    parser.addOptions({root, simulate, firstTick, headless});
    ParsedCommandLine parsed;
    // parse() reports a bad option through errorText(), where process() would end the program
    // itself and needs an application object.
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    // value() is empty for an option that was not given, so an empty root or scenario path means
    // "not asked for".
    parsed.root = parser.value(root);
    parsed.options.scenarioPath = parser.value(simulate);
    parsed.options.headless = parser.isSet(headless);
    if (parser.isSet(firstTick)) {
        bool ok = false;
        // 0 is accepted and asks for the first tick at once; "-5", "abc" and numbers too large for
        // an int are turned down. Without the option the default in ConsoleOptions stands.
        const int ms = parser.value(firstTick).toInt(&ok);
        if (!ok || ms < 0) {
            parsed.error = QStringLiteral("--first-tick needs a number of milliseconds");
            return parsed;
        }
        parsed.options.firstTickMs = ms;
    }
    return parsed;
}
} // namespace

int runConsole(int argc, char* argv[])
{
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "doruvura: %s\n", qPrintable(parsed.error));
        return 2;
    }
    // Qt reads this variable while QApplication is being constructed, so setting it any later
    // would have no effect.
    if (parsed.options.headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("doruvura"));
    // No display name: Qt would append it to every window's title, and the window's title is
    // "抓拍服务" alone. The application title captions the message boxes.
    QApplication::setDesktopFileName(QStringLiteral("doruvura"));
    // Hiding or closing the last window must not end the message loop; the console has to quit
    // explicitly.
    QApplication::setQuitOnLastWindowClosed(false);

    // Must come before the first use of programFolder() and programPath(), or the logs and folders
    // below would land in the default place.
    if (!parsed.root.isEmpty())
        setProgramFolder(parsed.root);
    resetLogs(programFolder());
    ensureFolder(programPath(QStringLiteral("Excel")));
    ensureFolder(programPath(QStringLiteral("Log/Debug")));
    installChineseLocale(app);
    app.installEventFilter(new DialogScreenFit(&app));

    SingleInstance instance(QString::fromLatin1(kMutexName));
    if (!instance.acquire()) {
        // One that answers is running: it shows its window. One that does not is on its way out:
        // this start takes over once it has gone.
        if (instance.notifyRunning())
            return 0;
        // After the wait the running console is asked once more, as one that was merely slow, or
        // another start that got in first, may answer by now. Only when that fails too is the
        // holder reported and this start given up.
        if (!instance.acquire(kWaitForLeavingMs)) {
            if (instance.notifyRunning())
                return 0;
            const QString why =
                QStringLiteral("另一个抓拍服务进程 (pid %1) 仍在运行但不响应, 本次启动未能接替, 请结束该进程后再启动")
                    .arg(instance.holder());
            WriteErrorLog(why);
            std::fprintf(stderr, "doruvura: %s\n", qPrintable(why));
            return 1;
        }
    }

    // Stays null without a scenario, and the window is then handed the null pointer.
    std::unique_ptr<CameraBackends> backends;
    if (!parsed.options.scenarioPath.isEmpty()) {
        QString error;
        auto scenario = sim::SimScenario::load(parsed.options.scenarioPath, &error);
        if (!scenario) {
            std::fprintf(stderr, "doruvura: %s\n", qPrintable(error));
            return 2;
        }
        backends = std::make_unique<CameraBackends>(
            std::make_unique<sim::SimWorld>(std::move(*scenario), programPath(QStringLiteral("sim/journal.jsonl"))));
    }

    std::unique_ptr<TFrmMain_dozeriVuvezi> window;
    try {
        // The window takes over the backends, so the simulator must not be reached through this
        // pointer afterwards.
        window = std::make_unique<TFrmMain_dozeriVuvezi>(parsed.options, std::move(backends));
    } catch (...) {
        WriteErrorLog(QStringLiteral("主窗口创建失败"));
        return 1;
    }
    // Another start that calls notifyRunning() brings this window to the front through this
    // signal.
    QObject::connect(&instance, &SingleInstance::activationRequested, window.get(), &TFrmMain_dozeriVuvezi::surface);
    window->showMaximized();
    if (!parsed.options.scenarioPath.isEmpty() && !parsed.options.headless) {
        // A simulated run is watched: bring the window back once the first show has sent it away.
        QTimer::singleShot(kSurfaceDemoAfterMs, window.get(), &TFrmMain_dozeriVuvezi::surface);
    }
    const int status = QApplication::exec();
    // Destroys the window while the application and the instance object still exist.
    window.reset();
    return status;
}

} // namespace doruvura
