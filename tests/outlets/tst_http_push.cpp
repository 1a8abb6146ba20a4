#include "../ledger/LedgerFixture.h"
#include "ledger/LedgerWriter.h"
#include "ledger/VehicleArchive.h"
#include "outlets/HttpPushOutlet.h"

#include "foundation/ProgramFolder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace doruvura;

namespace {
const QByteArray kSecret = "s3cret-key";

// A receiver on loopback: checks the signature of every request and answers as told.
class Receiver {
public:
    enum class Answer { Ok, ServerError, Hang, Drop, Unauthorized };

    Receiver()
    {
        server_.Post(
            "/in", [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Receiver()
    {
        answer = Answer::Ok;
        server_.stop();
        listener_.join();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/in").arg(port_); }
    QList<QJsonObject> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    int requests() const { return requests_; }
    int badSignatures() const { return badSignatures_; }

    std::atomic<Answer> answer{Answer::Ok};

private:
    void handle(const httplib::Request& request, httplib::Response& response)
    {
        ++requests_;
        const QByteArray body = QByteArray::fromStdString(request.body);
        const QByteArray timestamp = QByteArray::fromStdString(request.get_header_value("X-Doruvura-Timestamp"));
        const QByteArray expected =
            "sha256=" +
            QMessageAuthenticationCode::hash(timestamp + '.' + body, kSecret, QCryptographicHash::Sha256).toHex();
        const bool fresh = std::abs(QDateTime::currentSecsSinceEpoch() - timestamp.toLongLong()) < 300;
        if (request.get_header_value("X-Doruvura-Signature") != expected.toStdString() || !fresh) {
            ++badSignatures_;
            response.status = 401;
            response.set_content("bad signature", "text/plain");
            return;
        }
        switch (answer.load()) {
        case Answer::ServerError:
            response.status = 500;
            return;
        case Answer::Hang:
            while (answer == Answer::Hang)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            response.status = 503;
            return;
        case Answer::Drop:
            // Announces a body and closes the connection without it.
            response.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        case Answer::Unauthorized:
            response.status = 401;
            response.set_content("token expired", "text/plain");
            return;
        case Answer::Ok:
            break;
        }
        std::lock_guard lock(mutex_);
        messages_.append(QJsonDocument::fromJson(body).object());
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread listener_;
    mutable std::mutex mutex_;
    QList<QJsonObject> messages_;
    std::atomic<int> requests_{0};
    std::atomic<int> badSignatures_{0};
};
} // namespace

class TestHttpPush : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void deliversEveryRecordInOrderSigned();
    void recordWaitsForItsBarrierResults();
    void archiveChangesArePassedWithoutMessages();
    void retriesWhatRetryingCanMend_data();
    void retriesWhatRetryingCanMend();
    void refusalStopsUntilSettingsChange();
    void killedMidBurstLosesNothing();

private:
    std::unique_ptr<HttpPushOutlet> push(const PushSettings& settings, int settleMs = 30000);
    // count recognitions, every other one admitted with its barrier results added afterwards.
    void write(int count, const QDateTime& at = QDateTime(QDate(2026, 3, 7), QTime(10, 0)));
    QString markPath() const { return dir_->filePath("data/outlet-push.json"); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<LedgerWriter> writer_;
    std::unique_ptr<Receiver> receiver_;
    QStringList memo_;
    qint64 lastN_ = 0;
    int records_ = 0;
};

void TestHttpPush::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QDir(dir_->path()).mkpath("data");
    writer_ = std::make_unique<LedgerWriter>(LedgerWriter::Options{dir_->filePath("data/ledger.sqlite")});
    receiver_ = std::make_unique<Receiver>();
    memo_.clear();
    lastN_ = records_ = 0;
}

void TestHttpPush::cleanup()
{
    receiver_.reset();
    writer_.reset();
    dir_.reset();
}

std::unique_ptr<HttpPushOutlet> TestHttpPush::push(const PushSettings& settings, int settleMs)
{
    HttpPushOutlet::Options options{dir_->filePath("data/ledger.sqlite"), markPath()};
    options.pollMs = 50;
    options.firstRetryMs = 100;
    options.maxRetryMs = 400;
    options.settleMs = settleMs;
    options.limits.connectTimeoutMs = 1000;
    options.limits.readTimeoutMs = 1000;
    auto outlet = std::make_unique<HttpPushOutlet>(options, settings);
    connect(outlet.get(), &Outbox::memoLine, this, [this](const QString& line) { memo_ << line; });
    return outlet;
}

void TestHttpPush::write(int count, const QDateTime& at)
{
    for (int i = 0; i < count; ++i, ++records_) {
        const bool admitted = records_ % 2 == 0;
        const LedgerRecord record = sampleRecord(QStringLiteral("冀B%1").arg(records_, 5, 10, QLatin1Char('0')),
                                                 admitted ? decision::kAdmitted : decision::kRefused,
                                                 admitted ? "" : reason::kNotCompliant, QStringLiteral("A"), at);
        const LedgerTicket ticket = writer_->append(record);
        ++lastN_;
        if (admitted) {
            writer_->amend(ticket, {{record.address, true}}, record.consoleTime);
            ++lastN_;
        }
    }
    QVERIFY(writer_->flush(30000));
}

// Each record once, in chain order, signed, with its barrier results folded in and the close-up
// inside; the mark ends at the last entry.
void TestHttpPush::deliversEveryRecordInOrderSigned()
{
    QDir(dir_->path()).mkpath("Log/192.168.1.11/2026/03/07");
    QFile closeUp(dir_->filePath("Log/192.168.1.11/2026/03/07/y.jpg"));
    QVERIFY(closeUp.open(QIODevice::WriteOnly) && closeUp.write("JPEGDATA") == 8);
    closeUp.close();
    setProgramFolder(dir_->path());
    write(20);
    const auto outlet = push({receiver_->url(), kSecret, PictureChoice::CloseUp});
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 20, 20000);
    QTRY_COMPARE(Outbox::readMark(markPath()).n, lastN_);
    const QList<QJsonObject> messages = receiver_->messages();
    for (int i = 0; i < messages.size(); ++i) {
        const QJsonObject& message = messages.at(i);
        QCOMPARE(message.value("kind").toString(), QStringLiteral("record"));
        QCOMPARE(message.value("seq").toInteger(), i + 1);
        QVERIFY(!message.value("id").toString().isEmpty() && !message.value("hash").toString().isEmpty());
        QVERIFY(!message.value("device").toString().isEmpty());
        QCOMPARE(message.value("gates").toArray().size(), i % 2 == 0 ? 1 : 0);
        QCOMPARE(message.value("pictureData").toObject().value("closeUp").toString(),
                 QString::fromLatin1(QByteArray("JPEGDATA").toBase64()));
    }
    QCOMPARE(receiver_->badSignatures(), 0);
    QVERIFY(memo_.isEmpty());
}

// An admitted vehicle goes out with its barrier results, not before them.
void TestHttpPush::recordWaitsForItsBarrierResults()
{
    const auto outlet = push({receiver_->url(), kSecret, PictureChoice::None});
    const LedgerRecord record = sampleRecord(QStringLiteral("冀B00001"), decision::kAdmitted, "", QStringLiteral("A"),
                                             QDateTime::currentDateTime());
    const LedgerTicket ticket = writer_->append(record);
    QVERIFY(writer_->flush(30000));
    QTest::qWait(600);
    QCOMPARE(receiver_->requests(), 0);
    writer_->amend(ticket, {{record.address, true}}, record.consoleTime);
    QVERIFY(writer_->flush(30000));
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 1, 10000);
    const QJsonObject message = receiver_->messages().at(0);
    QCOMPARE(message.value("gates").toArray().at(0).toObject().value("ok").toBool(), true);
    QCOMPARE(message.value("amendments").toArray().at(0).toObject().value("n").toInteger(), 2);
    QTRY_COMPARE(Outbox::readMark(markPath()).n, 2);
    QCOMPARE(receiver_->requests(), 1);
}

// Vehicle-archive changes name no record: the mark passes them, before the first record (a site
// fills its archive first), between records and as the newest entry, and only records go out.
void TestHttpPush::archiveChangesArePassedWithoutMessages()
{
    VehicleArchive archive;
    QVERIFY(archive.open(dir_->filePath("data/ledger.sqlite")).ok());
    const ArchiveActor actor{QStringLiteral("GATE-0815"), QStringLiteral("张三")};
    ArchiveVehicle truck;
    truck.plate = QStringLiteral("冀B00000");
    truck.vin = QStringLiteral("LFV2A21K8A3000001");
    QVERIFY(archive.add(truck, actor).ok);
    write(2);
    truck.fleet = QStringLiteral("顺达车队");
    QVERIFY(archive.edit(truck, actor).ok);
    const auto outlet = push({receiver_->url(), kSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::readMark(markPath()).n, lastN_ + 2, 10000);
    QTest::qWait(200); // anything sent for the archive entries has arrived by now
    const QList<QJsonObject> messages = receiver_->messages();
    QCOMPARE(messages.size(), 2);
    for (const QJsonObject& message : messages)
        QCOMPARE(message.value("kind").toString(), QStringLiteral("record"));
    QCOMPARE(messages.at(0).value("plate").toString(), QStringLiteral("冀B00000"));
}

void TestHttpPush::retriesWhatRetryingCanMend_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("500") << int(Receiver::Answer::ServerError);
    QTest::newRow("hang past the read time-out") << int(Receiver::Answer::Hang);
    QTest::newRow("connection dropped mid-answer") << int(Receiver::Answer::Drop);
}

// The memo hears once that the receiver is unreachable and once that it is back; every record
// arrives, in order, none twice.
void TestHttpPush::retriesWhatRetryingCanMend()
{
    QFETCH(int, answer);
    write(6);
    receiver_->answer = Receiver::Answer(answer);
    const auto outlet = push({receiver_->url(), kSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(memo_.size(), 1, 10000);
    QVERIFY2(memo_.at(0).contains(QStringLiteral("无法送达")), qPrintable(memo_.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(receiver_->requests() >= 3, 10000);
    QCOMPARE(memo_.size(), 1);
    QCOMPARE(Outbox::readMark(markPath()).n, 0);
    receiver_->answer = Receiver::Answer::Ok;
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 6, 10000);
    QTRY_COMPARE(memo_.size(), 2);
    QVERIFY2(memo_.at(1).contains(QStringLiteral("恢复")), qPrintable(memo_.at(1)));
    for (int i = 0; i < 6; ++i)
        QCOMPARE(receiver_->messages().at(i).value("seq").toInteger(), i + 1);
}

// 401 stops the outlet with the receiver's words; nothing more is tried until the settings change.
void TestHttpPush::refusalStopsUntilSettingsChange()
{
    write(4);
    receiver_->answer = Receiver::Answer::Unauthorized;
    const auto outlet = push({receiver_->url(), kSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(memo_.size(), 1, 10000);
    QVERIFY2(memo_.at(0).contains(QStringLiteral("拒绝")) && memo_.at(0).contains(QLatin1String("token expired")),
             qPrintable(memo_.at(0)));
    const int tried = receiver_->requests();
    QTest::qWait(600);
    QCOMPARE(receiver_->requests(), tried);

    // doruvura-diag names the stuck outlet, its backlog and the receiver's words.
    const auto diag = [this](const QStringList& arguments) {
        QProcess process;
        process.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag"),
                      QStringList{"outlets", "--root", dir_->path()} + arguments);
        process.waitForFinished(30000);
        const QJsonObject push = QJsonDocument::fromJson(process.readAllStandardOutput())
                                     .object()
                                     .value("outlets")
                                     .toArray()
                                     .at(0)
                                     .toObject();
        return std::pair{process.exitCode(), push};
    };
    const auto [stuckExit, stuck] = diag({"--stuck-minutes", "0"});
    QCOMPARE(stuckExit, 1);
    QCOMPARE(stuck.value("outlet").toString(), QStringLiteral("push"));
    QCOMPARE(stuck.value("backlog").toInteger(), lastN_);
    QVERIFY2(stuck.value("lastError").toString().contains(QLatin1String("token expired")),
             qPrintable(stuck.value("lastError").toString()));
    QCOMPARE(diag({}).first, 0); // failing for less than the default 30 minutes

    receiver_->answer = Receiver::Answer::Ok;
    outlet->setSettings({receiver_->url() + QStringLiteral("?renewed"), kSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 4, 10000);
}

// A console killed (SIGKILL) mid-burst and started again: every record arrives, a repeat only
// with the same id.
void TestHttpPush::killedMidBurstLosesNothing()
{
    write(200);
    writer_.reset(); // the helper is the console now
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DORUVURA_PUSH_URL", receiver_->url());
    environment.insert("DORUVURA_PUSH_SECRET", QString::fromLatin1(kSecret));
    const auto start = [&](QProcess& console) {
        console.setProcessEnvironment(environment);
        console.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/push_helper"), {dir_->path()});
        QVERIFY(console.waitForStarted());
    };
    QProcess first;
    start(first);
    QTRY_VERIFY_WITH_TIMEOUT(receiver_->messages().size() >= 20, 20000);
    first.kill();
    QVERIFY(first.waitForFinished());
    QVERIFY(receiver_->messages().size() < 200);
    QProcess second;
    start(second);
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(Outbox::readMark(markPath()).n, lastN_);
    QSet<QString> ids;
    qint64 lastSeq = 0;
    for (const QJsonObject& message : receiver_->messages()) {
        const qint64 seq = message.value("seq").toInteger();
        QVERIFY(seq == lastSeq + 1 || ids.contains(message.value("id").toString()));
        lastSeq = std::max(lastSeq, seq);
        ids.insert(message.value("id").toString());
    }
    QCOMPARE(ids.size(), 200);
}

QTEST_GUILESS_MAIN(TestHttpPush)
#include "tst_http_push.moc"
