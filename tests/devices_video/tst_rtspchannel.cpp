#include "RtspTestServer.h"
#include "VideoRig.h"

#include "devices/RtspCameras.h"

#include <QDirIterator>
#include <QImageReader>
#include <QRegularExpression>
#include <QtTest>

using namespace doruvura;

namespace {

constexpr PanelHandle kPanel = 0x7001;
constexpr int kWaitMs = 10000;

// Short pauses so that a test sees a reconnect quickly; the connect time-out is the console's.
RtspTiming testTiming()
{
    RtspTiming timing;
    timing.stallMs = 2000;
    timing.firstPauseMs = 500;
    timing.maxPauseMs = 2000;
    return timing;
}

// Collects what the RTSP channels hand to the window, from their threads.
class RecordingVideoSink final : public VideoFrameSink {
public:
    void showFrame(PanelHandle panel, VideoFrame frame) override
    {
        std::lock_guard lock(mutex_);
        ++frames_[panel];
        sizes_[panel] = QSize(frame.width, frame.height);
    }
    void showOffline(PanelHandle panel) override
    {
        std::lock_guard lock(mutex_);
        ++offline_[panel];
    }
    int frames(PanelHandle panel) const
    {
        std::lock_guard lock(mutex_);
        return frames_.count(panel) ? frames_.at(panel) : 0;
    }
    int offline(PanelHandle panel) const
    {
        std::lock_guard lock(mutex_);
        return offline_.count(panel) ? offline_.at(panel) : 0;
    }
    QSize size(PanelHandle panel) const
    {
        std::lock_guard lock(mutex_);
        return sizes_.count(panel) ? sizes_.at(panel) : QSize();
    }

private:
    mutable std::mutex mutex_;
    std::map<PanelHandle, int> frames_;
    std::map<PanelHandle, int> offline_;
    std::map<PanelHandle, QSize> sizes_;
};

// The video controller on the simulated camera libraries (which know no camera) with its RTSP
// channels; channel addresses are all empty, so only RTSP channels are configured.
struct RtspRig {
    VideoRig video{{}, {}};
    RecordingVideoSink sink;
    RtspCameras rtsp{&video.data, &sink, testTiming()};

    RtspRig() { video.control->setRtspCameras(&rtsp); }
    ~RtspRig() { video.control->StopChannels(0); }

    void start(int channel, const QString& url, QSize panel = {160, 120})
    {
        video.data.rtspUrl(channel) = url;
        video.control->setVideoPanel(channel,
                                     {kPanel + PanelHandle(channel), 0, 0, panel.width() - 1, panel.height() - 1});
        video.control->InitHDCameraChannels(channel);
    }
    bool playing(int channel) const { return !video.control->channelDown(channel); }
    // Every log file under the program folder, as one text.
    QString allLogs() const
    {
        QString text;
        QDirIterator files(video.root.dir.path(), {"*.log", "*.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
};

} // namespace

class TestRtspChannel : public QObject {
    Q_OBJECT
private slots:
    void snapshotIsTheNewestPictureAtStreamSize();
    void connectionStatesAreLogged_data();
    void connectionStatesAreLogged();
    void stoppedServerGoesOfflineAndComesBack_data();
    void stoppedServerGoesOfflineAndComesBack();
    void hiddenWindowDecodesKeyFramesOnly();
};

void TestRtspChannel::snapshotIsTheNewestPictureAtStreamSize()
{
    RtspTestServer server({"--width", "320", "--height", "240", "--fps", "15"});
    QVERIFY(server.start());
    RtspRig rig;
    rig.start(1, server.url());
    QVERIFY(waitFor([&] { return rig.playing(1) && rig.sink.frames(kPanel + 1) > 2; }, kWaitMs));
    QCOMPARE(rig.sink.size(kPanel + 1), QSize(160, 120)); // live pictures at the panel's size

    // Channel 2 has no address at all: the walk ends there, as it does for camera channels.
    const QStringList saved = rig.video.control->CaptureScene(0, QStringLiteral(" 京A12345 "));
    QCOMPARE(saved.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^image/2026-03/07/20260307140509-0201-京A12345-[0-9A-F]{32}\\.jpg$"))
                 .match(saved[0])
                 .hasMatch(),
             qPrintable(saved[0]));
    const QString path = rig.video.root.path(saved[0]);
    QCOMPARE(QImageReader::imageFormat(path), QByteArray("jpeg"));
    QCOMPARE(QImage(path).size(), QSize(320, 240)); // the stream's own size
}

void TestRtspChannel::connectionStatesAreLogged_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("line");
    QTest::newRow("closed port: unreachable")
        << 1 << QString() << false << "连接 车头IP：rtsp://127.0.0.1:%1/stream 失败";
    QTest::newRow("wrong password in the address: refused")
        << 2 << "viewer:wrong-url-pw" << true << "登陆 车身IP：rtsp://viewer:***@127.0.0.1:%1/stream 失败";
    QTest::newRow("wrong password of the file: refused")
        << 3 << "viewer" << true << "登陆 车身IP：rtsp://viewer@127.0.0.1:%1/stream 失败";
}

void TestRtspChannel::connectionStatesAreLogged()
{
    QFETCH(int, channel);
    QFETCH(QString, userInfo);
    QFETCH(bool, serverUp);
    QFETCH(QString, line);
    RtspTestServer server({"--user", "viewer"}, QStringLiteral("right-pw"));
    int port = RtspTestServer::closedPort();
    if (serverUp) {
        QVERIFY(server.start());
        port = server.port();
    }
    RtspRig rig;
    rig.video.data.Password = QStringLiteral("wrong-file-pw");
    const QString expected = line.arg(port);
    QElapsedTimer elapsed;
    elapsed.start();
    rig.start(channel, RtspTestServer::urlOf(port, userInfo));
    QVERIFY2(waitFor([&] { return rig.video.videoLog().contains(expected); }, RtspTiming().connectTimeoutMs),
             qPrintable(rig.video.videoLog()));
    QVERIFY(waitFor([&] { return rig.sink.offline(kPanel + PanelHandle(channel)) >= 1; }));
    QVERIFY(rig.video.control->channelDown(channel));

    // No picture: a snapshot request leaves no file and says so.
    QVERIFY(rig.video.control->CaptureScene(channel, QStringLiteral("京A12345")).isEmpty());
    QVERIFY(rig.video.videoLog().contains(QStringLiteral("[E]CaptureScene：%1-snapshot failed").arg(channel)));
    // A camera that stays down is logged once, not at every attempt.
    QTest::qWait(1500);
    QCOMPARE(rig.video.videoLog().count(expected), 1);
    const QString logs = rig.allLogs();
    QVERIFY(!logs.contains(QStringLiteral("wrong-url-pw")));
    QVERIFY(!logs.contains(QStringLiteral("wrong-file-pw")));
}

void TestRtspChannel::stoppedServerGoesOfflineAndComesBack_data()
{
    QTest::addColumn<int>("bIsTcp");
    QTest::newRow("RTP over TCP") << 1;
    QTest::newRow("RTP over UDP") << 0;
}

void TestRtspChannel::stoppedServerGoesOfflineAndComesBack()
{
    QFETCH(int, bIsTcp);
    RtspTestServer server({"--user", "viewer"}, QStringLiteral("cam-pw"));
    QVERIFY(server.start());
    RtspRig rig;
    rig.video.data.bIsTcp = bIsTcp;
    rig.video.data.UserName = QStringLiteral("viewer"); // the account comes from the file
    rig.video.data.Password = QStringLiteral("cam-pw");
    rig.start(4, server.url());
    QVERIFY(waitFor([&] { return rig.playing(4); }, kWaitMs));

    server.stop();
    const QString lost = QStringLiteral("连接 车身IP：%1 sock失败").arg(server.url());
    QVERIFY2(waitFor([&] { return rig.sink.offline(kPanel + 4) == 1; }, kWaitMs), qPrintable(rig.video.videoLog()));
    QVERIFY(rig.video.videoLog().contains(lost));
    QVERIFY(rig.video.control->channelDown(4));

    QVERIFY(server.start());
    const int framesBefore = rig.sink.frames(kPanel + 4);
    QElapsedTimer back;
    back.start();
    QVERIFY(waitFor([&] { return rig.playing(4) && rig.sink.frames(kPanel + 4) > framesBefore; }, kWaitMs));
    qInfo("pictures back %lld ms after the server", back.elapsed());
    QVERIFY(!rig.allLogs().contains(QStringLiteral("cam-pw")));
}

void TestRtspChannel::hiddenWindowDecodesKeyFramesOnly()
{
    RtspTestServer server({"--fps", "20"});
    QVERIFY(server.start());
    RtspRig rig;
    rig.start(1, server.url());
    QVERIFY(waitFor([&] { return rig.sink.frames(kPanel + 1) > 2; }, kWaitMs));

    rig.rtsp.setThrottled(true);
    QTest::qWait(300);
    const int framesHidden = rig.sink.frames(kPanel + 1);
    const int decodedHidden = rig.rtsp.channel(1)->decodedPictures();
    QTest::qWait(2000);
    QCOMPARE(rig.sink.frames(kPanel + 1), framesHidden); // no live pictures are made
    // Every picture of an MJPEG stream is a key frame: at most two a second of the 20 are decoded.
    QVERIFY2(rig.rtsp.channel(1)->decodedPictures() - decodedHidden <= 5,
             qPrintable(QString::number(rig.rtsp.channel(1)->decodedPictures() - decodedHidden)));
    QVERIFY(rig.playing(1)); // but snapshots stay possible
    QCOMPARE(rig.video.control->CaptureScene(1, QStringLiteral("cs12345")).size(), 1);

    rig.rtsp.setThrottled(false);
    QVERIFY(waitFor([&] { return rig.sink.frames(kPanel + 1) > framesHidden + 5; }, kWaitMs));
}

QTEST_GUILESS_MAIN(TestRtspChannel)
#include "tst_rtspchannel.moc"
