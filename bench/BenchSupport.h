#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QString>

#include <algorithm>
#include <ctime>
#include <vector>

// Resident memory of a process (this one by default), in KiB, from /proc.
inline long residentKiB(const QString& pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// CPU seconds this process has used, all threads together.
inline double processCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// The value below which `fraction` of the values lie (1.0: the largest); -1 for none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * fraction))];
}

// The main of a benchmark, inside a Qt application of type App (QCoreApplication or QApplication).
// The tests' server helpers it may use (tests/common) start this build's tools.
template <class App> int runBenchmarksIn(int argc, char** argv)
{
    App app(argc, argv);
    qputenv("DORUVURA_BIN_DIR", (QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The main of a benchmark that needs widgets (or charts and pages): the offscreen platform.
inline int runBenchmarksWithWidgets(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return runBenchmarksIn<QApplication>(argc, argv);
}
