/*
 * Checks how entries and exits in the ledger are paired into stays, from two sides: the register
 * of who is inside at a given moment and the figures of a day. Both tests write the same nine
 * passages to a ledger of their own, then read that file back through the class under test. The
 * expected numbers follow from that one list, so a changed passage can shift the results of both.
 */
#include "LedgerFixture.h"
#include "TestRoot.h"

#include "foundation/PictureRetention.h"
#include "ledger/InPlantRegister.h"
#include "ledger/LedgerFigures.h"
#include "ledger/LedgerWriter.h"

#include <QtTest>

using namespace doruvura;

namespace {
QDateTime at(int day, int hour, int minute)
{
    return {QDate(2026, 3, day), QTime(hour, minute)};
}

LedgerRecord passage(const QString& plate, const char* way, const QDateTime& when,
                     const char* decision = decision::kAdmitted)
{
    LedgerRecord record = sampleRecord(plate, decision, "", QStringLiteral("A"), when);
    record.direction = QString::fromLatin1(way);
    return record;
}

// Passages around 2026-03-07: a stay across midnight, one still inside past midnight, an exit
// without entry, an entry twice before its exit, a refused entry, a vehicle inside all day.
void writePassages()
{
    LedgerWriter writer({defaultLedgerPath()});
    for (const LedgerRecord& record : {
             // The entry has 冀A11111 and its exit 冀a11111; the tests expect one stay, so pairing
             // has to ignore the case of letters.
             passage("冀A11111", direction::kIn, at(6, 22, 0)),
             passage("冀A66666", direction::kIn, at(7, 7, 0)),
             passage("冀a11111", direction::kOut, at(7, 1, 30)),
             passage("冀A44444", direction::kIn, at(7, 8, 0)),
             passage("冀A44444", direction::kIn, at(7, 9, 0)),
             passage("冀A33333", direction::kOut, at(7, 10, 0)),
             passage("冀A55555", direction::kIn, at(7, 11, 0), decision::kRefused),
             passage("冀A44444", direction::kOut, at(7, 12, 0)),
             passage("冀A22222", direction::kIn, at(7, 23, 30)),
         })
        writer.append(record);
    QVERIFY(writer.flush(10000));
}
} // namespace

class TestInPlant : public QObject {
    Q_OBJECT
private slots:
    void registerListsWhoIsInsideAndWhatDoesNotAddUp();
    void dayFiguresCountPassagesAcrossMidnight();
};

void TestInPlant::registerListsWhoIsInsideAndWhatDoesNotAddUp()
{
    TestRoot root;
    writePassages();
    LedgerDatabase database;
    QVERIFY(database.open(defaultLedgerPath()).ok());
    InPlantRegister plant;
    QString error;
    QVERIFY2(plant.read(database.db(), at(8, 0, 30), error), qPrintable(error));

    QCOMPARE(plant.inside.size(), 2); // longest stay first
    QCOMPARE(plant.inside.at(0).plate, QStringLiteral("冀A66666"));
    QCOMPARE(plant.inside.at(0).stayMinutes, 17 * 60 + 30);
    QCOMPARE(plant.inside.at(1).plate, QStringLiteral("冀A22222"));
    QCOMPARE(plant.inside.at(1).stayMinutes, 60);
    QCOMPARE(plant.anomalies.size(), 2);
    QCOMPARE(plant.anomalies.at(0).plate, QStringLiteral("冀A44444"));
    QCOMPARE(plant.anomalies.at(0).kindText(), QStringLiteral("再次入场前未出场"));
    // The anomaly bears the time of the 08:00 entry that never got its exit, not that of the 09:00
    // entry that showed it. The 12:00 exit closes the later one.
    QCOMPARE(plant.anomalies.at(0).at, at(7, 8, 0));
    QCOMPARE(plant.anomalies.at(1).plate, QStringLiteral("冀A33333"));
    QCOMPARE(plant.anomalies.at(1).kindText(), QStringLiteral("无入场记录的出场"));

    // Before midnight the first vehicle is still inside.
    QVERIFY(plant.read(database.db(), at(6, 23, 59), error));
    // The same object is read again: the new result replaces the earlier lists, and passages after
    // the asked moment are left out although the ledger holds them.
    QCOMPARE(plant.inside.size(), 1);
    QCOMPARE(plant.inside.first().plate, QStringLiteral("冀A11111"));
    QVERIFY(plant.anomalies.isEmpty());
}

void TestInPlant::dayFiguresCountPassagesAcrossMidnight()
{
    TestRoot root;
    writePassages();
    PictureRetention pictures(root.dir.path());
    LedgerFigures figures(defaultLedgerPath(), pictures);
    figures.setStayLimitMinutes(120);
    DayFigures day;
    QVERIFY2(figures.compute(QDate(2026, 3, 7), {}, day), qPrintable(figures.lastError()));
    QCOMPARE(day.entries, 4); // the refused one did not enter; yesterday's entry is yesterday's
    // 01:30, 10:00 and 12:00; the exit without an entry counts too.
    QCOMPARE(day.exits, 3);
    QCOMPARE(day.insideAtEnd, 2);
    // Over two hours: the stay across midnight, the second entry to its exit, the one inside all day.
    QCOMPARE(day.staysOverLimit, 3);

    QVERIFY(figures.compute(QDate(2026, 3, 6), {}, day));
    QCOMPARE(day.entries, 1);
    QCOMPARE(day.exits, 0);
    QCOMPARE(day.insideAtEnd, 1);
    // 22:00 to midnight makes 120 minutes, which does not exceed the limit of 120. The same stay
    // counts on the 7th, with 210 minutes at its exit.
    QCOMPARE(day.staysOverLimit, 0);
}

QTEST_GUILESS_MAIN(TestInPlant)
#include "tst_in_plant.moc"
