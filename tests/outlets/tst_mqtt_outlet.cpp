/*
 * Runs the MQTT outlet against a broker and checks what a subscriber receives from it. Test data
 * goes into a ledger in a temporary program folder through write(), the outlet reads that ledger
 * and publishes it, and a mark file records how far it has got. The fixture counts in lastN_ how
 * many entries write() made, so a test can wait for the mark to reach that number and then compare
 * the messages. A subscriber that checks vehicle messages has to be subscribed before the outlet
 * starts, since those messages are not kept for later.
 */
#include "../ledger/LedgerFixture.h"
#include "ArchiveChanges.h"
#include "MqttBroker.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerWriter.h"
#include "outlets/MqttOutlet.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace doruvura;

namespace {
// Must agree with the device name set in settings(): with no topic prefix given, the outlet builds
// this one from the device.
const QByteArray kPrefix = "doruvura/gate-7";

// A payload that is not a JSON object gives an empty object, so bad messages show up as empty
// strings or zeros in the comparisons that follow.
QJsonObject json(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

QList<QJsonObject> vehicleMessages(const MqttSubscriber& subscriber, const QByteArray& prefix = kPrefix)
{
    QList<QJsonObject> messages;
    for (const MqttSubscriber::Message& message : subscriber.on(prefix + "/vehicle"))
        messages.append(json(message.payload));
    return messages;
}

// The same entry sent again has the same kind, id and n.
QString keyOf(const QJsonObject& message)
{
    // An amendment carries its record's id, so the id alone would not tell the two apart; kind and
    // n make the key unique to one entry.
    return QStringLiteral("%1 %2 %3")
        .arg(message.value("kind").toString(), message.value("id").toString())
        .arg(message.value("n").toInteger());
}
} // namespace

// init() gives each test function, and each data row, its own folder, ledger and counters, so no
// test sees the entries or the mark of another.
class TestMqttOutlet : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void settingsProblems_data();
    void settingsProblems();
    void publishesChainInOrderWithRetainedStates_data();
    void publishesChainInOrderWithRetainedStates();
    void brokerStoppedMidBurstLosesNothing();
    void wrongPasswordStopsUntilSettingsChange();
    void outsideTextCannotChangeTopics();
    void killedMidBurstLosesNothing();
    void archiveChangesArePassedWithoutMessages();

private:
    MqttSettings settings(const MqttBroker& broker, const QString& password = MqttBroker::kPassword) const;
    // A small readAhead keeps the outlet from running far ahead of the broker, which lets a test
    // interrupt it while much of the ledger is still unsent.
    std::unique_ptr<MqttOutlet> outlet(const MqttSettings& settings, int readAhead = 500);
    // count recognitions on lanes A and B in turn, the admitted ones with barrier results.
    void write(int count);
    // Every entry of the ledger reached the subscriber, in order; a repeat only as the same entry.
    void verifyEveryEntryOnce(const MqttSubscriber& subscriber, const QByteArray& prefix = kPrefix);
    QString markPath() const { return dir_->filePath("data/outlet-mqtt.json"); }

    // Declared before writer_ so that it is destroyed after it: the ledger has to be closed before
    // its folder is removed.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<LedgerWriter> writer_;
    // Lines from every outlet made by outlet(), in the order they were emitted; tests compare the
    // size to prove that a fault is told once and not at each retry.
    QStringList memo_;
    // The n of the newest entry made by write(). Entries added to the ledger in another way are
    // not counted, so a test that does so has to allow for them itself.
    qint64 lastN_ = 0;
    // Runs on across calls of write() within a test, so plates stay distinct and the lane and
    // decision patterns continue.
    int records_ = 0;
    // The newest record of each lane, to compare with the "last" object in the retained lane and
    // camera states.
    QHash<QString, LedgerRecord> lastOfLane_;
};

void TestMqttOutlet::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QDir(dir_->path()).mkpath("data");
    // Has to come before anything that looks up files in the program folder, so that it finds the
    // temporary one.
    setProgramFolder(dir_->path());
    writer_ = std::make_unique<LedgerWriter>(LedgerWriter::Options{dir_->filePath("data/ledger.sqlite")});
    memo_.clear();
    lastN_ = records_ = 0;
    lastOfLane_.clear();
}

void TestMqttOutlet::cleanup()
{
    // The writer goes first because it holds the ledger open inside the folder that is deleted
    // next. A test may already have dropped it, which makes this a no-op.
    writer_.reset();
    dir_.reset();
}

MqttSettings TestMqttOutlet::settings(const MqttBroker& broker, const QString& password) const
{
    MqttSettings settings{broker.url(), MqttBroker::kUser, password, broker.caFile()};
    settings.device = QStringLiteral("gate-7");
    return settings;
}

// The intervals are short to keep the tests quick, and some waits depend on them: with retries at
// most 400 ms apart, a pause of 500 or 600 ms is long enough to contain another attempt if the
// outlet makes one.
std::unique_ptr<MqttOutlet> TestMqttOutlet::outlet(const MqttSettings& settings, int readAhead)
{
    MqttOutlet::Options options{dir_->filePath("data/ledger.sqlite"), markPath(), QStringLiteral("9.9.9")};
    options.pollMs = 50;
    options.firstRetryMs = 100;
    options.maxRetryMs = 400;
    options.answerTimeoutMs = 2000;
    options.readAhead = readAhead;
    auto made = std::make_unique<MqttOutlet>(options, settings);
    connect(made.get(), &Outbox::memoLine, this, [this](const QString& line) { memo_ << line; });
    return made;
}

// Each admitted record makes two entries and each refused one makes one. With write(9), records 2,
// 5 and 8 are refused, so there are 9 records and 6 amendments and lastN_ is 15. A failed check
// here ends only this helper; the calling test runs on, though it is marked as failed.
void TestMqttOutlet::write(int count)
{
    for (int i = 0; i < count; ++i, ++records_) {
        const bool admitted = records_ % 3 != 2;
        const QString lane = records_ % 2 == 0 ? QStringLiteral("A") : QStringLiteral("B");
        // The index is padded to five digits, so record 7 has the plate 冀B00007.
        const LedgerRecord record = sampleRecord(QStringLiteral("冀B%1").arg(records_, 5, 10, QLatin1Char('0')),
                                                 admitted ? decision::kAdmitted : decision::kRefused,
                                                 admitted ? "" : reason::kNotCompliant, lane);
        lastOfLane_.insert(lane, record);
        const LedgerTicket ticket = writer_->append(record);
        ++lastN_;
        if (admitted) {
            // The amendment directly follows its record, so in the ledger every amendment belongs
            // to the record just before it. The order check in
            // publishesChainInOrderWithRetainedStates relies on this.
            writer_->amend(ticket, {{record.address, true}}, record.consoleTime);
            ++lastN_;
        }
    }
    // Everything must be in the ledger before the test goes on, otherwise lastN_ would be ahead of
    // what an outlet can read.
    QVERIFY(writer_->flush(30000));
}

void TestMqttOutlet::verifyEveryEntryOnce(const MqttSubscriber& subscriber, const QByteArray& prefix)
{
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::readMark(markPath()).n, lastN_, 60000);
    // The mark can reach the end before the last message gets to the subscriber, which is a
    // separate client, so this is waited for too. The empty check must stay first because
    // constLast() needs an element.
    QTRY_VERIFY_WITH_TIMEOUT(!vehicleMessages(subscriber, prefix).isEmpty() &&
                                 vehicleMessages(subscriber, prefix).constLast().value("n").toInteger() == lastN_,
                             10000);
    QSet<QString> keys;
    qint64 lastN = 0;
    for (const QJsonObject& message : vehicleMessages(subscriber, prefix)) {
        const qint64 n = message.value("n").toInteger();
        // A new entry must be exactly one above the highest n so far; anything else must be a key
        // already seen. The order 1, 2, 3, 2, 3, 4 passes, while 1, 2, 4 fails at 4, and a second
        // 2 with another id fails as well.
        QVERIFY2(n == lastN + 1 || keys.contains(keyOf(message)), qPrintable(keyOf(message)));
        // Keeps the maximum, so a repeat of older entries does not lower the number expected next.
        lastN = std::max(lastN, n);
        keys.insert(keyOf(message));
    }
    // Repeats fall together in the set, so its size is the number of different entries and must
    // equal what was written.
    QCOMPARE(keys.size(), lastN_);
}

void TestMqttOutlet::settingsProblems_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("usable");
    QTest::newRow("mqtt") << "mqtt://127.0.0.1:1883"
                          << "" << true;
    QTest::newRow("mqtts, own prefix") << "mqtts://127.0.0.1"
                                       << "site/gate" << true;
    QTest::newRow("http") << "http://127.0.0.1:1883"
                          << "" << false;
    QTest::newRow("no host") << "mqtt://"
                             << "" << false;
    QTest::newRow("a path") << "mqtt://127.0.0.1/x"
                            << "" << false;
    QTest::newRow("wildcard in the prefix") << "mqtt://127.0.0.1"
                                            << "site/#" << false;
    QTest::newRow("prefix ends with a level separator") << "mqtt://127.0.0.1"
                                                        << "site/" << false;
}

// Settings that cannot work are told at start instead of failing at every attempt.
void TestMqttOutlet::settingsProblems()
{
    QFETCH(QString, url);
    QFETCH(QString, prefix);
    QFETCH(bool, usable);
    MqttSettings settings{url};
    settings.topicPrefix = prefix;
    // The slash and the hash would add a level and a wildcard if they went into the topic as they
    // are. They must appear percent-encoded in the default prefix, as %2F and %23.
    settings.device = QStringLiteral("gate/7#");
    QCOMPARE(settings.problem().isEmpty(), usable);
    if (prefix.isEmpty())
        QCOMPARE(settings.prefix(), QStringLiteral("doruvura/gate%2F7%23"));
}

void TestMqttOutlet::publishesChainInOrderWithRetainedStates_data()
{
    QTest::addColumn<int>("transport");
    // Passed as int, which test data columns accept without registering the enum as a meta type.
    QTest::newRow("mqtt") << int(MqttBroker::Transport::Plain);
    QTest::newRow("mqtts, certificate checked") << int(MqttBroker::Transport::Tls);
}

// Every record and amendment once, in chain order, with the close-up; then the retained states a
// late subscriber finds; a clean stop says offline.
void TestMqttOutlet::publishesChainInOrderWithRetainedStates()
{
    QFETCH(int, transport);
    const MqttBroker broker{MqttBroker::Transport(transport)};
    QVERIFY(broker.ready());
    QDir(dir_->path()).mkpath("Log/192.168.1.11/2026/03/07");
    // Written before the outlet starts; each record message must then carry these 8 bytes as
    // Base64.
    QFile closeUp(dir_->filePath("Log/192.168.1.11/2026/03/07/y.jpg"));
    QVERIFY(closeUp.open(QIODevice::WriteOnly) && closeUp.write("JPEGDATA") == 8);
    closeUp.close();
    write(9);
    const MqttSubscriber subscriber(broker, kPrefix + "/#");
    // Vehicle messages are not retained, so an outlet started before the subscription is in place
    // could publish entries this subscriber would miss.
    QTRY_COMPARE(subscriber.subscribed(), 1);
    MqttSettings withPictures = settings(broker);
    withPictures.pictures = true;
    auto mqtt = outlet(withPictures);
    // Lane A has its camera online and lane B offline; the lane states checked below follow these
    // flags.
    mqtt->setCameras({{QStringLiteral("192.168.1.11"), QStringLiteral("A"), true},
                      {QStringLiteral("192.168.1.13"), QStringLiteral("B"), false}});
    QTRY_COMPARE_WITH_TIMEOUT(vehicleMessages(subscriber).size(), lastN_, 20000);
    const QList<QJsonObject> messages = vehicleMessages(subscriber);
    QString recordId;
    for (int i = 0; i < messages.size(); ++i) {
        const QJsonObject& message = messages.at(i);
        // Stricter than verifyEveryEntryOnce: with no interruption there may be no repeats, so the
        // 15 messages must be numbered 1 to 15.
        QCOMPARE(message.value("n").toInteger(), i + 1);
        for (const char* key : {"id", "device", "hash"})
            QVERIFY2(!message.value(key).toString().isEmpty(), key);
        QVERIFY(message.value("seq").toInteger() > 0);
        if (message.value("kind").toString() == QLatin1String("record")) {
            recordId = message.value("id").toString();
            QCOMPARE(message.value("pictureData").toObject().value("closeUp").toString(),
                     QString::fromLatin1(QByteArray("JPEGDATA").toBase64()));
        } else {
            QCOMPARE(message.value("id").toString(), recordId); // its record's
        }
    }
    QTRY_COMPARE(Outbox::readMark(markPath()).n, lastN_);

    const MqttSubscriber late(broker, kPrefix + "/#");
    QTRY_COMPARE(late.messages().size(), 5); // status, two lanes, two cameras
    for (const MqttSubscriber::Message& message : late.messages())
        QVERIFY2(message.retained, message.topic.constData());
    const QJsonObject status = json(late.last(kPrefix + "/status"));
    QCOMPARE(status.value("state").toString(), QStringLiteral("online"));
    QCOMPARE(status.value("version").toString(), QStringLiteral("9.9.9"));
    QCOMPARE(status.value("head").toObject().value("n").toInteger(), lastN_);
    // The retained status must name the same chain end, by number and hash, as the last vehicle
    // message.
    QCOMPARE(status.value("head").toObject().value("hash").toString(), messages.constLast().value("hash").toString());
    const QJsonObject laneA = json(late.last(kPrefix + "/lane/A/state"));
    QCOMPARE(laneA.value("state").toString(), QStringLiteral("online"));
    // Of the nine records the last on lane A is number 8, a refused one, and the last on lane B is
    // number 7, an admitted one.
    QCOMPARE(laneA.value("last").toObject().value("plate").toString(), lastOfLane_.value("A").plate);
    const QJsonObject laneB = json(late.last(kPrefix + "/lane/B/state"));
    QCOMPARE(laneB.value("state").toString(), QStringLiteral("offline"));
    QCOMPARE(laneB.value("last").toObject().value("decision").toString(), lastOfLane_.value("B").decision);
    const QJsonObject cameraB = json(late.last(kPrefix + "/camera/192.168.1.13/state"));
    QCOMPARE(cameraB.value("state").toString(), QStringLiteral("offline"));
    QCOMPARE(cameraB.value("last").toObject().value("plate").toString(), lastOfLane_.value("B").plate);

    // A camera coming back is published without a new record.
    mqtt->setCameras({{QStringLiteral("192.168.1.11"), QStringLiteral("A"), true},
                      {QStringLiteral("192.168.1.13"), QStringLiteral("B"), true}});
    QTRY_COMPARE(json(subscriber.last(kPrefix + "/lane/B/state")).value("state").toString(), QStringLiteral("online"));
    mqtt.reset();
    QTRY_COMPARE(json(subscriber.last(kPrefix + "/status")).value("state").toString(), QStringLiteral("offline"));
    // An undisturbed run, including the stop, must not put anything in the memo.
    QVERIFY2(memo_.isEmpty(), qPrintable(memo_.join('\n')));
}

// The broker goes away amid a burst and comes back (keeping its sessions, as a site's broker
// does): the memo hears once of each, and the subscriber has every entry, a repeat only as the
// same entry.
void TestMqttOutlet::brokerStoppedMidBurstLosesNothing()
{
    MqttBroker broker{MqttBroker::Transport::Plain, MqttBroker::Persistence::Kept};
    QVERIFY(broker.ready());
    write(300);
    // The persistent session lets the broker keep messages for this subscriber while it is
    // disconnected, so the restart does not leave a gap on the receiving side.
    const MqttSubscriber subscriber(broker, kPrefix + "/vehicle", MqttSubscriber::Session::Persistent);
    QTRY_COMPARE(subscriber.subscribed(), 1);
    const auto mqtt = outlet(settings(broker), 10);
    QTRY_VERIFY_WITH_TIMEOUT(vehicleMessages(subscriber).size() >= 30, 20000);
    broker.stop();
    // Proves that the stop really came amid the burst: 300 records make 500 entries, and some must
    // still be unsent for the rest of the test to mean anything.
    QVERIFY(Outbox::readMark(markPath()).n < lastN_);
    QTRY_COMPARE_WITH_TIMEOUT(memo_.size(), 1, 10000);
    QVERIFY2(memo_.at(0).contains(QStringLiteral("无法连接")), qPrintable(memo_.at(0)));
    QTest::qWait(500); // several attempts fail meanwhile
    QVERIFY(broker.start());
    verifyEveryEntryOnce(subscriber);
    // Still only two lines, so the failed attempts in between added nothing to the memo.
    QCOMPARE(memo_.size(), 2);
    QVERIFY2(memo_.at(1).contains(QStringLiteral("恢复")), qPrintable(memo_.at(1)));
}

// A refused login stops the outlet with the broker's words; nothing more is tried until the
// settings change. doruvura-diag names it.
void TestMqttOutlet::wrongPasswordStopsUntilSettingsChange()
{
    const MqttBroker broker;
    QVERIFY(broker.ready());
    write(4);
    const auto mqtt = outlet(settings(broker, QStringLiteral("wrong")));
    QTRY_COMPARE_WITH_TIMEOUT(memo_.size(), 1, 10000);
    QVERIFY2(memo_.at(0).contains(QStringLiteral("拒绝")) && memo_.at(0).contains(QLatin1String("not authorised")),
             qPrintable(memo_.at(0)));
    const int attempts = broker.log().count("New connection from");
    // Longer than the longest retry interval, so an outlet that kept trying would show up as a
    // further connection in the broker's log.
    QTest::qWait(600);
    QCOMPARE(broker.log().count("New connection from"), attempts);
    // "wrong" is the password given above; it must not appear in the memo.
    QVERIFY(!memo_.at(0).contains(QLatin1String("wrong")));

    QProcess diag;
    // A separate process that gets only the program folder, so the error and the backlog it lists
    // must come from what the outlet left on disk. DORUVURA_BIN_DIR has to be set, or the program
    // is not found and the wait below fails.
    diag.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag"),
               {"outlets", "--root", dir_->path(), "--stuck-minutes", "0"});
    QVERIFY(diag.waitForFinished(30000));
    QCOMPARE(diag.exitCode(), 1);
    const QJsonObject listed =
        QJsonDocument::fromJson(diag.readAllStandardOutput()).object().value("outlets").toArray().at(0).toObject();
    QCOMPARE(listed.value("outlet").toString(), QStringLiteral("mqtt"));
    // Nothing was accepted, so the whole ledger is still waiting: 4 records, 3 of them admitted,
    // make 7 entries.
    QCOMPARE(listed.value("backlog").toInteger(), lastN_);
    QVERIFY2(listed.value("lastError").toString().contains(QLatin1String("not authorised")),
             qPrintable(listed.value("lastError").toString()));

    // The same outlet object has to resume with the new settings, without being made again.
    mqtt->setSettings(settings(broker));
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::readMark(markPath()).n, lastN_, 10000);
}

// Plates and camera addresses come from outside: whatever they hold, they stay inside one topic
// level (and the payload), never adding a level or a wildcard.
void TestMqttOutlet::outsideTextCannotChangeTopics()
{
    const MqttBroker broker;
    QVERIFY(broker.ready());
    LedgerRecord record = sampleRecord(QStringLiteral("冀B/+#1"), decision::kRefused, reason::kNotCompliant);
    record.address = QStringLiteral("lane/#/x");
    // Appended directly, so lastN_ stays 0 and verifyEveryEntryOnce cannot be used in this test.
    writer_->append(record);
    QVERIFY(writer_->flush(30000));
    const QStringList addresses{QStringLiteral("a/b"), QStringLiteral("+"), QStringLiteral("#"),
                                QStringLiteral("x") + QChar(0) + QStringLiteral("y"), QStringLiteral("192.168.1.11")};
    // Subscribes to everything, so a topic that escaped the prefix would be seen too.
    const MqttSubscriber subscriber(broker, "#");
    QTRY_COMPARE(subscriber.subscribed(), 1);
    const auto mqtt = outlet(settings(broker));
    QList<MqttCamera> cameras;
    for (const QString& address : addresses)
        cameras.append({address, QStringLiteral("A"), true});
    mqtt->setCameras(cameras);
    // The record's address is not among the cameras passed to setCameras, yet it is expected to
    // get a camera state of its own.
    QSet<QString> published{record.address};
    for (const QString& address : addresses)
        published.insert(address);
    QSet<QString> seen;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            seen.clear();
            for (const MqttSubscriber::Message& message : subscriber.messages()) {
                const QList<QByteArray> levels = message.topic.split('/');
                // The prefix has two levels, so a camera topic has five: doruvura, gate-7, camera,
                // the address and state. An unencoded a/b would make six and never match.
                if (levels.size() == 5 && levels.at(2) == "camera" && levels.at(4) == "state")
                    seen.insert(QUrl::fromPercentEncoding(levels.at(3)));
            }
            return seen == published;
        }(),
        10000);
    // Everything outside these three topics must be a well-formed camera state; one stray topic
    // fails the loop below.
    const QSet<QByteArray> fixed{kPrefix + "/vehicle", kPrefix + "/status", kPrefix + "/lane/A/state"};
    for (const MqttSubscriber::Message& message : subscriber.messages()) {
        if (fixed.contains(message.topic))
            continue;
        const QList<QByteArray> levels = message.topic.split('/');
        QVERIFY2(levels.size() == 5 && levels.at(2) == "camera" && levels.at(4) == "state", message.topic.constData());
        QVERIFY2(!levels.at(3).contains('+') && !levels.at(3).contains('#') && !levels.at(3).contains('\0'),
                 message.topic.constData());
        // Decoding the topic level must give back the address in the payload, so encoding loses
        // nothing and two addresses cannot share a topic.
        QCOMPARE(json(message.payload).value("address").toString(), QUrl::fromPercentEncoding(levels.at(3)));
    }
    QCOMPARE(vehicleMessages(subscriber).value(0).value("plate").toString(), record.plate);
}

// A console killed (SIGKILL) mid-burst: the broker says offline for it (its last will); started
// again it publishes the rest, a repeat only as the same entry.
void TestMqttOutlet::killedMidBurstLosesNothing()
{
    const MqttBroker broker;
    QVERIFY(broker.ready());
    write(200);
    writer_.reset(); // the helper is the console now
    const MqttSubscriber subscriber(broker, "doruvura/helper/#");
    QTRY_COMPARE(subscriber.subscribed(), 1);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DORUVURA_MQTT_URL", broker.url());
    environment.insert("DORUVURA_MQTT_USER", MqttBroker::kUser);
    environment.insert("DORUVURA_MQTT_PASSWORD", MqttBroker::kPassword);
    // A failed check in here leaves only the lambda; the test itself goes on and fails at a later
    // wait.
    const auto start = [&](QProcess& console) {
        console.setProcessEnvironment(environment);
        console.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/outlet_helper"),
                      {"mqtt", dir_->path()});
        QVERIFY(console.waitForStarted());
    };
    const auto vehicles = [&subscriber] { return vehicleMessages(subscriber, "doruvura/helper").size(); };
    const auto status = [&subscriber] { return json(subscriber.last("doruvura/helper/status")).value("state"); };
    QProcess first;
    start(first);
    QTRY_VERIFY_WITH_TIMEOUT(vehicles() >= 20, 20000);
    QCOMPARE(status().toString(), QStringLiteral("online"));
    first.kill();
    QVERIFY(first.waitForFinished());
    QTRY_COMPARE(status().toString(), QStringLiteral("offline"));
    // Shows that the kill came before the end: 200 records, 134 of them admitted, make 334
    // entries.
    QVERIFY(vehicles() < lastN_);
    QProcess second;
    start(second);
    // The helper is expected to end by itself with exit code 0; the check after it then reads the
    // mark from the same folder.
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    verifyEveryEntryOnce(subscriber, "doruvura/helper");
}

// No window is needed, so a core application is enough. The slot defined below it still runs,
// because the class declaration already lists it.
QTEST_GUILESS_MAIN(TestMqttOutlet)
// Vehicle-archive changes name no record: the mark passes them, before the first record and as
// the newest entry, and only records and their amendments are published.
void TestMqttOutlet::archiveChangesArePassedWithoutMessages()
{
    const MqttBroker broker;
    QVERIFY(broker.ready());
    archiveChangesAround(dir_->filePath("data/ledger.sqlite"), [this] { write(2); });
    const MqttSubscriber subscriber(broker, kPrefix + "/vehicle");
    QTRY_COMPARE(subscriber.subscribed(), 1);
    const auto mqtt = outlet(settings(broker));
    // The ledger runs 1 archive, 2 record, 3 amendment, 4 record, 5 amendment, 6 archive, so the
    // mark must reach 6 while lastN_ is only 4. The messages begin at n 2, which is why
    // verifyEveryEntryOnce does not fit here.
    const qint64 newest = lastN_ + 2; // the archive change before the records and the one after
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::readMark(markPath()).n, newest, 10000);
    QTest::qWait(200); // anything published for the archive entries has arrived by now
    const QList<QJsonObject> messages = vehicleMessages(subscriber);
    QCOMPARE(messages.size(), 4); // two records, each with its barrier results
    for (const QJsonObject& message : messages)
        QVERIFY2(QStringList({"record", "amendment"}).contains(message.value("kind").toString()) &&
                     message.value("amendment").toString() != QLatin1String("archive"),
                 qPrintable(keyOf(message)));
    QCOMPARE(messages.constFirst().value("plate").toString(), QStringLiteral("冀B00000"));
    // The last message is number 5, the second record's amendment; the mark went one further
    // without publishing anything.
    QCOMPARE(messages.constLast().value("n").toInteger(), newest - 1);
}

#include "tst_mqtt_outlet.moc"
