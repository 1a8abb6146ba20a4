/*
 * Checks the daily figures computed from a ledger: decisions, service checks, evidence and the
 * spread over the hours. Each test makes its own program folder, fills or leaves out the ledger,
 * and lets LedgerFigures::compute fill a DayFigures. The PictureRetention handed to LedgerFigures
 * must look at the same folder, because evidence is judged by the files found there and by the
 * retention date. The expected values are plain lists in the data tables, laid out in the order
 * the tests collect them.
 */
#include "FiguresFixture.h"
#include "TestRoot.h"

#include "foundation/PictureRetention.h"
#include "foundation/WholeFile.h"
#include "ledger/LedgerFigures.h"

#include <QtTest>

using namespace doruvura;

using Counts = QMap<QString, qint64>;

class TestLedgerFigures : public QObject {
    Q_OBJECT
private slots:
    void figuresOfADay_data();
    void figuresOfADay();
    void evidenceRemovedByRetentionIsNamedSo();
    void aMissingLedgerGivesEmptyFigures();
    void evidenceCountsTheClipsAndSnapshotsOfEveryChannel_data();
    void evidenceCountsTheClipsAndSnapshotsOfEveryChannel();
};

void TestLedgerFigures::figuresOfADay_data()
{
    // An empty lane means both lanes together.
    QTest::addColumn<QString>("lane");
    QTest::addColumn<QList<qint64>>("counts"); // vehicles, admitted, refused, unchecked, dropped, manual
    QTest::addColumn<Counts>("refusedBy");
    QTest::addColumn<Counts>("uncheckedBy");
    QTest::addColumn<QList<qint64>>("checks");   // made, answered, median ms, p95 ms
    QTest::addColumn<QList<qint64>>("evidence"); // complete, seq of each incomplete one
    QTest::addColumn<QList<qint64>>("hours");    // hour * 10 + column of figureDecisions(), one per record

    // The vehicles are the sum of admitted, refused, unchecked and dropped: 3 + 3 + 2 + 1 = 9. The
    // manual opening is not a vehicle but has a cell in the hours, so those list ten.
    const Counts allRefused = {{"not-compliant", 1}, {"unknown-vehicle", 1}, {"service-error", 1}};
    QTest::newRow("both lanes") << QString() << QList<qint64>{9, 3, 3, 2, 1, 1} << allRefused
                                << Counts{{"no-plate", 1}, {"service-off", 1}} << QList<qint64>{6, 5, 200, 5000}
                                << QList<qint64>{2, 2} << QList<qint64>{80, 80, 92, 92, 92, 103, 103, 114, 111, 120};
    // Lanes A and B add up to the first row for counts, checks made and checks answered (4 + 2 and
    // 3 + 2). Median and p95 are worked out anew for each selection: 300 and 150 ms alone, 200
    // together.
    QTest::newRow("lane A") << QStringLiteral("A") << QList<qint64>{6, 2, 2, 1, 1, 1}
                            << Counts{{"unknown-vehicle", 1}, {"service-error", 1}} << Counts{{"no-plate", 1}}
                            << QList<qint64>{4, 3, 300, 5000} << QList<qint64>{1, 2}
                            << QList<qint64>{80, 80, 92, 92, 103, 114, 111};
    QTest::newRow("lane B") << QStringLiteral("B") << QList<qint64>{3, 1, 1, 1, 0, 0} << Counts{{"not-compliant", 1}}
                            << Counts{{"service-off", 1}} << QList<qint64>{2, 2, 150, 200} << QList<qint64>{1}
                            << QList<qint64>{92, 103, 120};
}

void TestLedgerFigures::figuresOfADay()
{
    QFETCH(QString, lane);
    QFETCH(QList<qint64>, counts);
    QFETCH(Counts, refusedBy);
    QFETCH(Counts, uncheckedBy);
    QFETCH(QList<qint64>, checks);
    QFETCH(QList<qint64>, evidence);
    QFETCH(QList<qint64>, hours);

    TestRoot root;
    FiguresDay::write(defaultLedgerPath());
    PictureRetention pictures(root.dir.path());
    LedgerFigures figures(defaultLedgerPath(), pictures);
    DayFigures day;
    QVERIFY2(figures.compute(FiguresDay::day(), lane, day), qPrintable(figures.lastError()));

    QCOMPARE((QList<qint64>{day.vehicles, day.admitted, day.refused, day.unchecked, day.dropped, day.manual}), counts);
    QCOMPARE(day.refusedBy, refusedBy);
    QCOMPARE(day.uncheckedBy, uncheckedBy);
    QCOMPARE((QList<qint64>{day.checks, day.checksAnswered, day.medianCheckMs, day.p95CheckMs}), checks);
    // Puts the number of complete vehicles first and then the seq of each incomplete one, so {2,
    // 2} means two complete and record 2 incomplete. An unexpected extra item fails the comparison
    // too.
    QList<qint64> seen{day.evidenceComplete};
    for (const IncompleteEvidence& item : day.incomplete)
        seen << item.seq;
    QCOMPARE(seen, evidence);
    if (!day.incomplete.isEmpty())
        QCOMPARE(day.incomplete.first().missing, QStringList{QStringLiteral("车牌特写")});

    // Starts at zero and counts one per listed cell: 114 is hour 11, column 4, and 92 listed three
    // times gives 3 in hour 9, column 2. The whole table is compared, so a count in a wrong hour
    // shows up.
    std::array<std::array<qint64, 5>, 24> expectedHours{};
    for (qint64 cell : hours)
        ++expectedHours[size_t(cell / 10)][size_t(cell % 10)];
    QCOMPARE(day.perHour, expectedHours);
}

void TestLedgerFigures::evidenceRemovedByRetentionIsNamedSo()
{
    TestRoot root;
    FiguresDay::write(defaultLedgerPath());
    // The date is the day after the fixture's pictures, so retention accounts for the missing
    // close-up. The vehicle stays incomplete, but the wording tells an expired picture from a lost
    // one.
    QVERIFY(WriteWholeFile(root.path("data/pictureRetention.json"), R"({"removedBefore": "2026-03-08"})"));
    PictureRetention pictures(root.dir.path());
    LedgerFigures figures(defaultLedgerPath(), pictures);
    DayFigures day;
    QVERIFY(figures.compute(FiguresDay::day(), QStringLiteral("A"), day));
    QCOMPARE(day.incomplete.size(), 1);
    QCOMPARE(day.incomplete.first().missing, QStringList{QStringLiteral("车牌特写(已过保留期)")});
}

void TestLedgerFigures::aMissingLedgerGivesEmptyFigures()
{
    TestRoot root;
    PictureRetention pictures(root.dir.path());
    LedgerFigures figures(defaultLedgerPath(), pictures);
    DayFigures day;
    // A missing ledger is a success with nothing in it. Availability is -1 because with no checks
    // there is no percentage to give, and computing must not create the database file.
    QVERIFY(figures.compute(FiguresDay::day(), QString(), day));
    QCOMPARE(day.vehicles, 0);
    QCOMPARE(day.availabilityPercent(), -1.0);
    QVERIFY(!QFile::exists(defaultLedgerPath()));
}

// A vehicle on a lane with two video channels, both recording clips.
void TestLedgerFigures::evidenceCountsTheClipsAndSnapshotsOfEveryChannel_data()
{
    QTest::addColumn<int>("snapshots");      // of the two channels
    QTest::addColumn<bool>("fromChannel2");  // the one snapshot's file name says channel 2
    QTest::addColumn<QList<int>>("clipsOk"); // channels whose clip arrived on disk
    QTest::addColumn<int>("clipBytes");      // as the ledger holds it (the file has 4 bytes)
    QTest::addColumn<QStringList>("missing");

    QTest::newRow("all there") << 2 << false << QList<int>{1, 2} << 4 << QStringList{};
    // The record keeps the fixture's snapshot list as it is. With one snapshot for two channels
    // and no channel 2 in a file name, channel 2 is taken as the missing one.
    QTest::newRow("one snapshot") << 1 << false << QList<int>{1, 2} << 4 << QStringList{"视频抓拍(通道2)"};
    QTest::newRow("channel 1 gave none") << 1 << true << QList<int>{1, 2} << 4 << QStringList{"视频抓拍(通道1)"};
    QTest::newRow("a clip failed") << 2 << false << QList<int>{1} << 4 << QStringList{"录像(通道2)"};
    QTest::newRow("a clip of another size")
        << 2 << false << QList<int>{1, 2} << 5 << QStringList{"录像(通道1)(已改动)", "录像(通道2)(已改动)"};
}

void TestLedgerFigures::evidenceCountsTheClipsAndSnapshotsOfEveryChannel()
{
    QFETCH(int, snapshots);
    QFETCH(bool, fromChannel2);
    QFETCH(QList<int>, clipsOk);
    QFETCH(int, clipBytes);
    QFETCH(QStringList, missing);
    TestRoot root;
    LedgerRecord record =
        FiguresDay::vehicle(QStringLiteral("京A10001"), decision::kAdmitted, "", "A", FiguresDay::at(8, 10), 100);
    record.pictures.snapshotChannels = {1, 2};
    // Replaces the fixture's list. The 02 in the file name marks channel 2, so the missing one is
    // channel 1 although the count is the same.
    if (fromChannel2) {
        record.pictures.snapshots = QStringList{QStringLiteral("image/2026-03/07/20260307081000-0202-京A10001-1.jpg")};
        FiguresDay::writePicture(record.pictures.snapshots.first());
    }
    if (snapshots == 2) {
        record.pictures.snapshots << QStringLiteral("image/2026-03/07/snap2.jpg");
        FiguresDay::writePicture(record.pictures.snapshots.last());
    }
    // The channels that were asked for a clip; a clip that never arrives is judged against this
    // list.
    record.pictures.clips = {1, 2};
    {
        LedgerWriter writer({defaultLedgerPath()});
        const LedgerTicket ticket = writer.append(record);
        for (int channel : {1, 2}) {
            LedgerAmendment evidence;
            evidence.kind = QString::fromLatin1(amendment::kEvidence);
            // Starts as a failed clip without a path; for a channel that delivered, the path is
            // set and the failure cleared. The hash is not that of the file, yet the first row
            // expects nothing missing: these figures compare the size, 4 bytes on disk against 4
            // or 5 in the ledger.
            ClipResult clip{channel, {}, {}, 15000, clipBytes, QStringLiteral("ab"), QStringLiteral("channel down")};
            if (clipsOk.contains(channel)) {
                clip.path = QStringLiteral("video/2026-03/07/%1.mp4").arg(channel);
                clip.failure.clear();
                QDir().mkpath(root.path("video/2026-03/07"));
                QVERIFY(WriteWholeFile(root.path(clip.path), "clip"));
            }
            // One amendment per clip, both tied to the same record by its ticket; the figures must
            // put them together.
            evidence.clips = {clip};
            writer.amend(ticket, evidence);
        }
        QVERIFY(writer.flush(10000));
    }
    PictureRetention pictures(root.dir.path());
    LedgerFigures figures(defaultLedgerPath(), pictures);
    DayFigures day;
    QVERIFY(figures.compute(FiguresDay::day(), QString(), day));
    // There is a single vehicle, so it counts as complete exactly when nothing is missing.
    QCOMPARE(day.evidenceComplete, missing.isEmpty() ? 1 : 0);
    QCOMPARE(day.incomplete.isEmpty() ? QStringList() : day.incomplete.first().missing, missing);
}

QTEST_GUILESS_MAIN(TestLedgerFigures)
#include "tst_ledger_figures.moc"
