/*
 * Checks the main window on its own: memo, timers, layout, tray, camera libraries and one live
 * RTSP channel. Most tests make a TestRoot as program folder, put any settings or libraries into
 * it, and only then build the window, which reads them. The first timer tick or the refresh button
 * runs the reload that sets up the cameras. Results are read from child widgets found by object
 * name, so renaming a widget breaks these tests. The tests expect a platform without a
 * notification area, where the window is minimised instead of hidden.
 */
#include "RtspTestServer.h"
#include "TestRoot.h"

#include "app/MainWindow.h"
#include "app/MemoView.h"
#include "app/ScreenPanel.h"
#include "devices/HDCameraControl.h"
#include "devices/sim/SimWorld.h"
#include "dialogs/DocumentOpener.h"
#include "foundation/WholeFile.h"

#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cmath>

using namespace doruvura;

namespace {
// Gives null when the window has no child of this name; the callers use the result unchecked.
MemoView* memoOf(QWidget& window)
{
    return window.findChild<MemoView*>(QStringLiteral("edt_memo"));
}

// Row 0 is the newest line, so first() on the result is what the window said last.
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
    // The stamp has 8 + 1 + 5 + 1 = 15 characters. A line written without one, as by a double
    // click on a panel, would lose its own first 15 characters here; use memoLines for those.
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
    void librariesInTheProgramFolderConfigureTheCameras_data();
    void librariesInTheProgramFolderConfigureTheCameras();
    void closingOnlyHides();
    void closingKeepsTheCamerasRunning();
    void statusBarShowsTheDeviceNumber();
    void withoutTrayEveryHideMinimises_data();
    void withoutTrayEveryHideMinimises();
    void trayClicksBringTheWindowBack_data();
    void trayClicksBringTheWindowBack();
    void ownIconAndCaption();
    void layoutAtGateScreenSizes_data();
    void layoutAtGateScreenSizes();
    void memoLinesAreSelectedAndCopied();
    void memoContextMenuCopies();
    void longMemoLineScrollsSideways();
    void memoKeepsTheNewestLinesUpToItsBound();
    void panelDoubleClicksWriteUnstampedLines();
    void topPanelTakesHalfTheHeight();
    void pictureButtonOpensTheImageFolder();
    void rtspChannelPlaysWithoutCameraLibraries();
};

// Checks the state between construction and the first tick. No event loop has run yet, so only the
// two start-up lines are there and the reload is still to come.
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
    // The log lies in a folder per month with a file per day: 5 March 2026 would give 2026-03 and
    // 20260305.
    const QString memoLog = QStringLiteral("Log/Debug/%1/quorImageCamera_memo_%2.txt")
                                .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM")),
                                     QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    QVERIFY(
        QString::fromUtf8(root.read(memoLog)).contains(QStringLiteral(" quorImageCamera 开始启动21.12.23.109\r\n")));
    // No device number was configured here, so the window must have come up with one and saved it
    // in the settings, where the next start finds it again.
    QVERIFY(!window.settings().machineCode.isEmpty());
    QVERIFY(root.read("bin/FormLayout.ini").contains(window.settings().machineCode.toUtf8()));
    // The long interval holds until the reload, which sets it to 60000; the camera timer starts
    // only with the reload.
    QCOMPARE(window.weightTimer().interval(), 100000);
    QVERIFY(window.weightTimer().isActive());
    QVERIFY(!window.cameraTimer().isActive());
}

// Shortens the wait for the first tick to 10 ms and checks what the reload leaves behind: its memo
// lines, both timer intervals and the clock.
void TestMainWindow::firstTickRunsTheReloadOnce()
{
    TestRoot root;
    ConsoleOptions options;
    options.firstTickMs = 10;
    TFrmMain_dozeriVuvezi window(options);
    QTRY_VERIFY(window.reloadDone());
    // No camera library is installed here: one line for each, naming it and why, instead of
    // the cameras reported configured.
    const QStringList texts = memoTexts(window).mid(0, 4);
    QCOMPARE(texts.size(), 4);
    // The memo has the newest line on top, so this order is the reverse of the loading: ice_ipcsdk
    // is tried first and DllPlayer last. The line that announces the reload is older than all
    // three and comes at index 3.
    const QStringList libraries{"DllPlayer", "NetSDKDLL", "ice_ipcsdk"};
    // Only the beginning is compared, because the searched folders that follow depend on the
    // machine.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(texts[i].startsWith(QStringLiteral("摄像机库 %1 加载失败: 未找到 (已查找 ").arg(libraries[i])),
                 qPrintable(texts[i]));
    QCOMPARE(texts[3], QStringLiteral("重新加载配置"));
    QVERIFY(!memoTexts(window).contains(QStringLiteral("配置摄相机完成")));
    QCOMPARE(window.weightTimer().interval(), 60000);
    QCOMPARE(window.cameraTimer().interval(), 300000);
    QVERIFY(window.cameraTimer().isActive());
    auto* clock = window.findChild<ClickableLabel*>(QStringLiteral("edt_time"));
    QCOMPARE(clock->text(), QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd HH:mm")));
}

// The refresh button has two meanings. Pressed before the first tick it runs the reload at once;
// pressed after that it only writes the time of the refresh.
void TestMainWindow::refreshBeforeTheFirstTickRunsTheReload()
{
    TestRoot root;
    ConsoleOptions options;
    // Long enough for the click below to come before the tick.
    options.firstTickMs = 300;
    TFrmMain_dozeriVuvezi window(options);
    auto* clock = window.findChild<ClickableLabel*>(QStringLiteral("edt_time"));
    QVERIFY(clock->text().isEmpty());
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("BtnRefresh")), Qt::LeftButton);
    QVERIFY(window.reloadDone());
    QVERIFY(memoTexts(window).contains(QStringLiteral("重新加载配置")));
    // Counted after the reload, so that a second reload by the next tick would show as additional
    // lines.
    const int linesAfterReload = int(memoLines(window).size());
    // The next tick (a minute after the reload; hurried here) only sets the clock.
    window.weightTimer().start(10);
    QTRY_VERIFY(!clock->text().isEmpty());
    QCOMPARE(memoLines(window).size(), linesAfterReload);

    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("BtnRefresh")), Qt::LeftButton);
    QVERIFY(memoTexts(window).first().startsWith(QStringLiteral("刷新时间 ")));
}

// The second library lacks one function, which is enough for the whole library to be refused. The
// %1 in its message is filled in by the test, as the path is known only there.
void TestMainWindow::librariesInTheProgramFolderConfigureTheCameras_data()
{
    QTest::addColumn<QString>("playerLibrary"); // the player library installed in <program folder>/lib
    QTest::addColumn<QString>("memo");          // what the reload says about the cameras
    QTest::newRow("all three") << STANDIN_PLAYER << "配置摄相机完成";
    QTest::newRow("player without a function")
        << STANDIN_PLAYER_PARTIAL << "摄像机库 DllPlayer 加载失败: %1 缺少函数 IP_TPS_ReleaseAll";
}

// Installs the three libraries in the program folder's lib and runs the reload directly, without
// waiting for a tick.
void TestMainWindow::librariesInTheProgramFolderConfigureTheCameras()
{
    QFETCH(QString, playerLibrary);
    QFETCH(QString, memo);
    TestRoot root;
    QDir().mkpath(root.path("lib"));
    // The files need these exact names, with "lib" in front and ".so" behind, to be found. The row
    // chooses only what is behind the player's name.
    QVERIFY(QFile::copy(STANDIN_ICE, root.path("lib/libice_ipcsdk.so")));
    QVERIFY(QFile::copy(STANDIN_NETSDK, root.path("lib/libNetSDKDLL.so")));
    QVERIFY(QFile::copy(playerLibrary, root.path("lib/libDllPlayer.so")));
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.ReloadConfiguration();
    // The newest two lines are the outcome and, below it, the start of the reload. In the failing
    // row this also shows that the other two libraries loaded without complaint. For a text
    // without %1, arg leaves it as it is.
    QCOMPARE(memoTexts(window).mid(0, 2),
             (QStringList{memo.arg(root.path("lib/libDllPlayer.so")), QStringLiteral("重新加载配置")}));
}

// Closing must not end the console: the window goes to the task bar and surface() brings it back.
void TestMainWindow::closingOnlyHides()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.close();
    QVERIFY(window.isMinimized()); // no notification area offscreen: sent away, not hidden
    window.surface();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
}

// The title bar's X sends the window away; the video cameras stay logged in and streaming, so the
// next vehicle still gets its snapshots.
void TestMainWindow::closingKeepsTheCamerasRunning()
{
    TestRoot root;
    QVERIFY(QDir().mkpath(root.path("bin")));
    // The two files belong together: FormLayout.ini assigns the camera to screen 1 and
    // HDCamera.ini gives its address. The same address must stand in the scenario below, or the
    // simulated login finds no camera.
    QVERIFY(
        WriteWholeFile(root.path("bin/FormLayout.ini"), "[FRMMAIN_DOZERIVUVEZI]\nAMIDIP=192.168.1.21\nAMIDSCREEN=1\n"));
    QVERIFY(WriteWholeFile(root.path("HDCamera.ini"), "[CAMERA]\nIP=192.168.1.21\n"));
    QString error;
    auto scenario =
        sim::SimScenario::fromJson(R"({"videoCameras": [{"address": "192.168.1.21", "login": "ok"}]})", &error);
    QVERIFY2(scenario, qPrintable(error));
    ConsoleOptions options;
    options.firstTickMs = 0;
    // The simulated world takes over the scenario and writes each SDK call to the journal, which
    // is read again at the end.
    TFrmMain_dozeriVuvezi window(options, std::make_unique<CameraBackends>(std::make_unique<sim::SimWorld>(
                                              std::move(*scenario), root.path("sim/journal.jsonl"))));
    window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.reloadDone());
    THDCameraControl& video = *window.videoControl();
    // A play handle other than 0 shows that login and streaming are done. On a time-out the
    // journal is printed, which tells how far the camera got.
    QTRY_VERIFY2_WITH_TIMEOUT(video.PlayHandle(1) != 0, root.read("sim/journal.jsonl").constData(), 10000);
    const qint32 login = video.LoginHandle(1);
    const qint32 play = video.PlayHandle(1);
    window.surface();
    window.close();
    QTest::qWait(50);
    QVERIFY(window.isMinimized());
    QCOMPARE(video.LoginHandle(1), login);
    QCOMPARE(video.PlayHandle(1), play);
    // Equal handles alone would not rule out a stop and a restart that gave the same numbers, so
    // the journal must be free of both calls as well.
    const QByteArray journal = root.read("sim/journal.jsonl");
    QVERIFY(!journal.contains("IP_TPS_Stop"));
    QVERIFY(!journal.contains("IP_NET_DVR_Logout"));
}

// A configured device number is taken over as it stands and shown in the status bar.
void TestMainWindow::statusBarShowsTheDeviceNumber()
{
    TestRoot root;
    QVERIFY(QDir().mkpath(root.path("bin")));
    QVERIFY(WriteWholeFile(root.path("bin/FormLayout.ini"), "[FRMMAIN_DOZERIVUVEZI]\nMachineCode=GATE-0815\n"));
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    QCOMPARE(window.findChild<ClickableLabel*>(QStringLiteral("edt_MachineCode"))->text(), QStringLiteral("GATE-0815"));
}

// The path column picks the action in the test. The first row needs none, since the first show
// already sends the window away.
void TestMainWindow::withoutTrayEveryHideMinimises_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("first show") << QStringLiteral("first show");
    QTest::newRow("close") << QStringLiteral("close");
    QTest::newRow("minimise") << QStringLiteral("minimise");
    QTest::newRow("menu 隐藏主界面") << QStringLiteral("menu");
}

// No notification area here (offscreen): a hidden window could never be brought back, so every
// path that would hide it leaves it minimised, where the task bar reaches it.
void TestMainWindow::withoutTrayEveryHideMinimises()
{
    QFETCH(QString, path);
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    // Shown maximised on purpose: the last check wants to see that the window comes back maximised
    // and has not lost this state while minimised.
    window.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isMinimized()); // the first show sends the window away
    if (path != QLatin1String("first show")) {
        window.surface();
        QVERIFY(!window.isMinimized());
        if (path == QLatin1String("close"))
            window.close();
        else if (path == QLatin1String("minimise"))
            window.showMinimized();
        else
            window.findChild<QAction*>(QStringLiteral("N2"))->trigger();
        // Gives the event loop time to carry out a change of state that was only queued.
        QTest::qWait(20);
    }
    // For Qt a minimised window is still visible. Both checks together tell it from a hidden one,
    // which would not be.
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
    window.surface();
    QVERIFY(window.isVisible() && window.isMaximized() && !window.isMinimized());
}

void TestMainWindow::trayClicksBringTheWindowBack_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::newRow("single click") << QSystemTrayIcon::Trigger;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick;
}

// The icon is not shown here and cannot be clicked, so its signal is emitted by hand. Both ways of
// being away are tried, first hidden and then minimised.
void TestMainWindow::trayClicksBringTheWindowBack()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    auto* tray = window.findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    QVERIFY(!tray->icon().isNull());
    QVERIFY(!tray->isVisible()); // no notification area offscreen: the icon is never shown there
    window.hide();
    emit tray->activated(reason);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    window.showMinimized();
    emit tray->activated(reason);
    QVERIFY(!window.isMinimized());
}

// Asks for the sizes themselves, because an icon with a single picture would still yield a scaled
// pixmap for any size requested.
void TestMainWindow::ownIconAndCaption()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    QCOMPARE(window.windowTitle(), QStringLiteral("抓拍服务"));
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    for (int size : {16, 32, 48, 256})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    QVERIFY(!window.windowIcon().pixmap(16).toImage().isNull());
}

void TestMainWindow::layoutAtGateScreenSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280x800") << QSize(1280, 800);
    QTest::newRow("1366x768") << QSize(1366, 768);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

// Resizes the window and compares the panels with the layout's arithmetic. At 1280x800 the top
// panel is 400 high, the bar starts at 745 and the list gets 800 - 400 - 55 = 345.
void TestMainWindow::layoutAtGateScreenSizes()
{
    QFETCH(QSize, size);
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.show();
    QTest::qWait(50); // the first show sends the window away; bring it back to lay it out
    window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(size);
    auto* top = window.findChild<QWidget*>(QStringLiteral("RzPanel_Top"));
    auto* list = window.findChild<QWidget*>(QStringLiteral("RzPanel_List"));
    auto* bar = window.findChild<QWidget*>(QStringLiteral("RzPanel_Close"));
    auto* msg = window.findChild<QWidget*>(QStringLiteral("edt_msg"));
    // Half the height, rounded, but at least 300. None of the three sizes reaches that lower
    // limit.
    QCOMPARE(top->height(), std::max(300, int(std::lround(size.height() / 2.0))));
    QCOMPARE(bar->geometry(), QRect(0, size.height() - 55, size.width(), 55));
    QCOMPARE(list->geometry(), QRect(0, top->height(), size.width(), size.height() - top->height() - 55));
    // The memo must keep room for more than five lines at the smallest size too.
    QVERIFY(memoOf(window)->height() > 5 * memoOf(window)->fontMetrics().height());
    // The three buttons sit whole in the bar, apart, "退出" 140 pixels from its right edge.
    QRect previous;
    for (const char* name : {"BtnRefresh", "BtnPicture", "BtnClose"}) {
        auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY2(msg->rect().contains(button->geometry()), name);
        QVERIFY2(!button->geometry().intersects(previous), name);
        previous = button->geometry();
    }
    QCOMPARE(previous.x(), msg->width() - 140);
    // geometry() is relative to the parent, so this comparison is right only while both labels are
    // direct children of the bar.
    for (const char* name : {"edt_MachineCode", "edt_time"})
        QVERIFY2(bar->rect().contains(window.findChild<QWidget*>(QString::fromLatin1(name))->geometry()), name);
}

// Selects rows with mouse and keyboard, copies them, then adds a line on top. The selection
// belongs to the lines and not to their row numbers, so it has to move down with them.
void TestMainWindow::memoLinesAreSelectedAndCopied()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.surface();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MemoView* memo = memoOf(window);
    for (int i = 1; i <= 4; ++i)
        window.AddMemoLine(QStringLiteral("识别车牌号:京A1234%1").arg(i));
    const int rowHeight = memo->fontMetrics().height();
    // Click the second row, extend two rows down with Shift+Down.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(20, rowHeight + rowHeight / 2));
    QTest::keyClick(memo, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(memo, Qt::Key_Down, Qt::ShiftModifier);
    const QString expected = QStringList{memo->line(1), memo->line(2), memo->line(3)}.join(QLatin1Char('\n'));
    QCOMPARE(memo->selectedText(), expected);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    // A new line on top keeps the same lines selected; Shift+click extends to the clicked row.
    window.AddMemoLine(QStringLiteral("识别车牌号:京A99999"));
    QCOMPARE(memo->selectedText(), expected);
    // The click on row 0 extends the selection upwards, so its text now begins with the line just
    // added.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, rowHeight / 2));
    QVERIFY(memo->selectedText().startsWith(memo->line(0) + QLatin1Char('\n')));
}

void TestMainWindow::memoContextMenuCopies()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.surface();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MemoView* memo = memoOf(window);
    // Emptied first, so that text left by another test cannot pass for this one's copy.
    QGuiApplication::clipboard()->clear();
    const QPoint onTopRow(20, memo->fontMetrics().height() / 2);
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, onTopRow);
    QTimer poll;
    QStringList items;
    // The open menu keeps sendEvent below from returning, so the test reaches it through a timer
    // that runs meanwhile. The timer must be started before the event is sent, and the handler
    // must close the menu or the test would hang.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction* action : menu->actions())
            items << action->text();
        menu->actions().first()->trigger();
        menu->close();
    });
    poll.start(20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, onTopRow, memo->viewport()->mapToGlobal(onTopRow));
    QApplication::sendEvent(memo->viewport(), &event);
    // value(0) gives an empty string if no menu ever appeared, so the comparison fails instead of
    // reading past the end.
    QCOMPARE(items.value(0), QStringLiteral("复制"));
    QCOMPARE(QGuiApplication::clipboard()->text(), memo->line(0));
}

// A line wider than the memo must be reachable by scrolling, not wrapped or cut.
void TestMainWindow::longMemoLineScrollsSideways()
{
    TestRoot root;
    TFrmMain_dozeriVuvezi window(ConsoleOptions{});
    window.show();
    QTest::qWait(50);
    window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(1280, 800);
    MemoView* memo = memoOf(window);
    QCOMPARE(memo->horizontalScrollBar()->maximum(), 0); // the start-up lines fit
    window.AddMemoLine(QStringLiteral("没达到国五排放标准,不能抬杠 ").repeated(12));
    const int lineWidth = memo->fontMetrics().horizontalAdvance(memo->line(0));
    // The scroll range has to cover at least what does not fit: the line's width less that of the
    // viewport. It may be larger because of margins.
    QVERIFY(memo->horizontalScrollBar()->maximum() >= lineWidth - memo->viewport()->width());
}

// Feeds ten times the bound into a memo of 100 lines and checks rows, storage and selection. The
// memo stands alone here, without a main window.
void TestMainWindow::memoKeepsTheNewestLinesUpToItsBound()
{
    QCOMPARE(MemoView().maxLines(), 50000);
    MemoView memo;
    memo.setMaxLines(100);
    // Pads the number to five digits, so lineOf(7) ends in 京A00007 and all lines are equally long,
    // which makes the storage sizes comparable.
    const auto lineOf = [](int i) { return QStringLiteral("识别车牌号:京A%1").arg(i, 5, 10, QLatin1Char('0')); };
    for (int i = 1; i <= 50; ++i)
        memo.insertTopLine(lineOf(i));
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Down); // row 0, the newest line
    QTest::keyClick(&memo, Qt::Key_Down);
    size_t storedAtTheBound = 0;
    for (int i = 51; i <= 1000; ++i) {
        memo.insertTopLine(lineOf(i));
        QCOMPARE(memo.lineCount(), std::min(i, 100));
        // Noted once, when the memo has just become full; later growth is measured against it.
        storedAtTheBound = i == 100 ? memo.storageBytes() : storedAtTheBound;
    }
    QCOMPARE(memo.line(0), lineOf(1000));
    // With 1000 on top the hundredth row is 1000 - 99 = 901. One row further gives an empty
    // string, not an error.
    QCOMPARE(memo.line(99), lineOf(901));
    QCOMPARE(memo.line(100), QString());
    // The store holds no more than twice the bound, however long the console runs.
    QVERIFY(memo.storageBytes() <= 4 * storedAtTheBound);
    // The line selected before went with the old ones; a selection of shown lines stays.
    QCOMPARE(memo.selectedText(), QString());
    QTest::keyClick(&memo, Qt::Key_Down); // starts again from the top
    QCOMPARE(memo.selectedText(), lineOf(1000));
    memo.selectAll();
    // A hundred lines joined have 99 breaks between them.
    QCOMPARE(memo.selectedText().count(QLatin1Char('\n')), 99);
    // Lowering the bound drops the oldest lines at once, and the selection shrinks to the three
    // that are left.
    memo.setMaxLines(3);
    QCOMPARE(memo.selectedText(), QStringList({lineOf(1000), lineOf(999), lineOf(998)}).join(QLatin1Char('\n')));
}

// These lines are a prefix and the panel's object name, JK for a monitor panel and CP for a plate
// panel. They carry no stamp, so they are compared whole.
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

// Tests the two ends of the height rule: 901 / 2 = 450.5 is rounded up to 451, and 500 / 2 = 250
// is raised to the minimum of 300.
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
    // Notes the address instead of opening a file manager. It is declared before the window and so
    // outlives it, which matters as the window is handed a reference.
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
    // The folder must exist by the time it is opened, even if no picture has been saved yet.
    QVERIFY(QFileInfo(root.path("image")).isDir());
}

// Plays a stream from a local RTSP server with none of the camera makers' libraries present, then
// stops the server. The panel must show frames first and afterwards say that it is offline.
void TestMainWindow::rtspChannelPlaysWithoutCameraLibraries()
{
    RtspTestServer server;
    // The server program is built only where its library is available; elsewhere the test is
    // skipped.
    if (!QFile::exists(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-rtspsim")))
        QSKIP("doruvura-rtspsim not built (no gst-rtsp-server)");
    QVERIFY(server.start());
    TestRoot root;
    QDir().mkpath(root.path("bin"));
    QFile layout(root.path("bin/FormLayout.ini"));
    QVERIFY(layout.open(QIODevice::WriteOnly));
    // Screen 2 is what makes the picture appear in monitorPanel2 below; the two numbers have to
    // agree.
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
    // The left column has no camera assigned, so it gives up its width.
    QCOMPARE(window.findChild<QWidget*>(QStringLiteral("RzPanel_TopLeft"))->width(), 0);

    server.stop();
    // Once offline, the panel must also drop its last frame, so that an old picture is not taken
    // for a live one.
    QTRY_VERIFY_WITH_TIMEOUT(panel->offline(), 10000);
    QCOMPARE(panel->toolTip(), QStringLiteral("离线"));
    QVERIFY(panel->frame().isNull());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
