// The plate callback's own work: copying a recognition with two 1 MiB pictures into the driver,
// composing its announcement and notifying the user-interface thread, against a plain memcpy of
// the same bytes; and the heap allocations the callback makes.
#include "BenchSupport.h"
#include "devices/PlateCamera.h"
#include "foundation/Utilities.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Counts the heap allocations of the thread that set `counting`.
thread_local bool counting = false;
std::atomic<long> allocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {
using namespace doruvura;

// A plate-camera library that does nothing, so that only the driver's work is measured.
class NullPlateLibrary final : public IPlateCameraLibrary {
public:
    void ICE_IPCSDK_Init() override {}
    IceCameraHandle ICE_IPCSDK_OpenPreview(const char*, int, int, PanelHandle, IcePlateCallback, void*) override
    {
        return 1;
    }
    int ICE_IPCSDK_GetStatus(IceCameraHandle) override { return 1; }
    int ICE_IPCSDK_OpenGate(IceCameraHandle) override { return 1; }
    int ICE_IPCSDK_TransSerialPort(IceCameraHandle, const char*, int) override { return 1; }
    int ICE_IPCSDK_BroadcastGroup(IceCameraHandle, const char*) override { return 1; }
    void ICE_IPCSDK_Close(IceCameraHandle) override {}
    void ICE_IPCSDK_Fini() override {}
};

constexpr int kPictureBytes = 1024 * 1024;
// Sources rotate through more memory than the caches hold, so every copy reads a fresh buffer.
constexpr int kSources = 24;

struct Pictures {
    std::vector<std::vector<char>> scenes, closeUps;
    Pictures()
    {
        for (int i = 0; i < kSources; ++i) {
            scenes.emplace_back(kPictureBytes, static_cast<char>(i));
            closeUps.emplace_back(kPictureBytes, static_cast<char>(i + 1));
        }
    }
};

void fire(TCarnoCamera& camera, const Pictures& pictures, int i)
{
    TCarnoCamera::PlateCallback(&camera, "192.168.1.11", "\xBE\xA9\x41\x31\x32\x33\x34\x35", "\xC0\xB6\xC9\xAB",
                                pictures.scenes[i].data(), kPictureBytes, pictures.closeUps[i].data(), kPictureBytes, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

void BM_PlateCallbackVsMemcpy(benchmark::State& state)
{
    const bool notify = state.range(0) != 0;
    NullPlateLibrary library;
    QObject window;
    TCarnoCamera camera(library, notify ? &window : nullptr);
    camera.Stamp(1, UnixMillisNow());
    camera.Open(QStringLiteral("192.168.1.11"), 0);
    Pictures pictures;
    auto taken = std::make_unique<TPlateResult>();
    // A handled result frees its slot, so the driver copies into the same slot every time: the
    // memcpy has one target too.
    std::vector<char> target(2 * kPictureBytes);

    using Clock = std::chrono::steady_clock;
    Clock::duration callbackTime{}, memcpyTime{};
    long callbackAllocations = 0;
    long n = 0;
    for (auto _ : state) {
        const int source = static_cast<int>(n % kSources);
        allocations = 0;
        counting = true;
        const auto start = Clock::now();
        fire(camera, pictures, source);
        const auto end = Clock::now();
        counting = false;
        callbackAllocations += allocations.load();
        callbackTime += end - start;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());

        state.PauseTiming();
        camera.TakeResult(*taken);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::removePostedEvents(&window);
        // The same bytes from other fresh buffers, into a rotating target.
        const int other = static_cast<int>((n + kSources / 2) % kSources);
        const auto copyStart = Clock::now();
        std::memcpy(target.data(), pictures.scenes[other].data(), kPictureBytes);
        std::memcpy(target.data() + kPictureBytes, pictures.closeUps[other].data(), kPictureBytes);
        benchmark::DoNotOptimize(target.data());
        memcpyTime += Clock::now() - copyStart;
        state.ResumeTiming();
        ++n;
    }
    const double callbackUs = std::chrono::duration<double, std::micro>(callbackTime).count() / n;
    const double memcpyUs = std::chrono::duration<double, std::micro>(memcpyTime).count() / n;
    state.counters["callback_us"] = callbackUs;
    state.counters["memcpy_us"] = memcpyUs;
    state.counters["ratio"] = callbackUs / memcpyUs;
    state.counters["allocs_per_callback"] = static_cast<double>(callbackAllocations) / n;
    state.SetLabel(notify ? "with notification" : "without notification");
}
BENCHMARK(BM_PlateCallbackVsMemcpy)->Arg(0)->Arg(1)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv);
}
