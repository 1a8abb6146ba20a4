/*
 * Tests the camera controller against simulated cameras: login, stream start, drawing, snapshots,
 * status texts and release. Control runs from InitHDCameraChannels through a login event to the
 * stream start, then through the stream header to the player; the simulator gives its answers from
 * another thread, so tests wait with waitFor before they check. Some tests call the controller's
 * static callbacks directly to deliver events the simulator would not send. Results are read from
 * handles, the simulator's journal of calls and the log, and channel 0 stands for all channels.
 */
#include "VideoRig.h"

#include "devices/VideoStreamHeader.h"

#include <QImage>
#include <QRegularExpression>
#include <QtEndian>
#include <QtTest>

using namespace doruvura;

namespace {
const QString kA = QStringLiteral("192.168.1.21");
const QString kB = QStringLiteral("192.168.1.22");
const QString kC = QStringLiteral("192.168.1.23");
const QString kD = QStringLiteral("192.168.1.24");
const QString kOk = QStringLiteral("ok");
// A silent camera yields a login handle but no status event, so a test can deliver the event
// itself without a race.
const QString kSilent = QStringLiteral("silent");
} // namespace

class TestHDCameraControl : public QObject {
    Q_OBJECT
private slots:
    void sameAddressIsLoggedInOnce();
    void streamIsDrawnIntoThePanel_data();
    void streamIsDrawnIntoThePanel();
    void captureScene_data();
    void captureScene();
    void blankSecondAddressKeepsLaneBSnapshots();
    void capturedPlateStaysInTheFolder();
    void statusEventsWriteTheirTexts_data();
    void statusEventsWriteTheirTexts();
    void loginOfNoChannelStartsNothing();
    void secondLoginEventReplacesTheStream();
    void streamHeaderIsChecked_data();
    void streamHeaderIsChecked();
    void stopChannelsReleasesEverything();
    void thousandLoginStopCycles();
};

void TestHDCameraControl::sameAddressIsLoggedInOnce()
{
    // Channels 1, 2 and 4 name one camera; channel 3 names another, with blanks around its
    // address.
    VideoRig rig({{kA, kOk}, {kC, kOk}}, {kA, kA, QStringLiteral(" 192.168.1.23 "), kA});
    rig.data.TheadPort3 = 9003;
    rig.control->InitHDCameraChannels(2); // its camera is channel 1's: nothing
    QCOMPARE(rig.count("IP_NET_DVR_Login"), 0);

    // Two logins for four channels: one per distinct address, made by the first channel that has
    // it. The other channels keep login and play handles of 0, which also means they have no
    // stream of their own.
    rig.control->InitHDCameraChannels(0);
    const auto logins = rig.calls("IP_NET_DVR_Login");
    QCOMPARE(logins.size(), size_t(2));
    QCOMPARE(logins[0].value("address").toString(), kA);
    QCOMPARE(logins[0].value("port").toInt(), 8091);
    QCOMPARE(logins[1].value("address").toString(), kC); // trimmed
    QCOMPARE(logins[1].value("port").toInt(), 9003);
    QVERIFY(rig.control->LoginHandle(1) > 0);
    QCOMPARE(rig.control->LoginHandle(2), 0);
    QVERIFY(rig.control->LoginHandle(3) > 0);
    QCOMPARE(rig.control->LoginHandle(4), 0);
    // A login handle exists as soon as the login call returns, but the stream starts only with the
    // login event, which may come later.
    QVERIFY(waitFor([&] { return rig.control->PlayHandle(1) > 0 && rig.control->PlayHandle(3) > 0; }));
    QCOMPARE(rig.control->PlayHandle(2), 0);
}

void TestHDCameraControl::streamIsDrawnIntoThePanel_data()
{
    QTest::addColumn<bool>("callbacksInCall");
    QTest::newRow("answers after the calls return") << false;
    // The login status inside the login call; the header and first data inside the stream start.
    QTest::newRow("answers inside the calls") << true;
}

void TestHDCameraControl::streamIsDrawnIntoThePanel()
{
    QFETCH(bool, callbacksInCall);
    VideoRig rig({{kA, kOk}}, {kA}, callbacksInCall);
    rig.data.CameraPort = 7554;
    rig.data.IfShowMainCode = false;
    const PanelHandle panel = 0x5150;
    // The area is given as left, top, right and bottom, not as a size: 330 - 10 by 260 - 20 makes
    // the 320 x 240 frame checked below.
    rig.control->setVideoPanel(1, {panel, 10, 20, 330, 260});
    rig.control->InitHDCameraChannels(1);
    QVERIFY(waitFor([&] { return rig.sink.frames(panel) >= 2; }));
    QCOMPARE(rig.sink.size(panel), QSize(320, 240));

    const auto start = rig.calls("IP_NET_DVR_RealPlayEx");
    QCOMPARE(start.size(), size_t(1));
    QCOMPARE(start[0].value("streamPort").toInt(), 7554);
    // IfShowMainCode was set to false above, which selects stream 1.
    QCOMPARE(start[0].value("stream").toInt(), 1); // sub-stream
    const auto opens = rig.calls("IP_TPS_OpenStream");
    // One header opens two player streams, kind 0 first and kind 1 second, yet the panel is
    // started only once.
    QCOMPARE(opens.size(), size_t(2));
    QCOMPARE(opens[0].value("kind").toInt(), 0);
    QCOMPARE(opens[1].value("kind").toInt(), 1);
    QCOMPARE(opens[0].value("mode").toInt(), 40);
    const auto area = rig.calls("IP_TPS_PlayByArea");
    QCOMPARE(area.size(), size_t(1));
    QCOMPARE(area[0].value("area").toArray(), (QJsonArray{10, 20, 330, 260}));
    QVERIFY(waitFor([&] { return rig.count("IP_TPS_InputVideoData") > 0; }));
    QCOMPARE(rig.calls("IP_TPS_InputVideoData")[0].value("result").toInt(), 0);

    // The header went to the player although it came before the start call returned; the data
    // that came with it could not be fed and says so.
    QStringList order;
    for (const QJsonObject& line : rig.world.journal().lines())
        order << line.value("call").toString();
    // Compares places in the journal: the header callback stands before the start call only if the
    // camera answered inside that call. Then the play handle was not yet known, and the log must
    // report the one lost data packet; in the other row that line must be absent.
    const qsizetype header = order.indexOf("RealDataCallBack");
    QCOMPARE(header < order.indexOf("IP_NET_DVR_RealPlayEx"), callbacksInCall);
    const QString dropped = QStringLiteral("[W]RealDataCallBack[lRealHandle：%1]1 个数据包在播放句柄返回前到达, 已丢弃")
                                .arg(rig.control->PlayHandle(1));
    QCOMPARE(rig.videoLog().contains(dropped), callbacksInCall);
}

void TestHDCameraControl::captureScene_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("logins");
    QTest::addColumn<QList<int>>("captured");
    const QStringList all{kA, kB, kC, kD};
    QTest::newRow("all playing") << all << QStringList{kOk, kOk, kOk, kOk} << QList<int>{1, 2, 3, 4};
    // An empty first address ends the capture before it starts, although channels 2 to 4 are
    // playing.
    QTest::newRow("address 1 empty") << QStringList{" ", kB, kC, kD} << QStringList{kOk, kOk, kOk, kOk} << QList<int>{};
    // A channel that has an address but no stream is only skipped; those after it are still
    // captured.
    QTest::newRow("channel 2 without stream") << all << QStringList{kOk, kSilent, kOk, kOk} << QList<int>{1, 3, 4};
    // An empty third address ends the capture, so channel 4 gives no picture even though it plays.
    QTest::newRow("address 3 empty ends")
        << QStringList{kA, kB, "", kD} << QStringList{kOk, kOk, kOk, kOk} << QList<int>{1, 2};
    QTest::newRow("address 4 empty") << QStringList{kA, kB, kC, ""} << QStringList{kOk, kOk, kOk, kOk}
                                     << QList<int>{1, 2, 3};
}

void TestHDCameraControl::captureScene()
{
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, logins);
    QFETCH(QList<int>, captured);
    std::vector<std::pair<QString, QString>> cameras;
    for (int i = 0; i < 4; ++i)
        cameras.emplace_back(QStringList{kA, kB, kC, kD}[i], logins[i]);
    // All four cameras exist in the simulator in every row; the addresses in the settings decide
    // which are used.
    VideoRig rig(cameras, addresses);
    rig.control->InitHDCameraChannels(0);
    for (int ch = 1; ch <= 4; ++ch) {
        // Only channels that can play are waited for; waiting for a silent or blank one would run
        // into the timeout.
        if (!addresses[ch - 1].trimmed().isEmpty() && logins[ch - 1] == kOk)
            QVERIFY(waitFor([&] { return rig.playing(ch, addresses[ch - 1]); }));
    }

    const QStringList saved = rig.control->CaptureScene(0, QStringLiteral(" 京A12345 "), QStringLiteral("unused"));
    QCOMPARE(saved.size(), captured.size());
    // No snapshot call may be made for a skipped channel, so the calls are counted as well as the
    // returned names.
    QCOMPARE(rig.count("IP_TPS_CatchPicByFileName"), int(captured.size()));
    for (int i = 0; i < saved.size(); ++i) {
        // The folders and the time come from the test's clock; after the time follow 02, the
        // channel as two digits, and the plate with its outer blanks removed. The 32 hex digits
        // are not predictable, hence a pattern.
        const QRegularExpression name(
            QStringLiteral("^image/2026-03/07/20260307140509-020%1-京A12345-[0-9A-F]{32}\\.jpg$").arg(captured[i]));
        QVERIFY2(name.match(saved[i]).hasMatch(), qPrintable(saved[i]));
        // Loading the file proves that it holds a picture, not just that a name was returned.
        QImage picture(rig.root.path(saved[i]));
        QVERIFY2(!picture.isNull(), qPrintable(saved[i]));
    }
}

void TestHDCameraControl::blankSecondAddressKeepsLaneBSnapshots()
{
    VideoRig rig({{kA, kOk}, {kC, kOk}}, {});
    // As the lane dialog stores them: lane A's second camera left blank.
    SetHDCameraAccounts(rig.data, rig.data.UserName, rig.data.Password, kA, QStringLiteral("  "), kC, QString());
    rig.control->InitHDCameraChannels(0);
    QVERIFY(waitFor([&] { return rig.playing(1, kA) && rig.playing(3, kC); }));
    const QStringList saved = rig.control->CaptureScene(0, QStringLiteral("cs12345"));
    // Channel 1 and channel 3 are saved: unlike a blank first or third address, a blank second one
    // does not stop the capture.
    QCOMPARE(saved.size(), 2);
    QVERIFY(saved[1].contains(QStringLiteral("-0203-cs12345-")));
}

void TestHDCameraControl::capturedPlateStaysInTheFolder()
{
    VideoRig rig({{kA, kOk}}, {kA});
    rig.control->InitHDCameraChannels(0);
    QVERIFY(waitFor([&] { return rig.playing(1, kA); }));
    // The plate becomes part of a file name, so separators and dots must not lead out of the day's
    // folder. The six characters "../../" turn into six underscores and the slash after x into a
    // seventh, giving "______x_京A1".
    const QStringList saved = rig.control->CaptureScene(1, QStringLiteral("../../x/京A1"));
    QCOMPARE(saved.size(), 1);
    QVERIFY2(saved[0].startsWith("image/2026-03/07/20260307140509-0201-______x_京A1-"), qPrintable(saved[0]));
    QVERIFY(QFileInfo::exists(rig.root.path(saved[0])));
    // The player gets the absolute path of the very file whose relative name is returned.
    const QString path = rig.calls("IP_TPS_CatchPicByFileName")[0].value("path").toString();
    QCOMPARE(path, rig.root.path(saved[0]));
}

void TestHDCameraControl::statusEventsWriteTheirTexts_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("login"); // the camera's answer in the scenario
    QTest::addColumn<int>("event");     // delivered by the test; 0 = the simulator answers
    QTest::addColumn<QString>("text");
    // In these rows the text names channel 1 as 车头 and channels 2, 3 and 4 as 车身, and tells a
    // failed connection (连接) from a failed login (登陆).
    QTest::newRow("unreachable front") << 1 << "unreachable" << 0 << "连接 车头IP：192.168.1.21 失败";
    QTest::newRow("unlisted body") << 2 << "not listed" << 0 << "连接 车身IP：192.168.1.22 失败";
    QTest::newRow("refused body") << 2 << "refused" << 0 << "登陆 车身IP：192.168.1.22 失败";
    QTest::newRow("socket failed") << 1 << kSilent << 3 << "连接 车头IP：192.168.1.21 sock失败";
    QTest::newRow("connect failed") << 4 << kSilent << 2 << "连接 车身IP：192.168.1.24 失败";
    QTest::newRow("login failed") << 3 << kSilent << 5 << "登陆 车身IP：192.168.1.23 失败";
}

void TestHDCameraControl::statusEventsWriteTheirTexts()
{
    QFETCH(int, channel);
    QFETCH(QString, login);
    QFETCH(int, event);
    QFETCH(QString, text);
    const QStringList addresses{kA, kB, kC, kD};
    std::vector<std::pair<QString, QString>> cameras;
    // For "not listed" the camera is left out of the scenario altogether; the word is a marker for
    // this test and is not passed to the simulator as a login answer.
    if (login != "not listed")
        cameras.emplace_back(addresses[channel - 1], login);
    VideoRig rig(cameras, addresses);
    rig.control->InitHDCameraChannels(channel);
    // The callback is static and finds its controller through the last argument, so the test can
    // play the library's part.
    if (event != 0)
        THDCameraControl::StatusEventCallBack(rig.control->LoginHandle(channel), event, nullptr, rig.control.get());
    QVERIFY(waitFor([&] { return rig.videoLog().contains(text); }));
    // A failure event must not start a stream, neither in the controller nor as a call to the
    // library.
    QCOMPARE(rig.control->PlayHandle(channel), 0);
    QCOMPARE(rig.count("IP_NET_DVR_RealPlayEx"), 0);
}

void TestHDCameraControl::loginOfNoChannelStartsNothing()
{
    VideoRig rig({{kA, kSilent}}, {kA});
    rig.control->InitHDCameraChannels(0);
    const qint32 login = rig.control->LoginHandle(1);
    QVERIFY(login > 0);
    // Event 4 is the successful login that normally starts a stream, here with a handle that no
    // channel holds.
    THDCameraControl::StatusEventCallBack(login + 1000, 4, nullptr, rig.control.get());
    // Channels that are not logged in have the handle 0, so a plain comparison would match one of
    // them and start a stream for it.
    THDCameraControl::StatusEventCallBack(0, 4, nullptr, rig.control.get());
    // A context that is no live controller is not touched.
    THDCameraControl::StatusEventCallBack(login, 4, nullptr, &rig.data);
    QCOMPARE(rig.count("IP_NET_DVR_RealPlayEx"), 0);
    QCOMPARE(rig.control->PlayHandle(1), 0);
    // Parameters are held per stream; one left over here would belong to a stream that was not
    // started.
    QCOMPARE(rig.control->streamParamsHeld(), 0);
}

void TestHDCameraControl::secondLoginEventReplacesTheStream()
{
    VideoRig rig({{kA, kOk}}, {kA});
    rig.control->InitHDCameraChannels(1);
    QVERIFY(waitFor([&] { return rig.control->PlayHandle(1) > 0; }));
    const qint32 first = rig.control->PlayHandle(1);
    // The event is handled inside this call, so the new play handle can be read right away without
    // waiting.
    THDCameraControl::StatusEventCallBack(rig.control->LoginHandle(1), 4, nullptr, rig.control.get());
    const qint32 second = rig.control->PlayHandle(1);
    QVERIFY(second > 0 && second != first);
    const auto stops = rig.calls("IP_NET_DVR_StopRealPlay");
    // The old stream is stopped exactly once and with success; otherwise a repeated login event
    // would leave a stream running that no channel knows.
    QCOMPARE(stops.size(), size_t(1));
    QCOMPARE(stops[0].value("result").toInt(), 0);
    QCOMPARE(rig.sim.liveStreams(), 1);
    QCOMPARE(rig.control->streamParamsHeld(), 1); // the stopped stream's parameters are gone
}

// A header needs 36 bytes before its counts can be read, then room for the descriptors they
// announce. The counts act as yes or no: 3 and 1 open two streams, not four. The second descriptor
// has a fixed place, so it needs the full length even when there is no video. A header that is too
// short is rejected whole, and nothing is opened from it.
void TestHDCameraControl::streamHeaderIsChecked_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("videoCount");
    QTest::addColumn<int>("secondCount");
    QTest::addColumn<int>("opened"); // -1: rejected
    using H = VideoStreamHeader;
    QTest::newRow("empty") << 0 << 0 << 0 << -1;
    QTest::newRow("negative length") << -5 << 0 << 0 << -1;
    QTest::newRow("before the counts") << 35 << 0 << 0 << -1;
    QTest::newRow("counts only, no streams") << 36 << 0 << 0 << 0;
    QTest::newRow("video without descriptor") << 36 << 1 << 0 << -1;
    QTest::newRow("video descriptor one short") << H::kSecondDescriptorAt - 1 << 1 << 0 << -1;
    QTest::newRow("video") << H::kSecondDescriptorAt << 1 << 0 << 1;
    QTest::newRow("second descriptor missing") << H::kSecondDescriptorAt << 1 << 1 << -1;
    QTest::newRow("second only") << H::kSecondDescriptorAt + H::kDescriptorSize << 0 << 2 << 1;
    QTest::newRow("both") << H::kSecondDescriptorAt + H::kDescriptorSize << 3 << 1 << 2;
}

void TestHDCameraControl::streamHeaderIsChecked()
{
    QFETCH(int, length);
    QFETCH(int, videoCount);
    QFETCH(int, secondCount);
    QFETCH(int, opened);
    VideoRig rig({{kA, kOk}}, {kA});
    rig.control->setVideoPanel(1, {0x77, 0, 0, 100, 80});
    rig.control->InitHDCameraChannels(1);
    // The simulator's own header must be through first: it accounts for two opened streams and one
    // start in the panel, on which the counts below build.
    QVERIFY(waitFor([&] { return rig.playing(1, kA) && rig.count("IP_TPS_PlayByArea") == 1; }));
    const qint32 play = rig.control->PlayHandle(1);

    // Exactly as long as it says, so that a read past its end is a read past the allocation.
    auto bytes = std::make_unique<uchar[]>(static_cast<size_t>(qMax(length, 1)));
    std::fill_n(bytes.get(), qMax(length, 0), uchar(0));
    // The counts are written only where the buffer has room for them; a shorter header has to be
    // rejected by its length alone.
    if (length >= 36) {
        qToLittleEndian<quint16>(videoCount, bytes.get() + VideoStreamHeader::kVideoCountAt);
        qToLittleEndian<quint16>(secondCount, bytes.get() + VideoStreamHeader::kSecondCountAt);
    }
    // Type 2 hands the bytes over as a stream header. The channel is found by the play handle, as
    // no context is given, and an empty header comes with a null pointer.
    THDCameraControl::RealDataCallBack(play, 2, length == 0 ? nullptr : bytes.get(), length, nullptr);

    const QString error = QStringLiteral("[E]RealDataCallBack[lRealHandle：%1]stream header").arg(play);
    QCOMPARE(rig.videoLog().contains(error), opened < 0);
    // For the row "both" that is 2 + 2 = 4 opened streams, and for a rejected header it stays at
    // 2.
    QCOMPARE(rig.count("IP_TPS_OpenStream"), 2 + qMax(opened, 0));
    // An accepted header starts the panel again even if it announces no streams, as in the row
    // "counts only, no streams".
    QCOMPARE(rig.count("IP_TPS_PlayByArea"), opened < 0 ? 1 : 2);
}

void TestHDCameraControl::stopChannelsReleasesEverything()
{
    VideoRig rig({{kA, kOk}, {kB, kOk}}, {kA, kB});
    rig.control->setVideoPanel(2, {0x99, 0, 0, 10, 10});
    rig.control->InitHDCameraChannels(0);
    QVERIFY(waitFor([&] { return rig.control->PlayHandle(1) > 0 && rig.control->PlayHandle(2) > 0; }));
    QCOMPARE(rig.control->streamParamsHeld(), 2);

    // Stopping one channel must leave the login, the stream and the parameters of the other alone.
    rig.control->StopChannels(1);
    QCOMPARE(rig.control->LoginHandle(1), 0);
    QCOMPARE(rig.control->PlayHandle(1), 0);
    QVERIFY(rig.control->PlayHandle(2) > 0);
    QCOMPARE(rig.control->streamParamsHeld(), 1);

    rig.control->StopChannels(0);
    QCOMPARE(rig.control->LoginHandle(2), 0);
    QCOMPARE(rig.control->PlayHandle(2), 0);
    // Stopping also forgets the panel, so a channel that is started again needs setVideoPanel
    // first if it is to draw.
    QCOMPARE(rig.control->VideoPanel(2).window, PanelHandle(0));
    QCOMPARE(rig.control->streamParamsHeld(), 0);
    // The controller's handles being 0 does not prove that the library was told; the simulator's
    // own counts do.
    QCOMPARE(rig.sim.liveLogins(), 0);
    QCOMPARE(rig.sim.liveStreams(), 0);
    // With no channel playing, a capture returns an empty list rather than names of files that
    // were not written.
    QVERIFY(rig.control->CaptureScene(0, "A").isEmpty());
}

// Repeats start and stop so that a handle or parameter block lost now and then adds up, and so
// that stops meet the camera thread at varying moments.
void TestHDCameraControl::thousandLoginStopCycles()
{
    VideoRig rig({{kA, kOk}}, {kA});
    rig.control->setVideoPanel(1, {0x42, 0, 0, 64, 48});
    for (int cycle = 0; cycle < 1000; ++cycle) {
        rig.control->InitHDCameraChannels(1);
        // Waits for the stream in every cycle, so that there is something to release; the cycle
        // number is printed if it does not come.
        QVERIFY2(waitFor([&] { return rig.control->PlayHandle(1) > 0; }), qPrintable(QString::number(cycle)));
        rig.control->StopChannels(1);
        QCOMPARE(rig.control->LoginHandle(1), 0);
    }
    QCOMPARE(rig.control->streamParamsHeld(), 0);
    QCOMPARE(rig.sim.liveLogins(), 0);
    QCOMPARE(rig.sim.liveStreams(), 0);
    // Ticks of stopped streams end at their next turn.
    QVERIFY(waitFor([&] { return rig.sim.pendingTasks() == 0; }));
}

QTEST_MAIN(TestHDCameraControl)
#include "tst_hdcameracontrol.moc"
