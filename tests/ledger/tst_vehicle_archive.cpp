/*
 * Exercises the vehicle archive that shares one database file with the ledger: VIN checks, reading
 * and importing spreadsheets, single changes, and edits made to the file behind its back. CSV
 * bytes go through readArchiveCsv into a sheet of rows and problems, and import takes that sheet
 * whole or not at all. An accepted change also lands as an amendment in the ledger's chain, which
 * chainOf reads back and LedgerReader::verify compares with the archive table. Tests that touch
 * the file create a TestRoot first and reach the database through defaultLedgerPath().
 */
#include "LedgerFixture.h"
#include "TestRoot.h"

#include "foundation/TextCodec.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerStore.h"
#include "ledger/VehicleArchive.h"

#include <QtTest>

using namespace doruvura;

namespace {
// An edit's chain entry must carry both values. The rewritten-entry case replaces the operator
// name by its text in SQL, so a new name here needs a new statement there.
const ArchiveActor kActor{QStringLiteral("5F0C2C6A-1B7E-4C1E-9D8B-0A1B2C3D4E5F"), QStringLiteral("张三")};

// Fills all eight spreadsheet columns, so that the before and after objects compare in full. The
// 国5 matters: one case swaps it for 国6 by SQL, and with another stage that UPDATE would change
// nothing.
ArchiveVehicle truck(const QString& plate, const QString& vin)
{
    ArchiveVehicle v;
    v.plate = plate;
    v.plateColour = QStringLiteral("黄色");
    v.vin = vin;
    v.engineNumber = QStringLiteral("E1234567");
    v.registrationDate = QStringLiteral("2019-03-05");
    v.emissionStage = QStringLiteral("国5");
    v.fleet = QStringLiteral("顺达车队");
    v.goods = QStringLiteral("煤");
    return v;
}

const QByteArray kHeader = "车牌号码,车牌颜色,VIN,发动机号码,注册日期,排放阶段,车队名称,运输货物名称\r\n";

// Collects records and amendments alike in chain order; the callback returns true so that the
// reader goes on to the next entry.
QList<LedgerEntry> chainOf()
{
    QList<LedgerEntry> entries;
    LedgerReader reader;
    reader.forEachEntry(0, [&](const LedgerEntry& entry) {
        entries << entry;
        return true;
    });
    return entries;
}

// Runs SQL straight on the ledger file, past VehicleArchive, so a table changes without a matching
// chain entry. The statement doubles as the failure message, which tells the data rows apart.
void editFile(const QString& sql)
{
    LedgerDatabase edit;
    QVERIFY(edit.open(defaultLedgerPath()).ok());
    QVERIFY2(edit.exec(sql).ok(), qPrintable(sql));
}
} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TestVehicleArchive : public QObject {
    Q_OBJECT
private slots:
    void vinIsChecked_data();
    void vinIsChecked();
    void importWithBadRowsReportsThemAndImportsNothing();
    void gbkSpreadsheetIsRead();
    void everyChangeIsAChainEntryBetweenTheRecords();
    void archiveEditedInTheFileIsFoundByVerify_data();
    void archiveEditedInTheFileIsFoundByVerify();
};

void TestVehicleArchive::vinIsChecked_data()
{
    QTest::addColumn<QString>("vin");
    QTest::addColumn<QString>("problem");
    // The weighted sum of this VIN is 351, and 351 mod 11 = 10, which is written as X in position
    // 9.
    QTest::newRow("check digit X") << "1M8GDM9AXKP042788"
                                   << "";
    // Weighted sum 173, and 173 mod 11 = 8, the ninth character.
    QTest::newRow("check digit 8") << "LFV2A21K8A3000001"
                                   << "";
    // A Z in position 9 cannot be a check digit, so such a VIN is accepted without the sum being
    // held against it.
    QTest::newRow("no check digit in use") << "WVWZZZ1JZXW000001"
                                           << "";
    // The same VIN with 0 in position 9. That position has weight zero, so the sum stays 173 and
    // the message can name 8 as the expected digit.
    QTest::newRow("wrong check digit") << "LFV2A21K0A3000001"
                                       << "VIN 校验位不符 (第 9 位应为 8)";
    QTest::newRow("16 characters") << "LFV2A21K8A300000"
                                   << "VIN 长度不是 17";
    QTest::newRow("letter O") << "LFV2A21K8A30O0001"
                              << "VIN 含有不允许的字符 O";
    QTest::newRow("letter I") << "IFV2A21K8A3000001"
                              << "VIN 含有不允许的字符 I";
    // vinProblem judges the text as it stands and names the first character it rejects.
    // Upper-casing belongs to the import, where this same VIN in small letters goes through.
    QTest::newRow("lower case") << "lfv2a21k8a3000001"
                                << "VIN 含有不允许的字符 l";
}

void TestVehicleArchive::vinIsChecked()
{
    QFETCH(QString, vin);
    QFETCH(QString, problem);
    QCOMPARE(vinProblem(vin), problem);
}

void TestVehicleArchive::importWithBadRowsReportsThemAndImportsNothing()
{
    TestRoot root;
    VehicleArchive archive;
    QVERIFY(archive.open(defaultLedgerPath()).ok());
    const QByteArray csv = "\xEF\xBB\xBF" + kHeader +
                           "冀A12345,黄色,LFV2A21K8A3000001,E1,2019/3/5,国5,顺达车队,煤\r\n"
                           "冀A22222,黄色,LFV2A21K8A300000,E2,2019-03-05,国5,顺达车队,煤\r\n"
                           "冀A33333,黄色,LFV2A21K8A3000001,E3,2019-13-05,国7,,\r\n"
                           "冀a12345,黄色,LGBH52E08AY000123,E4,2020-01-01,国6,,\r\n";
    const ArchiveSheet sheet = readArchiveCsv(csv);
    QCOMPARE(sheet.problems, (QStringList{"第 3 行: VIN 长度不是 17", "第 4 行: 注册日期不是 yyyy-MM-dd",
                                          "第 4 行: 排放阶段不是 国0/国1/国2/国3/国4/国5/国6/电动/无 之一",
                                          "第 5 行: 车牌号码与第 2 行重复"}));
    const ArchiveOutcome outcome = archive.import(sheet, kActor);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.problems, sheet.problems);
    QVERIFY(archive.search({}).isEmpty());
    QVERIFY(chainOf().isEmpty());

    // The good rows alone go in, in one go; the spreadsheet's date is kept in ISO form.
    const ArchiveOutcome good = archive.import(
        readArchiveCsv(kHeader + "冀A12345,黄色,lfv2a21k8a3000001,E1,2019/3/5,国5,顺达车队,煤\r\n"
                                 "\"冀A54321\",黄色,LGBH52E08AY000123,\"E,5\",2020-01-01,国6,\"A \"\"大\"\" 队\",\r\n"),
        kActor);
    QVERIFY2(good.ok, qPrintable(good.problems.join('\n')));
    QCOMPARE(good.changed, 2);
    // The stored values are the normalised ones: date padded, VIN in capitals. Quoted fields may
    // hold a comma, and a doubled quote inside them stands for one.
    QCOMPARE(archive.find(QStringLiteral("冀A12345"))->registrationDate, QStringLiteral("2019-03-05"));
    QCOMPARE(archive.find(QStringLiteral("冀A12345"))->vin, QStringLiteral("LFV2A21K8A3000001"));
    QCOMPARE(archive.find(QStringLiteral("冀A54321"))->engineNumber, QStringLiteral("E,5"));
    QCOMPARE(archive.find(QStringLiteral("冀A54321"))->fleet, QStringLiteral("A \"大\" 队"));
    // Search ignores case: a5 is found in 冀A54321, while 冀A12345 has no 5 after its A.
    QCOMPARE(archive.search(QStringLiteral("a5")).size(), 1);    // plate fragment
    QCOMPARE(archive.search(QStringLiteral("AY000")).size(), 1); // VIN fragment
    QCOMPARE(archive.search(QStringLiteral("%")).size(), 0);     // taken literally
    QCOMPARE(archive.search({}).size(), 2);
}

void TestVehicleArchive::gbkSpreadsheetIsRead()
{
    const QString text =
        QString::fromUtf8(kHeader + "鲁B88888,蓝色,LSVAU218XN2183294,发动机8,2021-06-30,电动,鑫源物流,钢材\r\n");
    const QByteArray gbk = toGbk(text);
    // Guards the test itself: if these bytes were also valid UTF-8, they would not show that the
    // reader recognises GBK.
    QVERIFY(!isValidUtf8(gbk));
    const ArchiveSheet sheet = readArchiveCsv(gbk);
    QVERIFY2(sheet.problems.isEmpty(), qPrintable(sheet.problems.join('\n')));
    QCOMPARE(sheet.rows.size(), 1);
    const ArchiveVehicle& v = sheet.rows.first().vehicle;
    QCOMPARE(v.plate, QStringLiteral("鲁B88888"));
    QCOMPARE(v.engineNumber, QStringLiteral("发动机8"));
    QCOMPARE(v.emissionStage, QStringLiteral("电动"));
    QCOMPARE(v.fleet, QStringLiteral("鑫源物流"));
    QCOMPARE(v.goods, QStringLiteral("钢材"));
}

void TestVehicleArchive::everyChangeIsAChainEntryBetweenTheRecords()
{
    TestRoot root;
    LedgerStore gate; // the console's writer, holding the file open all along
    QVERIFY(gate.open(defaultLedgerPath()).ok());
    QList<LedgerEntry> first{{LedgerEntry::Kind::Record, sampleRecord("冀A12345", decision::kAdmitted), {}}};
    QVERIFY(gate.append(first).ok());

    // A second connection to the file that gate still holds open. Both append to one chain, so
    // each has to continue from the last entry the other wrote.
    VehicleArchive archive;
    QVERIFY(archive.open(defaultLedgerPath()).ok());
    const ArchiveVehicle before = truck(QStringLiteral("冀A12345"), QStringLiteral("LFV2A21K8A3000001"));
    QVERIFY(archive.add(before, kActor).ok);
    QVERIFY(!archive.add(before, kActor).ok); // already there
    ArchiveVehicle after = before;
    after.fleet = QStringLiteral("新车队");
    QVERIFY(archive.edit(after, kActor).ok);
    QCOMPARE(archive.edit(after, kActor).changed, 0); // nothing new: no entry

    // The console's next record continues the chain after the archive's entries.
    QList<LedgerEntry> second{{LedgerEntry::Kind::Record, sampleRecord("冀A12345", decision::kAdmitted), {}}};
    QVERIFY(gate.append(second).ok());
    QVERIFY(archive.remove(QStringLiteral("冀a12345"), kActor).ok);

    const QList<LedgerEntry> chain = chainOf();
    // Two records, add, edit and remove make five. The refused second add and the edit without a
    // difference left no entry.
    QCOMPARE(chain.size(), 5);
    QStringList kinds;
    for (const LedgerEntry& entry : chain)
        kinds << (entry.kind == LedgerEntry::Kind::Record ? QStringLiteral("record")
                                                          : entry.amendment.change.value("action").toString());
    QCOMPARE(kinds, (QStringList{"record", "add", "edit", "record", "remove"}));
    const QJsonObject edit = chain.at(2).amendment.change;
    QCOMPARE(edit.value("before").toObject(), before.toJson());
    QCOMPARE(edit.value("after").toObject(), after.toJson());
    QCOMPARE(edit.value("device").toString(), kActor.device);
    QCOMPARE(edit.value("operator").toString(), kActor.operatorName);
    // A removal has no state afterwards, so its entry carries a null after.
    QVERIFY(chain.at(4).amendment.change.value("after").isNull());
    QVERIFY(!archive.find(QStringLiteral("冀A12345")));
    const LedgerVerification verification = LedgerReader().verify();
    QVERIFY2(verification.ok, qPrintable(verification.why));
    QCOMPARE(verification.records, 2);
}

// The first three rows alter the archive table and leave the chain intact, so only comparing the
// two can reveal them. The last row alters the chain entry itself, whose operator name is stored
// in the gates column.
void TestVehicleArchive::archiveEditedInTheFileIsFoundByVerify_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("why");
    QTest::newRow("archive row changed") << "UPDATE vehicle_archive SET fields = replace(fields, '国5', '国6')"
                                         << "archive vehicle 冀A12345 differs from its last change in the chain";
    QTest::newRow("archive row removed") << "DELETE FROM vehicle_archive WHERE plate = '冀A12345'"
                                         << "the archive lacks vehicles its chain entries hold (removed outside the "
                                            "console)";
    QTest::newRow("archive row added") << "INSERT INTO vehicle_archive VALUES ('冀A99999', '', '{}')"
                                       << "archive vehicle 冀A99999 has no entry in the chain (added outside the "
                                          "console)";
    QTest::newRow("change entry rewritten") << "UPDATE amendments SET gates = replace(gates, '张三', '李四')"
                                            << "entry 1 was changed after it was written";
}

void TestVehicleArchive::archiveEditedInTheFileIsFoundByVerify()
{
    QFETCH(QString, sql);
    QFETCH(QString, why);
    TestRoot root;
    {
        // The block ends the archive's hold on the file before the SQL runs. The verify inside it
        // shows the ledger was in order, so the later failure comes from the edit alone.
        VehicleArchive archive;
        QVERIFY(archive.open(defaultLedgerPath()).ok());
        QVERIFY(archive.add(truck(QStringLiteral("冀A12345"), QStringLiteral("LFV2A21K8A3000001")), kActor).ok);
        QVERIFY(LedgerReader().verify().ok);
    }
    editFile(sql);
    const LedgerVerification verification = LedgerReader().verify();
    QVERIFY(!verification.ok);
    QCOMPARE(verification.why, why);
}

// No widgets here, so a QCoreApplication is enough. The .moc include that follows is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestVehicleArchive)
#include "tst_vehicle_archive.moc"
