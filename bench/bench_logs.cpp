// A log line against a bare open-append-close of the same line, and 10,000 lines against 1,000.
#include "foundation/LogFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {
// Two ways of appending the same text are timed at equal batch sizes, the bare C calls giving the
// floor for LogFiles. Each iteration writes a whole batch to a file that keeps growing, so a
// reported time covers the batch: divide by 10,000 for one line of the largest.
const QString kLine = QStringLiteral("识别车牌号:京A12345 地磅A 通过 {\"plate\":\"京A12345\",\"colour\":\"蓝色\"}");

void BM_BareOpenAppendClose(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bare.txt")));
    // Stamp, line end and UTF-8 conversion are done once, before timing, so the loop measures file
    // calls alone.
    const QByteArray line = ("2026-12-16 15:20:00 " + kLine + "\r\n").toUtf8();
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i) {
            std::FILE* file = std::fopen(path.constData(), "ab");
            std::fwrite(line.constData(), 1, size_t(line.size()), file);
            std::fclose(file);
        }
    }
}

void BM_WriteNamedLog(benchmark::State& state)
{
    QTemporaryDir dir;
    doruvura::LogFiles logs(dir.path());
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i)
            logs.writeNamedLog(kLine, QStringLiteral("quorCamera"));
    }
}

BENCHMARK(BM_BareOpenAppendClose)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteNamedLog)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
