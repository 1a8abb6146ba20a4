/*
 * Runs the push outlet against a real ledger file and a loopback receiver, and checks what
 * arrives, what the mark file says and what the operator is told. A test writes entries through
 * the ledger writer, flushes them, starts an outlet on the same file and waits, with the event
 * loop turning, until the receiver or the mark reaches the expected state. The receiver's answer
 * is switched during a run to cause failures and end them. Two tests also start separate programs
 * from DORUVURA_BIN_DIR on the same folder, so that variable must be set.
 */
#include "../ledger/LedgerFixture.h"
#include "ArchiveChanges.h"
#include "PushReceiver.h"
#include "ledger/LedgerFigures.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"
#include "outlets/HttpPushOutlet.h"

#include "foundation/PictureRetention.h"
#include "foundation/ProgramFolder.h"
#include "foundation/WholeFile.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace doruvura;

class TestHttpPush : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void deliversEveryRecordInOrderSigned();
    void recordWaitsForItsBarrierResults();
    void keepsOneConnectionAndReopensAClosedOne();
    void archiveChangesArePassedWithoutMessages();
    void retriesWhatRetryingCanMend_data();
    void retriesWhatRetryingCanMend();
    void refusalStopsUntilSettingsChange();
    void killedMidBurstLosesNothing();
    void uploadFiguresFollowWhatTheReceiverConfirmed();
    void diagListsEveryOutletAndItsStuckOnes_data();
    void diagListsEveryOutletAndItsStuckOnes();

private:
    // The outlet starts from whatever mark lies in the folder, so a second call after the first
    // outlet is gone stands for a restarted console.
    std::unique_ptr<HttpPushOutlet> push(const PushSettings& settings, int settleMs = 30000);
    // count recognitions, every other one admitted with its barrier results added afterwards.
    void write(int count, const QDateTime& at = QDateTime(QDate(2026, 3, 7), QTime(10, 0)));
    QString markPath() const { return dir_->filePath("data/outlet-push.json"); }
    // The day's upload figures of the push outlet, as the statistics view reads them.
    OutletUpload uploadsOf(const QDate& day);
    // doruvura-diag outlets on the test's folder: its exit code and its list.
    std::pair<int, QJsonArray> diagOutlets(const QStringList& arguments);

    // Declared first and so destroyed last: the writer below keeps its ledger inside this folder.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<LedgerWriter> writer_;
    std::unique_ptr<PushReceiver> receiver_;
    // Lines the outlet reported for the operator; the tests count them to show that a lasting
    // failure is told once and not at each attempt.
    QStringList memo_;
    // Number of the newest ledger entry made by write(). It counts amendments too, so it runs
    // ahead of records_; entries added by other means must be added by the test.
    qint64 lastN_ = 0;
    // Runs on across calls of write() within one test, so plates do not repeat and the
    // admitted/refused alternation continues.
    int records_ = 0;
};

// Qt Test calls this before each test function and each data row, so no ledger, mark or receiver
// count carries over. The data folder must exist before the writer opens its file there.
void TestHttpPush::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QDir(dir_->path()).mkpath("data");
    writer_ = std::make_unique<LedgerWriter>(LedgerWriter::Options{dir_->filePath("data/ledger.sqlite")});
    receiver_ = std::make_unique<PushReceiver>();
    memo_.clear();
    lastN_ = records_ = 0;
}

// The writer goes before the folder, since its ledger lies inside. Outlets are locals of the tests
// and are already gone by now.
void TestHttpPush::cleanup()
{
    receiver_.reset();
    writer_.reset();
    dir_.reset();
}

std::unique_ptr<HttpPushOutlet> TestHttpPush::push(const PushSettings& settings, int settleMs)
{
    HttpPushOutlet::Options options{dir_->filePath("data/ledger.sqlite"), markPath()};
    // Short times keep the tests quick: with retries at most 400 ms apart, a wait of 600 ms is
    // enough to see whether the outlet still tries, and a hanging receiver costs about 1 s per
    // attempt.
    options.pollMs = 50;
    options.firstRetryMs = 100;
    options.maxRetryMs = 400;
    options.settleMs = settleMs;
    options.limits.connectTimeoutMs = 1000;
    options.limits.readTimeoutMs = 1000;
    auto outlet = std::make_unique<HttpPushOutlet>(options, settings);
    // With this object as context the lambda runs in the test's thread, so memo_ needs no lock.
    connect(outlet.get(), &Outbox::memoLine, this, [this](const QString& line) { memo_ << line; });
    return outlet;
}

OutletUpload TestHttpPush::uploadsOf(const QDate& day)
{
    const PictureRetention pictures(dir_->path());
    LedgerFigures counter(dir_->filePath("data/ledger.sqlite"), pictures);
    DayFigures figures;
    // Exactly one outlet is expected. Otherwise the error text is returned in place of the
    // outlet's name, so that a comparison of the name prints the cause.
    if (!counter.compute(day, {}, figures) || figures.outlets.size() != 1)
        return {QStringLiteral("figures: ") + counter.lastError()};
    return figures.outlets.first();
}

std::pair<int, QJsonArray> TestHttpPush::diagOutlets(const QStringList& arguments)
{
    QProcess process;
    // The caller's arguments follow the folder, so one helper serves both the default limit and an
    // explicit --stuck-minutes.
    process.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag"),
                  QStringList{"outlets", "--root", dir_->path()} + arguments);
    process.waitForFinished(30000);
    return {process.exitCode(),
            QJsonDocument::fromJson(process.readAllStandardOutput()).object().value("outlets").toArray()};
}

void TestHttpPush::write(int count, const QDateTime& at)
{
    for (int i = 0; i < count; ++i, ++records_) {
        // Even counts are admitted and take two entries, odd ones are refused and take one:
        // write(4) on a fresh ledger gives 4 records, 2 amendments and lastN_ 6.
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
    // The outlet reads the ledger file, so the entries must be on disk before a test counts on
    // them. A failed check here leaves only this helper, not the calling test.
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
    // The outlet is given no picture folder in its options; the program folder is set so that the
    // close-up written above can be found.
    setProgramFolder(dir_->path());
    write(20);
    const auto outlet = push({receiver_->url(), kPushSecret, PictureChoice::CloseUp});
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 20, 20000);
    // Waited for separately, because the receiver stores a message before its answer lets the
    // outlet move the mark. The 20 records carry 10 amendments, so the mark must reach 30.
    QTRY_COMPARE(Outbox::readMark(markPath()).n, lastN_);
    const QList<QJsonObject> messages = receiver_->messages();
    for (int i = 0; i < messages.size(); ++i) {
        const QJsonObject& message = messages.at(i);
        QCOMPARE(message.value("kind").toString(), QStringLiteral("record"));
        // Here seq numbers the records, not the ledger entries: it runs from 1 to 20 while the
        // entries run to 30.
        QCOMPARE(message.value("seq").toInteger(), i + 1);
        QVERIFY(!message.value("id").toString().isEmpty() && !message.value("hash").toString().isEmpty());
        QVERIFY(!message.value("device").toString().isEmpty());
        // Follows the alternation in write(): even positions were admitted and carry one barrier
        // result, odd ones were refused and carry none.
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
    const auto outlet = push({receiver_->url(), kPushSecret, PictureChoice::None});
    // Written by hand instead of through write(), which would add the barrier result at once. The
    // current time matters too: the record must still be fresh enough to be worth waiting for.
    const LedgerRecord record = sampleRecord(QStringLiteral("冀B00001"), decision::kAdmitted, "", QStringLiteral("A"),
                                             QDateTime::currentDateTime());
    const LedgerTicket ticket = writer_->append(record);
    QVERIFY(writer_->flush(30000));
    // Twelve polls of 50 ms, yet far below the 30000 ms passed as settleMs, so the missing barrier
    // result alone holds the record back.
    QTest::qWait(600);
    QCOMPARE(receiver_->requests(), 0);
    writer_->amend(ticket, {{record.address, true}}, record.consoleTime);
    QVERIFY(writer_->flush(30000));
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 1, 10000);
    const QJsonObject message = receiver_->messages().at(0);
    QCOMPARE(message.value("gates").toArray().at(0).toObject().value("ok").toBool(), true);
    // The record is entry 1 and its amendment entry 2; both travel in one message, and the mark
    // then passes both.
    QCOMPARE(message.value("amendments").toArray().at(0).toObject().value("n").toInteger(), 2);
    QTRY_COMPARE(Outbox::readMark(markPath()).n, 2);
    // Checked after the mark has passed the amendment, so a separate request for it would have
    // been counted.
    QCOMPARE(receiver_->requests(), 1);
}

// Records follow one another over one connection; once the receiver has closed it (idle too long),
// the next record opens another without a failure the memo would hear of.
void TestHttpPush::keepsOneConnectionAndReopensAClosedOne()
{
    // Replaces the receiver from init() with one that closes idle connections after 1 s. It has a
    // new port, so the outlet must take its url() afterwards.
    receiver_ = std::make_unique<PushReceiver>(1);
    write(10);
    const auto outlet = push({receiver_->url(), kPushSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 10, 20000);
    QCOMPARE(receiver_->connections(), 1);
    QTest::qWait(2500); // the receiver closes the idle connection after 1 s
    write(4);
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 14, 20000);
    QCOMPARE(receiver_->connections(), 2);
    // Ten and four records in exactly 14 requests: finding the old connection closed cost no
    // request that reached the receiver twice.
    QCOMPARE(receiver_->requests(), 14);
    QVERIFY2(memo_.isEmpty(), qPrintable(memo_.join('\n')));
}

// Vehicle-archive changes name no record: the mark passes them, before the first record (a site
// fills its archive first), between records and as the newest entry, and only records go out.
void TestHttpPush::archiveChangesArePassedWithoutMessages()
{
    archiveChangesAround(dir_->filePath("data/ledger.sqlite"), [this] { write(2); });
    const auto outlet = push({receiver_->url(), kPushSecret, PictureChoice::None});
    // write(2) makes three entries (an admitted record, its amendment, a refused record) and the
    // archive adds one on either side, so the mark must end at 5, on an entry that sends nothing.
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::readMark(markPath()).n, lastN_ + 2, 10000);
    QTest::qWait(200); // anything sent for the archive entries has arrived by now
    const QList<QJsonObject> messages = receiver_->messages();
    QCOMPARE(messages.size(), 2);
    for (const QJsonObject& message : messages)
        QCOMPARE(message.value("kind").toString(), QStringLiteral("record"));
    // The archived truck has this same plate, so the kind checked above is what shows that the
    // message comes from the record.
    QCOMPARE(messages.at(0).value("plate").toString(), QStringLiteral("冀B00000"));
}

void TestHttpPush::retriesWhatRetryingCanMend_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("500") << int(PushReceiver::Answer::ServerError);
    QTest::newRow("hang past the read time-out") << int(PushReceiver::Answer::Hang);
    QTest::newRow("connection dropped mid-answer") << int(PushReceiver::Answer::Drop);
}

// The memo hears once that the receiver is unreachable and once that it is back; every record
// arrives, in order, none twice.
void TestHttpPush::retriesWhatRetryingCanMend()
{
    QFETCH(int, answer);
    write(6);
    receiver_->answer = PushReceiver::Answer(answer);
    const auto outlet = push({receiver_->url(), kPushSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(memo_.size(), 1, 10000);
    QVERIFY2(memo_.at(0).contains(QStringLiteral("无法送达")), qPrintable(memo_.at(0)));
    // Three requests mean the outlet kept trying after its first memo line; the checks that follow
    // show that the repeats added no line and left the mark at 0.
    QTRY_VERIFY_WITH_TIMEOUT(receiver_->requests() >= 3, 10000);
    QCOMPARE(memo_.size(), 1);
    QCOMPARE(Outbox::readMark(markPath()).n, 0);
    // Also frees the handlers held in Hang. They end with 503 and store nothing, so the six
    // messages come from new attempts only.
    receiver_->answer = PushReceiver::Answer::Ok;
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
    receiver_->answer = PushReceiver::Answer::Unauthorized;
    const auto outlet = push({receiver_->url(), kPushSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(memo_.size(), 1, 10000);
    QVERIFY2(memo_.at(0).contains(QStringLiteral("拒绝")) && memo_.at(0).contains(QLatin1String("token expired")),
             qPrintable(memo_.at(0)));
    const int tried = receiver_->requests();
    // Longer than the 400 ms upper limit between retries, so an outlet that still retried would
    // have raised the count.
    QTest::qWait(600);
    QCOMPARE(receiver_->requests(), tried);

    // doruvura-diag names the stuck outlet, its backlog and the receiver's words.
    const auto [stuckExit, listed] = diagOutlets({"--stuck-minutes", "0"});
    const QJsonObject stuck = listed.at(0).toObject();
    QCOMPARE(stuckExit, 1);
    QCOMPARE(stuck.value("outlet").toString(), QStringLiteral("push"));
    QCOMPARE(stuck.value("backlog").toInteger(), lastN_);
    QVERIFY2(stuck.value("lastError").toString().contains(QLatin1String("token expired")),
             qPrintable(stuck.value("lastError").toString()));
    QCOMPARE(diagOutlets({}).first, 0); // failing for less than the default 30 minutes

    receiver_->answer = PushReceiver::Answer::Ok;
    // The query makes the settings differ from the refused ones, while the path still leads to the
    // same handler.
    outlet->setSettings({receiver_->url() + QStringLiteral("?renewed"), kPushSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(receiver_->messages().size(), 4, 10000);
}

// A console killed (SIGKILL) mid-burst and started again: every record arrives, a repeat only
// with the same id.
void TestHttpPush::killedMidBurstLosesNothing()
{
    write(200);
    writer_.reset();               // the helper is the console now
    receiver_->answerDelayMs = 10; // about 2 s for the burst, which the kill cuts after 20
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DORUVURA_PUSH_URL", receiver_->url());
    environment.insert("DORUVURA_PUSH_SECRET", QString::fromLatin1(kPushSecret));
    // Both runs start alike on the same folder, so the second has only the ledger and the mark
    // left by the first to go by.
    const auto start = [&](QProcess& console) {
        console.setProcessEnvironment(environment);
        console.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/outlet_helper"),
                      {"push", dir_->path()});
        QVERIFY(console.waitForStarted());
    };
    QProcess first;
    start(first);
    QTRY_VERIFY_WITH_TIMEOUT(receiver_->messages().size() >= 20, 20000);
    first.kill();
    QVERIFY(first.waitForFinished());
    // Makes sure the kill really fell within the burst; had all 200 arrived, the second run would
    // prove nothing.
    QVERIFY(receiver_->messages().size() < 200);
    QProcess second;
    start(second);
    QVERIFY(second.waitForFinished(60000));
    // The helper exits with 0 once the newest entry is forwarded, or at once if the mark is
    // already there.
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(Outbox::readMark(markPath()).n, lastN_);
    QSet<QString> ids;
    qint64 lastSeq = 0;
    for (const QJsonObject& message : receiver_->messages()) {
        const qint64 seq = message.value("seq").toInteger();
        // A new record must follow directly on the highest seq so far; anything else must be a
        // known id. If 21 was stored but not yet marked at the kill, it comes again: 21 is not 22,
        // but its id is known. The maximum keeps lastSeq at 21, so 22 is accepted next.
        QVERIFY(seq == lastSeq + 1 || ids.contains(message.value("id").toString()));
        lastSeq = std::max(lastSeq, seq);
        ids.insert(message.value("id").toString());
    }
    // Repeats fall together in the set, so 200 different ids mean that no record was lost.
    QCOMPARE(ids.size(), 200);
}

// Per record of the day: delivered when the receiver confirmed it, within 60 s of the record or
// later, or still waiting; kept on disk, so the counts survive the console's restart.
void TestHttpPush::uploadFiguresFollowWhatTheReceiverConfirmed()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime late = now.addSecs(-120); // taken while the receiver was out of reach
    // Figures are counted by the record's day; shortly after midnight the late records would
    // belong to yesterday and the counts below would not hold.
    if (late.date() != now.date())
        QSKIP("the day turns within the records' two minutes");
    write(3, late);
    write(3, now);
    auto outlet = push({receiver_->url(), kPushSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::readMark(markPath()).n, lastN_, 20000);
    // Set before the next write, so the two new records meet the refusal and remain waiting.
    receiver_->answer = PushReceiver::Answer::Unauthorized;
    write(2, now);
    QTRY_COMPARE_WITH_TIMEOUT(memo_.size(), 1, 10000);

    OutletUpload upload = uploadsOf(now.date());
    QCOMPARE(upload.outlet, QStringLiteral("push"));
    QCOMPARE(upload.records, 8);
    QCOMPARE(upload.delivered, 6);
    // Of the six delivered, the three dated now arrived within 60 s; the other three were already
    // 120 s old when written, which also sets the lower bound of the longest delay.
    QCOMPARE(upload.prompt, 3);
    QVERIFY2(upload.longestDelayMs >= 120000 && upload.longestDelayMs < 180000,
             qPrintable(QString::number(upload.longestDelayMs)));
    QCOMPARE(upload.waiting, 2);
    QCOMPARE(uploadsOf(now.date().addDays(-1)).records, 0);

    // The console starts again; the receiver takes the rest.
    outlet.reset();
    receiver_->answer = PushReceiver::Answer::Ok;
    outlet = push({receiver_->url(), kPushSecret, PictureChoice::None});
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::readMark(markPath()).n, lastN_, 20000);
    upload = uploadsOf(now.date());
    QCOMPARE(upload.delivered, 8);
    // The three prompt ones from before the restart and the two that had waited: 3 + 2 = 5. The
    // three late ones stay late.
    QCOMPARE(upload.prompt, 5);
    QVERIFY(upload.longestDelayMs >= 120000 && upload.longestDelayMs < 180000);
    QCOMPARE(upload.waiting, 0);
    DayFigures figures;
    figures.outlets = {upload};
    QCOMPARE(figureRows(figures).last().label, QStringLiteral("上传率 HTTP 推送"));
    // The expected text stops at the first digit of the delay, because the rest depends on how
    // fast the test ran.
    QVERIFY2(figureRows(figures).last().value.startsWith(QStringLiteral("100.0% (8/8), 60 秒内 5, 最长延迟 1")),
             qPrintable(figureRows(figures).last().value));
}

void TestHttpPush::diagListsEveryOutletAndItsStuckOnes_data()
{
    QTest::addColumn<QString>("stuckMinutes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stuck");
    // The marks below have been failing for 10 minutes (push) and 45 minutes (mqtt): a limit of 60
    // catches neither, 30 only mqtt, 5 both. The site mark has no error and is in no row.
    QTest::newRow("none beyond an hour") << "60" << 0 << QStringList{};
    QTest::newRow("one beyond half an hour") << "30" << 1 << QStringList{"mqtt"};
    QTest::newRow("two beyond five minutes") << "5" << 1 << QStringList{"mqtt", "push"};
}

// Whatever outlets keep a mark beside the ledger are listed, each with its backlog; the exit
// code says whether any has failed for longer than allowed.
void TestHttpPush::diagListsEveryOutletAndItsStuckOnes()
{
    QFETCH(QString, stuckMinutes);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stuck);
    write(4);
    QString first;
    LedgerReader(dir_->filePath("data/ledger.sqlite")).forEachEntry(0, [&first](const LedgerEntry& entry) {
        first = entry.record.id;
        // Stops after the first entry, whose record id serves as the chain's name in the marks.
        return false;
    });
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto mark = [this](const char* file, const QJsonObject& object) {
        QVERIFY(WriteWholeFile(dir_->filePath(QStringLiteral("data/") + QLatin1String(file)),
                               QJsonDocument(object).toJson(), nullptr));
    };
    // No outlet runs here; the marks are written by hand to give failure times that a test could
    // not wait for.
    mark("ledger-site.json", {{"target", "postgresql://127.0.0.1:5432/site"}, {"chain", first}, {"n", lastN_}});
    mark("outlet-push.json", {{"target", "http://127.0.0.1:8080/in"},
                              {"chain", first},
                              {"n", 2},
                              {"error", QJsonObject{{"text", "503"}, {"sinceMs", now - 10 * 60000}}}});
    mark("outlet-mqtt.json", {{"target", "mqtt://127.0.0.1:1883"},
                              {"chain", "another chain"},
                              {"n", 3},
                              {"error", QJsonObject{{"text", "Connection refused"}, {"sinceMs", now - 45 * 60000}}}});
    const auto [code, listed] = diagOutlets({"--stuck-minutes", stuckMinutes});
    QCOMPARE(code, exitCode);
    QMap<QString, qint64> backlogs;
    QStringList stuckNames;
    for (const QJsonValue& value : listed) {
        const QJsonObject outlet = value.toObject();
        backlogs.insert(outlet.value("outlet").toString(), outlet.value("backlog").toInteger());
        if (outlet.value("stuck").toBool())
            stuckNames << outlet.value("outlet").toString();
    }
    // Of 6 entries, site has passed all and push 2, leaving 0 and 4. The mqtt mark names another
    // chain, so its 3 does not count and all 6 are backlog. Comparing whole maps also catches a
    // missing or extra outlet.
    QCOMPARE(backlogs, (QMap<QString, qint64>{{"mqtt", lastN_}, {"push", lastN_ - 2}, {"site", 0}}));
    // Sorted so that the order in which the program lists the outlets does not matter.
    stuckNames.sort();
    QCOMPARE(stuckNames, stuck);
}

// Runs the tests under a QCoreApplication, which gives the outlets and waits their event loop
// without a display. The moc file below is needed because the Q_OBJECT class is defined in this
// source and not in a header.
QTEST_GUILESS_MAIN(TestHttpPush)
#include "tst_http_push.moc"
