// Start-up of the real console to its first memo line, beside a minimal Qt window's first paint
// in the same run, and the console's resident memory when idle.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {
QString g_self;
QString g_console;

// Started as a child with --minimal-window: prints a line at the first paint and ends.
class MinimalWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        std::puts("painted");
        std::fflush(stdout);
        QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
    }
};

double msToFirstLine(const QString& program, const QStringList& arguments, QProcess& process)
{
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForStarted();
    while (!process.canReadLine() && process.state() == QProcess::Running)
        process.waitForReadyRead(5000);
    return double(timer.nsecsElapsed()) / 1e6;
}

QProcessEnvironment isolatedEnvironment(const QTemporaryDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(dir.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("DORUVURA_MACHINE_STORE"), dir.filePath(QStringLiteral("machine.ini")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void BM_ConsoleToFirstMemoLine(benchmark::State& state)
{
    long idleKiB = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcess console;
        console.setProcessEnvironment(isolatedEnvironment(dir));
        const double ms =
            msToFirstLine(g_console, {QStringLiteral("--root"), dir.path(), QStringLiteral("--headless")}, console);
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        QThread::msleep(2000);
        idleKiB = residentKiB(QString::number(console.processId()));
        console.kill();
        console.waitForFinished();
        state.ResumeTiming();
    }
    state.counters["idle_rss_MiB"] = double(idleKiB) / 1024.0;
}

void BM_MinimalQtWindowFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcess window;
        window.setProcessEnvironment(isolatedEnvironment(dir));
        const double ms = msToFirstLine(g_self, {QStringLiteral("--minimal-window")}, window);
        state.SetIterationTime(ms / 1000.0);
        window.waitForFinished();
    }
}

// Repetitions with their median: one start that the machine delays (another process's burst)
// would otherwise move a mean of a few starts.
BENCHMARK(BM_ConsoleToFirstMemoLine)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalQtWindowFirstPaint)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--minimal-window") {
        QApplication app(argc, argv);
        MinimalWindow window;
        window.show();
        return QApplication::exec();
    }
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    g_console = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/doruvura");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
