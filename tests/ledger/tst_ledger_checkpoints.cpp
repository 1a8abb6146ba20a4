// Signed checkpoints in the chain: where the console makes them, and what each way of tampering
// with a ledger file meets in `verify` and in a printed checkpoint.
#include "ForgedRecord.h"
#include "LedgerFixture.h"
#include "TestRoot.h"
#include "foundation/KeyFile.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerRows.h"
#include "ledger/LedgerStore.h"
#include "ledger/LedgerWriter.h"
#include "ledger/VehicleArchive.h"

#include <QFile>
#include <QSqlQuery>
#include <QtTest>

#include <sys/time.h>

using namespace doruvura;

namespace {
const QString kDevice = QStringLiteral("GATE-0815");

// Runs raw SQL on the ledger through a connection of its own, past the writer, so no hash,
// checkpoint or index is brought up to date. An empty list only opens and closes the file. A
// QVERIFY that fails in here marks the test as failed but returns from this helper only, so the
// caller goes on.
void editFile(const QString& path, const QStringList& statements)
{
    LedgerDatabase edit;
    QVERIFY(edit.open(path).ok());
    for (const QString& sql : statements) {
        const LedgerStatus status = edit.exec(sql);
        QVERIFY2(status.ok(), qPrintable(sql + ": " + status.error));
    }
}

// Reads the chain from its start in order. The callback returns true to be given the next entry;
// false would end the walk early.
QList<LedgerEntry> entriesOf(const QString& path)
{
    QList<LedgerEntry> entries;
    LedgerReader(path).forEachEntry(0, [&](const LedgerEntry& entry) {
        entries.append(entry);
        return true;
    });
    return entries;
}

// Gives chain numbers, not list indexes: in an untouched chain the entry numbered n is at index n
// - 1. Checkpoints take numbers like any other entry, so three of them among ten entries can stand
// at 2, 7 and 10.
QList<qint64> checkpointPositions(const QList<LedgerEntry>& entries)
{
    QList<qint64> positions;
    for (const LedgerEntry& entry : entries)
        if (entry.isCheckpoint())
            positions << entry.n();
    return positions;
}

// The same records as a fresh chain of another file, written by a store with this key (or none);
// the forger's change is made on the way.
void rebuild(const QString& path, const std::optional<SigningKey>& key, const std::function<void(LedgerEntry&)>& change)
{
    // Copies are taken because the change edits them. The old checkpoints are dropped, as they
    // state hashes of the old chain; the store puts the rest in a chain of its own and makes new
    // checkpoints if it has a signer.
    QList<LedgerEntry> entries;
    for (LedgerEntry entry : entriesOf(path)) {
        if (entry.isCheckpoint())
            continue;
        change(entry);
        entries.append(entry);
    }
    // The request goes last, so that a store with a key closes the new chain with a checkpoint
    // over the records before it.
    entries.append(LedgerEntry::checkpointRequest(ledgerTimeText(QDateTime::currentDateTime())));
    const QString rebuilt = path + QStringLiteral(".rebuilt");
    {
        // The inner scope closes the store before its files are moved below.
        LedgerStore store;
        QVERIFY(store.open(rebuilt).ok());
        if (key)
            store.setSigner(*key, kDevice);
        QVERIFY(store.append(entries).ok());
    }
    // The old write-ahead log must go with the old database, or SQLite could meet a log that
    // belongs to another file. The main file must go too, because QFile::rename does not
    // overwrite.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    QVERIFY(QFile::rename(rebuilt, path));
    // The results are not checked: SQLite normally removes these side files at the last clean
    // close, so there may be nothing to move.
    for (const char* suffix : {"-wal", "-shm"})
        QFile::rename(rebuilt + QLatin1String(suffix), path + QLatin1String(suffix));
}
} // namespace

class TestLedgerCheckpoints : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so every row of
    // the tampering table starts with a fresh folder, key and time base.
    void init();
    void consoleMakesCheckpointsWhereTheyAreDue();
    void newDayBeginsAfterTheClosingCheckpoint();
    void checkpointFormsAreStable();
    void idleConsoleCheckpointsItsNewestEntries();
    void archiveChangesAreCoveredAtOnce();
    void eachAttackIsMetOrNamed_data();
    void eachAttackIsMetOrNamed();
    void olderLedgerWithoutCheckpointsStillVerifies();
    void reportFindsTheDaysClosingCheckpoint();

private:
    // Writes the fixture chain: records two hours ago, 1, 2, 7, 8 and 9 minutes apart, one with
    // its gates, and the console ending.
    void writeChain(int idleMs = 60000);
    // Gathers what verify needs to judge checkpoints: the public key, when the key was made, and
    // the current time. The time is taken at the call, and a test may move it on to see how an old
    // ledger is judged.
    CheckpointKey deviceKey() const;

    std::unique_ptr<TestRoot> root_;
    QString keyFile_;
    QDateTime base_;
};

void TestLedgerCheckpoints::init()
{
    root_ = std::make_unique<TestRoot>();
    keyFile_ = root_->path(QStringLiteral("config/signing.key"));
    // With true, load makes the key file when there is none; with false, as in deviceKey(), it
    // only reads one.
    QVERIFY(SigningKey::load(keyFile_, true));
    // Made at the console's first start, two days ago.
    const QByteArray name = QFile::encodeName(keyFile_);
    const timeval twoDaysAgo = {QDateTime::currentSecsSinceEpoch() - 2 * 86400, 0};
    // utimes takes the access time first, then the modification time; both are set to the same
    // moment, and 0 means success.
    const timeval times[2] = {twoDaysAgo, twoDaysAgo};
    QCOMPARE(::utimes(name.constData(), times), 0);
    // Two hours back puts the whole fixture chain, up to 9 minutes later, in the past but after
    // the key was made. Its records are thus old enough for a missing checkpoint to count.
    base_ = QDateTime::currentDateTime().addSecs(-2 * 3600);
}

CheckpointKey TestLedgerCheckpoints::deviceKey() const
{
    return {SigningKey::load(keyFile_, false)->publicKeyText(), KeyFile(keyFile_).madeAtMs(),
            QDateTime::currentMSecsSinceEpoch()};
}

void TestLedgerCheckpoints::writeChain(int idleMs)
{
    // With the default 60 s, the idle checkpoint stays out of a test that runs quickly, so the
    // last checkpoint comes from the writer ending when this function returns, after the flush.
    LedgerWriter::Options options{defaultLedgerPath()};
    options.signingKeyFile = keyFile_;
    options.device = kDevice;
    options.checkpointIdleMs = idleMs;
    LedgerWriter writer(options);
    const LedgerTicket first =
        writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted, "", "A", base_));
    writer.amend(first, {{QStringLiteral("192.168.1.11"), true}}, ledgerTimeText(base_.addSecs(1)));
    // Minutes 1 and 2 fall within the interval after the first checkpoint and get none. Minute 7
    // is past it, so a checkpoint follows; 8 and 9 are close to that one and wait for the end. The
    // records get seq 2 to 6.
    for (int minutes : {1, 2, 7, 8, 9})
        writer.append(sampleRecord(QStringLiteral("晋C2468%1").arg(minutes), decision::kRefused, reason::kNotCompliant,
                                   "A", base_.addSecs(60 * minutes)));
    QVERIFY(writer.flush(10000));
}

void TestLedgerCheckpoints::consoleMakesCheckpointsWhereTheyAreDue()
{
    writeChain();
    const QList<LedgerEntry> entries = entriesOf(defaultLedgerPath());
    // After the first record, after the record 7 minutes on (past the interval), at the end.
    QCOMPARE(checkpointPositions(entries), (QList<qint64>{2, 7, 10}));
    // The checkpoint is entry 10 but speaks of the entry before it: its n is 9 and its head hash
    // is that of index 8, which is entry 9.
    const LedgerCheckpoint last = entries.last().amendment.statement();
    QCOMPARE(last.n, 9);
    QCOMPARE(last.headHash, entries.at(8).hash());
    QCOMPARE(last.device, kDevice);
    QVERIFY(checkpointSigned(last, deviceKey().publicKey));

    const LedgerVerification verification = LedgerReader().verify(deviceKey());
    QVERIFY2(verification.ok, qPrintable(verification.why));
    QCOMPARE(verification.checkpoints, 3);
    // Ten entries are six records, one gates amendment and three checkpoints; verify counts
    // records and checkpoints separately.
    QCOMPARE(verification.records, 6);
    // Folding a checkpoint into its record adds nothing.
    QCOMPARE(LedgerReader().query({}).first().gates.size(), 0);

    // A clock set back: the next entry is before the last checkpoint, and gets one of its own.
    {
        LedgerWriter::Options options{defaultLedgerPath()};
        options.signingKeyFile = keyFile_;
        options.device = kDevice;
        LedgerWriter writer(options);
        writer.append(sampleRecord(QStringLiteral("京A00001"), decision::kAdmitted, "", "A", base_.addSecs(-3600)));
        QVERIFY(writer.flush(10000));
    }
    // The first three positions are skipped. The record is entry 11 and its checkpoint 12; the
    // writer's end adds no second one, since nothing follows entry 12.
    QCOMPARE(checkpointPositions(entriesOf(defaultLedgerPath())).mid(3), (QList<qint64>{12}));
    const LedgerVerification again = LedgerReader().verify(deviceKey());
    QVERIFY2(again.ok, qPrintable(again.why));
}

void TestLedgerCheckpoints::newDayBeginsAfterTheClosingCheckpoint()
{
    // A fixed time of day makes the crossing of midnight independent of when the test runs.
    // Minutes 0, 1 and 4 give 23:57, 23:58 and 00:01, so the third record is the first of the next
    // day.
    const QDateTime late(QDate::currentDate().addDays(-3), QTime(23, 57));
    {
        LedgerWriter::Options options{defaultLedgerPath()};
        options.signingKeyFile = keyFile_;
        options.device = kDevice;
        LedgerWriter writer(options);
        for (int minutes : {0, 1, 4})
            writer.append(sampleRecord(QStringLiteral("京A0000%1").arg(minutes), decision::kAdmitted, "", "A",
                                       late.addSecs(60 * minutes)));
        QVERIFY(writer.flush(10000));
    }
    // After the first record; closing the day before the record of 00:01; at the end.
    QCOMPARE(checkpointPositions(entriesOf(defaultLedgerPath())), (QList<qint64>{2, 4, 6}));
    const LedgerVerification verification = LedgerReader().verify(deviceKey());
    QVERIFY2(verification.ok, qPrintable(verification.why));
    // The closing checkpoint is entry 4, but n names the last entry it covers, the 23:58 record at
    // 3.
    QCOMPARE(LedgerReader().closingCheckpoint(late.date())->n, 3);
}

// Pins the exact bytes of the hashed and the signed form. Hashes and signatures are made over
// these bytes, so a changed key order, space or field name would make ledgers and printed
// checkpoints already in use fail to verify.
void TestLedgerCheckpoints::checkpointFormsAreStable()
{
    LedgerAmendment a;
    a.kind = QString::fromLatin1(amendment::kCheckpoint);
    a.n = 10;
    a.recordId = QStringLiteral("r");
    a.seq = 6;
    a.consoleTime = QStringLiteral("2026-03-07T23:59:59.000+08:00");
    a.prevHash = QString(64, QLatin1Char('a'));
    // No time is given here; the signed form expected below takes it from the amendment's
    // consoleTime through statement().
    a.checkpoint = {kDevice, 9, a.prevHash, {}, QString(128, QLatin1Char('b'))};
    const QByteArray hash = a.prevHash.toLatin1();
    // In the chain form n is the checkpoint's own number, 10, and head the entry it covers, 9. In
    // the signed form n is that 9, and the signature is left out, since it cannot cover itself.
    const QByteArray canonical =
        QByteArray("{\"consoleTime\":\"2026-03-07T23:59:59.000+08:00\",\"device\":\"GATE-0815\","
                   "\"head\":9,\"headHash\":\"") +
        hash + "\",\"kind\":\"checkpoint\",\"n\":10,\"prevHash\":\"" + hash +
        "\",\"record\":\"r\",\"seq\":6,\"signature\":\"" + QByteArray(128, 'b') + "\"}";
    QCOMPARE(a.canonical(), canonical);
    const LedgerCheckpoint statement = a.statement();
    const QByteArray signedForm = QByteArray("{\"device\":\"GATE-0815\",\"headHash\":\"") + hash +
                                  "\",\"kind\":\"checkpoint\",\"n\":9,\"time\":\"2026-03-07T23:59:59.000+08:00\"}";
    QCOMPARE(statement.signedForm(), signedForm);
    // A printed checkpoint must survive the way to text and back unchanged. Text that lacks fields
    // is refused rather than filled with defaults.
    QCOMPARE(LedgerCheckpoint::fromText(statement.text()), statement);
    QVERIFY(!LedgerCheckpoint::fromText(QStringLiteral("{\"n\":9}")));
    QVERIFY(!LedgerCheckpoint::fromText(QStringLiteral("not json")));

    const std::optional<SigningKey> key = SigningKey::load(keyFile_, false);
    // An Ed25519 public key is 32 bytes, hence 64 hex digits.
    QVERIFY(QRegularExpression(QStringLiteral("^ed25519:[0-9a-f]{64}$")).match(key->publicKeyText()).hasMatch());
    LedgerCheckpoint signedOne = statement;
    // Signing fills in the signature in place, over the 128 letters it held before.
    key->sign(signedOne);
    QVERIFY(checkpointSigned(signedOne, key->publicKeyText()));
    signedOne.n = 8; // a replay under another number
    QVERIFY(!checkpointSigned(signedOne, key->publicKeyText()));
    // The key file is private and is not made again over an existing one.
    QCOMPARE(QFile::permissions(keyFile_) & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
    QCOMPARE(SigningKey::load(keyFile_, true)->publicKeyText(), key->publicKeyText());
}

void TestLedgerCheckpoints::idleConsoleCheckpointsItsNewestEntries()
{
    LedgerWriter::Options options{defaultLedgerPath()};
    options.signingKeyFile = keyFile_;
    options.device = kDevice;
    // This is real time, unlike the record times. The two records are 60 s apart, within the
    // interval, so only the idle pause can make the checkpoint at 4.
    options.checkpointIdleMs = 200;
    LedgerWriter writer(options);
    writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted, "", "A", base_));
    writer.append(sampleRecord(QStringLiteral("京A12346"), decision::kAdmitted, "", "A", base_.addSecs(60)));
    QVERIFY(writer.flush(10000));
    // The writer must still be alive while this polls; its end would make the same checkpoint and
    // prove nothing about idling.
    QTRY_COMPARE_WITH_TIMEOUT(checkpointPositions(entriesOf(defaultLedgerPath())), (QList<qint64>{2, 4}), 5000);
}

// The vehicle archive writes through a connection of its own, with the console's key: its change
// is covered by a checkpoint at once (no idle writer of that connection follows it), and the
// console's writer, holding the file open all along, goes on after them.
void TestLedgerCheckpoints::archiveChangesAreCoveredAtOnce()
{
    LedgerWriter::Options options{defaultLedgerPath()};
    options.signingKeyFile = keyFile_;
    options.device = kDevice;
    LedgerWriter writer(options);
    const QDateTime now = QDateTime::currentDateTime();
    writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted, "", "A", now.addSecs(-60)));
    QVERIFY(writer.flush(10000));

    VehicleArchive archive;
    QVERIFY(archive.open(defaultLedgerPath()).ok());
    archive.signWith(keyFile_, kDevice);
    ArchiveVehicle truck;
    truck.plate = QStringLiteral("京A12345");
    truck.vin = QStringLiteral("LFV2A21K8A3000001");
    QVERIFY(archive.add(truck, {kDevice, QStringLiteral("张三")}).ok);
    // Entry 1 is the record, 2 its checkpoint, 3 the archive change and 4 the checkpoint over that
    // change.
    QCOMPARE(checkpointPositions(entriesOf(defaultLedgerPath())), (QList<qint64>{2, 4}));
    // Moves the clock well past the time an uncovered tail may stand, so a change left without a
    // checkpoint would be reported.
    CheckpointKey muchLater = deviceKey();
    muchLater.nowMs += 3 * kUncoveredTailMs; // nothing written since
    const LedgerVerification covered = LedgerReader().verify(muchLater);
    QVERIFY2(covered.ok, qPrintable(covered.why));

    writer.append(sampleRecord(QStringLiteral("京A12346"), decision::kAdmitted, "", "A", now));
    QVERIFY(writer.flush(10000));
    // Index 4 is entry 5. The writer last knew entry 2, so it has to link to the archive's entry
    // 4; linking to its own last entry would break the chain.
    QCOMPARE(entriesOf(defaultLedgerPath()).at(4).record.plate, QStringLiteral("京A12346"));
    const LedgerVerification after = LedgerReader().verify(deviceKey());
    QVERIFY2(after.ok, qPrintable(after.why));
}

// Each row is either SQL run on the file or, with a named attack, a step done in code. The two
// expected texts are matched as parts of the message, and an empty one means that check must pass.
void TestLedgerCheckpoints::eachAttackIsMetOrNamed_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QString>("verifyWhy");     // empty: verify finds nothing
    QTest::addColumn<QString>("checkpointWhy"); // what the printed closing checkpoint says; empty: extended

    // The chain: 1 r1, 2 cp, 3 gates of r1, 4 r2, 5 r3, 6 r4 (+7 min), 7 cp, 8 r5, 9 r6, 10 cp.
    QTest::newRow("field changed") << "" << QStringList{"UPDATE records SET plate = '京A00000' WHERE seq = 3"}
                                   << "entry 5 was changed"
                                   << "";
    // Here seq counts records and n counts entries: seq 3 is entry 5. Its going leaves a gap in
    // the numbers, so both verify and the proof of the printed checkpoint stop there.
    QTest::newRow("record removed") << "" << QStringList{"DELETE FROM records WHERE seq = 3"} << "missing"
                                    << "link";
    QTest::newRow("checkpoint removed") << "" << QStringList{"DELETE FROM amendments WHERE n = 7"} << "missing"
                                        << "link";
    // What remains, 1 to 7, ends in a genuine checkpoint and verifies. Only the printed checkpoint
    // over entry 9 shows the loss. The 'delete' insert is how FTS5 takes rows out of an index; it
    // comes first because it reads the plates from the records deleted next.
    QTest::newRow("newest cut off after a checkpoint")
        << ""
        << QStringList{"INSERT INTO records_plate(records_plate, rowid, plate, queriedPlate)"
                       " SELECT 'delete', seq, plate, queriedPlate FROM records WHERE n > 7",
                       "DELETE FROM records WHERE n > 7", "DELETE FROM amendments WHERE n > 7"}
        << ""
        << "cut off";
    // Entries 1 to 6 remain, and 3 to 6 have no checkpoint after them although they are two hours
    // old.
    QTest::newRow("newest cut off with their checkpoint")
        << "" << QStringList{"DELETE FROM records WHERE n > 6", "DELETE FROM amendments WHERE n > 6"}
        << "no checkpoint after them"
        << "cut off";
    // The forged entry links correctly to entry 10, so the printed checkpoint still holds; what
    // gives it away is that no signed checkpoint covers it.
    QTest::newRow("forged record appended") << "append" << QStringList{} << "no checkpoint after them"
                                            << "";
    QTest::newRow("consoleMs shifted a day")
        << "" << QStringList{"UPDATE records SET consoleMs = consoleMs + 86400000 WHERE seq = 2"} << "consoleMs"
        << "";
    QTest::newRow("plate index row deleted")
        << ""
        << QStringList{"INSERT INTO records_plate(records_plate, rowid, plate, queriedPlate)"
                       " SELECT 'delete', seq, plate, queriedPlate FROM records WHERE seq = 2"}
        << "plate index"
        << "";
    // Without a key the new chain has six records and a gates amendment, which is too few to reach
    // the printed checkpoint's 9, and the first record lacks its checkpoint.
    QTest::newRow("chain rebuilt without the key")
        << "rebuild" << QStringList{} << "checkpoint after entry 1 is missing"
        << "before the checkpoint's 9";
    QTest::newRow("chain rebuilt with another key")
        << "rebuild-other-key" << QStringList{} << "not signed by this device's key"
        << "rewritten";
    // With the right key every signature is good and verify passes. The changed plate at seq 2
    // alters each later hash, so the printed hash of entry 9 no longer matches.
    QTest::newRow("chain rebuilt with the stolen key") << "rebuild-stolen-key" << QStringList{} << ""
                                                       << "rewritten";
}

void TestLedgerCheckpoints::eachAttackIsMetOrNamed()
{
    QFETCH(QString, attack);
    QFETCH(QStringList, statements);
    QFETCH(QString, verifyWhy);
    QFETCH(QString, checkpointWhy);

    writeChain();
    const QList<LedgerEntry> before = entriesOf(defaultLedgerPath());
    // Taken before the tampering, as a printout on paper would be.
    const LedgerCheckpoint printed = before.last().amendment.statement();
    editFile(defaultLedgerPath(), statements);
    const auto changePlate = [](LedgerEntry& entry) {
        if (entry.kind == LedgerEntry::Kind::Record && entry.record.seq == 2)
            entry.record.plate = QStringLiteral("京A00000");
    };
    if (attack == QLatin1String("append")) {
        // Takes the next free numbers, seq 7 and n 11, and the last entry's hash as its link.
        QVERIFY(insertForgedRecord(
            defaultLedgerPath(),
            sampleRecord(QStringLiteral("京A66666"), decision::kAdmitted, "", "A", base_.addSecs(600)), 7, 11,
            before.last().hash()));
    } else if (attack == QLatin1String("rebuild")) {
        rebuild(defaultLedgerPath(), std::nullopt, changePlate);
    } else if (attack == QLatin1String("rebuild-other-key")) {
        rebuild(defaultLedgerPath(), SigningKey::load(root_->path(QStringLiteral("other.key")), true), changePlate);
    } else if (attack == QLatin1String("rebuild-stolen-key")) {
        rebuild(defaultLedgerPath(), SigningKey::load(keyFile_, false), changePlate);
    }

    LedgerReader reader;
    const LedgerVerification verification = reader.verify(deviceKey());
    // An empty expected text asks for ok, any other for a failure. The text check after it then
    // passes trivially for the empty case.
    QVERIFY2(verification.ok == verifyWhy.isEmpty(), qPrintable(verification.why));
    QVERIFY2(verification.why.contains(verifyWhy), qPrintable(verification.why));
    const QList<LedgerReader::CheckpointProof> proofs = reader.prove({printed}, deviceKey().publicKey);
    QCOMPARE(proofs.size(), 1);
    QVERIFY2(proofs.first().ok == checkpointWhy.isEmpty(), qPrintable(proofs.first().why));
    QVERIFY2(proofs.first().why.contains(checkpointWhy), qPrintable(proofs.first().why));
}

void TestLedgerCheckpoints::olderLedgerWithoutCheckpointsStillVerifies()
{
    // Written before the console had a key (records older than the key), then continued with it.
    {
        // With no key file in its options this writer makes no checkpoints. Its three records are
        // 10, 9 and 8 days old and the key two days, so verify does not ask for any.
        LedgerWriter writer({defaultLedgerPath()});
        for (int day : {10, 9, 8})
            writer.append(sampleRecord(QStringLiteral("京A1234%1").arg(day), decision::kAdmitted, "", "A",
                                       QDateTime::currentDateTime().addDays(-day)));
        QVERIFY(writer.flush(10000));
    }
    QVERIFY(LedgerReader().verify(deviceKey()).ok);
    writeChain();
    const LedgerVerification verification = LedgerReader().verify(deviceKey());
    QVERIFY2(verification.ok, qPrintable(verification.why));
    // Entries 1 to 3 are the old records; the first record written with the key is entry 4, and
    // its checkpoint 5.
    QCOMPARE(checkpointPositions(entriesOf(defaultLedgerPath())).first(), 5);
}

void TestLedgerCheckpoints::reportFindsTheDaysClosingCheckpoint()
{
    writeChain();
    const std::optional<LedgerCheckpoint> closing = LedgerReader().closingCheckpoint(base_.date());
    QVERIFY(closing);
    QCOMPARE(closing->n, 9);
    // A day without a checkpoint gives an empty optional, not the nearest one.
    QVERIFY(!LedgerReader().closingCheckpoint(base_.date().addDays(-1)));
}

QTEST_GUILESS_MAIN(TestLedgerCheckpoints)
#include "tst_ledger_checkpoints.moc"
