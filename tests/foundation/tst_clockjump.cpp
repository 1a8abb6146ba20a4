/*
 * Moves a test clock by a set jump and checks when the watch reports it: 59 s forward stays
 * silent, while 61 s forward or an hour back is told through the callback. A told jump must also
 * leave one line in a clock log that ends with the callback's text.
 */
#include "TestRoot.h"

#include "foundation/ClockJumpWatch.h"

#include <QDirIterator>
#include <QtTest>

using namespace doruvura;

class TestClockJump : public QObject {
    Q_OBJECT
private slots:
    void jumpOfMoreThanAMinuteIsToldOnce_data();
    void jumpOfMoreThanAMinuteIsToldOnce();
};

void TestClockJump::jumpOfMoreThanAMinuteIsToldOnce_data()
{
    QTest::addColumn<qint64>("jumpMs"); // of the wall clock, while the monotonic clock stands still
    QTest::addColumn<bool>("told");
    QTest::newRow("steady") << qint64(0) << false;
    QTest::newRow("59 s ahead") << qint64(59000) << false;
    QTest::newRow("61 s ahead") << qint64(61000) << true;
    QTest::newRow("an hour back") << qint64(-3600000) << true;
    // Starting from qint64 keeps the product in 64 bits: 31,536,000,000 ms does not fit in a
    // 32-bit int.
    QTest::newRow("a year ahead") << qint64(365) * 24 * 3600000 << true;
}

void TestClockJump::jumpOfMoreThanAMinuteIsToldOnce()
{
    QFETCH(qint64, jumpMs);
    QFETCH(bool, told);
    TestRoot root(true); // the logs stamp with root.clock, the watch's clock
    QStringList memo;
    ClockJumpWatch watch(root.clock, [&memo](const QString& text) { memo << text; });
    // Taken before the advance, because the memo must name both the old and the new time.
    const QDateTime before = root.clock.now();
    root.clock.advanceMs(jumpMs);
    QCOMPARE(watch.check(), told);
    QCOMPARE(watch.check(), false); // the next check counts from the new time
    QCOMPARE(memo.size(), told ? 1 : 0);
    if (!told)
        return;
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QVERIFY2(memo.first().contains(before.toString(format)), qPrintable(memo.first()));
    QVERIFY(memo.first().contains(root.clock.now().toString(format)));
    // Searching the subfolders keeps the test independent of which dated folder holds the log.
    QDirIterator logs(root.path("Log/Debug"), {QStringLiteral("clock_*.txt")}, QDir::Files,
                      QDirIterator::Subdirectories);
    QVERIFY(logs.hasNext());
    QFile log(logs.next());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().trimmed().endsWith(memo.first().toUtf8()));
    QVERIFY(!logs.hasNext());
}

QTEST_GUILESS_MAIN(TestClockJump)
#include "tst_clockjump.moc"
