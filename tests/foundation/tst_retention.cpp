#include "TestRoot.h"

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
    void forecastAveragesTheRecentDays();
};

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
    for (int index : removed)
        expected.removeOne(fixtureFiles().at(index));
    if (keepDays > 0)
        expected << QStringLiteral("data/pictureRetention.json"); // the removal mark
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

QTEST_GUILESS_MAIN(TestRetention)
#include "tst_retention.moc"
