// The message memo after 10^3, 10^5 and 10^6 lines (it holds the newest 50,000): cost of adding one
// line with its repaint, and the memory held per line shown (index + text) and per line added (the
// process's resident growth while filling).
#include "app/MemoView.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

using doruvura::MemoView;

namespace {
long residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4096 : 0;
}

// Counts paints so the figures show that every added line was really painted.
class CountingMemo : public MemoView {
public:
    qint64 paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        MemoView::paintEvent(event);
    }
};

QString sampleLine(qint64 i)
{
    return QStringLiteral("26-12-16 15:20 识别车牌号:京A%1 地磅A 左边摄像头").arg(i % 100000, 5, 10, QLatin1Char('0'));
}

void BM_MemoAddLineWithRepaint(benchmark::State& state)
{
    const qint64 held = state.range(0);
    auto memo = std::make_unique<CountingMemo>();
    memo->resize(1600, 400);
    memo->show();
    if (!QTest::qWaitForWindowExposed(memo.get()))
        state.SkipWithError("memo window not exposed");
    const long before = residentBytes();
    for (qint64 i = 0; i < held; ++i) {
        memo->insertTopLine(sampleLine(i));
        if (i % 1000 == 0)
            QCoreApplication::processEvents(); // the console's event loop runs between lines
    }
    QCoreApplication::processEvents();
    const long after = residentBytes();
    qint64 i = held;
    memo->paints = 0;
    for (auto _ : state) {
        memo->insertTopLine(sampleLine(i++));
        QCoreApplication::processEvents(); // delivers the update: the memo paints the new line
    }
    state.counters["paints_per_line"] = double(memo->paints) / double(state.iterations());
    state.counters["store_bytes_per_line"] = double(memo->storageBytes()) / double(memo->lineCount());
    state.counters["rss_bytes_per_line"] = double(after - before) / double(held);
}
BENCHMARK(BM_MemoAddLineWithRepaint)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
