// The video of passages, from one RTSP channel on doruvura-rtspsim (H.264, 25 pictures a second,
// every picture stamped with the time it was taken):
// - the snapshot of a recognition's moment while the window is away (key frames only decoded,
//   a key frame every 6 s, 1280x720): how far the picture lies from the moment, and how many
//   vehicles got none;
// - what recording costs (1920x1080, a key frame every 2 s): the process's CPU with one clip
//   always being written against the same channel with no clip, in alternating spans of one run;
// - how soon a clip is complete on disk after its recognition (1280x720, 100 passages half a
//   second apart, 1 s before and 2 s after each, so that the run stays short), and what starting
//   one costs the caller.
// DORUVURA_BENCH_VIDEO_SCALE multiplies the vehicle counts and spans (default 1).
#include "../tests/common/RtspTestServer.h"
#include "../tools/rtspsim/PictureStamp.h"
#include "BenchSupport.h"
#include "devices/RtspChannel.h"
#include "foundation/ProgramFolder.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <mutex>

using namespace doruvura;

namespace {

double scale()
{
    const double factor = qEnvironmentVariable("DORUVURA_BENCH_VIDEO_SCALE").toDouble();
    return factor > 0 ? factor : 1.0;
}

// One channel playing its own camera stand-in (H.264 at the given size, 25 fps, stamped pictures,
// no panel), with a program folder of its own for what it writes.
struct PlayingChannel {
    PlayingChannel(int width, int height, int keySeconds)
        : camera({"--width", QString::number(width), "--height", QString::number(height), "--fps", "25", "--codec",
                  "h264", "--key-interval", QString::number(keySeconds), "--stamp"})
    {
        setProgramFolder(folder.path());
    }
    // False (the benchmark skipped) when the camera or the channel does not come up.
    bool start(benchmark::State& state)
    {
        if (!camera.start()) {
            state.SkipWithError("doruvura-rtspsim did not start");
            return false;
        }
        RtspChannelSettings settings;
        settings.url = camera.url();
        settings.statusName = QStringLiteral("车头");
        channel = std::make_unique<RtspChannel>(settings, nullptr);
        QElapsedTimer waited;
        waited.start();
        while (!channel->hasFreshFrame() && waited.elapsed() < 20000)
            QThread::msleep(50);
        if (!channel->hasFreshFrame()) {
            state.SkipWithError("the channel did not play");
            return false;
        }
        return true;
    }

    RtspTestServer camera;
    QTemporaryDir folder;
    std::unique_ptr<RtspChannel> channel;
};

// Results of clips, with when each arrived.
class Results {
public:
    PassageRecordingSink sink()
    {
        return [this](const PassageRecording& recording) {
            std::lock_guard lock(mutex_);
            done_.push_back({recording, ringClockNs()});
        };
    }
    struct Done {
        PassageRecording recording;
        qint64 atNs;
    };
    std::vector<Done> list()
    {
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    std::mutex mutex_;
    std::vector<Done> done_;
};

ClipRequest clipOf(int number, qint64 momentNs, int pre, int post)
{
    ClipRequest request;
    request.tag = QString::number(number);
    request.channel = 1;
    request.relativeBase = QStringLiteral("video/clip-%1").arg(number);
    request.momentNs = momentNs;
    request.preSeconds = pre;
    request.postSeconds = post;
    return request;
}

void BM_SnapshotOfTheMomentWindowAway(benchmark::State& state)
{
    PlayingChannel playing(1280, 720, 6);
    if (!playing.start(state))
        return;
    RtspChannel& channel = *playing.channel;
    channel.setThrottled(true);
    QThread::msleep(1000);
    const int vehicles = int(40 * scale());
    std::vector<double> ageMs;
    std::vector<double> requestMs;
    int missing = 0;
    for (auto _ : state) {
        for (int vehicle = 0; vehicle < vehicles; ++vehicle) {
            QThread::msleep(137 * (vehicle % 7) + 50); // anywhere between key frames
            const qint64 wallMs = QDateTime::currentMSecsSinceEpoch();
            const QString path = playing.folder.filePath(QStringLiteral("%1.jpg").arg(vehicle));
            QElapsedTimer took;
            took.start();
            const bool saved = channel.saveSnapshot(path, ringClockNs());
            requestMs.push_back(double(took.nsecsElapsed()) / 1e6);
            const QImage picture(path);
            if (!saved || picture.isNull()) {
                ++missing;
                continue;
            }
            const qint64 stamp = picture_stamp::read([&](int x, int y) { return qGray(picture.pixel(x, y)); },
                                                     picture.width(), picture.height());
            ageMs.push_back(double(std::abs(picture_stamp::msAfter(stamp, wallMs))));
        }
    }
    state.counters["vehicles"] = vehicles;
    state.counters["without_snapshot"] = missing;
    state.counters["age_p50_ms"] = percentile(ageMs, 0.5);
    state.counters["age_p99_ms"] = percentile(ageMs, 0.99);
    state.counters["age_max_ms"] = percentile(ageMs, 1.0);
    state.counters["request_p50_ms"] = percentile(requestMs, 0.5);
    state.counters["request_p99_ms"] = percentile(requestMs, 0.99);
}
BENCHMARK(BM_SnapshotOfTheMomentWindowAway)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RecordingCostPerChannel(benchmark::State& state)
{
    PlayingChannel playing(1920, 1080, 2);
    if (!playing.start(state))
        return;
    RtspChannel& channel = *playing.channel;
    channel.setThrottled(true); // the window away: the channel's own cost is least, the recording's shows
    QThread::msleep(2000);
    const int spanSeconds = int(15 * scale());
    constexpr int kSpans = 2;
    Results results;
    double cpuOff = 0;
    double cpuOn = 0;
    double wallOff = 0;
    double wallOn = 0;
    int clips = 0;
    for (auto _ : state) {
        for (int span = 0; span < kSpans; ++span) {
            QElapsedTimer wall;
            double cpu = processCpuSeconds();
            wall.start();
            QThread::sleep(unsigned(spanSeconds));
            cpuOff += processCpuSeconds() - cpu;
            wallOff += double(wall.elapsed()) / 1000.0;

            cpu = processCpuSeconds();
            wall.restart();
            // One clip of 1 s + 4 s always under way, a new one every 2.5 s.
            while (wall.elapsed() < spanSeconds * 1000) {
                channel.recordPassage(clipOf(clips++, ringClockNs(), 1, 4), results.sink());
                QThread::msleep(2500);
            }
            while (channel.recordingsUnderWay() > 0)
                QThread::msleep(20);
            cpuOn += processCpuSeconds() - cpu;
            wallOn += double(wall.elapsed()) / 1000.0;
        }
    }
    state.counters["clips"] = clips;
    state.counters["clips_written"] = double(results.list().size());
    state.counters["cpu_off_pct_core"] = 100.0 * cpuOff / wallOff;
    state.counters["cpu_on_pct_core"] = 100.0 * cpuOn / wallOn;
    state.counters["recording_pct_core"] = 100.0 * (cpuOn / wallOn - cpuOff / wallOff);
}
BENCHMARK(BM_RecordingCostPerChannel)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ClipCompleteOnDisk(benchmark::State& state)
{
    PlayingChannel playing(1280, 720, 2);
    if (!playing.start(state))
        return;
    RtspChannel& channel = *playing.channel;
    QThread::msleep(2500); // the ring holds the lead
    constexpr int kPre = 1;
    constexpr int kPost = 2;
    const int passages = int(100 * scale());
    Results results;
    std::vector<qint64> moments;
    std::vector<double> callMs; // what starting a clip costs the plate's handling
    for (auto _ : state) {
        for (int passage = 0; passage < passages; ++passage) {
            moments.push_back(ringClockNs());
            QElapsedTimer call;
            call.start();
            channel.recordPassage(clipOf(passage, moments.back(), kPre, kPost), results.sink());
            callMs.push_back(double(call.nsecsElapsed()) / 1e6);
            QThread::msleep(500);
        }
        while (channel.recordingsUnderWay() > 0)
            QThread::msleep(20);
    }
    std::vector<double> afterMs;
    int failed = 0;
    for (const Results::Done& done : results.list()) {
        afterMs.push_back(double(done.atNs - moments[size_t(done.recording.tag.toInt())]) / 1e6);
        failed += done.recording.failure.isEmpty() ? 0 : 1;
    }
    state.counters["passages"] = passages;
    state.counters["failed"] = failed;
    state.counters["post_s"] = kPost;
    state.counters["complete_p50_ms"] = percentile(afterMs, 0.5);
    state.counters["complete_p99_ms"] = percentile(afterMs, 0.99);
    state.counters["complete_max_ms"] = percentile(afterMs, 1.0);
    state.counters["start_call_p99_ms"] = percentile(callMs, 0.99);
}
BENCHMARK(BM_ClipCompleteOnDisk)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv);
}
