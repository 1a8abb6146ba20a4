// Four RTSP video channels at 1280x720, 25 pictures a second, from doruvura-rtspsim on 127.0.0.1
// (MJPEG by default; DORUVURA_BENCH_RTSP_CODEC=h264 for H.264): the console's CPU for decoding and
// painting into four shown panels and while the window is hidden, its resident memory over the
// run, and the latency of a snapshot request on all four channels.
// DORUVURA_BENCH_RTSP_SECONDS sets how long each CPU run lasts (default 60).
#include "../tests/common/RtspTestServer.h"
#include "BenchSupport.h"
#include "app/PanelFrameSink.h"
#include "app/ScreenPanel.h"
#include "devices/RtspCameras.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace doruvura;

namespace {

int secondsPerRun()
{
    const int seconds = qEnvironmentVariableIntValue("DORUVURA_BENCH_RTSP_SECONDS");
    return seconds > 0 ? seconds : 60;
}

// The camera stand-in, one shared 1280x720 25 fps stream.
RtspTestServer rtspCamera()
{
    const QString codec = qEnvironmentVariable("DORUVURA_BENCH_RTSP_CODEC", QStringLiteral("mjpeg"));
    return RtspTestServer({"--width", "1280", "--height", "720", "--fps", "25", "--codec", codec});
}

// A window with four monitor panels, each showing one channel.
struct Console {
    QWidget window;
    std::array<ScreenPanel*, 4> panels{};
    PanelFrameSink sink;
    THDCamerasData settings;
    std::unique_ptr<RtspCameras> rtsp;

    explicit Console(const QString& url)
    {
        auto* row = new QHBoxLayout(&window);
        for (int i = 0; i < 4; ++i) {
            panels[size_t(i)] = new ScreenPanel(QStringLiteral("monitorPanel%1").arg(i + 1));
            row->addWidget(panels[size_t(i)]);
            settings.rtspUrl(i + 1) = url;
        }
        window.resize(1280, 300);
        window.show();
        rtsp = std::make_unique<RtspCameras>(&settings, &sink);
        for (int channel = 1; channel <= 4; ++channel) {
            ScreenPanel* panel = panels[size_t(channel - 1)];
            const PanelHandle handle = PanelFrameSink::handleOf(panel);
            sink.registerPanel(handle, panel);
            rtsp->start(channel, handle, panel->contentsRect().size());
        }
    }
    bool allPlaying() const
    {
        for (int channel = 1; channel <= 4; ++channel)
            if (!rtsp->playing(channel))
                return false;
        return true;
    }
    // Runs the window's event loop (the panels paint what arrives) for the given time.
    static void run(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    bool waitPlaying()
    {
        QElapsedTimer timer;
        timer.start();
        while (!allPlaying() && timer.elapsed() < 20000)
            run(100);
        return allPlaying();
    }
};

// The console playing the camera on all four channels; null (the benchmark skipped) when not.
std::unique_ptr<Console> startConsole(RtspTestServer& camera, benchmark::State& state)
{
    if (!camera.start()) {
        state.SkipWithError("doruvura-rtspsim did not start");
        return nullptr;
    }
    auto console = std::make_unique<Console>(camera.url());
    if (!console->waitPlaying()) {
        state.SkipWithError("the four channels did not play");
        return nullptr;
    }
    return console;
}

void BM_FourStreamsDecodeAndPaint(benchmark::State& state)
{
    const bool hidden = state.range(0) == 1;
    RtspTestServer camera = rtspCamera();
    const std::unique_ptr<Console> playing = startConsole(camera, state);
    if (!playing)
        return;
    Console& console = *playing;
    if (hidden) {
        console.window.hide();
        console.rtsp->setThrottled(true);
    }
    Console::run(3000); // settle
    const long rssStart = residentKiB();
    int decodedStart = 0;
    for (int channel = 1; channel <= 4; ++channel)
        decodedStart += console.rtsp->channel(channel)->decodedPictures();
    long rssPeak = rssStart;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        const int seconds = secondsPerRun();
        for (int s = 0; s < seconds; ++s) {
            Console::run(1000);
            rssPeak = std::max(rssPeak, residentKiB());
        }
        cpu += processCpuSeconds() - cpuStart;
        wall += double(timer.elapsed()) / 1000.0;
    }
    const long rssEnd = residentKiB();
    state.counters["cpu_cores"] = cpu / wall;
    int decoded = -decodedStart;
    for (int channel = 1; channel <= 4; ++channel)
        decoded += console.rtsp->channel(channel)->decodedPictures();
    state.counters["decoded_per_s"] = double(decoded) / wall; // all four channels together
    state.counters["rss_start_MiB"] = double(rssStart) / 1024.0;
    state.counters["rss_end_MiB"] = double(rssEnd) / 1024.0;
    state.counters["rss_peak_MiB"] = double(rssPeak) / 1024.0;
    state.counters["rss_growth_pct"] = 100.0 * double(rssEnd - rssStart) / double(rssStart);
    int channelsPlaying = 0;
    for (int channel = 1; channel <= 4; ++channel)
        channelsPlaying += console.rtsp->playing(channel) ? 1 : 0;
    state.counters["channels_playing"] = channelsPlaying;
}
BENCHMARK(BM_FourStreamsDecodeAndPaint)->Arg(0)->Arg(1)->ArgName("hidden")->Iterations(1)->Unit(benchmark::kSecond);

// One snapshot request as a plate result makes it: the newest picture of all four channels
// encoded and written. Reports the median and the 99th percentile over the requests.
void BM_SnapshotRequestFourChannels(benchmark::State& state)
{
    RtspTestServer camera = rtspCamera();
    const std::unique_ptr<Console> playing = startConsole(camera, state);
    if (!playing)
        return;
    Console& console = *playing;
    QTemporaryDir folder;
    std::vector<double> ms;
    int failed = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int channel = 1; channel <= 4; ++channel)
            failed +=
                console.rtsp->saveSnapshot(channel, folder.filePath(QStringLiteral("%1.jpg").arg(channel))) ? 0 : 1;
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        Console::run(100); // requests arrive while the window keeps painting
        state.ResumeTiming();
    }
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = percentile(ms, 1.0);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_SnapshotRequestFourChannels)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksIn<QApplication>(argc, argv);
}
