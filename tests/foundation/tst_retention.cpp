#include "TestRoot.h"

#include "foundation/LogRetention.h"
#include "foundation/PictureRetention.h"

#include <QDir>
#include <QDirIterator>
#include <QtTest>

using namespace doruvura;

namespace {
const QDate kToday(2026, 3, 7);

// The dated picture folders and, around them, what retention must never touch: log files, a
// picture outside a dated folder, a text file in one, a link to a picture outside, another folder.
const QStringList& fixtureFiles()
{
    static const QStringList files = {
        QStringLiteral("image/2026-03/01/20260301080000A京A10001-1.jpg"),
        QStringLiteral("image/2026-03/05/20260305080000A京A10002-2.jpg"),
        QStringLiteral("image/2026-03/07/20260307080000A京A10003-3.jpg"),
        QStringLiteral("Log/192.168.1.11/2026/02/28/20260228080000_京A10004_plate01.jpg"),
        QStringLiteral("Log/192.168.1.11/2026/03/01/20260301080000_京A10001_plate02.jpg"),
        QStringLiteral("Log/192.168.1.11/2026/03/07/20260307080000_京A10003_plate03.jpg"),
        QStringLiteral("image/2026-03/01/notes.txt"),
        QStringLiteral("image/misc/20200101.jpg"),
        QStringLiteral("Log/Debug/2026-02/debugLog_20260201.txt"),
        QStringLiteral("Log/ErrorLog_20260201.txt"),
        QStringLiteral("Excel/2026/01/01/report.jpg"),
        QStringLiteral("outside/01/precious.jpg"),
    };
    return files;
}

void writeTree(const TestRoot& root)
{
    for (const QString& relative : fixtureFiles()) {
        QDir().mkpath(QFileInfo(root.path(relative)).absolutePath());
        QFile file(root.path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
    }
    QVERIFY(QFile::link(root.path("outside/01/precious.jpg"), root.path("image/2026-03/01/link.jpg")));
    // A month folder that is a link to elsewhere: its days look dated but are not the console's.
    QVERIFY(QFile::link(root.path("outside"), root.path("image/2026-02")));
}

QStringList filesUnder(const TestRoot& root)
{
    QStringList files;
    QDirIterator it(root.dir.path(), QDir::Files | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root.dir.path()).relativeFilePath(it.next());
    files.sort();
    return files;
}
} // namespace

class TestRetention : public QObject {
    Q_OBJECT
private slots:
    void removesExactlyTheExpiredPictures_data();
    void removesExactlyTheExpiredPictures();
    void wrongClockRemovesNoDayTheLedgerNeeds();
    void dateMovedSinceTheLastPassSkipsIt_data();
    void dateMovedSinceTheLastPassSkipsIt();
    void markReachesNoFurtherThanTheNewestRemovedDay();
    void logFoldersGoByMonthWithTheSameCare();
    void forecastAveragesTheRecentDays();
    void clipsGoByTheirOwnKeepingTimeAndEachRemovalIsRecorded();
};

namespace {
QStringList remainingOf(const TestRoot& root, const QList<int>& indexes)
{
    QStringList left;
    for (int index : indexes)
        if (QFile::exists(root.path(fixtureFiles().at(index))))
            left << fixtureFiles().at(index);
    return left;
}

const QList<int> kPictures = {0, 1, 2, 3, 4, 5};
} // namespace

void TestRetention::wrongClockRemovesNoDayTheLedgerNeeds()
{
    // The clock a year ahead at the first pass: only the ledger's own recent days (from 03-05 on,
    // for three days kept) bound what goes.
    TestRoot root;
    writeTree(root);
    PictureRetention retention(root.dir.path());
    retention.removeExpired(3, kToday.addYears(1), QDate(2026, 3, 5));
    QCOMPARE(remainingOf(root, kPictures),
             (QStringList{fixtureFiles().at(1), fixtureFiles().at(2), fixtureFiles().at(5)}));
}

void TestRetention::dateMovedSinceTheLastPassSkipsIt_data()
{
    QTest::addColumn<QDate>("next"); // the date of the next pass, after one on kToday - 1
    QTest::addColumn<bool>("skipped");
    QTest::newRow("next day") << kToday << false;
    QTest::newRow("same day") << kToday.addDays(-1) << false;
    QTest::newRow("two days on") << kToday.addDays(1) << true;
    QTest::newRow("a year ahead") << kToday.addYears(1) << true;
    QTest::newRow("years behind") << kToday.addYears(-3) << true;
}

void TestRetention::dateMovedSinceTheLastPassSkipsIt()
{
    QFETCH(QDate, next);
    QFETCH(bool, skipped);
    TestRoot root;
    writeTree(root);
    QCOMPARE(PictureRetention(root.dir.path()).removeExpired(30, kToday.addDays(-1)).removedFiles, 0);

    const RetentionRun run = PictureRetention(root.dir.path()).removeExpired(1, next);
    QCOMPARE(run.skipped, skipped);
    QCOMPARE(run.lastPass, kToday.addDays(-1));
    if (skipped) {
        QCOMPARE(run.removedFiles, 0);
        QCOMPARE(remainingOf(root, kPictures).size(), kPictures.size());
    }
    // The pass after a skipped one counts from the skipped one's date.
    const RetentionRun after = PictureRetention(root.dir.path()).removeExpired(1, next.addDays(1));
    QVERIFY(!after.skipped);
    QCOMPARE(after.lastPass, next);
}

void TestRetention::markReachesNoFurtherThanTheNewestRemovedDay()
{
    TestRoot root;
    writeTree(root);
    // A mark a wrong clock left a year ahead.
    QVERIFY(QDir().mkpath(root.path("data")));
    QFile mark(root.path("data/pictureRetention.json"));
    QVERIFY(mark.open(QIODevice::WriteOnly));
    mark.write(R"({"removedBefore": "2027-03-04", "lastPass": "2026-03-06"})");
    mark.close();
    QCOMPARE(PictureRetention(root.dir.path()).stateOf(QStringLiteral("image/2026-03/05/gone.jpg"), QDate(2026, 3, 5)),
             PictureState::Expired);

    // Due: everything before 03-04; on disk before then: 02-28 and 03-01.
    PictureRetention retention(root.dir.path());
    const RetentionRun run = retention.removeExpired(3, kToday);
    QCOMPARE(run.removedFiles, 3);
    QCOMPARE(PictureRetention(root.dir.path()).removedBefore(), QDate(2026, 3, 2));
    const PictureRetention reread(root.dir.path());
    QCOMPARE(reread.stateOf(fixtureFiles().at(0), QDate(2026, 3, 1)), PictureState::Expired);
    QCOMPARE(reread.stateOf(QStringLiteral("image/2026-03/03/gone.jpg"), QDate(2026, 3, 3)), PictureState::Missing);
    QCOMPARE(reread.stateOf(QStringLiteral("image/2026-03/05/gone.jpg"), QDate(2026, 3, 5)), PictureState::Missing);

    // A later pass with nothing due keeps the mark where it is.
    PictureRetention(root.dir.path()).removeExpired(3, kToday.addDays(1));
    QCOMPARE(PictureRetention(root.dir.path()).removedBefore(), QDate(2026, 3, 2));
}

void TestRetention::logFoldersGoByMonthWithTheSameCare()
{
    TestRoot root;
    const QStringList logs = {
        QStringLiteral("Log/Debug/2025-08/debugLog_20250831.txt"), // 0: its month ended before 09-08
        QStringLiteral("Log/Debug/2025-08/doruvura_memo_20250801.txt"),
        QStringLiteral("Log/Debug/2025-09/debugLog_20250901.txt"), // 2: its month reaches 09-08
        QStringLiteral("Log/Debug/2026-03/debugLog_20260307.txt"),
        QStringLiteral("Log/Debug/notes/old.txt"),    // 4: not a dated folder
        QStringLiteral("Log/Debug/2025-07/keep.dat"), // 5: not a log file
        QStringLiteral("Log/ErrorLog_20250101.txt"),  // 6: outside the dated folders
        QStringLiteral("outside/2024-01/precious.txt"),
    };
    for (const QString& relative : logs) {
        QVERIFY(QDir().mkpath(QFileInfo(root.path(relative)).absolutePath()));
        QFile file(root.path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("line\n");
    }
    QVERIFY(QFile::link(root.path("outside/2024-01"), root.path("Log/Debug/2024-01")));
    QVERIFY(QFile::link(root.path("outside/2024-01/precious.txt"), root.path("Log/Debug/2025-08/link.txt")));

    // 180 days before 2026-03-07: 2025-09-08. The same guards as the pictures: a year ahead skips.
    QVERIFY(!LogRetention(root.dir.path()).removeExpired(180, kToday).skipped);
    QVERIFY(LogRetention(root.dir.path()).removeExpired(180, kToday.addYears(1)).skipped);
    QStringList left;
    for (const QString& relative : logs)
        if (QFile::exists(root.path(relative)))
            left << relative;
    QCOMPARE(left, logs.mid(2));
    QVERIFY(QFileInfo(root.path("Log/Debug/2025-08/link.txt")).isSymLink());
    QVERIFY(QFileInfo(root.path("Log/Debug/2024-01")).isSymLink());
}

void TestRetention::removesExactlyTheExpiredPictures_data()
{
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<QList<int>>("removed"); // indexes into fixtureFiles()
    QTest::newRow("0 keeps all") << 0 << QList<int>{};
    QTest::newRow("3 days") << 3 << QList<int>{0, 3, 4};
    QTest::newRow("1 day") << 1 << QList<int>{0, 1, 3, 4};
    QTest::newRow("negative keeps all") << -5 << QList<int>{};
}

void TestRetention::removesExactlyTheExpiredPictures()
{
    QFETCH(int, keepDays);
    QFETCH(QList<int>, removed);
    TestRoot root;
    writeTree(root);
    const QStringList before = filesUnder(root);

    PictureRetention retention(root.dir.path());
    const RetentionRun run = retention.removeExpired(keepDays, kToday);
    QCOMPARE(run.removedFiles, removed.size());
    QCOMPARE(run.removedBytes, 1000 * removed.size());
    QStringList expected = before;
    for (int index : removed) {
        expected.removeOne(fixtureFiles().at(index));
        // What was removed, listed by its folder.
        const QString list = QStringLiteral("data/removed/") +
                             QFileInfo(fixtureFiles().at(index)).path().replace(QLatin1Char('/'), QLatin1Char('_')) +
                             QStringLiteral(".txt");
        if (!expected.contains(list))
            expected << list;
    }
    expected << QStringLiteral("data/pictureRetention.json"); // the last pass and the removal mark
    expected.sort();
    QCOMPARE(filesUnder(root), expected);
    QCOMPARE(QFileInfo(root.path("outside/01/precious.jpg")).size(), 1000);
    // The emptied date folders of the close-ups went with them; the scene day keeps its text file.
    QCOMPARE(QFileInfo::exists(root.path("Log/192.168.1.11/2026/02")), removed.isEmpty());
    QVERIFY(QFileInfo::exists(root.path("image/2026-03/01")));

    // A record tells a picture removed by retention from one that went missing.
    const PictureRetention reread(root.dir.path());
    const PictureState oldState = reread.stateOf(fixtureFiles().at(0), QDate(2026, 3, 1));
    QCOMPARE(oldState, removed.isEmpty() ? PictureState::Present : PictureState::Expired);
    QCOMPARE(reread.stateOf(QStringLiteral("image/2026-03/07/gone.jpg"), kToday), PictureState::Missing);
    QCOMPARE(pictureStateText(oldState), removed.isEmpty() ? QString() : QStringLiteral("已过保留期"));
}

void TestRetention::forecastAveragesTheRecentDays()
{
    TestRoot root;
    // Within the seven days before today: 02-28 1000 bytes, 03-01 2000, 03-05 1000 + 2000; the text
    // file, the linked picture and today's pictures do not count.
    writeTree(root);
    QFile extra(root.path("Log/192.168.1.12/2026/03/05/x.jpg"));
    QVERIFY(QDir().mkpath(QFileInfo(extra).absolutePath()));
    QVERIFY(extra.open(QIODevice::WriteOnly));
    extra.write(QByteArray(2000, 'y'));
    extra.close();

    const DiskForecast forecast = PictureRetention(root.dir.path()).forecast(kToday);
    QCOMPARE(forecast.dailyBytes, 2000);
    QVERIFY(forecast.freeBytes > 0);
    QCOMPARE(forecast.daysLeft, double(forecast.freeBytes) / 2000.0);
}

// Clips of 01 and 05 March beside the pictures: a clip pass removes only the clips (and only
// MP4 and Matroska files in video/yyyy-MM/dd), the picture pass only the pictures; the forecast
// counts both.
void TestRetention::clipsGoByTheirOwnKeepingTimeAndEachRemovalIsRecorded()
{
    TestRoot root;
    writeTree(root);
    const QStringList clips = {QStringLiteral("video/2026-03/01/20260301080000-0201-京A10001-1.mp4"),
                               QStringLiteral("video/2026-03/01/20260301080000-0202-京A10001-2.mkv"),
                               QStringLiteral("video/2026-03/01/notes.txt"),
                               QStringLiteral("video/2026-03/05/20260305080000-0201-京A10002-3.mp4")};
    for (const QString& clip : clips) {
        QDir().mkpath(QFileInfo(root.path(clip)).absolutePath());
        QFile file(root.path(clip));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'c'));
    }
    const DiskForecast forecast = PictureRetention(root.dir.path()).forecast(kToday);
    // 02-28: a close-up; 03-01: a picture, a close-up and two clips; 03-05: a picture and a clip.
    QCOMPARE(forecast.dailyBytes, (1000 + 8000 + 4000) / 3);

    PictureRetention clipRetention(root.dir.path(), PictureRetention::Kind::Clips);
    const RetentionRun run = clipRetention.removeExpired(3, kToday);
    QCOMPARE(run.removedFiles, 2);
    QVERIFY(!QFileInfo::exists(root.path(clips[0])) && !QFileInfo::exists(root.path(clips[1])));
    QVERIFY(QFileInfo::exists(root.path(clips[2])) && QFileInfo::exists(root.path(clips[3])));
    QVERIFY(QFileInfo::exists(root.path(fixtureFiles().at(0)))); // the pictures keep their own time
    QVERIFY(QFileInfo::exists(root.path("data/clipRetention.json")));

    const PictureRetention reread(root.dir.path(), PictureRetention::Kind::Clips);
    QCOMPARE(reread.stateOf(clips[1], QDate(2026, 3, 1)), PictureState::Expired);
    // A clip of a removed day that the pass did not remove: lost, though the date mark covers it.
    QCOMPARE(reread.stateOf(QStringLiteral("video/2026-03/01/other.mp4"), QDate(2026, 3, 1)), PictureState::Missing);
}

QTEST_GUILESS_MAIN(TestRetention)
#include "tst_retention.moc"
