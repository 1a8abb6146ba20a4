#include "TestRoot.h"

#include "foundation/LogFiles.h"

#include <QtTest>

using namespace doruvura;

class TestLogFiles : public QObject {
    Q_OBJECT
private slots:
    void namedLogPathAndFormat();
};

void TestLogFiles::namedLogPathAndFormat()
{
    TestRoot root(true);
    QVERIFY(WriteNamedLog(QStringLiteral("hello"), QStringLiteral("  aquorCamera ")));
    QCOMPARE(root.read("Log/Debug/2026-03/aquorCamera_20260307.txt"), QByteArray("2026-03-07 14:05:09 hello\r\n"));
}

QTEST_GUILESS_MAIN(TestLogFiles)
#include "tst_logfiles.moc"
