#include "ClipReader.h"
#include "RtspTestServer.h"
#include "VideoRig.h"

#include "devices/RtspCameras.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <cstring>

using namespace doruvura;

namespace {

constexpr int kWaitMs = 15000; // an H.264 stream's first key frame may be 6 s away
// A frame's time on the ring is when it arrived; its stamp is when it was taken: earlier by the
// camera's latency (the test camera sends each picture one frame interval, 100 ms, after taking it).
constexpr qint64 kFrameMs = 100;
constexpr qint64 kArrivalSlackMs = kFrameMs + 80;

RtspTiming testTiming()
{
    RtspTiming timing;
    timing.stallMs = 2000;
    timing.firstPauseMs = 500;
    timing.maxPauseMs = 2000;
    return timing;
}

QStringList serverArguments(const QString& codec, int keyIntervalSeconds)
{
    return {"--codec", codec, "--fps", "10", "--key-interval", QString::number(keyIntervalSeconds), "--stamp"};
}

// The results of the clips, from the recorders' threads.
class Recordings {
public:
    PassageRecordingSink sink()
    {
        return [this](const PassageRecording& recording) {
            std::lock_guard lock(mutex_);
            list_.push_back(recording);
        };
    }
    std::vector<PassageRecording> list() const
    {
        std::lock_guard lock(mutex_);
        return list_;
    }
    size_t size() const { return list().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<PassageRecording> list_;
};

// The video controller with RTSP channels only, none drawn into a panel.
struct ClipRig {
    VideoRig video{{}, {}};
    RtspCameras rtsp{&video.data, nullptr, testTiming()};
    Recordings recordings;

    explicit ClipRig(const ClipSettings& clips)
    {
        video.control->setRtspCameras(&rtsp);
        video.control->setClipSettings(clips);
        video.control->setPassageRecordingSink(recordings.sink());
    }
    ~ClipRig() { video.control->StopChannels(0); }

    void start(const std::vector<int>& channels, const QString& url)
    {
        for (int channel : channels) {
            // Each channel its own address: channels with one address play only once.
            video.data.rtspUrl(channel) = url + QStringLiteral("?channel=%1").arg(channel);
            video.control->InitHDCameraChannels(channel);
        }
    }
    bool playing(int channel) const { return !video.control->channelDown(channel); }
};

qint64 msAfter(qint64 stamp, const QDateTime& moment)
{
    return picture_stamp::msAfter(stamp, moment.toMSecsSinceEpoch());
}

// The clip's file is what the result says it is, plays to its end, and spans [from, until]
// around the moment (ms; a frame's stamp may be a little before its arrival).
void verifyClip(const PassageRecording& recording, const QDateTime& moment, qint64 fromMs, qint64 untilMs)
{
    const QString path = programPath(recording.path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(recording.bytes, file.size());
    QCOMPARE(recording.sha256, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    const ClipFrames clip = readClip(path);
    QVERIFY2(clip.playable, qPrintable(clip.error));
    QVERIFY2(msAfter(clip.firstStamp, moment) <= fromMs,
             qPrintable(QStringLiteral("starts %1 ms after").arg(msAfter(clip.firstStamp, moment))));
    QVERIFY2(msAfter(clip.lastStamp, moment) >= untilMs,
             qPrintable(QStringLiteral("ends %1 ms after").arg(msAfter(clip.lastStamp, moment))));
    QVERIFY(recording.durationMs >= untilMs - fromMs);
    QVERIFY(qAbs(recording.start.msecsTo(moment) - (-fromMs)) < 10000);
}

// Run as a child: records one long clip from the stream and says so, then waits to be killed.
int writeClipUntilKilled(const QString& url, const QString& root)
{
    setProgramFolder(root);
    RtspChannelSettings settings;
    settings.url = url;
    settings.statusName = QStringLiteral("车头");
    RtspChannel channel(settings, nullptr, testTiming());
    if (!waitFor([&] { return channel.hasFreshFrame(); }, kWaitMs))
        return 1;
    QThread::msleep(1500);
    ClipRequest request;
    request.tag = QStringLiteral("killed");
    request.channel = 1;
    request.relativeBase = QStringLiteral("video/killed");
    request.momentNs = ringClockNs();
    request.preSeconds = 1;
    request.postSeconds = 60;
    channel.recordPassage(request, {});
    std::printf("recording\n");
    std::fflush(stdout);
    QThread::sleep(60);
    return 0;
}

} // namespace

class TestPassageClips : public QObject {
    Q_OBJECT
private slots:
    void hiddenWindowSnapshotShowsThePlatesMoment_data();
    void hiddenWindowSnapshotShowsThePlatesMoment();
    void clipSpansTheRecognitionOnEachChannelOfTheLane_data();
    void clipSpansTheRecognitionOnEachChannelOfTheLane();
    void passagesCloserThanTheirSpanEachGetAWholeClip();
    void stoppedServerCutsTheClipShortAndADownChannelWritesNone();
    void killedConsoleLeavesAPlayableClip();
};

void TestPassageClips::hiddenWindowSnapshotShowsThePlatesMoment_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Decoding key frames only, a snapshot would be up to 6 s (H.264) or 0.5 s (MJPEG) old.
    QTest::newRow("H.264, key frame every 6 s") << serverArguments("h264", 6);
    QTest::newRow("MJPEG") << serverArguments("mjpeg", 1);
}

void TestPassageClips::hiddenWindowSnapshotShowsThePlatesMoment()
{
    QFETCH(QStringList, arguments);
    RtspTestServer server(arguments);
    QVERIFY(server.start());
    ClipRig rig({});
    rig.rtsp.setThrottled(true);
    rig.start({1}, server.url());
    QVERIFY(waitFor([&] { return rig.playing(1); }, kWaitMs));
    for (int vehicle = 0; vehicle < 6; ++vehicle) {
        QTest::qWait(300 + 370 * vehicle); // somewhere between key frames
        const QDateTime moment = QDateTime::currentDateTime();
        const QStringList saved = rig.video.control->CaptureScene(1, QStringLiteral("京A12345"), {}, moment);
        QVERIFY2(saved.size() == 1, qPrintable(rig.video.videoLog()));
        const qint64 after = msAfter(stampOfPicture(rig.video.root.path(saved[0])), moment);
        // The frame that arrived at or right after the moment.
        QVERIFY2(after >= -kArrivalSlackMs && after <= kFrameMs + kArrivalSlackMs,
                 qPrintable(QStringLiteral("vehicle %1: picture %2 ms after the plate").arg(vehicle).arg(after)));
    }
    // Key frames seconds apart are no lost stream.
    QVERIFY2(!rig.video.videoLog().contains(QStringLiteral("sock失败")), qPrintable(rig.video.videoLog()));
}

void TestPassageClips::clipSpansTheRecognitionOnEachChannelOfTheLane_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("fillMs"); // until the ring holds a key frame before the clip's start
    QTest::addColumn<QString>("extension");
    QTest::newRow("H.264, key frame every 6 s") << serverArguments("h264", 6) << 7500 << ".mp4";
    QTest::newRow("MJPEG") << serverArguments("mjpeg", 1) << 1500 << ".mkv";
}

void TestPassageClips::clipSpansTheRecognitionOnEachChannelOfTheLane()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, fillMs);
    QFETCH(QString, extension);
    RtspTestServer server(arguments);
    QVERIFY(server.start());
    ClipRig rig({true, 1, 2});
    rig.start({1, 2, 3}, server.url()); // lane A's two channels and one of lane B
    QVERIFY(waitFor([&] { return rig.playing(1) && rig.playing(2) && rig.playing(3); }, kWaitMs));
    QTest::qWait(fillMs);

    const QDateTime moment = QDateTime::currentDateTime();
    rig.video.control->RecordPassage(VideoLane::A, moment, QStringLiteral("京A/12345"), QStringLiteral("vehicle-7"));
    QVERIFY(waitFor([&] { return rig.recordings.size() >= 2; }, 2000 + 5000));
    QTest::qWait(300);
    const std::vector<PassageRecording> recordings = rig.recordings.list();
    QCOMPARE(recordings.size(), size_t(2)); // lane B's channel records nothing
    for (const PassageRecording& recording : recordings) {
        QCOMPARE(recording.tag, QStringLiteral("vehicle-7"));
        QVERIFY2(recording.failure.isEmpty(), qPrintable(recording.failure));
        QVERIFY(recording.channel == 1 || recording.channel == 2);
        const QString name = QStringLiteral("video/") + moment.toString(QStringLiteral("yyyy-MM/dd/yyyyMMddHHmmss")) +
                             QStringLiteral("-020%1-京A_12345-").arg(recording.channel);
        QVERIFY2(recording.path.startsWith(name) && recording.path.endsWith(extension), qPrintable(recording.path));
        verifyClip(recording, moment, -1000, 2000);
    }
    QVERIFY(recordings[0].path != recordings[1].path);
}

void TestPassageClips::passagesCloserThanTheirSpanEachGetAWholeClip()
{
    RtspTestServer server(serverArguments("mjpeg", 1));
    QVERIFY(server.start());
    ClipRig rig({true, 2, 2});
    rig.start({1}, server.url());
    QVERIFY(waitFor([&] { return rig.playing(1); }, kWaitMs));
    QTest::qWait(2500);
    const QDateTime first = QDateTime::currentDateTime();
    rig.video.control->RecordPassage(VideoLane::A, first, QStringLiteral("京A11111"), QStringLiteral("first"));
    QTest::qWait(3000);
    const QDateTime second = QDateTime::currentDateTime();
    rig.video.control->RecordPassage(VideoLane::A, second, QStringLiteral("京A22222"), QStringLiteral("second"));
    QVERIFY(waitFor([&] { return rig.recordings.size() >= 2; }, 2000 + 5000));
    for (const PassageRecording& recording : rig.recordings.list()) {
        QVERIFY2(recording.failure.isEmpty(), qPrintable(recording.failure));
        verifyClip(recording, recording.tag == QLatin1String("first") ? first : second, -2000, 2000);
    }
}

void TestPassageClips::stoppedServerCutsTheClipShortAndADownChannelWritesNone()
{
    RtspTestServer server(serverArguments("mjpeg", 1));
    QVERIFY(server.start());
    ClipRig rig({true, 1, 10});
    rig.start({1}, server.url());
    QVERIFY(waitFor([&] { return rig.playing(1); }, kWaitMs));
    QTest::qWait(1500);
    const QDateTime moment = QDateTime::currentDateTime();
    rig.video.control->RecordPassage(VideoLane::A, moment, QStringLiteral("京A12345"), QStringLiteral("cut"));
    QTest::qWait(1500);
    server.stop();
    QVERIFY(waitFor([&] { return rig.recordings.size() == 1; }, kWaitMs));
    const PassageRecording cut = rig.recordings.list()[0];
    QVERIFY(!cut.failure.isEmpty());
    QVERIFY(!cut.path.isEmpty());
    const ClipFrames clip = readClip(programPath(cut.path));
    QVERIFY2(clip.playable, qPrintable(clip.error));
    QVERIFY(msAfter(clip.lastStamp, moment) < 10000 - 5000);
    QCOMPARE(cut.sha256, QCryptographicHash::hash(rig.video.root.read(cut.path), QCryptographicHash::Sha256).toHex());
    QVERIFY(rig.video.videoLog().contains(QStringLiteral("[E]录像：1-") + cut.path));

    QVERIFY(waitFor([&] { return !rig.playing(1); }, kWaitMs));
    rig.video.control->RecordPassage(VideoLane::A, QDateTime::currentDateTime(), QStringLiteral("京A12345"),
                                     QStringLiteral("down"));
    QVERIFY(waitFor([&] { return rig.recordings.size() == 2; }, kWaitMs));
    const PassageRecording none = rig.recordings.list()[1];
    QCOMPARE(none.tag, QStringLiteral("down"));
    QVERIFY(none.path.isEmpty() && none.sha256.isEmpty() && !none.failure.isEmpty());
    QVERIFY2(rig.video.videoLog().contains(QStringLiteral("[E]录像：1-") + none.failure),
             qPrintable(rig.video.videoLog()));
}

void TestPassageClips::killedConsoleLeavesAPlayableClip()
{
    RtspTestServer server(serverArguments("h264", 1));
    QVERIFY(server.start());
    QTemporaryDir root;
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(), {"--clip-writer", server.url(), root.path()});
    QVERIFY(writer.waitForStarted());
    QVERIFY(waitFor(
        [&] {
            writer.waitForReadyRead(100);
            return writer.canReadLine();
        },
        kWaitMs));
    QCOMPARE(writer.readLine().trimmed(), QByteArray("recording"));
    QTest::qWait(3500);
    writer.kill();
    QVERIFY(writer.waitForFinished());
    const ClipFrames clip = readClip(root.filePath(QStringLiteral("video/killed.mp4")));
    QVERIFY2(clip.playable, qPrintable(clip.error));
    QVERIFY2(clip.frames >= 20, qPrintable(QString::number(clip.frames))); // all but the last second
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--clip-writer") == 0)
        return writeClipUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestPassageClips test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_passageclips.moc"
