/*
 * Checks which file each log function writes, the exact bytes of its lines, and that secrets are
 * masked before they reach the disk. Most tests create a TestRoot, whose clock supplies the
 * stamps, write through the free functions and read the file back below that root. The unwritable
 * folder test uses a LogFiles object of its own, and the masking table goes straight to
 * maskSecrets.
 */
#include "TestRoot.h"

#include "foundation/LogFiles.h"

#include <QJsonDocument>
#include <QtTest>

#include <thread>

using namespace doruvura;

class TestLogFiles : public QObject {
    Q_OBJECT
private slots:
    void namedLogsGoToTheMonthFolder();
    void debugFlagGatesOnlyTheDebugLogs();
    void rootLogsAndTheTwoLineFailLog();
    void videoCameraLogHasItsOwnStamp();
    void monthRollOverMakesANewFolder();
    void unwritableFolderReturnsFalse();
    void videoCameraLogFromManyThreads();
    void masksSecrets_data();
    void masksSecrets();
    void maskedBeforeWriting();
};

void TestLogFiles::namedLogsGoToTheMonthFolder()
{
    TestRoot root(true);
    // Blanks around the name are trimmed before it becomes part of the file name; its letter case
    // stays.
    QVERIFY(WriteNamedLog(QStringLiteral("hello"), QStringLiteral("  aquorCamera ")));
    QCOMPARE(root.read("Log/Debug/2026-03/aquorCamera_20260307.txt"), QByteArray("2026-03-07 14:05:09 hello\r\n"));
    // A name of blanks alone falls back to debugLog, so this line and the next WriteLog line share
    // one file, in call order.
    QVERIFY(WriteNamedLog(QStringLiteral("blank"), QStringLiteral("   ")));
    QVERIFY(WriteLog(QStringLiteral("plain")));
    QCOMPARE(root.read("Log/Debug/2026-03/debugLog_20260307.txt"),
             QByteArray("2026-03-07 14:05:09 blank\r\n2026-03-07 14:05:09 plain\r\n"));
    // A line break inside the text is kept as a bare \n; only the end of the entry gets \r\n.
    QVERIFY(WriteLog(QStringLiteral("第一行\n第二行")));
    QVERIFY(root.read("Log/Debug/2026-03/debugLog_20260307.txt").endsWith("第一行\n第二行\r\n"));
}

void TestLogFiles::debugFlagGatesOnlyTheDebugLogs()
{
    TestRoot root(true);
    // With the flag off, named logs return false and create no file. The error log is still
    // written, and a true last argument to WriteNamedLogIf overrides the flag.
    logs().setDebugEnabled(false);
    QVERIFY(!WriteNamedLog(QStringLiteral("x"), QStringLiteral("quorCamera")));
    QVERIFY(!WriteNamedLogIf(QStringLiteral("x"), QStringLiteral("machine"), false));
    QVERIFY(WriteNamedLogIf(QStringLiteral("forced"), QStringLiteral("machine"), true));
    QVERIFY(WriteErrorLog(QStringLiteral("error line")));
    QCOMPARE(root.read("Log/Debug/2026-03/ErrorLog_20260307.txt"), QByteArray("2026-03-07 14:05:09 error line\r\n"));
    QVERIFY(!QFile::exists(root.path("Log/Debug/2026-03/debugLog_20260307.txt")));
    QVERIFY(!QFile::exists(root.path("Log/Debug/2026-03/quorCamera_20260307.txt")));
    QVERIFY(QFile::exists(root.path("Log/Debug/2026-03/machine_20260307.txt")));

    logs().setDebugEnabled(true);
    // With the flag on, one fail line lands in two files, FailLog and debugLog, with the same
    // stamp.
    QVERIFY(WriteFailLog(QStringLiteral("fail line")));
    QCOMPARE(root.read("Log/Debug/2026-03/FailLog_20260307.txt"), QByteArray("2026-03-07 14:05:09 fail line\r\n"));
    QCOMPARE(root.read("Log/Debug/2026-03/debugLog_20260307.txt"), QByteArray("2026-03-07 14:05:09 fail line\r\n"));
    QVERIFY(WriteSuccessLog(QStringLiteral("ok line")));
    QVERIFY(root.read("Log/Debug/2026-03/SuccessLog_20260307.txt").contains("ok line"));
}

void TestLogFiles::rootLogsAndTheTwoLineFailLog()
{
    TestRoot root(true);
    QVERIFY(WriteRootFailLog(QStringLiteral("abc")));
    // The root fail log puts its text on a second line, so a blank is left between the stamp and
    // the first \r\n. The other two root logs use a single line.
    QCOMPARE(root.read("Log/FailLog_20260307.txt"), QByteArray("2026-03-07 14:05:09 \r\nabc\r\n"));
    QVERIFY(WriteRootErrorLog(QStringLiteral("e")));
    QVERIFY(WriteRootSuccessLog(QStringLiteral("s")));
    QCOMPARE(root.read("Log/ErrorLog_20260307.txt"), QByteArray("2026-03-07 14:05:09 e\r\n"));
    QCOMPARE(root.read("Log/SuccessLog_20260307.txt"), QByteArray("2026-03-07 14:05:09 s\r\n"));
    // Unlike WriteFailLog, the root variants add nothing to debugLog.
    QVERIFY(!QFile::exists(root.path("Log/Debug/2026-03/debugLog_20260307.txt")));
}

void TestLogFiles::videoCameraLogHasItsOwnStamp()
{
    TestRoot root(true);
    QVERIFY(WriteVideoCameraLog(QStringLiteral("第一")));
    QVERIFY(WriteVideoCameraLog(QStringLiteral("second")));
    // Month and day have no leading zeros here, in the file name as well as in the stamp, and two
    // blanks separate the stamp from the text.
    QCOMPARE(root.read("Log/2026-3-7.log"), QByteArray("2026/3/7 14:05:09  第一\r\n2026/3/7 14:05:09  second\r\n"));
}

void TestLogFiles::monthRollOverMakesANewFolder()
{
    TestRoot root(true);
    // Two seconds apart, the writes fall in different months. Folder and file name must therefore
    // follow the clock at each write; a path kept from the first write would put the second line
    // in the March file.
    root.clock.set(QDateTime(QDate(2026, 3, 31), QTime(23, 59, 59)));
    QVERIFY(WriteLog(QStringLiteral("before")));
    root.clock.set(QDateTime(QDate(2026, 4, 1), QTime(0, 0, 1)));
    QVERIFY(WriteLog(QStringLiteral("after")));
    QCOMPARE(root.read("Log/Debug/2026-03/debugLog_20260331.txt"), QByteArray("2026-03-31 23:59:59 before\r\n"));
    QCOMPARE(root.read("Log/Debug/2026-04/debugLog_20260401.txt"), QByteArray("2026-04-01 00:00:01 after\r\n"));
}

void TestLogFiles::unwritableFolderReturnsFalse()
{
    // A program folder below a plain file can never hold a folder, whatever the process may write.
    TestRoot root;
    QFile blocker(root.path("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogFiles logFiles(root.path("blocker/program"));
    // The four calls cover the dated debug folder and the files directly in the log folder; each
    // must report the failure through its return value.
    QVERIFY(!logFiles.writeLog(QStringLiteral("x")));
    QVERIFY(!logFiles.writeErrorLog(QStringLiteral("x")));
    QVERIFY(!logFiles.writeRootFailLog(QStringLiteral("x")));
    QVERIFY(!logFiles.writeVideoCameraLog(QStringLiteral("x")));
}

void TestLogFiles::videoCameraLogFromManyThreads()
{
    TestRoot root(true);
    constexpr int threads = 4;
    constexpr int perThread = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            // The result is not checked inside the threads; a lost line shows up in the line count
            // below.
            for (int i = 0; i < perThread; ++i)
                WriteVideoCameraLog(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    // Joining first makes sure that all lines are written before the file is read. Destroying a
    // std::thread that is still joinable would end the program.
    for (auto& writer : writers)
        writer.join();
    const QList<QByteArray> lines = root.read("Log/2026-3-7.log").split('\n');
    // 4 threads with 250 lines each give 1000 lines, and the final \n adds an empty part, so 1001.
    QCOMPARE(lines.size(), threads * perThread + 1); // last split part is empty
    // Lines may come in any order, but each must be whole: two writes mixed together would break
    // the start or the \r at the end.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(lines[i].startsWith("2026/3/7 14:05:09  thread ") && lines[i].endsWith('\r'), lines[i].constData());
}

void TestLogFiles::masksSecrets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain member") << R"({"userNo":"a","password":"s3cret"})"
                                  << R"({"userNo":"a","password":"******"})";
    QTest::newRow("every key")
        << R"({"loginPassword":"a","reprintPassword":"b","token":"c","Token":"d"})"
        << R"({"loginPassword":"******","reprintPassword":"******","token":"******","Token":"******"})";
    QTest::newRow("nested and spaced") << R"(post {"data": {"token" : "abc.def", "n": 1}})"
                                       << R"(post {"data": {"token" : "******", "n": 1}})";
    // The mask brings its own quotes when the value had none, since bare asterisks would not parse
    // as JSON.
    QTest::newRow("number value") << R"({"password":908172,"x":1})"
                                  << R"({"password":"******","x":1})";
    // The backslashed quote does not end the value; stopping there would leave the rest of the
    // password in the text.
    QTest::newRow("escaped quote inside") << R"({"password":"a\"b","x":1})"
                                          << R"({"password":"******","x":1})";
    // Inside a string the inner quotes are written as \" and must stay so, or the outer string
    // would end early.
    QTest::newRow("json held in a string") << R"({"body":"{\"password\":\"s3cret\"}"})"
                                           << R"({"body":"{\"password\":\"******\"}"})";
    // A key has to match as a whole: passwords and tokenType merely begin with a masked key.
    QTest::newRow("other keys untouched") << R"({"passwords":"x","tokenType":"y"})"
                                          << R"({"passwords":"x","tokenType":"y"})";
    QTest::newRow("not json") << "password reset for token holder"
                              << "password reset for token holder";
    // The whole value goes, whatever its type and length, and valid JSON stays valid.
    QTest::newRow("nested object") << R"({"token":{"inner":"x","deeper":{"k":[1,2]}},"n":1})"
                                   << R"({"token":"******","n":1})";
    QTest::newRow("array") << R"({"password":["a","b"],"n":1})"
                           << R"({"password":"******","n":1})";
    QTest::newRow("array of objects in a prefixed text") << R"(登录接口成功{"data":{"Token":[{"a":"b"}]}})"
                                                         << R"(登录接口成功{"data":{"Token":"******"}})";
    // Sign, fraction and exponent all belong to the value, while the blanks around it stay.
    QTest::newRow("negative decimal number") << R"({"password": -12.5e3 , "n":1})"
                                             << R"({"password": "******" , "n":1})";
    const QString huge(1 << 20, QLatin1Char('t'));
    QTest::newRow("1 MB string") << QStringLiteral(R"({"token":"%1","n":1})").arg(huge)
                                 << R"({"token":"******","n":1})";
    // Doubling turns each t into two backslashes, 2^21 characters in all, and left() cuts them to
    // 2^20. That number is even, so every backslash keeps its partner and the closing quote is not
    // escaped.
    QTest::newRow("1 MB string of escapes")
        << QStringLiteral(R"({"token":"%1","n":1})")
               .arg(QString(huge).replace(QLatin1Char('t'), QStringLiteral("\\\\")).left(1 << 20))
        << R"({"token":"******","n":1})";
    // Quotes and braces within the string do not count as structure, so the value ends only at the
    // quote before the comma.
    QTest::newRow("escaped quotes and braces inside") << R"({"password":"a\"},{\"b","n":"x"})"
                                                      << R"({"password":"******","n":"x"})";
    QTest::newRow("key repeated") << R"({"token":"a","x":{"token":"b"},"token":{"c":1}})"
                                  << R"({"token":"******","x":{"token":"******"},"token":"******"})";
    QTest::newRow("object held in a string") << R"({"body":"{\"token\":{\"inner\":\"s3cret\"},\"n\":1}"})"
                                             << R"({"body":"{\"token\":\"******\",\"n\":1}"})";
    // Here password is a value, followed by a comma and not a colon, so it stays.
    QTest::newRow("key name as a value") << R"({"field":"password","token":"t"})"
                                         << R"({"field":"password","token":"******"})";
    // Masking must not depend on the text parsing as JSON: this one breaks off after the token.
    QTest::newRow("not json after the prefix") << R"(answer {"token":"abc", broken)"
                                               << R"(answer {"token":"******", broken)";
}

void TestLogFiles::masksSecrets()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString masked = maskSecrets(text);
    QCOMPARE(masked, expected);
    // Skips a prefix such as "post " so that only the JSON part is parsed. Without a brace the
    // index is -1, and the check below is left out.
    const qsizetype body = text.indexOf(QLatin1Char('{'));
    QJsonParseError before;
    QJsonDocument::fromJson(text.mid(body).toUtf8(), &before);
    if (body >= 0 && before.error == QJsonParseError::NoError) {
        QJsonParseError after;
        // The same offset fits the masked text, because the prefix before the first brace is
        // unchanged.
        QJsonDocument::fromJson(masked.mid(body).toUtf8(), &after);
        QCOMPARE(after.error, QJsonParseError::NoError);
    }
}

void TestLogFiles::maskedBeforeWriting()
{
    TestRoot root(true);
    // Three writers with different line layouts, so masking missed in one of these paths would
    // show up.
    WriteLog(QStringLiteral(R"({"password":"s3cret"})"));
    WriteRootFailLog(QStringLiteral(R"({"token":"t0ken"})"));
    WriteVideoCameraLog(QStringLiteral(R"({"Token":"t0ken"})"));
    QVERIFY(!root.read("Log/Debug/2026-03/debugLog_20260307.txt").contains("s3cret"));
    QVERIFY(!root.read("Log/FailLog_20260307.txt").contains("t0ken"));
    QVERIFY(!root.read("Log/2026-3-7.log").contains("t0ken"));
}

QTEST_GUILESS_MAIN(TestLogFiles)
#include "tst_logfiles.moc"
