// One twelve-input read of the light-barrier controller against a local libmodbus peer:
// the console's reader (connect probe, reconnect, exchange, close, as the settings dialog does)
// next to libmodbus's own client doing the same read over a fresh connection.

#include "../tests/common/ModbusPeer.h"

#include "devices/PlcXinJe.h"
#include "foundation/LogFiles.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
ModbusPeer& peer()
{
    static ModbusPeer instance;
    return instance;
}

void BM_ConsoleReaderTwelveInputs(benchmark::State& state)
{
    QTcpSocket client;
    doruvura::TPLC_XinJe plc;
    plc.setPort(peer().port());
    for (auto _ : state) {
        const bool ok = plc.Connect(&client, QStringLiteral("127.0.0.1"), 0) && plc.ReadArea(QStringLiteral("X"), 12);
        if (!ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(plc.BitOf(QStringLiteral("X13")));
    }
}
BENCHMARK(BM_ConsoleReaderTwelveInputs)->Unit(benchmark::kMicrosecond);

void BM_LibmodbusClientTwelveInputs(benchmark::State& state)
{
    for (auto _ : state) {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", peer().port());
        modbus_set_slave(ctx, 0);
        uint8_t bits[12] = {};
        const bool ok = modbus_connect(ctx) == 0 && modbus_read_bits(ctx, 0x5000, 12, bits) == 12;
        modbus_close(ctx);
        modbus_free(ctx);
        if (!ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(bits);
    }
}
BENCHMARK(BM_LibmodbusClientTwelveInputs)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    doruvura::resetLogs(root.path());
    peer().setInput(0, true);
    peer().setInput(11, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
