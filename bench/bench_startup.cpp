// Start-up of the real console to its first memo line, beside the first paint of a minimal Qt
// window (blank, and with one line of text) in the same run, and the console's idle resident memory.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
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

// Started as a child with --minimal-window: prints a line at the first paint and ends. With
// --minimal-text-window it first draws one memo line in the memo's font, so that it pays the font
// system's first use (reading the font configuration, loading a CJK font) as every window with
// text does.
class MinimalWindow : public QWidget {
public:
    explicit MinimalWindow(bool withText) : withText_(withText) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (withText_) {
            QFont font;
            font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Zen Hei")});
            font.setPixelSize(20);
            font.setBold(true);
            QPainter painter(this);
            painter.setFont(font);
            painter.drawText(10, 30, QStringLiteral("26-12-17 08:00 quorImageCamera 开始启动"));
        }
        std::puts("painted");
        std::fflush(stdout);
        QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
    }

private:
    bool withText_;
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

void minimalWindowFirstPaint(benchmark::State& state, const QString& mode)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcess window;
        window.setProcessEnvironment(isolatedEnvironment(dir));
        const double ms = msToFirstLine(g_self, {mode}, window);
        state.SetIterationTime(ms / 1000.0);
        window.waitForFinished();
    }
}

void BM_MinimalQtWindowFirstPaint(benchmark::State& state)
{
    minimalWindowFirstPaint(state, QStringLiteral("--minimal-window"));
}

void BM_MinimalQtWindowWithTextFirstPaint(benchmark::State& state)
{
    minimalWindowFirstPaint(state, QStringLiteral("--minimal-text-window"));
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
BENCHMARK(BM_MinimalQtWindowWithTextFirstPaint)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--minimal-window" || mode == "--minimal-text-window") {
        QApplication app(argc, argv);
        MinimalWindow window(mode == "--minimal-text-window");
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
