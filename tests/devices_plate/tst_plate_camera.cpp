/*
 * Exercises the plate camera drivers from opening through callback, result handoff and picture
 * files, with a simulator in place of the vendor library. A scenario or a direct call to the
 * driver callback supplies a recognition, which is queued in the driver and announced to the
 * collector by a posted event carrying the position. The tests then take results out of the driver
 * themselves and compare them with the simulator's journal, the error log and the files written.
 * Tests create their TestRoot before the rig, so the folder outlives the drivers, and posted
 * events arrive only while the Qt event loop runs.
 */
#include "PlateTestSupport.h"
#include "TestRoot.h"

#include "devices/PlateCamera.h"
#include "devices/PlateCameraBinding.h"
#include "devices/PlatePictures.h"
#include "devices/sim/SimPlateCameraLibrary.h"
#include "foundation/TextCodec.h"

#include <QDir>
#include <QtTest>

#include <memory>

using namespace doruvura;

namespace {
// The second camera is off line and there are no scripted events, so tests using this scenario get
// recognitions only by calling callback() themselves.
const QByteArray kTwoCameras = R"({"plateCameras": [{"address": "192.168.1.11"}, {"address": "192.168.1.12",
                                   "online": false}]})";

// A malformed scenario is a mistake in the test itself, so qFatal ends the whole run instead of
// failing one case. That also guarantees the dereference at the end has a value.
sim::SimScenario scenarioOf(const QByteArray& json)
{
    QString error;
    auto scenario = sim::SimScenario::fromJson(json, &error);
    if (!scenario)
        qFatal("bad scenario: %s", qPrintable(error));
    return *scenario;
}

// The console's side of the plate cameras on the simulator: the set of six drivers posting to a
// collector. Members go in the order the console tears them down.
struct SimRig {
    // C++ destroys members in reverse order, so the cameras go first, while the library they call
    // and the collector they post to still exist. The library refers to the world and therefore
    // goes before it. Reordering these members would leave references to destroyed objects during
    // teardown.
    sim::SimWorld world;
    sim::SimPlateCameraLibrary library{world};
    PlateEventCollector collector;
    // Held by pointer so that a test can destroy the drivers early and still read in the journal
    // what their teardown did.
    std::unique_ptr<PlateCameraSet> cameras;

    // The capacity is a parameter so that the overflow test can fill the handoff with a few
    // callbacks; other tests take the driver's default.
    explicit SimRig(const QByteArray& json, int handoffCapacity = PlateResultHandoff::kDefaultCapacity)
        : world(scenarioOf(json), QString()),
          cameras(std::make_unique<PlateCameraSet>(library, &collector, handoffCapacity))
    {}

    std::vector<QJsonObject> calls(const char* call) const
    {
        return journalCalls(const_cast<sim::SimWorld&>(world).journal(), QLatin1String(call));
    }
    // Waits until the simulator handled all its events and their results were posted.
    bool waitForEvents()
    {
        // Events for cameras missing from the scenario's list count as handled too, so the total
        // is compared with all scripted events, not with the expected recognitions. The wait
        // covers posting only: a test that needs the collector's positions must still let the loop
        // deliver them, as QTRY_COMPARE does.
        return QTest::qWaitFor(
            [this] { return library.handledEventCount() == static_cast<int>(world.scenario().events.size()); });
    }
};

// Calls the driver's callback directly on the test thread, without the simulator, so the result is
// already queued when this returns. An empty array is passed as a null pointer with length 0, the
// form for a recognition without that picture. The byte arrays need to live only for the duration
// of the call.
void callback(TCarnoCamera* driver, const char* address, const char* plate, const char* colour,
              const QByteArray& picture = {}, const QByteArray& closeUp = {})
{
    TCarnoCamera::PlateCallback(driver, address, plate, colour, picture.isEmpty() ? nullptr : picture.constData(),
                                static_cast<int>(picture.size()), closeUp.isEmpty() ? nullptr : closeUp.constData(),
                                static_cast<int>(closeUp.size()), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

QByteArray gbk(const QString& text)
{
    return toGbk(text);
}
} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the test of the same name.
class TestPlateCamera : public QObject {
    Q_OBJECT
private slots:
    void createStampsAndFreeInOrder();
    void operationsNeedAConnection();
    void openStatusAndCommands();
    void recognitionsFromSimulator();
    void callbackWithUnknownContextIsIgnored();
    void hostileCallbackInput_data();
    void hostileCallbackInput();
    void fullHandoffDropsOldest();
    void closeUpNameCollisions();
    void scenePictureName();
    void pictureFolderThatCannotBeMade();
    void bindingWithoutLibraryFailsEveryCall_data();
    void bindingWithoutLibraryFailsEveryCall();

private:
    // One result object serves all tests and is filled again by each successful TakeResult. Check
    // a result before taking the next one, because the earlier contents are then replaced.
    std::unique_ptr<TPlateResult> result_ = std::make_unique<TPlateResult>();
};

// Checks the positions of the six drivers, the spacing of their stamps and the order of teardown.
// The stamp becomes part of a close-up's fallback file name, so distinct stamps help keep the
// files of two drivers apart.
void TestPlateCamera::createStampsAndFreeInOrder()
{
    TestRoot root;
    auto rig = std::make_unique<SimRig>(kTwoCameras);
    PlateCameraSet& set = *rig->cameras;
    QCOMPARE(set.PlateCamALeft().Position(), 1);
    QCOMPARE(set.PlateCamBLeft().Position(), 2);
    QCOMPARE(set.PlateCamCLeft().Position(), 3);
    QCOMPARE(set.PlateCamARight().Position(), 11);
    QCOMPARE(set.PlateCamBRight().Position(), 12);
    QCOMPARE(set.PlateCamCRight().Position(), 13);
    QCOMPARE(set.byPosition(12), &set.PlateCamBRight());
    QCOMPARE(set.byPosition(4), nullptr);

    // Stamped in the order 3, 13, 1, 2, 11, 12, at least 2 ms apart.
    qint64 previous = 0;
    for (int position : {3, 13, 1, 2, 11, 12}) {
        const qint64 stamp = set.byPosition(position)->InstanceStamp().toLongLong();
        // A stamp that is not a number converts to 0 and fails here even in the first round, since
        // 0 is less than 0 + 2.
        QVERIFY2(stamp >= previous + 2, qPrintable(QString::number(position)));
        previous = stamp;
    }

    QVERIFY(set.PlateCamALeft().Open(QStringLiteral("192.168.1.11"), 0));
    // Only the drivers are destroyed; the world stays, so the journal can be read afterwards. One
    // camera was open, so exactly its close must come immediately before the library is shut down.
    // Shutting down first would leave Close calling into a finished library.
    rig->cameras.reset();
    const auto lines = rig->world.journal().lines();
    QCOMPARE(lines.front().value("call").toString(), QStringLiteral("ICE_IPCSDK_Init"));
    QCOMPARE(lines.back().value("call").toString(), QStringLiteral("ICE_IPCSDK_Fini"));
    QCOMPARE(lines.at(lines.size() - 2).value("call").toString(), QStringLiteral("ICE_IPCSDK_Close"));
    QCOMPARE(lines.at(lines.size() - 2).value("address").toString(), QStringLiteral("192.168.1.11"));
}

// Every command is refused while the driver has no handle, and the refusal happens before the
// library is called. The journal proves it: after all these attempts it still holds the single
// initialisation line, which also shows that the seventh driver did not initialise the library
// again.
void TestPlateCamera::operationsNeedAConnection()
{
    TestRoot root;
    SimRig rig(kTwoCameras);
    TCarnoCamera& camera = rig.cameras->PlateCamALeft();
    QVERIFY(!camera.IsOnline());
    QVERIFY(!camera.OpenGate());
    QVERIFY(!camera.SendSerial("AB"));
    QVERIFY(!camera.SendPrompt(QStringLiteral("请停车")));
    QVERIFY(!camera.BroadcastClips(QStringLiteral("1,2")));
    QVERIFY(!camera.Close());
    // A driver without a position cannot be opened.
    TCarnoCamera unplaced(rig.library, &rig.collector);
    QVERIFY(!unplaced.Open(QStringLiteral("192.168.1.11"), 0));
    QCOMPARE(rig.world.journal().lines().size(), std::size_t(1)); // only ICE_IPCSDK_Init
    // An unlisted camera does not open.
    QVERIFY(!camera.Open(QStringLiteral("192.168.1.99"), 0));
    QCOMPARE(camera.CameraHandle(), IceCameraHandle(0));
}

// Separates being open from being on line: a camera that is off line still opens, and commands
// still go out after an event has marked the camera off line. What they need is a handle, not the
// online state.
void TestPlateCamera::openStatusAndCommands()
{
    TestRoot root;
    SimRig rig(R"({"plateCameras": [{"address": "192.168.1.11"}, {"address": "192.168.1.12", "online": false}],
                   "events": [{"atMs": 0, "camera": "192.168.1.11", "online": false}]})");
    TCarnoCamera& left = rig.cameras->PlateCamALeft();
    TCarnoCamera& right = rig.cameras->PlateCamARight();
    QVERIFY(right.Open(QStringLiteral("192.168.1.12"), 0));
    QVERIFY(!right.IsOnline());
    QVERIFY(!right.Online());

    // The blanks around the address are removed before use; otherwise it would match no camera in
    // the scenario and the open would fail.
    QVERIFY(left.Open(QStringLiteral("  192.168.1.11 "), 0));
    QCOMPARE(left.Address(), QStringLiteral("192.168.1.11"));
    QVERIFY(left.CameraHandle() != 0);
    // The status check below depends on this wait, because the driver turns off line only once the
    // scripted event has been handled.
    QVERIFY(rig.waitForEvents());
    QVERIFY(!left.IsOnline()); // the online event took it off line

    QVERIFY(left.OpenGate());
    QVERIFY(left.SendPrompt(QStringLiteral("AB")));
    QVERIFY(left.SendScreenFrame(QString(), 0x62, 2));
    // An unsupported command is refused without writing anything, which is why the serial count
    // below is 2 after three SendScreenFrame and SendPrompt calls.
    QVERIFY(!left.SendScreenFrame(QStringLiteral("AB"), 0x31, 1));
    QVERIFY(left.BroadcastClips(QStringLiteral("115,76")));
    const auto serial = rig.calls("ICE_IPCSDK_TransSerialPort");
    QCOMPARE(serial.size(), std::size_t(2));
    QCOMPARE(serial[0].value("hex").toString(), QStringLiteral("0064FFFF3003014142B7CA"));
    QCOMPARE(serial[0].value("address").toString(), QStringLiteral("192.168.1.11"));
    QCOMPARE(serial[1].value("hex").toString(), QStringLiteral("0064FFFF621302150100"
                                                               "3C15010300FF0000000000000000000E07"));
    QCOMPARE(rig.calls("ICE_IPCSDK_BroadcastGroup").at(0).value("clips").toString(), QStringLiteral("115,76"));
    QCOMPARE(rig.calls("ICE_IPCSDK_OpenGate").size(), std::size_t(1));

    // Open closes first.
    QVERIFY(left.Open(QStringLiteral("192.168.1.11"), 0));
    // The count is 1 because the first Open of each driver had no handle to close; only this
    // second Open of the left camera caused a close.
    QCOMPARE(rig.calls("ICE_IPCSDK_Close").size(), std::size_t(1));
    QVERIFY(left.Close());
    QVERIFY(!left.Online());
    QCOMPARE(left.CameraHandle(), IceCameraHandle(0));
}

// Follows scripted recognitions through the whole chain: announcement, posted event, then
// TakeResult. The same plate is used in three lanes so that only the position changes the
// announcement. Position 1 adds clip 32, position 11 adds clip 33, and position 3 plays the plate
// alone. Announcements are already in the journal before any result is taken, so they do not wait
// for the console.
void TestPlateCamera::recognitionsFromSimulator()
{
    TestRoot root;
    SimRig rig(R"({"plateCameras": [{"address": "192.168.1.11"}, {"address": "192.168.1.12"},
                                    {"address": "192.168.1.13"}],
                   "events": [
                     {"atMs": 10, "camera": "192.168.1.11", "plate": "京A12345", "colour": "蓝色",
                      "scene": true, "closeUp": true},
                     {"atMs": 20, "camera": "192.168.1.12", "plate": "京A12345", "colour": "黄色"},
                     {"atMs": 30, "camera": "192.168.1.13", "plate": "京A12345", "colour": "蓝色"},
                     {"atMs": 40, "camera": "192.168.1.14", "plate": "京B00001", "colour": "蓝色"}]})");
    QVERIFY(rig.cameras->PlateCamALeft().Open(QStringLiteral("192.168.1.11"), 0));
    QVERIFY(rig.cameras->PlateCamARight().Open(QStringLiteral("192.168.1.12"), 0));
    QVERIFY(rig.cameras->PlateCamCLeft().Open(QStringLiteral("192.168.1.13"), 0));
    QVERIFY(rig.waitForEvents());
    // The results were posted but may not have been delivered yet, so this retries while running
    // the event loop. The order is that of the scripted times: 10 ms at position 1, 20 ms at 11
    // and 30 ms at 3.
    QTRY_COMPARE(rig.collector.positions, (std::vector<int>{1, 11, 3}));

    const auto clips = rig.calls("ICE_IPCSDK_BroadcastGroup");
    QCOMPARE(clips.size(), std::size_t(3));
    QCOMPARE(clips[0].value("clips").toString(), QStringLiteral("115,76,1,2,3,4,5,32"));
    QCOMPARE(clips[1].value("clips").toString(), QStringLiteral("115,76,1,2,3,4,5,33"));
    QCOMPARE(clips[2].value("clips").toString(), QStringLiteral("115,76,1,2,3,4,5"));
    const auto serial = rig.calls("ICE_IPCSDK_TransSerialPort");
    // This serial text is the bare GBK bytes, without the head, length and check bytes of a
    // display frame.
    QCOMPARE(serial[0].value("hex").toString(),
             QString::fromLatin1(gbk(QStringLiteral("京A12345 已入场")).toHex().toUpper()));
    QCOMPARE(serial[1].value("hex").toString(),
             QString::fromLatin1(gbk(QStringLiteral("京A12345 已出场")).toHex().toUpper()));
    QCOMPARE(serial[2].value("hex").toString(), QString::fromLatin1(gbk(QStringLiteral("京A12345")).toHex().toUpper()));
    const auto delivered = rig.calls("callback");
    QCOMPARE(delivered.size(), std::size_t(3)); // the unlisted camera's recognition never fires
    QCOMPARE(delivered[0].value("plate").toString(), QStringLiteral("京A12345"));

    TCarnoCamera& entry = rig.cameras->PlateCamALeft();
    QVERIFY(entry.TakeResult(*result_));
    QCOMPARE(result_->cameraIp(), QStringLiteral("192.168.1.11"));
    QCOMPARE(result_->plateNumber(), QStringLiteral("京A12345"));
    QCOMPARE(result_->plateColor(), QStringLiteral("蓝色"));
    QVERIFY(result_->picture().startsWith("\xFF\xD8")); // a JPEG
    QVERIFY(result_->closeUp().startsWith("\xFF\xD8"));
    QVERIFY(!entry.TakeResult(*result_)); // each recognition is taken once
    QVERIFY(rig.cameras->PlateCamARight().TakeResult(*result_));
    QCOMPARE(result_->plateColor(), QStringLiteral("黄色"));
    // The result object still held the first recognition's picture, so a length of 0 shows that
    // TakeResult also overwrites the length when there is no picture.
    QCOMPARE(result_->PictureLength, 0);
}

// The library hands the driver back as a plain pointer. The stranger here is just an int, so the
// callback must recognise an unknown pointer by its value before reading through it. Neither call
// may announce, post or queue anything.
void TestPlateCamera::callbackWithUnknownContextIsIgnored()
{
    TestRoot root;
    SimRig rig(kTwoCameras);
    QVERIFY(rig.cameras->PlateCamALeft().Open(QStringLiteral("192.168.1.11"), 0));
    const auto before = rig.world.journal().lines().size();
    int stranger = 0;
    callback(reinterpret_cast<TCarnoCamera*>(&stranger), "192.168.1.11", "AB", "CD");
    callback(nullptr, "192.168.1.11", "AB", "CD");
    // Delivers whatever might have been posted; without it the collector would be empty even if
    // the callback had posted an event.
    QCoreApplication::processEvents();
    QCOMPARE(rig.world.journal().lines().size(), before);
    QVERIFY(rig.collector.positions.empty());
    QVERIFY(!rig.cameras->PlateCamALeft().TakeResult(*result_));
}

// Each row gives what the library reports, what must be left in the result, and a text expected in
// the error log. An empty log text means the log must stay empty, so cutting an address or plate
// is silent while refusing a picture is not.
void TestPlateCamera::hostileCallbackInput_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("plate");
    QTest::addColumn<int>("pictureSize");
    QTest::addColumn<QByteArray>("keptAddress");
    QTest::addColumn<QByteArray>("keptPlate");
    QTest::addColumn<int>("keptPicture");
    QTest::addColumn<QString>("errorLogText");
    // 9 characters are 18 bytes; the field holds 16 and the 9th character is not split.
    QTest::newRow("overlong plate") << QByteArray("192.168.1.11") << gbk(QStringLiteral("京京京京京京京京京")) << 100
                                    << QByteArray("192.168.1.11") << gbk(QStringLiteral("京京京京京京京京")) << 100
                                    << QString();
    // 15 ASCII bytes and a character: cut before the character's lead byte, not after it.
    QTest::newRow("cut at lead byte") << QByteArray("192.168.1.11") << (QByteArray(15, 'A') + gbk(QStringLiteral("京")))
                                      << 0 << QByteArray("192.168.1.11") << QByteArray(15, 'A') << 0 << QString();
    QTest::newRow("invalid GBK") << QByteArray("192.168.1.11") << QByteArray("\xFF\xFF\x81") << 0
                                 << QByteArray("192.168.1.11") << QByteArray("\xFF\xFF\x81") << 0 << QString();
    QTest::newRow("address with parent") << QByteArray("../../etc") << gbk(QStringLiteral("京A1/..")) << 10
                                         << QByteArray("../../etc") << gbk(QStringLiteral("京A1/..")) << 10
                                         << QString();
    QTest::newRow("overlong address") << QByteArray(100, '1') << QByteArray("A") << 0 << QByteArray(32, '1')
                                      << QByteArray("A") << 0 << QString();
    // A picture over the limit is dropped whole, leaving length 0, because a truncated image would
    // be of no use. The log names the reported size, 2 * 1024 * 1024 = 2097152. The next row gives
    // the largest accepted size, 1048577 bytes.
    QTest::newRow("2 MiB picture") << QByteArray("192.168.1.11") << QByteArray("A") << 2 * 1024 * 1024
                                   << QByteArray("192.168.1.11") << QByteArray("A") << 0 << QStringLiteral("2097152");
    QTest::newRow("largest picture") << QByteArray("192.168.1.11") << QByteArray("A") << 1048577
                                     << QByteArray("192.168.1.11") << QByteArray("A") << 1048577 << QString();
}

// Sends one row through the callback and checks the stored fields, the log and the path of a saved
// close-up. The same buffer serves as scene and close-up, so both lengths must match and a refused
// size is logged twice.
void TestPlateCamera::hostileCallbackInput()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, plate);
    QFETCH(int, pictureSize);
    QFETCH(QByteArray, keptAddress);
    QFETCH(QByteArray, keptPlate);
    QFETCH(int, keptPicture);
    QFETCH(QString, errorLogText);
    TestRoot root;
    SimRig rig(kTwoCameras);
    TCarnoCamera& camera = rig.cameras->PlateCamALeft();
    QVERIFY(camera.Open(QStringLiteral("192.168.1.11"), 0));
    QByteArray picture(pictureSize, '\x5A');
    callback(&camera, address.constData(), plate.constData(), "", picture, picture);

    QVERIFY(camera.TakeResult(*result_));
    QCOMPARE(QByteArray(result_->CameraIp), keptAddress);
    QCOMPARE(QByteArray(result_->PlateNumber), keptPlate);
    QCOMPARE(result_->PictureLength, keptPicture);
    QCOMPARE(result_->CloseUpLength, keptPicture);
    QCOMPARE(result_->picture(), picture.left(keptPicture));
    const QByteArray errors = root.read(QDir(root.path("")).relativeFilePath(logs().namedLogPath("ErrorLog")));
    if (errorLogText.isEmpty())
        QVERIFY(errors.isEmpty());
    else
        QCOMPARE(errors.count(errorLogText.toUtf8()), 2); // scene and close-up, one line each

    // What the library reported names the close-up's folder and file: it stays inside Log/.
    const QString saved = SaveCloseUpToLog(result_->Picture, std::max(result_->PictureLength, 1), result_->cameraIp(),
                                           camera.InstanceStamp(), result_->plateNumber());
    QVERIFY(saved.startsWith(QStringLiteral("Log/")));
    // canonicalFilePath resolves parent steps and links, and returns an empty string for a missing
    // file, so the comparison also proves that the file exists. The slash added to the folder
    // stops a sibling whose name merely begins with Log from matching.
    const QString absolute = QFileInfo(root.path(saved)).canonicalFilePath();
    QVERIFY2(absolute.startsWith(QFileInfo(root.path("Log")).canonicalFilePath() + QLatin1Char('/')),
             qPrintable(absolute));
    // The reported address must become a single folder name. If the two slashes of the address
    // with parent steps were kept, the count would be 6 instead of 4.
    QCOMPARE(QFileInfo(saved).path().count(QLatin1Char('/')), 4); // Log/<address>/yyyy/MM/dd
}

// With room for two results, five callbacks in a row drop A1, A2 and A3, and each drop is counted
// and logged. The events are not withdrawn, so five arrive for two results; a handler must
// therefore accept a TakeResult that returns false.
void TestPlateCamera::fullHandoffDropsOldest()
{
    TestRoot root;
    SimRig rig(kTwoCameras, 2);
    TCarnoCamera& camera = rig.cameras->PlateCamBLeft();
    QVERIFY(camera.Open(QStringLiteral("192.168.1.11"), 0));
    for (const char* plate : {"A1", "A2", "A3", "A4", "A5"})
        callback(&camera, "192.168.1.11", plate, "", QByteArray(1000, plate[1]));
    QCOMPARE(camera.DroppedResults(), quint64(3));
    QTRY_COMPARE(rig.collector.positions.size(), std::size_t(5));
    // The two newest are kept, each with its own picture; the other events find nothing.
    QVERIFY(camera.TakeResult(*result_));
    QCOMPARE(result_->plateNumber(), QStringLiteral("A4"));
    QCOMPARE(result_->picture(), QByteArray(1000, '4'));
    QVERIFY(camera.TakeResult(*result_));
    QCOMPARE(result_->plateNumber(), QStringLiteral("A5"));
    QVERIFY(!camera.TakeResult(*result_));
    const QByteArray errors = root.read(QDir(root.path("")).relativeFilePath(logs().namedLogPath("ErrorLog")));
    QCOMPARE(errors.count("\r\n"), 3);
    QVERIFY(errors.contains("192.168.1.11 A1"));
    QVERIFY(errors.contains("192.168.1.11 A3"));
}

// Twelve saves with the same time, plate and suffix force every name after the first to collide.
// Save 0 gets the suffix 42, saves 1 to 10 get the driver's stamp with counters 0 to 9, and save
// 11 reuses counter 9.
void TestPlateCamera::closeUpNameCollisions()
{
    TestRoot root;
    const PictureNaming naming{QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9)), QStringLiteral("42"), QString()};
    const QString folder = QStringLiteral("Log/192.168.1.11/2026/03/07/");
    const QString base = folder + QStringLiteral("20260307140509_") + QStringLiteral("京A12345");
    QStringList expected{base + QStringLiteral("_plate42.jpg")};
    for (int i = 0; i < 10; ++i)
        expected << base + QStringLiteral("_1700000000000_%1_plate.jpg").arg(i);
    expected << base + QStringLiteral("_1700000000000_9_plate.jpg"); // after ten taken names: the last, replaced

    for (int n = 0; n < expected.size(); ++n) {
        const QByteArray bytes = QByteArray::number(n);
        const QString saved =
            SaveCloseUpToLog(bytes.constData(), static_cast<int>(bytes.size()), QStringLiteral("192.168.1.11"),
                             QStringLiteral("1700000000000"), QStringLiteral("京A12345"), naming);
        QCOMPARE(saved, expected.at(n));
        // Each file holds its save number, so the repeated name must read 11 after the last save,
        // having held 10 before. Twelve saves thus leave eleven files.
        QCOMPARE(root.read(saved), bytes);
    }
    QCOMPARE(QDir(root.path(folder)).entryList(QDir::Files).size(), 11);
}

// Passing a PictureNaming sets the time and the identifier, which makes the otherwise changing
// name predictable. The month and day become folders, while the file name repeats the full time. A
// length of 0 gives an empty name instead of an empty file.
void TestPlateCamera::scenePictureName()
{
    TestRoot root;
    SimRig rig(kTwoCameras);
    const PictureNaming naming{QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9)), QString(),
                               QStringLiteral("0123456789ABCDEF0123456789ABCDEF")};
    const QByteArray jpeg("\xFF\xD8jpeg");
    const QString saved =
        SaveScenePicture(rig.cameras->PlateCamBRight(), jpeg.constData(), 6, QStringLiteral("京A12345"), naming);
    QCOMPARE(saved,
             QStringLiteral("image/2026-03/07/20260307140509-0104-京A12345-0123456789ABCDEF0123456789ABCDEF.jpg"));
    QCOMPARE(root.read(saved), jpeg);
    QVERIFY(
        SaveScenePicture(rig.cameras->PlateCamBRight(), jpeg.constData(), 0, QStringLiteral("A"), naming).isEmpty());
    // Without a fixed naming every call gets a fresh name.
    QVERIFY(SaveScenePicture(rig.cameras->PlateCamALeft(), jpeg.constData(), 6, QStringLiteral("A")) !=
            SaveScenePicture(rig.cameras->PlateCamALeft(), jpeg.constData(), 6, QStringLiteral("A")));
}

// A plain file named image makes creating the folder of that name impossible. The failure must
// come back as an empty name plus an error log entry, so callers have to check for an empty name.
void TestPlateCamera::pictureFolderThatCannotBeMade()
{
    TestRoot root;
    QFile blocker(root.path("image"));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
    blocker.close();
    SimRig rig(kTwoCameras);
    QVERIFY(SaveScenePicture(rig.cameras->PlateCamALeft(), "x", 1, QStringLiteral("A")).isEmpty());
    QVERIFY(!root.read(QDir(root.path("")).relativeFilePath(logs().namedLogPath("ErrorLog"))).isEmpty());
}

void TestPlateCamera::bindingWithoutLibraryFailsEveryCall_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("error");
    QTest::newRow("no library") << "doruvura_no_such_ice_ipcsdk"
                                << "doruvura_no_such_ice_ipcsdk";
    // Qt6Core can be loaded but does not export the camera functions, so this row reaches the
    // symbol lookup, and the error must name the missing symbol, not the library.
    QTest::newRow("library without the symbols") << "Qt6Core"
                                                 << "ICE_IPCSDK_Init";
}

// Without a usable library the drivers can still be built and destroyed: Open fails and the
// binding's functions return 0, the same value a failed call gives. The console can thus run on a
// machine without the camera library.
void TestPlateCamera::bindingWithoutLibraryFailsEveryCall()
{
    QFETCH(QString, library);
    QFETCH(QString, error);
    TestRoot root;
    PlateCameraBinding binding(library);
    QVERIFY(!binding.isLoaded());
    QVERIFY2(binding.errorText().contains(error), qPrintable(binding.errorText()));
    {
        // The inner block destroys the drivers before the log is read, so teardown is covered by
        // the single-line check too. Many calls fail here, but repeating the message for each of
        // them would flood the log.
        PlateEventCollector collector;
        PlateCameraSet cameras(binding, &collector);
        QVERIFY(!cameras.PlateCamALeft().Open(QStringLiteral("192.168.1.11"), 0));
        QCOMPARE(binding.ICE_IPCSDK_GetStatus(1), 0);
        QCOMPARE(binding.ICE_IPCSDK_OpenGate(1), 0);
        QCOMPARE(binding.ICE_IPCSDK_TransSerialPort(1, "A", 1), 0);
        QCOMPARE(binding.ICE_IPCSDK_BroadcastGroup(1, "1"), 0);
        binding.ICE_IPCSDK_Close(1);
    }
    const QByteArray errors = root.read(QDir(root.path("")).relativeFilePath(logs().namedLogPath("ErrorLog")));
    QCOMPARE(errors.count("\r\n"), 1); // logged once
    QVERIFY(errors.contains(error.toUtf8()));
}

// QTEST_MAIN creates the application object that event delivery relies on. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPlateCamera)
#include "tst_plate_camera.moc"
