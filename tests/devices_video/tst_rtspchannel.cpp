#include "FaultyRtspPeer.h"
#include "RtspTestServer.h"
#include "VideoRig.h"

#include "devices/RtspCameras.h"

#include <QDirIterator>
#include <QImageReader>
#include <QRegularExpression>
#include <QtTest>

#include <gst/gst.h>

#include <numeric>
#include <optional>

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

// While it lives, this process has no decoder for the given caps ("video/x-h264"; null: all stay),
// as on a machine that lacks the plugin: decodebin takes no element ranked below marginal.
class HiddenDecoders {
public:
    explicit HiddenDecoders(const char* caps)
    {
        if (!caps)
            return;
        gst_init(nullptr, nullptr);
        GstCaps* wanted = gst_caps_from_string(caps);
        GList* decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
        for (GList* item = decoders; item; item = item->next) {
            auto* factory = GST_ELEMENT_FACTORY(item->data);
            if (!gst_element_factory_can_sink_any_caps(factory, wanted))
                continue;
            ranks_.emplace_back(GST_PLUGIN_FEATURE(gst_object_ref(factory)),
                                gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)));
            gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_NONE);
        }
        gst_plugin_feature_list_free(decoders);
        gst_caps_unref(wanted);
    }
    ~HiddenDecoders()
    {
        for (const auto& [feature, rank] : ranks_) {
            gst_plugin_feature_set_rank(feature, rank);
            gst_object_unref(feature);
        }
    }
    HiddenDecoders(const HiddenDecoders&) = delete;
    HiddenDecoders& operator=(const HiddenDecoders&) = delete;

private:
    std::vector<std::pair<GstPluginFeature*, guint>> ranks_;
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
    void noSnapshotBeforeTheSessionsFirstKeyFrame();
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
    QTest::addColumn<QString>("peer"); // closed, camera (asks for viewer/right-pw), h264, garbage, description
    QTest::addColumn<QString>("url");  // %1: the peer's port
    QTest::addColumn<QString>("line"); // in the video camera log, %1: the port
    QTest::newRow("closed port: unreachable")
        << 1 << "closed"
        << "rtsp://127.0.0.1:%1/stream"
        << "连接 车头IP：rtsp://127.0.0.1:%1/stream 失败 (Could not open resource";
    QTest::newRow("wrong password in the address: refused")
        << 2 << "camera"
        << "rtsp://viewer:wrong-url-pw@127.0.0.1:%1/stream"
        << "登陆 车身IP：rtsp://viewer:***@127.0.0.1:%1/stream 失败 (Unauthorized";
    QTest::newRow("wrong password of the file: refused") << 3 << "camera"
                                                         << "rtsp://viewer@127.0.0.1:%1/stream"
                                                         << "登陆 车身IP：rtsp://viewer@127.0.0.1:%1/stream 失败";
    QTest::newRow("no scheme: bad address, not a refused login")
        << 1 << "camera"
        << "viewer:wrong-url-pw@127.0.0.1:%1/stream"
        << "地址 车头IP：viewer:***@127.0.0.1:%1/stream 无效 (必须以 rtsp:// 或 rtsps:// 开头)";
    QTest::newRow("web address: bad address")
        << 2 << "camera"
        << "http://viewer:wrong/url-pw@127.0.0.1:%1/stream"
        << "地址 车身IP：http://viewer:***@127.0.0.1:%1/stream 无效 (必须以 rtsp:// 或 rtsps:// 开头)";
    QTest::newRow("port out of range: bad address")
        << 4 << "camera"
        << "rtsp://viewer:wrong-url-pw@127.0.0.1:70000/stream"
        << "地址 车身IP：rtsp://viewer:***@127.0.0.1:70000/stream 无效 (端口必须在 1-65535 之间)";
    QTest::newRow("no such path: bad address") << 3 << "camera"
                                               << "rtsp://viewer:right-pw@127.0.0.1:%1/nothere"
                                               << "地址 车身IP：rtsp://viewer:***@127.0.0.1:%1/nothere 无效 (Not found";
    QTest::newRow("garbage: no RTSP answer")
        << 1 << "garbage"
        << "rtsp://127.0.0.1:%1/stream"
        << "连接 车头IP：rtsp://127.0.0.1:%1/stream 应答无效 (Could not read from resource.";
    QTest::newRow("broken description")
        << 2 << "description"
        << "rtsp://127.0.0.1:%1/stream"
        << "连接 车身IP：rtsp://127.0.0.1:%1/stream 媒体描述无效 (No supported stream was found.";
    QTest::newRow("no decoder for the stream")
        << 4 << "h264"
        << "rtsp://127.0.0.1:%1/stream"
        << "解码 车身IP：rtsp://127.0.0.1:%1/stream 缺少解码器 (Your GStreamer installation is missing a plug-in.";
}

void TestRtspChannel::connectionStatesAreLogged()
{
    QFETCH(int, channel);
    QFETCH(QString, peer);
    QFETCH(QString, url);
    QFETCH(QString, line);
    RtspTestServer camera(peer == "h264" ? QStringList{"--codec", "h264"} : QStringList{"--user", "viewer"},
                          QStringLiteral("right-pw"));
    std::optional<FaultyRtspPeer> faulty;
    int port = RtspTestServer::closedPort();
    if (peer == "camera" || peer == "h264") {
        QVERIFY(camera.start());
        port = camera.port();
    } else if (peer != "closed") {
        faulty.emplace(peer == "garbage" ? FaultyRtspPeer::Fault::Garbage : FaultyRtspPeer::Fault::BrokenDescription);
        port = faulty->port();
    }
    const HiddenDecoders hidden(peer == "h264" ? "video/x-h264" : nullptr);
    RtspRig rig;
    rig.video.data.Password = QStringLiteral("wrong-file-pw");
    const QString expected = line.contains("%1") ? line.arg(port) : line;
    rig.start(channel, url.contains("%1") ? url.arg(port) : url);
    QVERIFY2(waitFor([&] { return rig.video.videoLog().contains(expected); }, RtspTiming().connectTimeoutMs),
             qPrintable(rig.video.videoLog()));
    QVERIFY(waitFor([&] { return rig.sink.offline(kPanel + PanelHandle(channel)) >= 1; }));
    QVERIFY(rig.video.control->channelDown(channel));

    // No picture: a snapshot request leaves no file and says so.
    QVERIFY(rig.video.control->CaptureScene(channel, QStringLiteral("京A12345")).isEmpty());
    QVERIFY(rig.video.videoLog().contains(QStringLiteral("[E]CaptureScene：%1-snapshot failed").arg(channel)));
    // A camera that stays down is logged once, not at every attempt.
    QTest::qWait(1500);
    QCOMPARE(rig.video.videoLog().count(QStringLiteral("IP：")), 1);
    const QString logs = rig.allLogs();
    for (const char* secret : {"wrong-url-pw", "url-pw", "right-pw", "wrong-file-pw"})
        QVERIFY2(!logs.contains(QLatin1String(secret)), secret);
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

// Mean brightness 0..255 of a picture file.
double meanBrightness(const QString& path)
{
    const QImage grey = QImage(path).convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        sum += std::accumulate(line, line + grey.width(), 0.0);
    }
    return grey.isNull() ? -1 : sum / (double(grey.width()) * grey.height());
}

void TestRtspChannel::noSnapshotBeforeTheSessionsFirstKeyFrame()
{
    // H.264 with key frames 3 s apart, as real cameras send it: a white ball on black. A picture
    // decoded from the frames before a key frame is grey.
    RtspTestServer server({"--codec", "h264", "--fps", "10", "--key-interval", "3"});
    QVERIFY(server.start());
    TestRoot root;
    RtspChannelSettings settings;
    settings.url = server.url();
    settings.statusName = QStringLiteral("车头");
    // One viewer stays, so that every reconnect joins the running stream between two key frames.
    const RtspChannel viewer(settings, nullptr, testTiming());
    QVERIFY(waitFor([&] { return viewer.hasFreshFrame(); }, kWaitMs));
    constexpr int kSessions = 5;
    for (int session = 0; session < kSessions; ++session) {
        const RtspChannel channel(settings, nullptr, testTiming());
        QVERIFY(waitFor([&] { return channel.hasFreshFrame(); }, kWaitMs));
        const QString path = root.path(QStringLiteral("session%1.jpg").arg(session));
        QVERIFY(channel.saveSnapshot(path));
        const double brightness = meanBrightness(path);
        QVERIFY2(brightness >= 0 && brightness < 60,
                 qPrintable(QStringLiteral("session %1: mean brightness %2").arg(session).arg(brightness)));
        QTest::qWait(700); // the next session starts elsewhere in the 3 s between key frames
    }
}

QTEST_GUILESS_MAIN(TestRtspChannel)
#include "tst_rtspchannel.moc"
