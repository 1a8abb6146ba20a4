#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// A headless console on a program folder.
void startConsole(QProcess& console, const QTemporaryDir& root)
{
    console.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura"),
                  {QStringLiteral("--root"), root.path(), QStringLiteral("--headless")});
}
} // namespace

// Two real console processes: the second start surfaces the first and ends without a window; a
// start while the first no longer answers (on its way out) takes over once it has gone.
class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondStartEndsAndFirstKeepsRunning();
    void startWhileFirstLeavesTakesOver();
};

void TestSingleInstance::secondStartEndsAndFirstKeepsRunning()
{
    QTemporaryDir root;

    QProcess first;
    startConsole(first, root);
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine(), 15000);
    QVERIFY(first.readLine().contains("开始启动"));

    QProcess second;
    startConsole(second, root);
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.readAllStandardOutput().isEmpty(), "the second start made a window of its own");

    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(10000));

    // With the first gone, a new start becomes the running console.
    QProcess third;
    startConsole(third, root);
    QTRY_VERIFY_WITH_TIMEOUT(third.canReadLine(), 15000);
    third.terminate();
    QVERIFY(third.waitForFinished(10000));
}

void TestSingleInstance::startWhileFirstLeavesTakesOver()
{
    QTemporaryDir root;

    QProcess first;
    startConsole(first, root);
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine(), 15000);
    // Stopped, it holds the lock and answers nothing, as a console busy ending does.
    QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);

    QProcess second;
    startConsole(second, root);
    QVERIFY(second.waitForStarted());
    QVERIFY2(!second.waitForFinished(4000), "the second start gave up while the first was leaving");
    first.terminate();
    ::kill(pid_t(first.processId()), SIGCONT);
    QVERIFY(first.waitForFinished(10000));

    QByteArray memo;
    QTRY_VERIFY2_WITH_TIMEOUT((memo += second.readAllStandardOutput()).contains("开始启动"),
                              (memo + second.readAllStandardError()).constData(), 25000);
    second.terminate();
    QVERIFY(second.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
