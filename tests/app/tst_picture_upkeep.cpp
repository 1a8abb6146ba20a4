/*
 * Checks the daily clean-up of old pictures and logs against real files in a temporary root. A
 * test lays out dated files, sets a FixedClock and calls onTick() with the days to keep. The pass
 * then works on its own thread and reports through passFinished, so a test waits for that signal
 * before it looks at the files and the memo texts. Besides the calendar, two things limit what a
 * pass may delete: the recent days recorded in the ledger, and a date that has jumped since the
 * previous pass.
 */
#include "LedgerFixture.h"
#include "TestRoot.h"

#include "app/PictureUpkeep.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

using namespace doruvura;

namespace {
const QDate kToday(2026, 3, 7);

// Used for log files as well as pictures, since only path and age matter. QVERIFY returns from
// this helper alone: a failure is recorded, but the calling test runs on.
void writePictures(const TestRoot& root, const QStringList& relatives)
{
    for (const QString& relative : relatives) {
        QDir().mkpath(QFileInfo(root.path(relative)).absolutePath());
        QFile file(root.path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
}

PictureUpkeep::LedgerDays ledgerDays()
{
    // The reader is created on each call, so the ledger is looked at when a pass asks and not when
    // the upkeep is constructed.
    return [](int days) { return LedgerReader().oldestOfRecentDays(days); };
}

// Lines of the retention log that hold this text, in every day's file.
int retentionLogLines(const TestRoot& root, const QString& text)
{
    // Occurrences are counted, which equals the number of lines as long as the text stands once in
    // each. Subfolders are searched too, because a test that moves the clock writes to the logs of
    // different dates.
    int lines = 0;
    QDirIterator it(root.path("Log/Debug"), {QStringLiteral("pictureRetention_*.txt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        lines += QString::fromUtf8(file.readAll()).count(text);
    }
    return lines;
}
} // namespace

class TestPictureUpkeep : public QObject {
    Q_OBJECT
private slots:
    void memoNamesWhatWasRemoved_data();
    void memoNamesWhatWasRemoved();
    void removesOncePerDayAndWarns();
    void removesNoDayOfTheLedgersRecentDays();
    void clockJumpingAYearEitherWaySkipsThePass();
    void oldLogFoldersGoToo();
};

void TestPictureUpkeep::removesOncePerDayAndWarns()
{
    TestRoot root;
    // One picture past its keeping time, one recent day that gives the daily volume.
    for (const char* relative : {"image/2026-03/01/old.jpg", "image/2026-03/05/new.jpg"}) {
        QDir().mkpath(QFileInfo(root.path(relative)).absolutePath());
        QFile file(root.path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    QStringList memo;
    // With three days kept, 7 March gives 4 March as the cutoff: the picture of 1 March goes and
    // that of 5 March stays.
    FixedClock clock(QDateTime(QDate(2026, 3, 7), QTime(8, 0)));
    // Limits above any disk: the forecast and low-space warnings always apply.
    PictureUpkeep upkeep(root.dir.path(), [&memo](const QString& text) { memo << text; }, clock, ledgerDays(),
                         {std::numeric_limits<qint64>::max(), std::numeric_limits<int>::max()});
    QSignalSpy finished(&upkeep, &PictureUpkeep::passFinished);
    // The first argument is the days to keep pictures, the second the days to keep logs.
    upkeep.onTick(3, 0);
    // The wait runs the event loop until the signal arrives and returns false after ten seconds,
    // so a pass that hangs fails the test.
    QVERIFY(finished.wait(10000));
    QVERIFY(!QFile::exists(root.path("image/2026-03/01/old.jpg")));
    QVERIFY(QFile::exists(root.path("image/2026-03/05/new.jpg")));
    QCOMPARE(memo.size(), 2);
    QVERIFY(memo.at(0).startsWith(QStringLiteral("图片保留3天: 已删除2026-03-04之前的1张图片")));
    QVERIFY(memo.at(1).startsWith(QStringLiteral("图片磁盘剩余")));

    // The pass reports before its thread has quite ended.
    QTRY_VERIFY(!upkeep.passRunning());
    upkeep.onTick(3, 0); // the same day: no second pass
    // Checked straight after the tick: a second pass would already count as running.
    QVERIFY(!upkeep.passRunning());
    // A passing vehicle brings the low-space warning at once, with no pass needed, so the memo can
    // be read without waiting.
    upkeep.onVehicle();
    QCOMPARE(memo.size(), 3);
    QVERIFY(memo.at(2).startsWith(QStringLiteral("图片磁盘剩余空间不足1 GB")));
}

void TestPictureUpkeep::removesNoDayOfTheLedgersRecentDays()
{
    TestRoot root;
    writePictures(root, {"image/2026-03/01/a.jpg", "image/2026-03/04/b.jpg", "image/2026-03/05/c.jpg",
                         "Log/192.168.1.11/2026/03/06/d.jpg"});
    {
        // Vehicles on 03-01, 03-04, 03-05 and 03-06 (two): for three days kept the ledger needs
        // 03-04 on.
        LedgerWriter writer({defaultLedgerPath()});
        // Days are counted, not vehicles. The last three days are the 6th, 5th and 4th, which
        // protects b.jpg. Counting the latest three vehicles would stop at the 5th and lose it.
        for (const auto& [day, hour] : {std::pair{1, 23}, {4, 23}, {5, 23}, {6, 8}, {6, 23}})
            writer.append(sampleRecord(QStringLiteral("京A1000%1").arg(day), decision::kAdmitted, "", "A",
                                       QDateTime(QDate(2026, 3, day), QTime(hour, 59))));
        QVERIFY(writer.flush(10000));
    }
    // The first pass after a start with the clock a year ahead.
    QStringList memo;
    // By the calendar alone the cutoff would be 2027-03-04 and every picture would go. As this is
    // the first pass, there is no earlier date to reveal the jump, so only the ledger's days hold
    // the deletion back.
    FixedClock clock(QDateTime(kToday.addYears(1), QTime(8, 0)));
    PictureUpkeep upkeep(root.dir.path(), [&memo](const QString& text) { memo << text; }, clock, ledgerDays(), {});
    QSignalSpy finished(&upkeep, &PictureUpkeep::passFinished);
    upkeep.onTick(3, 0);
    QVERIFY(finished.wait(10000));
    QVERIFY(!QFile::exists(root.path("image/2026-03/01/a.jpg")));
    for (const char* kept : {"image/2026-03/04/b.jpg", "image/2026-03/05/c.jpg", "Log/192.168.1.11/2026/03/06/d.jpg"})
        QVERIFY2(QFile::exists(root.path(kept)), kept);
}

void TestPictureUpkeep::clockJumpingAYearEitherWaySkipsThePass()
{
    TestRoot root;
    writePictures(root, {"image/2026-03/01/a.jpg", "image/2026-03/05/b.jpg", "image/2026-03/06/c.jpg"});
    QStringList memo;
    FixedClock clock(QDateTime(kToday.addDays(-1), QTime(8, 0)));
    PictureUpkeep upkeep(root.dir.path(), [&memo](const QString& text) { memo << text; }, clock, ledgerDays(), {});
    QSignalSpy finished(&upkeep, &PictureUpkeep::passFinished);
    // The previous pass must have ended completely before the next tick, since passFinished comes
    // slightly before its thread stops. The checks inside return from this lambda only, not from
    // the test.
    const auto passAt = [&](const QDateTime& at) {
        clock.set(at);
        QTRY_VERIFY(!upkeep.passRunning());
        upkeep.onTick(2, 180);
        QVERIFY(finished.wait(10000));
    };
    // Two days kept on 6 March puts the cutoff at 4 March, so only a.jpg is due. This pass also
    // sets the date that the next one is compared with.
    passAt(QDateTime(kToday.addDays(-1), QTime(8, 0))); // an ordinary day: 03-01 goes
    QVERIFY(!QFile::exists(root.path("image/2026-03/01/a.jpg")));
    memo.clear();

    // A year ahead for a minute, then back: neither date removes anything, each says so once.
    passAt(QDateTime(kToday.addYears(1), QTime(10, 0)));
    passAt(QDateTime(kToday, QTime(10, 1)));
    for (const char* kept : {"image/2026-03/05/b.jpg", "image/2026-03/06/c.jpg"})
        QVERIFY2(QFile::exists(root.path(kept)), kept);
    QCOMPARE(memo.size(), 2);
    // Each memo names the date of the previous pass and the new one. The second starts from 2027,
    // which shows that a skipped pass still updates the remembered date, so the return to 2026
    // counts as another jump.
    QCOMPARE(memo.at(0), dateMovedMemoText(kToday.addDays(-1), kToday.addYears(1)));
    QCOMPARE(memo.at(1), dateMovedMemoText(kToday.addYears(1), kToday));
    QVERIFY(memo.at(0).contains(QStringLiteral("2026-03-06")) && memo.at(0).contains(QStringLiteral("2027-03-07")));
    QCOMPARE(retentionLogLines(root, QStringLiteral("相差超过一天")), 2);

    // The next day's pass removes what is due again.
    passAt(QDateTime(kToday.addDays(1), QTime(0, 1)));
    // From 7 to 8 March is an ordinary step of one day. The cutoff is now 6 March, so b.jpg of the
    // 5th goes while c.jpg, dated on the cutoff itself, stays.
    QVERIFY(!QFile::exists(root.path("image/2026-03/05/b.jpg")));
    QVERIFY(QFile::exists(root.path("image/2026-03/06/c.jpg")));
}

void TestPictureUpkeep::oldLogFoldersGoToo()
{
    TestRoot root;
    writePictures(root, {"Log/Debug/2025-08/debugLog_20250801.txt", "Log/Debug/2026-03/debugLog_20260307.txt"});
    QStringList memo;
    FixedClock clock(QDateTime(kToday, QTime(8, 0)));
    PictureUpkeep upkeep(root.dir.path(), [&memo](const QString& text) { memo << text; }, clock, ledgerDays(), {});
    QSignalSpy finished(&upkeep, &PictureUpkeep::passFinished);
    // 180 days back from 2026-03-07 is 2025-09-08, so the August 2025 log is due and the March
    // 2026 one is not.
    upkeep.onTick(0, 180);
    QVERIFY(finished.wait(10000));
    // The month folder itself must go too, not just the file in it.
    QVERIFY(!QFile::exists(root.path("Log/Debug/2025-08")));
    QVERIFY(QFile::exists(root.path("Log/Debug/2026-03/debugLog_20260307.txt")));
    QCOMPARE(memo, QStringList{QStringLiteral("日志保留180天: 已删除2025-09-08之前的1个日志文件")});
}

void TestPictureUpkeep::memoNamesWhatWasRemoved_data()
{
    QTest::addColumn<PictureRetention::Kind>("kind");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pictures") << PictureRetention::Kind::Pictures << 0
                              << QStringLiteral("图片保留3天: 已删除2026-03-04之前的37张图片(1.5 MB)");
    QTest::newRow("clips with failures") << PictureRetention::Kind::Clips << 2
                                         << QStringLiteral(
                                                "录像保留3天: 已删除2026-03-04之前的37个录像(1.5 MB), 2个无法删除");
}

void TestPictureUpkeep::memoNamesWhatWasRemoved()
{
    QFETCH(PictureRetention::Kind, kind);
    QFETCH(int, failures);
    QFETCH(QString, expected);
    // The result is filled in by hand, because the memo text depends only on these values, the
    // days kept and the kind, so no files or pass are needed.
    RetentionRun run;
    run.removedFiles = 37;
    // 3 * 512 * 1024 is 1572864 bytes, which the memo shows as 1.5 MB.
    run.removedBytes = 3 * 512 * 1024;
    run.removedBefore = QDate(2026, 3, 4);
    // Only the number of failures appears in the memo, not the paths. They are counted apart from
    // the 37 removed files.
    for (int i = 0; i < failures; ++i)
        run.failures << QStringLiteral("/x/%1.mp4").arg(i);
    QCOMPARE(retentionMemoText(run, 3, kind), expected);
}

// No widgets are used, so a QCoreApplication is enough. It still supplies the event loop that the
// signal waits need.
QTEST_GUILESS_MAIN(TestPictureUpkeep)
#include "tst_picture_upkeep.moc"
