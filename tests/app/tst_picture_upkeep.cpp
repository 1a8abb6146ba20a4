#include "TestRoot.h"

#include "app/PictureUpkeep.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

using namespace doruvura;

class TestPictureUpkeep : public QObject {
    Q_OBJECT
private slots:
    void removesOncePerDayAndWarns();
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
    FixedClock clock(QDateTime(QDate(2026, 3, 7), QTime(8, 0)));
    // Limits above any disk: the forecast and low-space warnings always apply.
    PictureUpkeep upkeep(root.dir.path(), [&memo](const QString& text) { memo << text; }, clock,
                         {std::numeric_limits<qint64>::max(), std::numeric_limits<int>::max()});
    QSignalSpy finished(&upkeep, &PictureUpkeep::passFinished);
    upkeep.onTick(3);
    QVERIFY(finished.wait(10000));
    QVERIFY(!QFile::exists(root.path("image/2026-03/01/old.jpg")));
    QVERIFY(QFile::exists(root.path("image/2026-03/05/new.jpg")));
    QCOMPARE(memo.size(), 2);
    QVERIFY(memo.at(0).startsWith(QStringLiteral("图片保留3天: 已删除2026-03-04之前的1张图片")));
    QVERIFY(memo.at(1).startsWith(QStringLiteral("图片磁盘剩余")));

    // The pass reports before its thread has quite ended.
    QTRY_VERIFY(!upkeep.passRunning());
    upkeep.onTick(3); // the same day: no second pass
    QVERIFY(!upkeep.passRunning());
    upkeep.onVehicle();
    QCOMPARE(memo.size(), 3);
    QVERIFY(memo.at(2).startsWith(QStringLiteral("图片磁盘剩余空间不足1 GB")));
}

QTEST_GUILESS_MAIN(TestPictureUpkeep)
#include "tst_picture_upkeep.moc"
