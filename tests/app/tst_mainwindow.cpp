#include "RtspTestServer.h"
#include "TestRoot.h"

#include "app/MainWindow.h"
#include "app/MemoView.h"
#include "app/ScreenPanel.h"
#include "dialogs/DocumentOpener.h"

#include <QPushButton>
#include <QtTest>

using namespace doruvura;

namespace {
MemoView* memoOf(QWidget& window)
{
    return window.findChild<MemoView*>(QStringLiteral("edt_memo"));
}

QStringList memoLines(QWidget& window)
{
    QStringList lines;
    MemoView* memo = memoOf(window);
    for (qsizetype i = 0; i < memo->lineCount(); ++i)
        lines << memo->line(i);
    return lines;
}

// Memo lines without their "yy-MM-dd HH:mm " stamp.
QStringList memoTexts(QWidget& window)
{
    QStringList texts;
    for (const QString& line : memoLines(window))
        texts << line.mid(15);
    return texts;
}
} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startUpLinesNewestOnTop();
    void firstTickRunsTheReloadOnce();
    void refreshBeforeTheFirstTickRunsTheReload();
    void closingOnlyHides();
    void panelDoubleClicksWriteUnstampedLines();
    void topPanelTakesHalfTheHeight();
    void pictureButtonOpensTheImageFolder();
    void rtspChannelPlaysWithoutCameraLibraries();
};

void TestMainWindow::startUpLinesNewestOnTop()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    const QStringList lines = memoLines(window);
    QCOMPARE(lines.size(), 2);
    QVERIFY(QRegularExpression(
                QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d quorImageCamera 开始启动21\\.12\\.23\\.109$"))
                .match(lines.last())
                .hasMatch());
    QVERIFY(lines.first().endsWith(QStringLiteral("语音播报提醒")));
    const QString memoLog = QStringLiteral("Log/Debug/%1/quorImageCamera_memo_%2.txt")
                                .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM")),
                                     QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    QVERIFY(
        QString::fromUtf8(root.read(memoLog)).contains(QStringLiteral(" quorImageCamera 开始启动21.12.23.109\r\n")));
    QVERIFY(!window.settings().machineCode.isEmpty());
    QVERIFY(root.read("bin/FormLayout.ini").contains(window.settings().machineCode.toUtf8()));
    QCOMPARE(window.weightTimer().interval(), 100000);
    QVERIFY(window.weightTimer().isActive());
    QVERIFY(!window.cameraTimer().isActive());
}

void TestMainWindow::firstTickRunsTheReloadOnce()
{
    TestRoot root;
    ConsoleOptions options;
    options.firstTickMs = 10;
    TFrmMain_dozeriVuvezi window(options);
    QTRY_VERIFY(window.reloadDone());
    QCOMPARE(memoTexts(window).mid(0, 2),
             (QStringList{QStringLiteral("配置摄相机完成"), QStringLiteral("重新加载配置")}));
    QCOMPARE(window.weightTimer().interval(), 60000);
    QCOMPARE(window.cameraTimer().interval(), 300000);
    QVERIFY(window.cameraTimer().isActive());
    auto* clock = window.findChild<ClickableLabel*>(QStringLiteral("edt_time"));
    QCOMPARE(clock->text(), QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd HH:mm")));
}

void TestMainWindow::refreshBeforeTheFirstTickRunsTheReload()
{
    TestRoot root;
    ConsoleOptions options;
    options.firstTickMs = 300;
    TFrmMain_dozeriVuvezi window(options);
    auto* clock = window.findChild<ClickableLabel*>(QStringLiteral("edt_time"));
    QVERIFY(clock->text().isEmpty());
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("BtnRefresh")), Qt::LeftButton);
    QVERIFY(window.reloadDone());
    QCOMPARE(memoTexts(window).first(), QStringLiteral("配置摄相机完成"));
    const int linesAfterReload = int(memoLines(window).size());
    // The next tick (a minute after the reload; hurried here) only sets the clock.
    window.weightTimer().start(10);
    QTRY_VERIFY(!clock->text().isEmpty());
    QCOMPARE(memoLines(window).size(), linesAfterReload);

    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("BtnRefresh")), Qt::LeftButton);
    QVERIFY(memoTexts(window).first().startsWith(QStringLiteral("刷新时间 ")));
}

void TestMainWindow::closingOnlyHides()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.close();
    QVERIFY(!window.isVisible());
    window.surface();
    QVERIFY(window.isVisible());
}

void TestMainWindow::panelDoubleClicksWriteUnstampedLines()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.resize(1712, 902);
    auto* monitor = window.findChild<ScreenPanel*>(QStringLiteral("monitorPanel3"));
    auto* plate = window.findChild<ScreenPanel*>(QStringLiteral("carPanel1"));
    QTest::mouseDClick(monitor, Qt::LeftButton);
    QCOMPARE(memoLines(window).first(), QStringLiteral("JKmonitorPanel3"));
    QTest::mouseDClick(plate, Qt::LeftButton);
    QCOMPARE(memoLines(window).first(), QStringLiteral("CPcarPanel1"));
}

void TestMainWindow::topPanelTakesHalfTheHeight()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    auto* top = window.findChild<QWidget*>(QStringLiteral("RzPanel_Top"));
    auto* exitButton = window.findChild<QPushButton*>(QStringLiteral("BtnClose"));
    auto* bar = window.findChild<QWidget*>(QStringLiteral("edt_msg"));
    window.show();
    QTest::qWait(50); // the first show sends the window away; bring it back to lay it out
    window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(1600, 901);
    QCOMPARE(top->height(), 451);
    QCOMPARE(exitButton->x(), bar->width() - 140);
    window.resize(1600, 500);
    QCOMPARE(top->height(), 300);
}

void TestMainWindow::pictureButtonOpensTheImageFolder()
{
    struct RecordingOpener final : DocumentOpener {
        QList<QUrl> opened;
        bool open(const QUrl& url) override
        {
            opened << url;
            return true;
        }
    } opener;
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.setDocumentOpener(opener);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("BtnPicture")), Qt::LeftButton);
    QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(root.path("image"))});
    QVERIFY(QFileInfo(root.path("image")).isDir());
}

void TestMainWindow::rtspChannelPlaysWithoutCameraLibraries()
{
    RtspTestServer server;
    if (!QFile::exists(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-rtspsim")))
        QSKIP("doruvura-rtspsim not built (no gst-rtsp-server)");
    QVERIFY(server.start());
    TestRoot root;
    QDir().mkpath(root.path("bin"));
    QFile layout(root.path("bin/FormLayout.ini"));
    QVERIFY(layout.open(QIODevice::WriteOnly));
    layout.write("[FRMMAIN_DOZERIVUVEZI]\nAMIDSCREEN=2\n"); // no AMIDIP: the RTSP address configures it
    layout.close();
    QFile video(root.path("HDCamera.ini"));
    QVERIFY(video.open(QIODevice::WriteOnly));
    video.write("[CAMERA]\nbIsTcp=1\nRtspUrl1=" + server.url().toUtf8() + "\n");
    video.close();

    ConsoleOptions options;
    options.firstTickMs = 10;
    TFrmMain_dozeriVuvezi window(options); // the camera maker's libraries are not on this machine
    window.show();
    QTest::qWait(50);
    window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.reloadDone());
    auto* panel = window.findChild<ScreenPanel*>(QStringLiteral("monitorPanel2"));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->frame().isNull(), 10000);
    QVERIFY(panel->width() > 0); // its screen column is in use
    QCOMPARE(window.findChild<QWidget*>(QStringLiteral("RzPanel_TopLeft"))->width(), 0);

    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(panel->offline(), 10000);
    QCOMPARE(panel->toolTip(), QStringLiteral("离线"));
    QVERIFY(panel->frame().isNull());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
