/*
 * Tests the ledger from writing to reading back: a writer takes records and amendments, numbers
 * them and links each by hash to the one before, and a reader queries the file and verifies the
 * chain. Records have a seq of their own, while n counts records and amendments together, so the
 * two drift apart with the first amendment. Further tests tamper with the file, damage it, make
 * its folder unwritable and append from two threads. Because the writer stores in the background,
 * a test waits until its entries are on disk before it checks the file's content.
 */
#include "DiskFaults.h"
#include "ForgedRecord.h"
#include "LedgerFixture.h"
#include "TestRoot.h"

#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerRows.h"
#include "ledger/LedgerStore.h"
#include "ledger/LedgerWriter.h"

#include <QDir>
#include <QSqlQuery>
#include <QtTest>

using namespace doruvura;

namespace {
// Statements on the file from outside the console, as someone tampering with it would.
void editFile(const QString& path, const QStringList& statements)
{
    // Raw SQL goes past the writer, so numbers and hashes stay as they were unless a statement
    // changes them itself.
    LedgerDatabase edit;
    QVERIFY(edit.open(path).ok());
    for (const QString& sql : statements)
        QVERIFY2(edit.exec(sql).ok(), qPrintable(sql + ": " + edit.exec(sql).error));
}

// A filter with some fields set.
template <typename Set> LedgerFilter filterWith(Set set)
{
    // Fields that the callback leaves alone keep their defaults. Taking a callback lets a data row
    // state its filter within one expression.
    LedgerFilter filter;
    set(filter);
    return filter;
}

QList<qint64> seqsOf(const QList<LedgerRecord>& records)
{
    // Keeps the order of the records, so a comparison with the result checks the sorting as well
    // as the selection.
    QList<qint64> seqs;
    for (const LedgerRecord& record : records)
        seqs << record.seq;
    return seqs;
}

// What the writer's thread reported, heard on the test's thread (queued, as the window hears it).
struct Heard {
    int failed = 0;
    int recovered = 0;
    QStringList aside;

    explicit Heard(LedgerWriter& writer)
    {
        // With the writer as context object the lambdas run on the thread it belongs to, so the
        // counters need no lock. They change only while that thread handles events, as it does
        // inside QTRY_COMPARE and qWait. The lambdas hold this, so a Heard must not be copied or
        // moved away.
        QObject::connect(&writer, &LedgerWriter::writeFailed, &writer, [this] { ++failed; });
        QObject::connect(&writer, &LedgerWriter::writeRecovered, &writer, [this] { ++recovered; });
        QObject::connect(&writer, &LedgerWriter::setAside, &writer, [this](const QString& path) { aside << path; });
    }
};

// Writes records through a writer and waits until they are on disk.
void writeAll(const QString& path, const QList<LedgerRecord>& records)
{
    // The writer ends with this function, so a second call on the same path acts like the next run
    // of the console.
    LedgerWriter writer({path});
    for (const LedgerRecord& record : records)
        writer.append(record);
    QVERIFY(writer.flush(10000));
}
} // namespace

// A slot whose name ends in _data fills a table, and the slot it is named after then runs once for
// each row.
class TestLedger : public QObject {
    Q_OBJECT
private slots:
    void recordsAreNumberedChainedAndReadBackWithTheirGates();
    void canonicalFormIsStable();
    void verifyFindsTampering_data();
    void verifyFindsTampering();
    void queryFilters_data();
    void queryFilters();
    void schemaIsVersionedAndANewerFileIsLeftAlone();
    void damagedFileIsSetAsideAndANewOneStarted();
    void unwritableFolderKeepsRecordsUntilItIsBack_data();
    void unwritableFolderKeepsRecordsUntilItIsBack();
    void appendsFromSeveralThreadsKeepOneChain();
};

void TestLedger::recordsAreNumberedChainedAndReadBackWithTheirGates()
{
    TestRoot root;
    LedgerWriter writer({defaultLedgerPath()});
    LedgerRecord admitted = sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted);
    admitted.queriedPlate = QStringLiteral("京A12345");
    const LedgerTicket first = writer.append(admitted);
    // The ticket identifies the record before it is stored; once the wait returns true the record
    // is on disk and the file must exist.
    QVERIFY(writer.waitCommitted(first, 10000));
    QVERIFY(QFile::exists(root.path("data/ledger.sqlite")));
    const QList<GateResult> gates = {{QStringLiteral("192.168.1.11"), true}, {QStringLiteral("192.168.1.12"), false}};
    // Takes n 2 in the chain but no seq: the record after it gets seq 2 and n 3.
    writer.amend(first, gates, ledgerTimeText(QDateTime::currentDateTime()));
    LedgerRecord dropped = sampleRecord(QStringLiteral("冀B67890"), decision::kDropped, reason::kCameraOffline, "B");
    // Minus one stands for no service time and must come out as null in the JSON, as checked
    // below.
    dropped.serviceMs = -1;
    dropped.queriedPlate.clear();
    writer.append(dropped);
    QVERIFY(writer.flush(10000));

    LedgerReader reader;
    const QList<LedgerRecord> records = reader.query({});
    QCOMPARE(seqsOf(records), (QList<qint64>{2, 1})); // newest first
    QCOMPARE(records[1].id, first.recordId);
    QCOMPARE(records[1].gates, gates); // the amendment folded in
    QCOMPARE(records[1].plate, admitted.plate);
    QCOMPARE(records[1].pictures, admitted.pictures);
    QCOMPARE(records[1].prevHash, genesisHash());
    // A SHA-256 hash written as 64 hex digits.
    QCOMPARE(records[0].prevHash.size(), 64);
    QVERIFY(records[0].prevHash != records[1].hash); // the amendment sits between them
    QCOMPARE(records[0].decision, QStringLiteral("dropped"));
    QCOMPARE(records[0].toJson().value("serviceMs").isNull(), true);
    QCOMPARE(records[0].toJson().value("reason").toString(), QStringLiteral("camera-offline"));
    const LedgerVerification verification = reader.verify();
    QVERIFY2(verification.ok, qPrintable(verification.why));
    QCOMPARE(verification.records, 2);

    QList<qint64> positions;
    QVERIFY(reader.forEachEntry(0, [&](const LedgerEntry& entry) {
        positions << entry.n();
        return true;
    }));
    // Unlike query, this walk runs from the oldest entry and includes the amendment, hence three
    // positions for two records.
    QCOMPARE(positions, (QList<qint64>{1, 2, 3}));
}

void TestLedger::canonicalFormIsStable()
{
    // The documented form: compact JSON, keys sorted, every field but hash, plus kind and n.
    LedgerAmendment amendment;
    // Compared byte by byte, because the hash is taken over exactly this text: another key order,
    // a space or a new field would give stored entries another hash and make verify reject them.
    amendment.n = 7;
    amendment.recordId = QStringLiteral("r");
    amendment.seq = 3;
    amendment.consoleTime = QStringLiteral("2026-03-07T10:00:00.000+08:00");
    amendment.gates = {{QStringLiteral("192.168.1.11"), true}};
    amendment.prevHash = genesisHash();
    const QByteArray expected =
        QByteArray(R"({"consoleTime":"2026-03-07T10:00:00.000+08:00","gates":[{"address":"192.168.1.11","ok":true}],)"
                   R"("kind":"amendment","n":7,"prevHash":")") +
        genesisHash().toLatin1() + R"(","record":"r","seq":3})";
    QCOMPARE(amendment.canonical(), expected);
    // The well-known SHA-256 result for "abc", which pins both the algorithm and the lower-case
    // hex form.
    QCOMPARE(chainHash("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const QByteArray record = sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted).canonical();
    const QByteArray head = R"({"address":"192.168.1.11","cameraTime":)";
    const QByteArray middle = R"("kind":"record","lane":"A","linkedId":"","message":"国五","n":0,)";
    QVERIFY(record.startsWith(head));
    QVERIFY(record.contains(middle));
    // The hash is computed from this text, so it cannot be part of it.
    QVERIFY(!record.contains("\"hash\""));
    // A record without seals (as every record before them) keeps the pictures it always had, so
    // its hash stays valid.
    const QByteArray pictures = R"("pictures":{"closeUp":"Log/192.168.1.11/2026/03/07/y.jpg",)"
                                R"("scene":"image/2026-03/07/x.jpg","snapshots":["image/2026-03/07/s1.jpg"]},)";
    QVERIFY(record.contains(pictures));
    LedgerAmendment evidence = amendment;
    evidence.kind = QString::fromLatin1(amendment::kEvidence);
    evidence.gates.clear();
    // With clips set and gates cleared, the form has a "clips" key and no "gates" key. The clip's
    // last member is left empty and must not appear in the text at all.
    evidence.clips = {{1, QStringLiteral("video/a.mp4"), QStringLiteral("t"), 15000, 4, QStringLiteral("ab"), {}}};
    const QByteArray evidenceForm =
        QByteArray(R"({"clips":[{"bytes":4,"channel":1,"durationMs":15000,"path":"video/a.mp4","sha256":"ab",)"
                   R"("start":"t"}],"consoleTime":"2026-03-07T10:00:00.000+08:00","kind":"evidence","n":7,)"
                   R"("prevHash":")") +
        genesisHash().toLatin1() + R"(","record":"r","seq":3})";
    QCOMPARE(evidence.canonical(), evidenceForm);
    // 28800 seconds are eight hours, giving +08:00. The zone is fixed so that the result does not
    // depend on the machine; the 120 ms are written as three digits.
    QCOMPARE(ledgerTimeText(QDateTime(QDate(2026, 3, 7), QTime(10, 0, 0, 120), QTimeZone(28800))),
             QStringLiteral("2026-03-07T10:00:00.120+08:00"));
}

void TestLedger::verifyFindsTampering_data()
{
    QTest::addColumn<QStringList>("statements");
    // The seq at which verify must report the first break, not the position n.
    QTest::addColumn<qint64>("firstBroken");
    QTest::addColumn<QString>("why");

    QTest::newRow("plate changed") << QStringList{"UPDATE records SET plate = '京A00000' WHERE seq = 3"} << qint64(3)
                                   << "changed";
    QTest::newRow("decision changed") << QStringList{"UPDATE records SET decision = 'admitted' WHERE seq = 2"}
                                      << qint64(2) << "changed";
    // No WHERE is needed: the test writes a single amendment. It belongs to record 1, so the break
    // is reported there.
    QTest::newRow("gate result changed")
        << QStringList{"UPDATE amendments SET gates = '[{\"address\":\"192.168.1.11\",\"ok\":false}]'"} << qint64(1)
        << "changed";
    QTest::newRow("record removed") << QStringList{"DELETE FROM records WHERE seq = 3"} << qint64(3) << "missing";
    // An amendment has no seq of its own. Without it n goes from 1 to 3, and the gap is reported
    // at record 2, the first entry after it.
    QTest::newRow("amendment removed") << QStringList{"DELETE FROM amendments"} << qint64(2) << "missing";
    // Records 3.. move up one place and a forged record takes place 3, linked and hashed correctly
    // to record 2: the record after it no longer links.
    QTest::newRow("record inserted") << QStringList{"UPDATE records SET seq = -seq - 1, n = -n - 1 WHERE seq >= 3",
                                                    "UPDATE records SET seq = -seq, n = -n WHERE seq < 0", "FORGE 3"}
                                     << qint64(4) << "does not link";
    // Only seq changes places, n stays: afterwards seq 3 has n 5 and seq 4 has n 4, so the two
    // numberings contradict each other from place 3 on. Parking one row at -1 keeps two rows from
    // sharing a seq in between.
    QTest::newRow("records swapped") << QStringList{"UPDATE records SET seq = -1 WHERE seq = 3",
                                                    "UPDATE records SET seq = 3 WHERE seq = 4",
                                                    "UPDATE records SET seq = 4 WHERE seq = -1"}
                                     << qint64(3) << "out of order";
}

void TestLedger::verifyFindsTampering()
{
    QFETCH(QStringList, statements);
    QFETCH(qint64, firstBroken);
    QFETCH(QString, why);

    TestRoot root;
    {
        // Leaves record 1 at n 1, its amendment at n 2 and records 2 to 4 at n 3 to 5; the table's
        // rows and the numbers given to the forged record rely on this layout. The block ends the
        // writer before the file is edited.
        LedgerWriter writer({defaultLedgerPath()});
        const LedgerTicket first = writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted));
        writer.amend(first, {{QStringLiteral("192.168.1.11"), true}}, QStringLiteral("2026-03-07T10:00:01.000+08:00"));
        for (const char* plate : {"晋C24680", "冀B67890", "粤Z99999"})
            writer.append(sampleRecord(QString::fromUtf8(plate), decision::kRefused, reason::kNotCompliant));
        QVERIFY(writer.flush(10000));
    }
    // The chain has to verify before the tampering, otherwise a failure afterwards would prove
    // nothing.
    QVERIFY(LedgerReader().verify().ok);

    // Collects statements and runs them in one go, except that a FORGE entry first runs what has
    // been collected. The order matters: the later records must have moved from place 3 to 4
    // before the forged one can take it.
    QStringList sql;
    for (const QString& statement : statements) {
        if (!statement.startsWith(QLatin1String("FORGE"))) {
            sql << statement;
            continue;
        }
        // The forger knows the form: a record at place 3 (n 4: the amendment is n 2) after record 2.
        editFile(defaultLedgerPath(), sql);
        sql.clear();
        LedgerReader reader;
        const LedgerRecord second = reader
                                        .query(filterWith([&](LedgerFilter& f) {
                                            // The bound itself is excluded and the newest record
                                            // comes first, so a limit of one gives exactly record
                                            // 2, whose hash the forged record has to link to.
                                            f.beforeSeq = 3;
                                            f.limit = 1;
                                        }))
                                        .first();
        QVERIFY(insertForgedRecord(defaultLedgerPath(), sampleRecord(QStringLiteral("京A66666"), decision::kAdmitted),
                                   3, 4, second.hash));
    }
    // Runs what is left after the last FORGE, or all statements of a row that has none.
    editFile(defaultLedgerPath(), sql);

    const LedgerVerification result = LedgerReader().verify();
    QVERIFY(!result.ok);
    QCOMPARE(result.firstBroken, firstBroken);
    QVERIFY2(result.why.contains(why), qPrintable(result.why));
    QCOMPARE(result.toJson().value("firstBroken").toInteger(), firstBroken);
}

void TestLedger::queryFilters_data()
{
    QTest::addColumn<LedgerFilter>("filter");
    QTest::addColumn<QList<qint64>>("seqs");

    // The same moment as in queryFilters, where the records get their times; the time range row
    // holds only while both agree.
    const QDateTime ten(QDate(2026, 3, 7), QTime(10, 0));
    QTest::newRow("all, newest first") << LedgerFilter{} << QList<qint64>{6, 5, 4, 3, 2, 1};
    QTest::newRow("fragment, indexed") << filterWith([&](LedgerFilter& f) { f.plate = "B99"; }) << QList<qint64>{4, 2};
    QTest::newRow("fragment, lower case")
        << filterWith([&](LedgerFilter& f) { f.plate = "b999"; }) << QList<qint64>{4, 2};
    QTest::newRow("chinese fragment") << filterWith([&](LedgerFilter& f) { f.plate = "冀B9"; }) << QList<qint64>{4, 2};
    QTest::newRow("short fragment") << filterWith([&](LedgerFilter& f) { f.plate = "冀"; }) << QList<qint64>{4, 2, 1};
    // Only the queried plate 闽VN0234 contains this fragment; the recognised plate 闽VND2341 of the
    // same record does not.
    QTest::newRow("queried plate") << filterWith([&](LedgerFilter& f) { f.plate = "VN0234"; }) << QList<qint64>{5};
    QTest::newRow("quote is text") << filterWith([&](LedgerFilter& f) { f.plate = "\"x\" OR 1"; }) << QList<qint64>{};
    // As a LIKE wildcard it would match all six records; as plain text it matches none.
    QTest::newRow("percent is text") << filterWith([&](LedgerFilter& f) { f.plate = "%"; }) << QList<qint64>{};
    // Both ends are included: the records at exactly 60 and 180 seconds are found.
    QTest::newRow("time range") << filterWith([&](LedgerFilter& f) {
        f.from = ten.addSecs(60);
        f.to = ten.addSecs(180);
    }) << QList<qint64>{4, 3, 2};
    QTest::newRow("lane") << filterWith([&](LedgerFilter& f) { f.lane = "B"; }) << QList<qint64>{6, 3};
    QTest::newRow("decision") << filterWith([&](LedgerFilter& f) { f.decision = "refused"; }) << QList<qint64>{4, 2};
    // The conditions must hold together: the fragment alone fits 4, 2 and 1, and the decision then
    // drops 1.
    QTest::newRow("combined") << filterWith([&](LedgerFilter& f) {
        f.plate = "冀B";
        f.lane = "A";
        f.decision = "refused";
    }) << QList<qint64>{4, 2};
    // The offset counts from the newest: 6 is skipped, then two follow.
    QTest::newRow("limit and offset") << filterWith([&](LedgerFilter& f) {
        f.limit = 2;
        f.offset = 1;
    }) << QList<qint64>{5, 4};
    QTest::newRow("page by key") << filterWith([&](LedgerFilter& f) {
        f.beforeSeq = 3;
        f.limit = 10;
    }) << QList<qint64>{2, 1};
}

void TestLedger::queryFilters()
{
    QFETCH(LedgerFilter, filter);
    QFETCH(QList<qint64>, seqs);

    TestRoot root;
    const QDateTime ten(QDate(2026, 3, 7), QTime(10, 0));
    // The one record whose queried plate differs from the recognised one. It becomes seq 5, since
    // seq follows the order of the list below.
    LedgerRecord internal = sampleRecord(QStringLiteral("闽VND2341"), decision::kAdmitted, "", "A", ten.addSecs(240));
    internal.queriedPlate = QStringLiteral("闽VN0234");
    writeAll(
        defaultLedgerPath(),
        {sampleRecord(QStringLiteral("冀B12345"), decision::kAdmitted, "", "A", ten),
         sampleRecord(QStringLiteral("冀B99999"), decision::kRefused, reason::kNotCompliant, "A", ten.addSecs(60)),
         sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted, "", "B", ten.addSecs(120)),
         sampleRecord(QStringLiteral("冀B99999"), decision::kRefused, reason::kNotCompliant, "A", ten.addSecs(180)),
         internal,
         sampleRecord(QStringLiteral("无牌车"), decision::kUnchecked, reason::kNoPlate, "B", ten.addSecs(300))});

    LedgerReader reader;
    QCOMPARE(seqsOf(reader.query(filter)), seqs);
    // Paging is cleared so that the walk and the count cover the same selection; the other
    // conditions, beforeSeq among them, stay in force.
    LedgerFilter all = filter;
    all.limit = 0;
    all.offset = 0;
    QList<qint64> visited;
    QVERIFY(reader.forEach(all, [&](const LedgerRecord& record) {
        visited << record.seq;
        return true;
    }));
    QCOMPARE(visited.size(), reader.count(all));
}

void TestLedger::schemaIsVersionedAndANewerFileIsLeftAlone()
{
    TestRoot root;
    writeAll(defaultLedgerPath(), {sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted)});
    {
        LedgerDatabase database;
        QVERIFY(database.open(defaultLedgerPath()).ok());
        QSqlQuery query(database.db());
        QVERIFY(query.exec("PRAGMA user_version") && query.next());
        QCOMPARE(query.value(0).toInt(), LedgerDatabase::kSchemaVersion);
        QVERIFY(query.exec("PRAGMA journal_mode") && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
    }
    // Reopened by the next run: the chain goes on.
    writeAll(defaultLedgerPath(), {sampleRecord(QStringLiteral("冀B67890"), decision::kAdmitted)});
    QCOMPARE(seqsOf(LedgerReader().query({})), (QList<qint64>{2, 1}));
    QVERIFY(LedgerReader().verify().ok);

    // A version above kSchemaVersion, as a later program would leave it.
    editFile(defaultLedgerPath(), {"PRAGMA user_version=99"});
    LedgerStore store;
    QCOMPARE(store.open(defaultLedgerPath()).fault, LedgerFault::Newer);
    // Refusing to open is not enough: the file must also stay under its name and not be treated as
    // damaged.
    QCOMPARE(QDir(root.path("data")).entryList({"*.damaged-*"}), QStringList{});
}

void TestLedger::damagedFileIsSetAsideAndANewOneStarted()
{
    TestRoot root;
    QDir().mkpath(root.path("data"));
    QFile damaged(defaultLedgerPath());
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // Lacks the header that every SQLite file starts with, so it cannot be opened as a database.
    // The repeated byte makes it easy to check later that the content was kept.
    damaged.write(QByteArray(8192, '\x5a'));
    damaged.close();

    LedgerWriter writer({defaultLedgerPath()});
    Heard heard(writer);
    // The caller gets its commit as usual: the record lands in the replacement file without being
    // appended again.
    QVERIFY(writer.waitCommitted(writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted)), 10000));
    QTRY_COMPARE(heard.aside.size(), 1);
    const QString asidePath = heard.aside.first();
    QFile kept(asidePath);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray(8192, '\x5a'));
    QVERIFY(QFileInfo(asidePath).fileName().startsWith(QLatin1String("ledger.sqlite.damaged-")));
    // The log has to name the file set aside, so that someone can find it later.
    QFile log(logs().namedLogPath(QStringLiteral("ledger")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(QFileInfo(asidePath).fileName().toUtf8()));
    // The new file starts a chain of its own, with numbering back at 1.
    QCOMPARE(seqsOf(LedgerReader().query({})), QList<qint64>{1});
    QVERIFY(LedgerReader().verify().ok);
}

void TestLedger::unwritableFolderKeepsRecordsUntilItIsBack_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("disk full") << false;
    QTest::newRow("read-only folder") << true;
}

void TestLedger::unwritableFolderKeepsRecordsUntilItIsBack()
{
    QFETCH(bool, readOnly);
    TestRoot root;
    QVERIFY(QDir().mkpath(root.path("data")));
    QString why;
    // The folder stays unwritable for as long as this object lives. It is declared after root, so
    // on an early return it is gone before the folder beneath it. Where the system does not allow
    // such a mount, the test is skipped with the reason.
    auto mount = unwritableFolder(root.path("data"), readOnly, &why);
    if (!mount)
        QSKIP(qPrintable(why));

    LedgerWriter writer({defaultLedgerPath(), 100});
    Heard heard(writer);
    QElapsedTimer waited;
    waited.start();
    const LedgerTicket first = writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted));
    // Must give up as soon as the disk proves broken; the time check below tells this from a wait
    // that merely ran out after 10 seconds.
    QVERIFY(!writer.waitCommitted(first, 10000));
    QVERIFY2(waited.elapsed() < 2000, "a barrier waiting for the ledger must not wait long on a broken disk");
    QVERIFY(writer.failing());
    // Amends a record that is itself not stored yet; both have to be kept, and in this order.
    writer.amend(first, {{QStringLiteral("192.168.1.11"), true}}, QStringLiteral("2026-03-07T10:00:01.000+08:00"));
    writer.append(sampleRecord(QStringLiteral("冀B67890"), decision::kRefused, reason::kServiceError));
    QTRY_COMPARE(heard.failed, 1);
    QTest::qWait(300); // retries meanwhile: still one failure reported
    QCOMPARE(heard.failed, 1);
    // Two records and the amendment: nothing is dropped while the retries fail.
    QCOMPARE(writer.pendingCount(), 3);

    mount.reset(); // the folder underneath is writable
    QTRY_COMPARE_WITH_TIMEOUT(writer.pendingCount(), 0, 10000);
    QTRY_COMPARE(heard.recovered, 1);
    QCOMPARE(writer.pendingCount(), 0);
    LedgerReader reader;
    const QList<LedgerRecord> records = reader.query({});
    // The kept entries were written in the order of their appending and took the numbers they
    // would have had on a working disk.
    QCOMPARE(seqsOf(records), (QList<qint64>{2, 1}));
    QCOMPARE(records[1].gates.size(), 1);
    QVERIFY(reader.verify().ok);
}

void TestLedger::appendsFromSeveralThreadsKeepOneChain()
{
    TestRoot root;
    LedgerWriter writer({defaultLedgerPath()});
    // Runs on two threads at once, sharing one writer. Both lanes use the same plates, 京A00000 to
    // 京A00049, so only the lane tells their records apart.
    const auto lane = [&writer](const char* laneName) {
        for (int i = 0; i < 50; ++i) {
            const LedgerTicket ticket =
                writer.append(sampleRecord(QStringLiteral("京A%1").arg(i, 5, 10, QLatin1Char('0')), decision::kAdmitted,
                                           "", QString::fromLatin1(laneName)));
            // Every fifth record is amended after its commit, ten in each lane; the others may be
            // amended while still waiting to be written, so both cases occur.
            if (i % 5 == 0)
                writer.waitCommitted(ticket, 10000);
            writer.amend(ticket, {{QStringLiteral("192.168.1.11"), true}}, QString());
        }
    };
    std::unique_ptr<QThread> a(QThread::create(lane, "A"));
    std::unique_ptr<QThread> b(QThread::create(lane, "B"));
    a->start();
    b->start();
    LedgerReader reader; // reads while the writer writes
    for (int i = 0; i < 10; ++i)
        reader.query(filterWith([&](LedgerFilter& f) { f.limit = 20; }));
    // Both threads must have ended before the flush, otherwise records appended after it could be
    // missing from the count.
    a->wait();
    b->wait();
    QVERIFY(writer.flush(10000));
    QCOMPARE(reader.count({}), 100);
    // 100 records and 100 amendments, interleaved in an order that changes from run to run, must
    // still form one unbroken chain.
    const LedgerVerification verification = reader.verify();
    QVERIFY2(verification.ok, qPrintable(verification.why));
    // Exactly one gate result each: an amendment that got lost or was attached to another lane's
    // record would show up here as zero or two.
    for (const LedgerRecord& record : reader.query({}))
        QCOMPARE(record.gates.size(), 1);
}

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
