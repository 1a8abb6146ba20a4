/*
 * Tests the doruvura-diag command line tool and the XLSX, CSV and taizhang exports on ledgers
 * written into a temporary program folder. Each test fills its ledger through a LedgerWriter,
 * which is gone before the tool or a reader opens the file. The tool runs as a separate process
 * and is judged by its exit code and the JSON lines it prints; workbooks are unpacked and searched
 * as XML. DORUVURA_BIN_DIR must name the folder of the tool, and an unzip program must be on the
 * path.
 */
#include "DiskFaults.h"
#include "LedgerFixture.h"
#include "TestRoot.h"

#include "foundation/PictureRetention.h"
#include "foundation/TextCodec.h"
#include "foundation/WholeFile.h"
#include "ledger/ArchiveLookup.h"
#include "ledger/EvidenceSeal.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerExport.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"
#include "ledger/TaizhangExport.h"
#include "ledger/VehicleArchive.h"

#include <QImage>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using namespace doruvura;

namespace {
struct Run {
    int exitCode = -1;
    QByteArray out;
};

// doruvura-diag as an engineer runs it on the console's folder.
Run diag(const TestRoot& root, QStringList arguments)
{
    // The root goes last, after the action and its options. Only the exit code and standard output
    // are kept; a test that needs the error text starts the process itself.
    arguments << QStringLiteral("--root") << root.dir.path();
    QProcess process;
    process.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag"), arguments);
    process.waitForFinished(30000);
    return {process.exitCode(), process.readAllStandardOutput()};
}

// Output ends in a line break, which leaves an empty last piece to skip. A line that is not a JSON
// object becomes an empty one, so a later check of its fields fails. Callers mostly use value(0),
// which gives an empty object when nothing was printed.
QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// A member of the XLSX package, as a spreadsheet reader unpacks it.
QString zipMember(const QString& file, const QString& member)
{
    QProcess unzip;
    // With -p unzip writes the member's bytes to standard output and no file. A member that does
    // not exist gives an empty string.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, member});
    unzip.waitForFinished(30000);
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

// Three vehicles: admitted with its barrier results, refused, admitted on lane B.
void writeThreeVehicles()
{
    // No key is set, so this ledger has no checkpoints. The records get seq 1, 2 and 3 in the
    // order written.
    LedgerWriter writer({defaultLedgerPath()});
    const LedgerTicket first = writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted));
    writer.amend(first, {{QStringLiteral("192.168.1.11"), true}, {QStringLiteral("192.168.1.12"), true}},
                 QStringLiteral("2026-03-07T10:00:01.000+08:00"));
    LedgerRecord refused = sampleRecord(QStringLiteral("冀B99999"), decision::kRefused, reason::kNotCompliant);
    // The message begins with an equals sign and holds a comma and quotation marks, so it tries
    // both the CSV quoting and the rule that text never becomes a formula.
    refused.message = QStringLiteral("=国四, \"未达标\"");
    writer.append(refused);
    writer.append(sampleRecord(QStringLiteral("晋C24680"), decision::kAdmitted, "", QStringLiteral("B")));
    QVERIFY(writer.flush(10000));
}

// A file of the program folder with these bytes; its SHA-256.
QString evidenceFile(const TestRoot& root, const QString& relative, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(root.path(relative)).absolutePath());
    WriteWholeFile(root.path(relative), bytes);
    // The hash is read back from the disk, so it can serve as the file's seal in a record.
    return sha256OfFile(root.path(relative));
}

// The state of each file `ledger verify --evidence` reported, by path (or role and channel when
// nothing was written).
QMap<QString, QString> evidenceStates(const QJsonObject& answer)
{
    QMap<QString, QString> states;
    for (const QJsonValue& value : answer.value("problems").toArray()) {
        const QJsonObject problem = value.toObject();
        const QString path = problem.value("path").toString();
        // A file that was never written has no path, so role and channel make the key: a missing
        // third snapshot is listed as snapshot3, a missing second clip as clip2.
        states.insert(path.isEmpty()
                          ? problem.value("role").toString() + QString::number(problem.value("channel").toInt())
                          : path,
                      problem.value("state").toString());
    }
    return states;
}
} // namespace

class TestLedgerTools : public QObject {
    Q_OBJECT
private slots:
    void diagQueriesVerifiesAndExports();
    void diagToEndsAtTheLastMillisecondItNames_data();
    void diagToEndsAtTheLastMillisecondItNames();
    void diagRefusesMalformedFilters_data();
    void diagRefusesMalformedFilters();
    void diagSaysWhenThereIsNoLedger_data();
    void diagSaysWhenThereIsNoLedger();
    void verifyEvidenceTellsChangedMissingAndRemovedFiles();
    void diagShowsTheKeyAndProvesPrintedCheckpoints();
    void xlsxHoldsTheChineseTextAsText();
    void xlsxCutsOverlongTextAndKeepsTextAfterNul();
    void failedWriteSaysSo_data();
    void failedWriteSaysSo();
    void csvOpensAsUtf8AndKeepsFormulasAsText();
    void cancelledExportLeavesNoFile();
    void taizhangHoldsTheGuidanceColumnsAndPictures();
    void archiveCommandsImportQueryAndExport();
};

void TestLedgerTools::diagQueriesVerifiesAndExports()
{
    TestRoot root;
    writeThreeVehicles();

    const Run all = diag(root, {"ledger", "query"});
    QCOMPARE(all.exitCode, 0);
    const QList<QJsonObject> records = jsonLines(all.out);
    QCOMPARE(records.size(), 3);
    // Queries answer newest first: seq 3 is at index 0 and the first vehicle at index 2.
    QCOMPARE(records[0].value("seq").toInt(), 3);
    QCOMPARE(records[2].value("plate").toString(), QStringLiteral("京A12345"));
    QCOMPARE(records[2].value("gates").toArray().size(), 2); // the amendment folded in
    // The refused record has no barrier results, yet every field must be there; a consumer need
    // not test for absent ones.
    for (const char* field :
         {"id", "seq", "cameraTime", "consoleTime", "device", "lane", "position", "address", "plate", "queriedPlate",
          "colour", "decision", "reason", "message", "serviceMs", "gates", "pictures", "prevHash", "hash"})
        QVERIFY2(records[1].contains(QLatin1String(field)), field);

    const Run refused = diag(root, {"ledger", "query", "--plate", "冀B9", "--decision", "refused", "--limit", "5"});
    QCOMPARE(jsonLines(refused.out).size(), 1);
    QCOMPARE(jsonLines(refused.out)[0].value("reason").toString(), QStringLiteral("not-compliant"));
    // A date alone as --to takes in the whole day, so the records of that morning are found;
    // ending the day before finds none.
    const Run day = diag(root, {"ledger", "query", "--from", "2026-03-07", "--to", "2026-03-07"});
    QCOMPARE(jsonLines(day.out).size(), 3);
    QCOMPARE(jsonLines(diag(root, {"ledger", "query", "--to", "2026-03-06"}).out).size(), 0);

    const Run verified = diag(root, {"ledger", "verify"});
    QCOMPARE(verified.exitCode, 0);
    // The whole object is compared, so an added or lost field fails as well. The gates amendment
    // is part of the chain but is not counted among the 3 records.
    QCOMPARE(QJsonDocument::fromJson(verified.out).object(), (QJsonObject{{"records", 3},
                                                                          {"checkpoints", 0},
                                                                          {"ok", true},
                                                                          {"firstBroken", QJsonValue::Null},
                                                                          {"why", "chain intact"}}));

    const QString out = root.path("out.csv");
    const Run exported = diag(root, {"ledger", "export", "--format", "csv", "--out", out, "--lane", "B"});
    QCOMPARE(exported.exitCode, 0);
    QVERIFY(root.read("out.csv").contains("晋C24680"));
    QVERIFY(!root.read("out.csv").contains("京A12345"));

    {
        // The scope closes this connection before the tool opens the file. The change goes past
        // the writer, so the stored hash no longer fits the record.
        LedgerDatabase edit;
        QVERIFY(edit.open(defaultLedgerPath()).ok());
        QVERIFY(edit.exec("UPDATE records SET decision = 'admitted' WHERE seq = 2").ok());
    }
    const Run broken = diag(root, {"ledger", "verify"});
    QCOMPARE(broken.exitCode, 1);
    const QJsonObject answer = QJsonDocument::fromJson(broken.out).object();
    QCOMPARE(answer.value("ok").toBool(), false);
    // The number matches the seq of the edited record.
    QCOMPARE(answer.value("firstBroken").toInt(), 2);
}

// A vehicle of 07 March with sealed pictures and clips, one of 01 March whose snapshot the
// retention pass removed, and an older record without seals.
void TestLedgerTools::diagShowsTheKeyAndProvesPrintedCheckpoints()
{
    TestRoot root;
    const QString keyFile = root.path(QStringLiteral("config/signing.key"));
    // Tells the tool where the key is; the child process inherits the variable. It is unset at the
    // end so that later tests run without it.
    qputenv("DORUVURA_SIGNING_KEY_FILE", QFile::encodeName(keyFile));
    const Run none = diag(root, {"ledger", "key"});
    QCOMPARE(none.exitCode, 1); // the console makes the key, the tool never does
    QVERIFY(!QFile::exists(keyFile));
    const QDateTime at = QDateTime::currentDateTime().addSecs(-60);
    {
        // Two records 10 s apart give entry 1, checkpoint 2, entry 3 and, when the writer ends
        // with this scope, checkpoint 4. Verify therefore counts two.
        LedgerWriter::Options options{defaultLedgerPath()};
        options.signingKeyFile = keyFile;
        options.device = QStringLiteral("GATE-0815");
        LedgerWriter writer(options);
        writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted, "", "A", at));
        writer.append(sampleRecord(QStringLiteral("京A12346"), decision::kAdmitted, "", "A", at.addSecs(10)));
    }
    const Run key = diag(root, {"ledger", "key"});
    QCOMPARE(key.exitCode, 0);
    QCOMPARE(jsonLines(key.out).value(0).value("publicKey").toString(),
             SigningKey::load(keyFile, false)->publicKeyText());
    const Run verified = diag(root, {"ledger", "verify"});
    QCOMPARE(verified.exitCode, 0);
    QCOMPARE(jsonLines(verified.out).value(0).value("checkpoints").toInteger(), 2);

    const std::optional<LedgerCheckpoint> closing = LedgerReader().closingCheckpoint(at.date());
    QVERIFY(closing);
    // The option takes the text of a printed checkpoint itself or, as below, the path of a file
    // with one on each line.
    const Run proved = diag(root, {"ledger", "verify", "--checkpoint", closing->text()});
    QCOMPARE(proved.exitCode, 0);
    QVERIFY(jsonLines(proved.out).value(0).value("ok").toBool());
    const QString printed = root.path(QStringLiteral("checkpoints.txt"));
    // The blank line must be skipped, and the same checkpoint given twice is no error.
    WriteWholeFile(printed,
                   (closing->text() + QStringLiteral("\n\n") + closing->text() + QStringLiteral("\n")).toUtf8());
    QCOMPARE(diag(root, {"ledger", "verify", "--checkpoint", printed}).exitCode, 0);

    // The signature was made for n 3, the last record. With n 1 the text is still well formed but
    // no longer what was signed, so the proof fails with exit code 1.
    LedgerCheckpoint forged = *closing;
    forged.n = 1; // not what the key signed
    const Run refused = diag(root, {"ledger", "verify", "--checkpoint", forged.text()});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(jsonLines(refused.out)
                .value(0)
                .value("checkpoints")
                .toArray()
                .at(0)
                .toObject()
                .value("why")
                .toString()
                .contains("not signed"));
    // Text that is not a complete checkpoint is a wrong argument, exit code 2, as opposed to a
    // checkpoint that fails its proof.
    QCOMPARE(diag(root, {"ledger", "verify", "--checkpoint", "{\"n\":3}"}).exitCode, 2);
    qunsetenv("DORUVURA_SIGNING_KEY_FILE");
}

void TestLedgerTools::verifyEvidenceTellsChangedMissingAndRemovedFiles()
{
    TestRoot root;
    LedgerRecord sealed = sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted);
    LedgerPictures& p = sealed.pictures;
    p.sceneSha256 = evidenceFile(root, p.scene, "scene");
    p.closeUpSha256 = evidenceFile(root, p.closeUp, "close-up");
    p.snapshots = QStringList{QStringLiteral("image/2026-03/07/s1.jpg"), QStringLiteral("image/2026-03/07/s2.jpg")};
    // The hashes stand in the same order as the snapshots; each belongs to the path at its index.
    p.snapshotSha256 = QStringList{evidenceFile(root, p.snapshots[0], "s1"), evidenceFile(root, p.snapshots[1], "s2")};
    // Three channels were asked but two snapshots exist, so the third is reported as not written.
    // In the same way two clips are expected and the one of channel 2 fails.
    p.snapshotChannels = {1, 2, 3};
    p.clips = {1, 2};
    const QString clipPath = QStringLiteral("video/2026-03/07/20260307100000-0201-京A12345-1.mp4");
    // The size is 4, the length of the bytes written, and the hash is that of the same file, so
    // this clip is intact to begin with.
    const ClipResult clip{1, clipPath, sealed.consoleTime, 15000, 4, evidenceFile(root, clipPath, "clip"), {}};
    const ClipResult failed{2, {}, {}, 0, 0, {}, QStringLiteral("channel down")};

    const QDateTime earlier(QDate(2026, 3, 1), QTime(9, 0));
    LedgerRecord expired =
        sampleRecord(QStringLiteral("冀B99999"), decision::kAdmitted, "", QStringLiteral("A"), earlier);
    expired.pictures = {QStringLiteral("image/2026-03/01/e.jpg"), {}, {}};
    expired.pictures.sceneSha256 = evidenceFile(root, expired.pictures.scene, "expired");
    LedgerRecord unsealed = sampleRecord(QStringLiteral("晋C24680"), decision::kAdmitted);
    // The picture is on disk but the record holds no hash for it, so nothing can be said about its
    // content: the state is unsealed.
    unsealed.pictures = {QStringLiteral("image/2026-03/07/old.jpg"), {}, {}};
    evidenceFile(root, unsealed.pictures.scene, "old");
    {
        LedgerWriter writer({defaultLedgerPath()});
        writer.append(expired);
        writer.append(unsealed);
        const LedgerTicket ticket = writer.append(sealed);
        writer.amend(ticket, {{QStringLiteral("192.168.1.11"), true}}, sealed.consoleTime);
        for (const ClipResult& result : {clip, failed}) {
            // Each clip result comes as an amendment of its own on the record's ticket, after the
            // barrier result, as clips end at different times.
            LedgerAmendment evidence;
            evidence.kind = QString::fromLatin1(amendment::kEvidence);
            evidence.consoleTime = sealed.consoleTime;
            evidence.clips = {result};
            writer.amend(ticket, evidence);
        }
        QVERIFY(writer.flush(10000));
    }
    const Run intact = diag(root, {"ledger", "verify", "--evidence"});
    QCOMPARE(intact.exitCode, 0);
    const QJsonObject allThere = QJsonDocument::fromJson(intact.out).object();
    // The six are scene, close-up, two snapshots, the clip of channel 1 and the expired vehicle's
    // scene, still there at this point. Unwritten and unsealed files are listed as problems but
    // leave the exit code at 0.
    QCOMPARE(allThere.value("files").toObject().value("intact").toInt(), 6);
    QCOMPARE(evidenceStates(allThere),
             (QMap<QString, QString>{
                 {"snapshot3", "not-written"}, {"clip2", "not-written"}, {unsealed.pictures.scene, "unsealed"}}));
    QCOMPARE(diag(root, {"ledger", "verify"}).exitCode, 0); // evidence amendments are links of the chain
    QCOMPARE(diag(root, {"ledger", "export", "--format", "csv", "--out", root.path("clips.csv")}).exitCode, 0);
    const QString exported = QString::fromUtf8(root.read("clips.csv"));
    // The export names each channel's clip with its state; for the failed one it gives the
    // camera's reason in place of a path.
    QVERIFY2(
        exported.contains(QStringLiteral("通道1 完好 ") + clipPath + QStringLiteral("; 通道2 录像缺失 (channel down)")),
        qPrintable(exported));

    WriteWholeFile(root.path(p.closeUp), "retouched");
    WriteWholeFile(root.path(clipPath), "cut!"); // same size: only the SHA-256 tells
    QFile::remove(root.path(p.snapshots[1]));
    PictureRetention retention(root.dir.path());
    // Keeps one day back from 3 March, so the picture of 1 March goes and those of 7 March stay.
    // Using the retention pass rather than a plain delete is what lets verify say removed instead
    // of missing.
    QCOMPARE(retention.removeExpired(1, QDate(2026, 3, 3)).removedFiles, 1);

    const Run checked = diag(root, {"ledger", "verify", "--evidence", "--from", "2026-03-01"});
    // The changed and missing files of 7 March make this 1; the removed one would not, as the last
    // check shows.
    QCOMPARE(checked.exitCode, 1);
    const QMap<QString, QString> states = evidenceStates(QJsonDocument::fromJson(checked.out).object());
    QCOMPARE(states.value(p.closeUp), QStringLiteral("changed"));
    QCOMPARE(states.value(clipPath), QStringLiteral("changed"));
    QCOMPARE(states.value(p.snapshots[1]), QStringLiteral("missing"));
    QCOMPARE(states.value(expired.pictures.scene), QStringLiteral("removed"));
    // Intact files are counted, not listed.
    QVERIFY(!states.contains(p.scene));

    // Only the removed day's record: nothing changed or missing there.
    QCOMPARE(diag(root, {"ledger", "verify", "--evidence", "--to", "2026-03-01"}).exitCode, 0);
}

void TestLedgerTools::diagToEndsAtTheLastMillisecondItNames_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("found"); // of vehicles at 10:00:00.000, 10:00:59.999, 10:01:00.000
    QTest::newRow("minute") << "2026-03-07 10:00" << 2;
    // A time is filled up to the end of its smallest given unit: 10:00 runs to 10:00:59.999 and so
    // does 10:00:59. Both find the vehicles at 0 and 59999 ms, but not the one at 60000.
    QTest::newRow("second") << "2026-03-07 10:00:59" << 2;
    QTest::newRow("ISO minute") << "2026-03-07T10:00" << 2;
    // Milliseconds that are given count as they are: .500 leaves out the vehicle at 59.999.
    QTest::newRow("milliseconds as given") << "2026-03-07T10:00:59.500" << 1;
    QTest::newRow("the minute before") << "2026-03-07 09:59" << 0;
}

void TestLedgerTools::diagToEndsAtTheLastMillisecondItNames()
{
    QFETCH(QString, to);
    QFETCH(int, found);
    TestRoot root;
    {
        LedgerWriter writer({defaultLedgerPath()});
        const QDateTime minute(QDate(2026, 3, 7), QTime(10, 0));
        // Offsets from 10:00 that lie on both sides of the end of the minute.
        for (const qint64 ms : {0, 59'999, 60'000})
            writer.append(sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted, "", QStringLiteral("A"),
                                       minute.addMSecs(ms)));
        QVERIFY(writer.flush(10000));
    }
    const Run run = diag(root, {"ledger", "query", "--to", to});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(jsonLines(run.out).size(), found);
}

void TestLedgerTools::diagRefusesMalformedFilters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no action") << QStringList{"ledger"};
    QTest::newRow("unknown action") << QStringList{"ledger", "delete"};
    QTest::newRow("bad time") << QStringList{"ledger", "query", "--from", "yesterday"};
    QTest::newRow("bad limit") << QStringList{"ledger", "query", "--limit", "-3"};
    QTest::newRow("export without file") << QStringList{"ledger", "export", "--format", "xlsx"};
    QTest::newRow("unknown format") << QStringList{"ledger", "export", "--format", "pdf", "--out", "x.pdf"};
}

void TestLedgerTools::diagRefusesMalformedFilters()
{
    QFETCH(QStringList, arguments);
    TestRoot root;
    // Exit code 2 means wrong arguments. The folder has no ledger, which by itself would give 1,
    // so the arguments must be judged before the ledger is looked for.
    QCOMPARE(diag(root, arguments).exitCode, 2);
}

void TestLedgerTools::diagSaysWhenThereIsNoLedger_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("verify") << QStringList{"ledger", "verify"};
    QTest::newRow("query") << QStringList{"ledger", "query", "--plate", "京A"};
    // OUT stands for a path in the test folder, which does not exist yet when the data rows are
    // made.
    QTest::newRow("export") << QStringList{"ledger", "export", "--format", "csv", "--out", "OUT"};
}

// A wrong --root must not read as an intact, empty ledger, nor leave one behind.
void TestLedgerTools::diagSaysWhenThereIsNoLedger()
{
    QFETCH(QStringList, arguments);
    TestRoot root;
    // The replacement respects case, so the option --out itself is left alone.
    arguments.replaceInStrings(QStringLiteral("OUT"), root.path("x.csv"));
    // Started here rather than through diag(), because the message goes to standard error.
    // Standard output must stay empty, so that a script reading it cannot take the failure for an
    // answer without records.
    QProcess process;
    process.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag"),
                  arguments << QStringLiteral("--root") << root.dir.path());
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("no ledger")));
    QVERIFY(!QFileInfo::exists(defaultLedgerPath()));
    QVERIFY(!QFileInfo::exists(root.path("x.csv")));
}

void TestLedgerTools::xlsxHoldsTheChineseTextAsText()
{
    TestRoot root;
    writeThreeVehicles();
    LedgerReader reader;
    const QString path =
        QDir(exportFolder()).filePath(exportFileName(ExportFormat::Xlsx, QDateTime::currentDateTime()));
    QList<qint64> progress;
    // The callback gets the rows done and the total, and returns true to go on. Three rows bring a
    // single call, at the end.
    const ExportResult result = ExportLedger(reader, {}, ExportFormat::Xlsx, path, [&](qint64 done, qint64 total) {
        progress << done << total;
        return true;
    });
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.rows, 3);
    QCOMPARE(progress, (QList<qint64>{3, 3}));
    QVERIFY(path.startsWith(root.path("Excel/车辆记录_")));

    QVERIFY(zipMember(path, "xl/workbook.xml").contains(QStringLiteral("name=\"车辆记录\"")));
    // The texts are looked for in the sheet itself, as this export writes them into the cells; the
    // taizhang workbook below keeps them in a shared table.
    const QString sheet = zipMember(path, "xl/worksheets/sheet1.xml");
    for (const QString& text : {QStringLiteral("车牌号"), QStringLiteral("冀B99999"), QStringLiteral("京A12345"),
                                QStringLiteral("192.168.1.11 成功; 192.168.1.12 成功")})
        QVERIFY2(sheet.contains(text), qPrintable(text));
    // The service's message stays text, never a formula.
    QVERIFY(QString(sheet)
                .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                .contains(QStringLiteral("=国四, \"未达标\"")));
    QVERIFY(!sheet.contains(QStringLiteral("<f>")));
    // The export is written under a .part name first; none may be left once it has succeeded.
    QVERIFY(!QFile::exists(path + ".part"));
}

void TestLedgerTools::xlsxCutsOverlongTextAndKeepsTextAfterNul()
{
    TestRoot root;
    {
        LedgerWriter writer({defaultLedgerPath()});
        LedgerRecord overlong = sampleRecord(QStringLiteral("京A12345"), decision::kRefused, reason::kServiceError);
        // A cell holds at most 32767 UTF-16 units, and the note of the cut takes 6, which leaves
        // 32761. The letters a fill 32760; the next character needs two units, 32761 and 32762,
        // and does not fit. It is dropped whole, so the text ends at 32760 + 6 = 32766.
        overlong.message = QString(32760, QLatin1Char('a')) + QStringLiteral("𠀀") + QString(9000, QLatin1Char('b'));
        writer.append(overlong);
        LedgerRecord nul = sampleRecord(QStringLiteral("冀B99999"), decision::kRefused, reason::kServiceError);
        // XML cannot hold a NUL character. The visible symbol U+2400 takes its place, and the text
        // behind it must not be lost.
        nul.message = QStringLiteral("前") + QChar(u'\0') + QStringLiteral("后");
        writer.append(nul);
        QVERIFY(writer.flush(10000));
    }
    LedgerReader reader;
    const QString path = root.path("Excel/long.xlsx");
    const ExportResult result = ExportLedger(reader, {}, ExportFormat::Xlsx, path);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.rows, 2);

    const QString sheet = zipMember(path, "xl/worksheets/sheet1.xml");
    const QRegularExpressionMatch cut = QRegularExpression(QStringLiteral(">(a+[^<]*…\\(已截断\\))<")).match(sheet);
    QVERIFY(cut.hasMatch());
    // The character that straddles the limit is left out whole, never halved; the rest is gone.
    QCOMPARE(cut.captured(1).size(), 32767 - 1);
    QVERIFY(!cut.captured(1).contains(QLatin1Char('b')));
    QVERIFY(sheet.contains(QStringLiteral("前\u2400后")));
}

void TestLedgerTools::failedWriteSaysSo_data()
{
    // The format travels as an int, so the enum needs no registration with Qt's meta types.
    QTest::addColumn<int>("format");
    QTest::newRow("xlsx") << int(ExportFormat::Xlsx);
    QTest::newRow("csv") << int(ExportFormat::Csv);
}

void TestLedgerTools::failedWriteSaysSo()
{
    QFETCH(int, format);
    TestRoot root;
    {
        LedgerWriter writer({defaultLedgerPath()});
        for (int i = 0; i < 3000; ++i)
            writer.append(sampleRecord(QStringLiteral("京A%1").arg(i, 5, 10, QLatin1Char('0')), decision::kAdmitted));
        QVERIFY(writer.flush(30000));
    }
    QVERIFY(QDir().mkpath(root.path("Excel")));
    QString why;
    // The returned object is held until the export is over, so that the fault lasts that long.
    // When the fault cannot be set up here, the test is skipped with the reason instead of
    // failing.
    const auto full = unwritableFolder(root.path("Excel"), false, &why);
    if (!full)
        QSKIP(qPrintable(why));
    LedgerReader reader;
    const QString path = root.path("Excel/full.out");
    const ExportResult result = ExportLedger(reader, {}, ExportFormat(format), path);
    QVERIFY(!result.ok);
    // The message names the path and then a reason after the colon. No file may remain under the
    // final name, where it could be taken for a complete export.
    QVERIFY2(result.error.startsWith(QStringLiteral("cannot write ") + path + QStringLiteral(": ")),
             qPrintable(result.error));
    QVERIFY(!QFileInfo::exists(path));
}

void TestLedgerTools::csvOpensAsUtf8AndKeepsFormulasAsText()
{
    TestRoot root;
    writeThreeVehicles();
    LedgerReader reader;
    const QString path = root.path("Excel/x.csv");
    QVERIFY(ExportLedger(reader, {}, ExportFormat::Csv, path).ok);
    const QByteArray csv = root.read("Excel/x.csv");
    // The byte order mark tells a spreadsheet program that the file is UTF-8; without it the
    // Chinese headings could be read in a local code page.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF序号,识别时间,"));
    const QList<QByteArray> lines = csv.split('\n');
    QCOMPARE(lines.size(), 5); // header, three records, the empty end
    // Newest first, so the refused vehicle, seq 2, is on the line after seq 3. The apostrophe in
    // front of the equals sign keeps it from being read as a formula; the field is quoted because
    // of its comma, and the quotation marks inside are doubled.
    QVERIFY(lines[2].contains(",冀B99999,冀B99999,黄色,refused,not-compliant,\"'=国四, \"\"未达标\"\"\","));
}

void TestLedgerTools::cancelledExportLeavesNoFile()
{
    TestRoot root;
    {
        LedgerWriter writer({defaultLedgerPath()});
        for (int i = 0; i < 1200; ++i)
            writer.append(sampleRecord(QStringLiteral("京A%1").arg(i, 5, 10, QLatin1Char('0')), decision::kAdmitted));
        QVERIFY(writer.flush(30000));
    }
    for (const ExportFormat format : {ExportFormat::Xlsx, ExportFormat::Csv}) {
        LedgerReader reader;
        const QString path = root.path(format == ExportFormat::Xlsx ? "Excel/c.xlsx" : "Excel/c.csv");
        const ExportResult result =
            ExportLedger(reader, {}, format, path, [](qint64 done, qint64) { return done < 500; });
        QVERIFY(result.cancelled);
        QVERIFY(!result.ok);
        // Lists all files, so a left-over .part file would fail this as well as a half-written
        // export.
        QCOMPARE(QDir(root.path("Excel")).entryList(QDir::Files), QStringList{});
    }
}

void TestLedgerTools::taizhangHoldsTheGuidanceColumnsAndPictures()
{
    TestRoot root;
    // Pictures of different sizes, so that each is a picture of its own in the package.
    const auto picture = [&root](const QString& relative, int width) {
        QDir().mkpath(QFileInfo(root.path(relative)).absolutePath());
        // Pictures are four by three: a width of 400 gives a height of 300.
        QImage image(width, width * 3 / 4, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(root.path(relative), "JPG"));
    };
    picture(QStringLiteral("archive/冀A12345/随车清单.jpg"), 400);
    picture(QStringLiteral("archive/冀A12345/行驶证.jpg"), 600);
    // Neither record below sets a scene path, so both keep the one of the sample record and share
    // this picture.
    picture(QStringLiteral("image/2026-03/07/x.jpg"), 1920);
    {
        LedgerWriter writer({defaultLedgerPath()});
        ArchiveVehicle vehicle;
        vehicle.plate = QStringLiteral("冀A12345");
        vehicle.vin = QStringLiteral("LFV2A21K8A3000001");
        vehicle.registrationDate = QStringLiteral("2019-03-05");
        vehicle.goods = QStringLiteral("煤");
        vehicle.fleet = QStringLiteral("顺达车队");
        vehicle.listPicture = QStringLiteral("archive/冀A12345/随车清单.jpg");
        vehicle.licencePicture = QStringLiteral("archive/冀A12345/行驶证.jpg");
        LedgerRecord entering = sampleRecord(vehicle.plate, decision::kAdmitted);
        entering.direction = QString::fromLatin1(direction::kIn);
        // The vehicle's data is put into the record itself and nothing is added to the archive, so
        // the export has to take these fields from the passage.
        entering.vehicle = vehicle.toJson();
        writer.append(entering);
        LedgerRecord leaving = sampleRecord(QStringLiteral("晋C24680"), decision::kAdmitted, "", QStringLiteral("B"),
                                            QDateTime(QDate(2026, 3, 8), QTime(9, 0)));
        leaving.direction = QString::fromLatin1(direction::kOut);
        // Marks a vehicle that the archive did not know; the export prints this as 未备案.
        leaving.vehicle = ArchiveLookup::notArchived();
        writer.append(leaving);
        QVERIFY(writer.flush(10000));
    }
    const QString xlsx = root.path("Excel/台账.xlsx");
    // With --sheets day each date gets a sheet of its own, which is why the second passage is
    // dated 8 March.
    const Run run = diag(root, {"ledger", "export", "--format", "taizhang", "--sheets", "day", "--out", xlsx});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(jsonLines(run.out).value(0).value("rows").toInt(), 2);

    // The header row first, in the guidance's order; the vehicle's archive fields; one sheet a day.
    QStringList texts;
    // Takes the texts in the order of the shared table, where the header row was entered first;
    // this is what makes the comparison of its beginning valid.
    const QRegularExpression text(QStringLiteral("<t[^>]*>([^<]*)</t>"));
    for (const QRegularExpressionMatch& match : text.globalMatch(zipMember(xlsx, "xl/sharedStrings.xml")))
        texts << match.captured(1);
    QCOMPARE(texts.mid(0, taizhangHeaders().size()), taizhangHeaders());
    QCOMPARE(taizhangHeaders().mid(0, 11),
             (QStringList{"进出厂时间", "车牌号码", "注册日期", "VIN", "发动机号码", "排放阶段", "随车清单", "行驶证",
                          "运输货物名称", "运输量", "车队名称"}));
    for (const char* expected : {"LFV2A21K8A3000001", "2019-03-05", "顺达车队", "煤", "未备案", "进厂", "出厂"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    const QString workbook = zipMember(xlsx, "xl/workbook.xml");
    QVERIFY(workbook.contains("name=\"2026-03-07\"") && workbook.contains("name=\"2026-03-08\""));
    // Pictures: the two documents and the scene of the first passage, the scene of the second.
    const int pictures = zipMember(xlsx, "xl/drawings/drawing1.xml").count("<xdr:pic>") +
                         zipMember(xlsx, "xl/drawings/drawing2.xml").count("<xdr:pic>");
    QCOMPARE(pictures, 4);

    const QString csv = root.path("Excel/台账.csv");
    QCOMPARE(diag(root, {"ledger", "export", "--format", "taizhang", "--out", csv}).exitCode, 0);
    const QList<QByteArray> lines = root.read("Excel/台账.csv").split('\n');
    // Strips the byte order mark and the carriage return before comparing with the headings.
    QCOMPARE(QString::fromUtf8(lines.at(0)).remove(QChar(0xFEFF)).trimmed(), taizhangHeaders().join(','));
    QVERIFY(QString::fromUtf8(lines.at(1)).contains(QStringLiteral("未备案"))); // newest first
}

void TestLedgerTools::archiveCommandsImportQueryAndExport()
{
    TestRoot root;
    const QString csv = root.path("档案.csv");
    // The file is in GBK and carries no mark of its encoding, so the import has to recognise it.
    // The two VINs differ in the ninth character only, the check digit: 8 is right for both, so
    // the one with 0 is refused.
    WriteWholeFile(csv, toGbk(QStringLiteral("车牌号码,VIN,排放阶段,车队名称\r\n"
                                             "冀A12345,LFV2A21K8A3000001,国5,顺达车队\r\n"
                                             "冀A54321,LFV2A21K0A3000001,国6,\r\n")));
    Run bad = diag(root, {"archive", "import", "--file", csv, "--operator", "张三"});
    QCOMPARE(bad.exitCode, 1);
    QCOMPARE(jsonLines(bad.out).value(0).value("problems").toArray().first().toString(),
             QStringLiteral("第 3 行: VIN 校验位不符 (第 9 位应为 8)"));
    QVERIFY(diag(root, {"archive", "query"}).out.isEmpty());

    WriteWholeFile(csv, toGbk(QStringLiteral("车牌号码,VIN,排放阶段,车队名称\r\n"
                                             "冀A12345,LFV2A21K8A3000001,国5,顺达车队\r\n")));
    QCOMPARE(diag(root, {"archive", "import", "--file", csv, "--operator", "张三"}).exitCode, 0);
    // Part of a plate from its middle is enough to find the vehicle.
    const QList<QJsonObject> found = jsonLines(diag(root, {"archive", "query", "--plate", "A123"}).out);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().value("fleet").toString(), QStringLiteral("顺达车队"));
    const QString xlsx = root.path("Excel/档案.xlsx");
    QCOMPARE(diag(root, {"archive", "export", "--format", "xlsx", "--out", xlsx}).exitCode, 0);
    QVERIFY(zipMember(xlsx, "xl/worksheets/sheet1.xml").contains(QStringLiteral("LFV2A21K8A3000001")));
    // The import wrote its change to the ledger, so there is one to verify, with an intact chain;
    // without a ledger the exit code would be 1.
    QCOMPARE(diag(root, {"ledger", "verify"}).exitCode, 0);
}

QTEST_GUILESS_MAIN(TestLedgerTools)
#include "tst_ledger_tools.moc"
